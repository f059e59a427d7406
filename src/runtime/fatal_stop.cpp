// The fatal stop: log, print, end with status 1.
#include "runtime/fatal_stop.h"

#include <atomic>
#include <cstdio>

#include "runtime/errdef.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"

namespace {

void exit_now(int, const char*) { sys_exit(1); }

// Atomic, so one thread can install a function while another is stopping.
std::atomic<FatalStopFn> stop_fn{exit_now};

}  // namespace

void set_fatal_stop_fn(FatalStopFn fn) { stop_fn.store(fn ? fn : exit_now); }

void fatal_stop_v(int row, const ErrArg* args, int count) {
    char text[ERR_MSG_MAX + 1];
    // fatal_stop takes a plain int that no compile-time check covers, so an unknown row is still
    // logged, with code 0, and the stop goes ahead.
    const bool known = row >= 0 && row < ERR_ROW_COUNT;
    if (known)
        format_err_args(text, sizeof text, err_info_tab[row].msg, args, count);
    else
        std::snprintf(text, sizeof text, "error row %d is not in the error table", row);
    reg_err_log(LV_SYSTEM, row, known ? err_info_tab[row].code : 0, text);
    fatal_stop_logged(row, text);
}

void fatal_stop_logged(int row, const char* text) {
    std::printf("\r\n%s; the server stops.\r\n", text);
    // Flushed first, because the stop function may end the process at once.
    std::fflush(stdout);
    stop_fn.load()(row, text);
}
