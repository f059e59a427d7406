// The doorbell: a ring reaches an owner that armed it, whether it already
// sleeps or is about to; a ring of an unarmed bell costs nothing; and no
// ring is lost when a producer and the owner race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/doorbell.h"

using namespace zv::runtime;

namespace {

// Whether f is ready within ms; if not, the owner is woken by force so that
// the test ends (the future's destructor waits for it).
template <class T>
bool ready_within(std::future<T>& f, Doorbell* b, int ms) {
    if (f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) return true;
    b->armed.store(1);
    bell_wake(b);
    return false;
}

}  // namespace

// A ring between arming and sleeping ends the sleep at once; a ring of an
// unarmed bell changes nothing; a sleep nobody rings for ends at its limit,
// not rung; and a sleeping owner is woken by a ring.
TEST(Doorbell, ARingReachesAnArmedOwnerOnly) {
    Doorbell b;
    bell_ring(&b);
    EXPECT_EQ(b.rings.load(), 0u);

    uint32_t seen = bell_arm(&b);
    bell_ring(&b);
    EXPECT_TRUE(bell_sleep(&b, seen, -1));
    EXPECT_EQ(b.armed.load(), 0u);

    seen = bell_arm(&b);
    EXPECT_FALSE(bell_sleep(&b, seen, 20));
    EXPECT_EQ(b.armed.load(), 0u);

    seen = bell_arm(&b);
    auto sleeper = std::async(std::launch::async, [&] { return bell_sleep(&b, seen, -1); });
    EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    bell_ring(&b);
    EXPECT_TRUE(ready_within(sleeper, &b, 10000));
    EXPECT_TRUE(sleeper.get());
}

// Producers hand work one item at a time and ring after each; the owner
// takes what it sees, arms, looks once more and sleeps without a limit.
// Every item is taken: a lost ring would leave the owner asleep with work
// waiting, and the round would end at its bound. Several producers make
// rings that arrive late, from an arming the owner has already left, which
// must not swallow the ring of a later arming.
TEST(Doorbell, NoRingIsLostWhenProducerAndOwnerRace) {
    constexpr uint32_t PRODUCERS = 4;
    constexpr uint32_t EACH = 25000;
    constexpr uint32_t ITEMS = PRODUCERS * EACH;
    std::atomic<uint32_t> sleeps{0};
    for (int round = 0; round < 10; ++round) {
        Doorbell b;
        std::atomic<uint32_t> handed{0};
        auto owner = std::async(std::launch::async, [&] {
            uint32_t taken = 0;
            while (taken < ITEMS) {
                if (handed.load() > taken) {
                    taken = handed.load();
                    continue;
                }
                const uint32_t seen = bell_arm(&b);
                if (handed.load() > taken) {
                    bell_disarm(&b);
                    continue;
                }
                bell_sleep(&b, seen, -1);
                ++sleeps;
            }
            return taken;
        });
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < PRODUCERS; ++p) {
            producers.emplace_back([&] {
                for (uint32_t i = 0; i < EACH; ++i) {
                    handed.fetch_add(1, std::memory_order_relaxed);
                    bell_ring(&b);
                    if (i % 64 == 0) std::this_thread::yield();
                }
            });
        }
        for (auto& t : producers) t.join();
        ASSERT_TRUE(ready_within(owner, &b, 30000)) << "a ring was lost in round " << round;
        EXPECT_EQ(owner.get(), ITEMS);
    }
    // The owner did sleep now and then: the rings were needed. (Counted
    // over the rounds: an owner kept off the processor for a whole round
    // takes its items in one go without sleeping.)
    EXPECT_GT(sleeps.load(), 0u);
}
