// Monotonic deadlines carry into seconds correctly; a bounded semaphore wait
// ends at its time, or at once when the semaphore is posted.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/mono_clock.h"

using namespace zv::runtime;

TEST(MonoClock, DeadlinesAreNormalisedAndAhead) {
    for (int64_t ms : {0, 1, 999, 1000, 1999, 123456}) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec d = mono_deadline(ms);
        EXPECT_GE(d.tv_nsec, 0);
        EXPECT_LT(d.tv_nsec, 1000000000);
        const int64_t ahead = (d.tv_sec - now.tv_sec) * 1000 + (d.tv_nsec - now.tv_nsec) / 1000000;
        EXPECT_GE(ahead, ms - 1) << ms;
        EXPECT_LE(ahead, ms + 100) << ms;
    }
}

TEST(MonoClock, SemaphoreWaitTimesOutOrTakesThePost) {
    sem_t s;
    sem_init(&s, 0, 0);
    const int64_t t0 = mono_ms();
    EXPECT_FALSE(sem_wait_ms(&s, 50));
    EXPECT_GE(mono_ms() - t0, 49);
    std::thread poster([&] { sem_post(&s); });
    EXPECT_TRUE(sem_wait_ms(&s, 10000));
    poster.join();
    sem_destroy(&s);
}
