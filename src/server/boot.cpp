// The server's life after the process entry: start-up steps in order, the
// 10 ms main loop that keeps the server clock, and the orderly shut-down.
#include "server/boot.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/sys_state.h"
#include "runtime/cmd_log.h"
#include "runtime/event_trace.h"
#include "runtime/mem.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/global_mutex.h"
#include "runtime/sysinfo_linux.h"
#include "runtime/task_schedule.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "types/charset/cs_sets.h"
#include "types/str_regexp_pcre.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace {

std::atomic<bool> g_b_exiting{false};
Thd main_thd;

// Interrupt, terminate and abort: an orderly stop for good.
void on_terminate(int) { signal_exit(3); }

// A start-up failure that will not heal by itself: status 3 keeps the
// watchdog from starting the server again.
[[noreturn]] void stop_boot(const char* what, const char* path) {
    std::printf("%s %s (%s); the server stops.\r\n", what, path, std::strerror(errno));
    sys_exit(3);
}

void init_main_thd() {
    init_exit_sem();
    init_thd_mgr();
    init_thd(&main_thd, THD_MAIN, MAIN_THD_CHUNK);
    main_thd.state = 1;
    main_thd.tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    set_curr_thd(&main_thd);
}

void init_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGALRM, SIG_IGN);
    install_fault_handlers();
}

void enter_work_dir(const char* work_dir) {
    if (work_dir && ::chdir(work_dir) != 0) stop_boot("Cannot enter the working directory", work_dir);
    if (!check_dir("./SETUP")) stop_boot("Cannot create the directory", "./SETUP");
}

// The home and log directories and the folders under the home directory.
void make_home_dirs() {
    static const char* const dirs[] = {
        "./ZHOME",      "./ZVLOG",      "./ZHOME/CTLS", "./ZHOME/DATA", "./ZHOME/REDO",
        "./ZHOME/ARCH", "./ZHOME/TEMP", "./ZHOME/BAKS", "./ZHOME/EXPS", "./VOCAB",
    };
    for (const char* d : dirs)
        if (!check_dir(d)) stop_boot("Cannot create the directory", d);
}

// Work-memory blocks (four to a megabyte) for a size in megabytes from the
// configuration, kept within 32 bits.
int32_t sga_blocks(int32_t mb) {
    int64_t blocks = 4 * static_cast<int64_t>(mb);
    return blocks > INT32_MAX ? INT32_MAX : blocks < INT32_MIN ? INT32_MIN : static_cast<int32_t>(blocks);
}

// Ticks every 10 ms until a stop is requested; each tick refreshes the
// server clock, and the worker pools are checked in turn over ten ticks.
[[noreturn]] void main_loop() {
    refresh_sys_clock();
    // Start on a 10 ms boundary of the day.
    int64_t ms_of_day = (sys_time_us.load() / 1000) % 86400000;
    ::usleep(static_cast<useconds_t>(ms_of_day % 10) * 1000);
    for (uint32_t n = 0;;) {
        if (exit_signal.load()) exit_system(exit_state.load());
        ++n;
        refresh_sys_clock();
        wait_exit_sem(10);
        check_pools(n % 10);
    }
}

}  // namespace

void boot_system(const char* install_dir, const char* work_dir) {
    // The thread list, the main thread's record and the exit semaphore.
    init_main_thd();
    // Signals: stop requests and hardware faults.
    init_signals();
    init_spins();
    // Working directory and its setup directory.
    enter_work_dir(work_dir);
    // The configuration file (held locked for the process's life).
    load_setups(install_dir);
    refresh_sys_clock();
    // Managers.
    g_max_malloc_once_mb = g_max_malloc_once;
    init_mem_mgr();
    make_home_dirs();
    // Types: the descriptor table, character sets, the conversion matrix,
    // the regular-expression library's memory.
    init_dtype_tab();
    init_charsets();
    init_converts_map();
    init_type_hooks();
    init_regexp();
    // The main thread works in the system database as the system user.
    main_thd.db_id = main_thd.user_id = main_thd.schema_id = 1;
    main_thd.charset = cs_utf8();
    // Workers (waiting until the server runs) and work memory.
    init_task_pool();
    init_sga_mgr(sga_blocks(g_min_sga_mem), sga_blocks(g_max_sga_mem));
    // Logs.
    init_err_mgr("./ZVLOG");
    init_event_trace_mgr();
    init_reg_command("./ZVLOG");
    // Running.
    sys_state.store(SYS_RUNNING);
    std::printf("All service started.\r\n");
    std::fflush(stdout);
    reg_sys_event("SYS_START", "SERVER", "", "starting");
    main_loop();
}

void exit_system(int32_t status) {
    if (g_b_exiting.exchange(true)) return;
    std::printf("\r\nSystem is doing cleanup,please wait a moment\r\n");
    std::printf("Stopping services...");
    std::fflush(stdout);
    stop_task_thds();
    std::printf("done.\r\n");
    std::printf("Stopping storage service...");
    cleanup_reg_command();
    std::printf("done.\r\n");
    std::printf("System terminated.\r\n");
    std::fflush(stdout);
    ::usleep(10000);
    reg_sys_event("SYS_EXIT", "SERVER", "", "exit(%d)", status);
    close_err_mgr();
    sys_exit(status);
}
