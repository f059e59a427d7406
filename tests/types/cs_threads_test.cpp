// Threads start the character sets together and then compare, key and
// convert in parallel: after start-up everything is read-only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_thd.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

namespace {

// Runs start-up, lookup, conversion, comparison and key building on four threads at once, with
// wrong results counted in one shared atomic. Every thread calls init_charsets itself before it
// loads a set, so the calls can coincide.
TEST(CharsetThreads, ParallelStartAndUse) {
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad, t] {
            init_charsets();
            TestThd thd;
            const CharSet* gbk = load_charset("gbk_chinese_ci");
            const CharSet* uca = load_charset(t % 2 ? "utf8_unicode_ci" : "ucs2_swedish_ci");
            for (int i = 0; i < 200; ++i) {
                ConvText u = ccs2nccs(gbk, cs_utf8(), "\xC4\xE3\xBA\xC3", 4, nullptr, 0);
                if (std::string(u.text, static_cast<size_t>(u.len)) != "\xE4\xBD\xA0\xE5\xA5\xBD") ++bad;
                // Explicit lengths keep the embedded zeros of the two-byte forms; equality with b
                // needs both case folding and a padded trailing space.
                std::string a = uca->mbminlen == 2 ? std::string("\0a\0b", 4) : "ab";
                std::string b = uca->mbminlen == 2 ? std::string("\0A\0B\0 ", 6) : "AB ";
                if (uca->coll->strnncollsp(uca, a.data(), a.size(), b.data(), b.size(), false) != 0) ++bad;
                char key[32];
                uca->coll->strnxfrm(uca, key, sizeof key, a.data(), a.size());
            }
        });
    }
    // Joining first makes the count final before it is read.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
