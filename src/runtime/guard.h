// Scoped guards: what a scope takes, its end gives back, also when an error
// unwinds through it. One guard type per kind of resource:
//   MutexGuard  a mutex (this file)
//   MemSwitch   the thread's current memory context (mem.h)
//   ExFrame     the held-resource stack down to the frame's mark (error.h)
// What must outlive the scope that took it (a buffer pin handed to the
// caller, a lock kept to the end of the statement) goes on the thread's
// held-resource stack instead (held_res.h). Code never pairs a raw lock with
// an unlock around code that can raise.
#pragma once

#include <pthread.h>

#include "runtime/ns.h"

namespace zv::runtime {

// Holds a mutex from construction to the end of the scope. unlock() gives
// it back early (the destructor then does nothing); keep() leaves it locked
// past the scope for an owner that unlocks it later.
struct MutexGuard {
    pthread_mutex_t* m;
    bool held;

    // Inline: the guard sits on hot paths (block locks, log placing).
    explicit MutexGuard(pthread_mutex_t* mutex) : m(mutex), held(true) { pthread_mutex_lock(m); }
    ~MutexGuard() {
        if (held) pthread_mutex_unlock(m);
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    void unlock() {
        if (!held) return;
        held = false;
        pthread_mutex_unlock(m);
    }
    void keep() { held = false; }
};

// Whether the calling thread holds the mutex: for ZV_ASSERT on functions
// whose callers must hold one.
bool mutex_held(const pthread_mutex_t* m);

}  // namespace zv::runtime
