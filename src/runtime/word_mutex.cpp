// The slow steps of the word mutex and the futex calls.
#include "runtime/word_mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::runtime {

void futex_wait(const std::atomic<uint32_t>* word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>* word, int n) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

void word_lock_wait(WordMutex* m) {
    // Marked as having sleepers before each sleep, so that the holder's
    // give-back wakes one; a taker woken finds it free or sleeps again.
    while (m->word.exchange(2, std::memory_order_acquire) != 0) futex_wait(&m->word, 2);
}

}  // namespace zv::runtime
