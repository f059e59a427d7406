// Process-wide state of the running server that every layer reads: the
// start-up state, the server clock refreshed by the main loop every 10 ms
// (every 100 ms while the server has no work), and the stop request. The ordered start-up and shut-down themselves live
// in the composition root (server/boot.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

// 0 while starting, 5 while the log is rolled forward or back, 1 once every
// service runs.
enum SysState : int32_t { SYS_STARTING = 0, SYS_RUNNING = 1, SYS_RECOVERING = 5 };
extern std::atomic<int32_t> sys_state;

// Sets sys_state and wakes the threads waiting for the server to run.
void set_sys_state(int32_t state);
// Blocks (without polling) until sys_state is SYS_RUNNING. A plain store to
// sys_state is still seen, within 100 ms.
void wait_sys_running();

// The server clock: one reading of the system clock shifted by the
// configured time-zone offset (g_sys_timez), in microseconds, milliseconds
// cut to 32 bits (wraps after about 49.7 days) and seconds. Written by the
// main loop, and by the thread that ends its idle wait (wake_sys_clock);
// read by every thread without locks.
extern std::atomic<int64_t> sys_time_us;
extern std::atomic<uint32_t> sys_clock;
extern std::atomic<int64_t> sys_time;
// The same refresh also reads the monotonic clock, in milliseconds and 64
// bits: what intervals and ages are measured with (buffer dirty times, idle
// periods), because it neither wraps nor jumps when the system time is set.
// It never goes back, also when two refreshes race: a checkpoint writes the
// blocks dirty at or before its reading of it.
extern std::atomic<int64_t> sys_mclock;

// Number of client requests read so far.
extern std::atomic<uint64_t> req_n;

// The stop request, read by the main loop once a tick.
extern std::atomic<bool> exit_signal;
extern std::atomic<int32_t> exit_state;

// Reads the system clock once and sets the three clock values.
void refresh_sys_clock();

// Sets up the exit semaphore that wakes the main loop when a stop is asked.
void init_exit_sem();
// Waits up to ms milliseconds, or less when a stop is requested meanwhile.
void wait_exit_sem(int ms);
// The main loop's wait for its next tick: 10 ms while busy() says the
// server works, else 100 ms, which the first thread that hands the server
// work ends (wake_sys_clock), so that an idle server wakes ten times a
// second. Less when a stop is requested meanwhile.
void wait_clock_tick(bool (*busy)());
// Called by a thread that hands the server work (a queued task), before
// the work can run: while the main loop waits for an idle tick, refreshes
// the clock and ends the wait, so that the work reads the time as a busy
// server's clock gives it. One fence and one load otherwise.
void wake_sys_clock();

// Requests an orderly stop with this exit status: the main loop acts on it
// within one tick. Safe in a signal handler and on any thread.
void signal_exit(int32_t status);

// Ends the process at once with this status, without clean-up: 1 for a
// thread fault, 2 when this node is dropped from the cluster, 3 for a fatal
// error that must not be retried.
[[noreturn]] void sys_exit(int32_t status);

// Stops the server after a failure it must not run past, such as a data or
// log write that did not reach its file: prints why on the console and
// calls the stop routine, which is sys_exit with the status. The caller has
// logged the error itself. Tests put in a routine that records the stop and
// returns; a caller therefore treats a return as "stopping" and refuses all
// further work of the kind that failed.
using FatalStopFn = void (*)(int32_t status);
extern std::atomic<FatalStopFn> g_fatal_stop;
void fatal_stop(int32_t status, const char* why);

}  // namespace zv::runtime
