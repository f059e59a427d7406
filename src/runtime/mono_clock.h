// The monotonic clock for time-outs: wall-clock steps (an operator or NTP
// setting the date) must never lengthen or cut short a wait.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <ctime>

#include "runtime/ns.h"

namespace zv::runtime {

// Milliseconds of the monotonic clock.
int64_t mono_ms();

// The monotonic time ms milliseconds from now, for the *_clockwait calls.
timespec mono_deadline(int64_t ms);

// Waits on s for at most ms milliseconds, going on after a signal; true
// when the semaphore was taken.
bool sem_wait_ms(sem_t* s, int64_t ms);

}  // namespace zv::runtime
