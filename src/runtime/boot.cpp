// The server clock, the start-up state and the stop request.
#include "runtime/boot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/setup.h"

std::atomic<int32_t> sys_state{SYS_STARTING};
std::atomic<int64_t> sys_time_us{0};
std::atomic<uint32_t> sys_clock{0};
std::atomic<int64_t> sys_time{0};
std::atomic<uint64_t> req_n{0};
std::atomic<bool> exit_signal{false};
std::atomic<int32_t> exit_state{0};

namespace {
sem_t exit_sem;
std::atomic<bool> exit_sem_ready{false};

// Appends the decimal text of v to buf at n; for use in a signal handler.
size_t put_num(char* buf, size_t n, long v) {
    // Twenty digits are the most a 64-bit value needs.
    char digits[24];
    size_t k = 0;
    // Subtracting from 0UL negates in unsigned arithmetic, so the smallest long, whose positive
    // value does not fit a long, is converted without signed overflow.
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    // The digits come out last first and are copied back in reverse; the do loop makes 0 give one
    // digit.
    do {
        digits[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) buf[n++] = '-';
    while (k) buf[n++] = digits[--k];
    return n;
}

size_t put_text(char* buf, size_t n, const char* s) {
    while (*s) buf[n++] = *s++;
    return n;
}

void on_fault(int sig) {
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE" : "SIGILL";
    // The longest line is 15 + 7 + 11 + 20 + 21 = 74 bytes, so the unchecked appends stay inside
    // the buffer.
    char line[160];
    size_t n = put_text(line, 0, "Hardware fault ");
    n = put_text(line, n, name);
    n = put_text(line, n, " in thread ");
    n = put_num(line, n, static_cast<long>(::syscall(SYS_gettid)));
    n = put_text(line, n, "; the server stops.\r\n");
    ssize_t w = ::write(STDOUT_FILENO, line, n);
    (void)w;  // nothing more can be done about a failed console write here
    _exit(1);
}

}  // namespace

void refresh_sys_clock() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = (static_cast<int64_t>(ts.tv_sec) + g_sys_timez) * 1000000 + ts.tv_nsec / 1000;
    sys_time_us.store(us, std::memory_order_relaxed);
    // The milliseconds are cut to 32 bits and wrap about every 49.7 days, so compare two readings
    // by unsigned difference.
    sys_clock.store(static_cast<uint32_t>(us / 1000), std::memory_order_relaxed);
    sys_time.store(us / 1000000, std::memory_order_relaxed);
}

void init_exit_sem() {
    sem_init(&exit_sem, 0, 0);
    // Set only after sem_init, so that signal_exit never posts a semaphore that does not exist
    // yet.
    exit_sem_ready.store(true);
}

void wait_exit_sem(int ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_nsec += static_cast<long>(ms) * 1000000;
    // Carries whole seconds, as tv_nsec must stay below 1000000000: 700000000 ns plus 1500 ms is
    // 2200000000, which gives 2 s and 200000000 ns.
    ts.tv_sec += ts.tv_nsec / 1000000000;
    ts.tv_nsec %= 1000000000;
    // The deadline is absolute, so a retry after an interrupting signal does not lengthen the
    // wait; a timeout ends the loop.
    while (sem_clockwait(&exit_sem, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {
    }
}

void signal_exit(int32_t status) {
    // Stored before the flag, so a thread that sees exit_signal set also sees the status.
    exit_state.store(status);
    exit_signal.store(true);
    static const char msg[] = "System exit signal recved.\r\n";
    ssize_t n = ::write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)n;  // the console is best effort
    if (exit_sem_ready.load()) sem_post(&exit_sem);
}

void sys_exit(int32_t status) {
    // _exit does not flush stdio buffers, so buffered console output would be lost without this.
    std::fflush(stdout);
    _exit(status);
}

void set_fault_stack() {
    constexpr size_t size = 64 * 1024;
    stack_t st{};
    st.ss_sp = std::malloc(size);  // kept for the thread's life
    if (!st.ss_sp) return;
    st.ss_size = size;
    ::sigaltstack(&st, nullptr);
}

void install_fault_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_fault;
    // The alternate stack lets the handler run after a stack overflow, but it belongs to one
    // thread: each further thread has to call set_fault_stack itself.
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
    set_fault_stack();
}
