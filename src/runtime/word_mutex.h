// A mutex of one word, for the mutexes that many threads take for a few
// list steps each (the buffer pools' groups, the lock table's partitions),
// and the futex calls it and the log writer sleep and wake with.
//
// The word is 0 free, 1 held, 2 held with takers that may sleep. A free
// mutex is taken by one compare-and-swap and given back by one exchange;
// a taker that finds it held marks it 2 and sleeps on the word until a
// give-back wakes one taker. It is not recursive, and the thread that took
// it gives it back. Where ZV_ASSERT checks, the holder is kept, so that a
// function whose callers must hold a mutex can say so (word_held) and a
// give-back by another thread stops the process. Under the thread
// sanitizer the calls are annotated as a mutex's, so that its reports name
// the mutexes held and its order checks see them.
//
// A WordMutex starts free, also in memory zeroed as a whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "runtime/zv_assert.h"

#if defined(__SANITIZE_THREAD__)
#define ZV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN 1
#endif
#endif
#ifdef ZV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zv::runtime {

// The futex calls glibc does not wrap, on a word of this process: sleeps
// while the word reads seen (returning at once when it does not, and now
// and then for no reason: callers look again), and wakes up to n sleepers
// of the word.
void futex_wait(const std::atomic<uint32_t>* word, uint32_t seen);
void futex_wake(std::atomic<uint32_t>* word, int n);

struct WordMutex {
    std::atomic<uint32_t> word{0};
    std::atomic<pthread_t> owner{};  // kept where ZV_ASSERT checks
};

// The taking of a held mutex: sleeps until it is given to the caller.
void word_lock_wait(WordMutex* m);

// Whether the calling thread holds m: for ZV_ASSERT (always false where
// ZV_ASSERT does not check, as the holder is not kept).
inline bool word_held(const WordMutex* m) {
    return m->word.load(std::memory_order_relaxed) != 0 &&
           pthread_equal(m->owner.load(std::memory_order_relaxed), pthread_self());
}

inline void word_lock(WordMutex* m) {
#ifdef ZV_TSAN
    __tsan_mutex_pre_lock(m, 0);
#endif
    uint32_t free = 0;
    if (!m->word.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
        word_lock_wait(m);
    if (ZV_ASSERTS) m->owner.store(pthread_self(), std::memory_order_relaxed);
#ifdef ZV_TSAN
    __tsan_mutex_post_lock(m, 0, 0);
#endif
}

// Takes m when free: true when taken.
inline bool word_try_lock(WordMutex* m) {
#ifdef ZV_TSAN
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
#endif
    uint32_t free = 0;
    const bool taken = m->word.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
    if (ZV_ASSERTS && taken) m->owner.store(pthread_self(), std::memory_order_relaxed);
#ifdef ZV_TSAN
    __tsan_mutex_post_lock(m, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                           0);
#endif
    return taken;
}

// Gives m back: true when a taker may sleep on it, for the caller to wake
// one with word_wake (a quick path does so by a tail call).
inline bool word_give_back(WordMutex* m) {
    ZV_ASSERT(word_held(m));
#ifdef ZV_TSAN
    __tsan_mutex_pre_unlock(m, 0);
#endif
    if (ZV_ASSERTS) m->owner.store(pthread_t{}, std::memory_order_relaxed);
    const bool sleepers = m->word.exchange(0, std::memory_order_release) == 2;
#ifdef ZV_TSAN
    __tsan_mutex_post_unlock(m, 0);
#endif
    return sleepers;
}

// Wakes one taker sleeping on m.
inline void word_wake(WordMutex* m) { futex_wake(&m->word, 1); }

inline void word_unlock(WordMutex* m) {
    if (word_give_back(m)) word_wake(m);
}

// Holds a word mutex for a scope. unlock() gives it back early and lock()
// takes it again (a path that waits or calls out without it); taken: the
// caller took it already.
struct WordGuard {
    WordMutex* m;
    bool held = true;

    explicit WordGuard(WordMutex* mutex) : m(mutex) { word_lock(m); }
    WordGuard(WordMutex* mutex, bool taken) : m(mutex) {
        if (!taken) word_lock(m);
    }
    ~WordGuard() {
        if (held) word_unlock(m);
    }
    WordGuard(const WordGuard&) = delete;
    WordGuard& operator=(const WordGuard&) = delete;

    void lock() {
        word_lock(m);
        held = true;
    }
    void unlock() {
        if (!held) return;
        held = false;
        word_unlock(m);
    }
};

}  // namespace zv::runtime
