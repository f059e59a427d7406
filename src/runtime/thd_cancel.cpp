// The cancellation poll of thd.h. A poll costs a load and a count: the
// clock is read every CLOCK_EVERY polls, and the session asked at most
// every THD_CANCEL_POLL_MS, since asking may cost a system call.
#include "runtime/error.h"
#include "runtime/mono_clock.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"

namespace zv::runtime {

namespace {

constexpr uint32_t CLOCK_EVERY = 64;

}  // namespace

bool thd_cancelled(Thd* thd) {
    if (__atomic_load_n(&thd->interrupt, __ATOMIC_ACQUIRE) == THD_INT_CANCEL) return true;
    if (++thd->cancel_polls < CLOCK_EVERY) return false;
    thd->cancel_polls = 0;
    DBC* s = thd->session;
    if (!s || !g_net_up.session_gone) return false;
    const int64_t now = mono_ms();
    if (now - thd->cancel_asked_ms < THD_CANCEL_POLL_MS) return false;
    thd->cancel_asked_ms = now;
    if (!g_net_up.session_gone(s)) return false;
    __atomic_store_n(&thd->interrupt, THD_INT_CANCEL, __ATOMIC_RELAXED);
    return true;
}

void check_thd_cancel() {
    Thd* thd = curr_thd();
    if (thd && thd_cancelled(thd)) rk_throw(LV_ABORT, ERR_ABORT);
}

}  // namespace zv::runtime
