// The word mutex: takers exclude each other and sleepers are woken, a try
// takes only a free one, and where the checks are compiled in it knows its
// holder and stops a give-back by anyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/word_mutex.h"

using namespace zv::runtime;

namespace {

template <class T>
bool word_taker_waits(std::future<T>& f) {
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

}  // namespace

// Takers exclude each other (a plain counter stays exact under many of
// them), and one that sleeps while another holds it is woken when it is
// given back.
TEST(WordMutex, ExcludesAndWakesItsTakers) {
    WordMutex m{};
    uint64_t n = 0;
    constexpr int THREADS = 4, ROUNDS = 50000;
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                WordGuard g(&m);
                n = n + 1;
            }
        });
    for (std::thread& t : ts) t.join();
    EXPECT_EQ(n, uint64_t{THREADS} * ROUNDS);
    word_lock(&m);
    if (zv_asserts_on) {
        EXPECT_TRUE(word_held(&m));
    }
    auto taker = std::async(std::launch::async, [&] {
        const bool seen_as_mine = word_held(&m);
        WordGuard g(&m);
        return !seen_as_mine && (!zv_asserts_on || word_held(&m));
    });
    EXPECT_TRUE(word_taker_waits(taker));
    word_unlock(&m);
    EXPECT_TRUE(taker.get());
    EXPECT_EQ(m.word.load(), 0u);
}

// A try takes a free mutex and leaves a held one as it is, and a guard
// built on a mutex its caller took gives that one back.
TEST(WordMutex, ATryTakesOnlyAFreeOne) {
    WordMutex m{};
    ASSERT_TRUE(word_try_lock(&m));
    auto other = std::async(std::launch::async, [&] { return word_try_lock(&m); });
    EXPECT_FALSE(other.get());
    EXPECT_EQ(m.word.load(), 1u);
    {
        WordGuard g(&m, true);
    }
    EXPECT_EQ(m.word.load(), 0u);
    auto after = std::async(std::launch::async, [&] {
        const bool taken = word_try_lock(&m);
        if (taken) word_unlock(&m);
        return taken;
    });
    EXPECT_TRUE(after.get());
}

// Giving back a mutex the thread does not hold is a bug in the server.
TEST(WordMutex, AGiveBackByAnotherThreadIsABug) {
    if (!zv_asserts_on) GTEST_SKIP() << "checks are not compiled in";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WordMutex m{};
    EXPECT_DEATH(word_unlock(&m), "word_held");
    word_lock(&m);
    EXPECT_DEATH(std::async(std::launch::async, [&] { word_unlock(&m); }).get(), "word_held");
    word_unlock(&m);
}
