// The server clock, the start-up state and the stop request.
#include "runtime/sys_state.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/mono_clock.h"

namespace zv::runtime {

std::atomic<int32_t> sys_state{SYS_STARTING};
std::atomic<int64_t> sys_time_us{0};
std::atomic<uint32_t> sys_clock{0};
std::atomic<int64_t> sys_time{0};
std::atomic<int64_t> sys_mclock{0};
std::atomic<uint64_t> req_n{0};
std::atomic<bool> exit_signal{false};
std::atomic<int32_t> exit_state{0};

namespace {
sem_t exit_sem;
std::atomic<bool> exit_sem_ready{false};

pthread_mutex_t state_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t state_changed = PTHREAD_COND_INITIALIZER;

}  // namespace

void set_sys_state(int32_t state) {
    {
        MutexGuard hold(&state_mutex);
        sys_state.store(state, std::memory_order_release);
    }
    pthread_cond_broadcast(&state_changed);
}

void wait_sys_running() {
    MutexGuard hold(&state_mutex);
    while (sys_state.load(std::memory_order_acquire) != SYS_RUNNING) {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100 * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&state_changed, &state_mutex, &until);
    }
}

void refresh_sys_clock() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = (static_cast<int64_t>(ts.tv_sec) + g_sys_timez) * 1000000 + ts.tv_nsec / 1000;
    sys_time_us.store(us, std::memory_order_relaxed);
    sys_clock.store(static_cast<uint32_t>(us / 1000), std::memory_order_relaxed);
    sys_time.store(us / 1000000, std::memory_order_relaxed);
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // Two refreshes may race (wake_sys_clock): the later reading stays.
    int64_t seen = sys_mclock.load(std::memory_order_relaxed);
    while (seen < ms && !sys_mclock.compare_exchange_weak(seen, ms, std::memory_order_relaxed)) {
    }
}

void init_exit_sem() {
    sem_init(&exit_sem, 0, 0);
    exit_sem_ready.store(true);
}

void wait_exit_sem(int ms) { sem_wait_ms(&exit_sem, ms); }

namespace {

constexpr int BUSY_TICK_MS = 10;
constexpr int IDLE_TICK_MS = 100;

// The main loop waits for an idle tick.
std::atomic<bool> clock_idle{false};

}  // namespace

void wait_clock_tick(bool (*busy)()) {
    // Stored before busy() reads the server's work, which a thread handing
    // it work changes before it reads this: one of the two sees the other.
    clock_idle.store(true);
    if (busy()) {
        clock_idle.store(false, std::memory_order_relaxed);
        wait_exit_sem(BUSY_TICK_MS);
        return;
    }
    wait_exit_sem(IDLE_TICK_MS);
    clock_idle.store(false, std::memory_order_relaxed);
}

void wake_sys_clock() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!clock_idle.load(std::memory_order_relaxed) || !clock_idle.exchange(false)) return;
    refresh_sys_clock();
    // An extra post only ends a later wait early.
    if (exit_sem_ready.load()) sem_post(&exit_sem);
}

void signal_exit(int32_t status) {
    exit_state.store(status);
    exit_signal.store(true);
    static const char msg[] = "System exit signal recved.\r\n";
    ssize_t n = ::write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)n;  // the console is best effort
    if (exit_sem_ready.load()) sem_post(&exit_sem);
}

void sys_exit(int32_t status) {
    std::fflush(stdout);
    _exit(status);
}

std::atomic<FatalStopFn> g_fatal_stop{sys_exit};

void fatal_stop(int32_t status, const char* why) {
    std::printf("\r\n%s; the server stops.\r\n", why);
    std::fflush(stdout);
    g_fatal_stop.load()(status);
}

}  // namespace zv::runtime
