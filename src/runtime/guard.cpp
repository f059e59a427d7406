// The mutex guard and the check that the calling thread holds a mutex.
#include "runtime/guard.h"

#include <unistd.h>

MutexGuard::MutexGuard(pthread_mutex_t* mutex) : m(mutex), held(true) { pthread_mutex_lock(m); }

MutexGuard::~MutexGuard() {
    if (held) pthread_mutex_unlock(m);
}

void MutexGuard::unlock() {
    if (!held) return;
    held = false;
    pthread_mutex_unlock(m);
}

// glibc records the owner's thread id in every locked mutex, the default
// kind included.
bool mutex_held(const pthread_mutex_t* m) { return m->__data.__owner == gettid(); }
