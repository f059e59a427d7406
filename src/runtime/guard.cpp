// The mutex guard and the check that the calling thread holds a mutex.
#include "runtime/guard.h"

#include <unistd.h>

namespace zv::runtime {

// glibc records the owner's thread id in every locked mutex, the default
// kind included.
bool mutex_held(const pthread_mutex_t* m) { return m->__data.__owner == gettid(); }

}  // namespace zv::runtime
