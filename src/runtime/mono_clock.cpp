// Monotonic deadlines and bounded semaphore waits.
#include "runtime/mono_clock.h"

#include <cerrno>

namespace zv::runtime {

// Reads the monotonic clock and builds absolute deadlines on it; sem_wait_ms fixes its deadline
// once, so waits restarted after signals don't add up.
int64_t mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

timespec mono_deadline(int64_t ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    // One carry is enough for two parts below a second: 0.9 s plus 300 ms becomes 1 s and
    // 200000000 ns.
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    return ts;
}

bool sem_wait_ms(sem_t* s, int64_t ms) {
    const timespec until = mono_deadline(ms);
    for (;;) {
        if (sem_clockwait(s, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace zv::runtime
