// The doorbell's sleep and ring.
#include "runtime/doorbell.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::runtime {

uint32_t bell_arm(Doorbell* b) {
    // The count is read before the bell is armed: a ringer still on its way
    // from an earlier arming may disarm this one, and its count must then end
    // the sleep. Read after arming, the count could already hold that ring,
    // and the sleep would wait disarmed with no ring to come.
    const uint32_t seen = b->rings.load(std::memory_order_acquire);
    b->armed.store(1, std::memory_order_release);
    // Pairs with the ringer's fence: either the ringer reads the bell armed,
    // or the owner's look that follows sees the work stored before the ring.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return seen;
}

void bell_disarm(Doorbell* b) { b->armed.store(0, std::memory_order_relaxed); }

bool bell_sleep(Doorbell* b, uint32_t seen, int64_t ms) {
    timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&b->rings), FUTEX_WAIT_PRIVATE, seen, ms < 0 ? nullptr : &limit,
            nullptr, 0);
    bell_disarm(b);
    return b->rings.load(std::memory_order_relaxed) != seen;
}

void bell_wake(Doorbell* b) {
    // The first ring disarms: the others of the same sleep make no call.
    if (b->armed.exchange(0) == 0) return;
    b->rings.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&b->rings), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace zv::runtime
