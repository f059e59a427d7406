// The procedure debugger's two sides: the hook the interpreter calls on the
// traced session's thread (decide under the mutex whether to stop, record
// the stop, then wait for the debugger), and the TRACE commands on the
// debugging session's thread (attach, set a run mode and wait for the
// stop, breakpoints, detach). Both wait on one condition variable with
// time-outs, polling their own cancellation between slices.
#include "pl/debug/pl_debug.h"

#include <ctime>
#include <memory>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "net/net_registry.h"
#include "pl/debug/pl_debug_int.h"
#include "runtime/error.h"
#include "runtime/mono_clock.h"
#include "runtime/node_list.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

using zv::catalog::session_is_admin;
using zv::net::find_dbc;
using zv::net::net_mutex;

pthread_mutex_t g_trace_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

pthread_cond_t trace_cond = PTHREAD_COND_INITIALIZER;

// The longest slice of a wait: each side looks at its own cancellation
// (and a close mark) at least this often.
constexpr int64_t TRACE_SLICE_MS = 50;

int32_t run_mode(const DBC* s) { return __atomic_load_n(&s->close_reason, __ATOMIC_ACQUIRE); }

// A debugger's run mode for s; a close mark stays, so that the session
// still closes.
void set_run_mode(DBC* s, int32_t mode) {
    int32_t cur = __atomic_load_n(&s->close_reason, __ATOMIC_RELAXED);
    while (cur < DBC_CLOSE_PENDING &&
           !__atomic_compare_exchange_n(&s->close_reason, &cur, mode, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
}

// Waits on the condition for at most ms; g_trace_mutex held on entry and on
// return.
void trace_wait_slice(int64_t ms) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_clockwait(&trace_cond, &g_trace_mutex, CLOCK_MONOTONIC, &until);
}

Tracer* link_of(const DBC* s) { return static_cast<Tracer*>(s->tracer); }

// The stop record goes; the debugger finds status 6 (ended) waiting.
void mark_ended(Tracer* t) {
    t->traced = nullptr;
    t->stop_routine = nullptr;
    t->stop_locals = nullptr;
    t->stop_level = 0;
    t->stop_start = t->stop_end = 0;
    t->stop_first = t->stop_last = 0;
    t->status = TS_ENDED;
    t->stop_pending = 1;
}

// Lets go of s's link, g_trace_mutex held. A traced session is released
// (mode 0) and its debugger sees the end; a debugger releases the session it
// traces and hands back its tracer for the caller to free after unlocking.
Tracer* release_link(DBC* s) {
    Tracer* t = link_of(s);
    if (!t) return nullptr;
    s->tracer = nullptr;
    trace_wake();
    if (t->traced == s) {
        mark_ended(t);
        set_run_mode(s, TM_FREE);
        return nullptr;
    }
    if (DBC* traced = t->traced) {
        traced->tracer = nullptr;
        set_run_mode(traced, TM_FREE);
        t->traced = nullptr;
    }
    return t;
}

void release_and_free(DBC* s) {
    std::unique_ptr<Tracer> gone;
    MutexGuard g(&g_trace_mutex);
    gone.reset(release_link(s));
}

bool breakpoint_at(const Tracer* t, const Procedure* p, int32_t idx) {
    for (int32_t i = 0; i < t->brk_count; ++i)
        if (t->brks[i].routine == p && t->brks[i].first == idx) return true;
    return false;
}

int32_t status_by_level(const Tracer* t, int32_t level) {
    if (level > t->stop_level) return TS_DEEPER;
    return level == t->stop_level ? TS_SAME_LEVEL : TS_RETURNED;
}

// Whether the instruction at idx of p, at call depth level, is a stop in
// the session's mode; *status its kind. Stepping over or into needs an
// instruction outside the stopped statement first (t->left_stmt), so a
// loop of one statement stops at each pass.
bool is_stop(Tracer* t, int32_t mode, const Procedure* p, int32_t level, int32_t idx, int32_t* status) {
    const bool in_stmt = p == t->stop_routine && idx >= t->stop_first && idx <= t->stop_last;
    switch (mode) {
    case TM_STOP_NEXT: *status = status_by_level(t, level); return true;
    case TM_TO_BREAK:
    case TM_RUN_BREAK: *status = TS_BREAK; return breakpoint_at(t, p, idx);
    case TM_OVER:
    case TM_INTO:
        if (!in_stmt) t->left_stmt = true;
        if (!t->left_stmt) return false;
        if (mode == TM_OVER && t->stop_level != 0 && level > t->stop_level) return false;
        *status = status_by_level(t, level);
        return true;
    case TM_TO_TARGET: *status = TS_TARGET; return t->target.routine == p && t->target.first == idx;
    case TM_OUT_BREAK:
        if (breakpoint_at(t, p, idx)) {
            *status = TS_BREAK;
            return true;
        }
        [[fallthrough]];
    case TM_OUT: *status = TS_RETURNED; return p != t->stop_routine && level < t->stop_level;
    default: return false;
    }
}

// The stopped session waits for its debugger: until its run mode is not 1,
// its client went (the routine is aborted), or trace_stop_time passed
// (the session is released and runs on). g_trace_mutex held by g.
void wait_resumed(DBC* s, MutexGuard& g) {
    Thd* thd = curr_thd();
    const int64_t until = mono_ms() + static_cast<int64_t>(g_trace_stop_time) * 1000;
    for (;;) {
        if (run_mode(s) != TM_STOP_NEXT || !link_of(s)) return;
        if (thd_cancelled(thd)) {
            release_link(s);
            g.unlock();
            rk_throw(LV_ABORT, ERR_ABORT);
        }
        const int64_t left = until - mono_ms();
        if (left <= 0) {
            release_link(s);
            return;
        }
        trace_wait_slice(left < TRACE_SLICE_MS ? left : TRACE_SLICE_MS);
    }
}

// The debugger waits for the stop its command asked for, or the end of the
// traced session; g_trace_mutex held by g. Raises ERR_TRACE_TIMEOUT after
// trace_wait_time seconds, ERR_ABORT when its own client went.
void wait_stop(Tracer* t, MutexGuard& g) {
    Thd* thd = curr_thd();
    const int32_t secs = g_trace_wait_time;
    const int64_t until = mono_ms() + static_cast<int64_t>(secs) * 1000;
    for (;;) {
        if (!t->traced) {
            if (!t->stop_pending) mark_ended(t);
            return;
        }
        if (t->stop_pending) return;
        if (thd_cancelled(thd)) {
            g.unlock();
            rk_throw(LV_ABORT, ERR_ABORT);
        }
        const int64_t left = until - mono_ms();
        if (left <= 0) {
            g.unlock();
            rk_throw(LV_ERROR, ERR_TRACE_TIMEOUT, secs);
        }
        trace_wait_slice(left < TRACE_SLICE_MS ? left : TRACE_SLICE_MS);
    }
}

// The tracer of the session's debugger, attached to a live traced session;
// raises ERR_TRACE_NOT_STARTED otherwise. g_trace_mutex held.
Tracer* attached_tracer(DBC* self) {
    Tracer* t = link_of(self);
    if (!t || !t->traced || t->traced == self) rk_throw(LV_ERROR, ERR_TRACE_NOT_STARTED);
    return t;
}

void trace_attach(DBC* self, int32_t id) {
    const bool admin = session_is_admin();
    release_and_free(self);
    auto t = std::make_unique<Tracer>();
    // net_mutex first: a session ends under it and then lets go of its
    // debugger under g_trace_mutex.
    MutexGuard n(&net_mutex);
    MutexGuard g(&g_trace_mutex);
    DBC* target = id > 0 ? find_dbc(static_cast<uint32_t>(id)) : nullptr;
    if (!target) rk_throw(LV_ERROR, ERR_TRACE_NO_SESSION, id);
    if (target == self) rk_throw(LV_ERROR, ERR_TRACE_SELF);
    // Only the administrator debugs the sessions of other users. The users
    // are those who logged in: a routine with its owner's rights lends the
    // owner's ids to its caller's session while it runs.
    if (!admin && target->login_user_id != self->login_user_id) rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (target->tracer) rk_throw(LV_ERROR, ERR_TRACE_BUSY);
    t->traced = target;
    target->tracer = t.get();
    self->tracer = t.release();
    set_run_mode(target, TM_STOP_NEXT);
}

int32_t mode_of_command(uint32_t cmd) {
    switch (cmd) {
    case TRACE_STEP: return TM_INTO;
    case TRACE_NEXT: return TM_OVER;
    case TRACE_OUT: return TM_OUT;
    case TRACE_OUT_BREAK: return TM_OUT_BREAK;
    case TRACE_RUN_BREAK: return TM_RUN_BREAK;
    case TRACE_BREAK: return TM_STOP_NEXT;
    case TRACE_CONTINUE: return TM_TO_BREAK;
    case TRACE_RUN_TO: return TM_TO_TARGET;
    default: return TM_FREE;
    }
}

// Resumes the traced session in mode, waits for its next stop and reports
// it. A stop the debugger was not told of yet (the first one after TRACE
// SESSION, which may come before the first command) is reported instead,
// and so is the standing stop for TRACE BREAK: setting mode 1 again would
// leave both sides waiting.
void resume(DBC* self, Tracer* t, uint32_t cmd, MutexGuard& g) {
    if (!(t->stop_pending && (t->unreported || cmd == TRACE_BREAK))) {
        t->stop_pending = 0;
        t->left_stmt = false;
        set_run_mode(t->traced, mode_of_command(cmd));
        trace_wake();
        wait_stop(t, g);
    }
    t->unreported = false;
    send_stop_report(self, t);
}

// RUN TO, ADD BREAK and DROP BREAK: the statement named, resolved without
// the mutex (it reads the catalog) for the traced session's user.
BrkInfo resolve_named(DBC* self, const TraceStmt* st) {
    uint32_t user;
    {
        MutexGuard look(&g_trace_mutex);
        user = __atomic_load_n(&attached_tracer(self)->traced->user_id, __ATOMIC_RELAXED);
    }
    BrkInfo b{};
    const bool found = get_brk_info(user, st->procedure ? st->procedure : "", st->position, &b);
    if (!found) rk_throw(LV_ERROR, ERR_TRACE_NO_POS);
    return b;
}

void drop_break(Tracer* t, const BrkInfo& b) {
    for (int32_t i = 0; i < t->brk_count; ++i) {
        if (t->brks[i].routine != b.routine || t->brks[i].first != b.first) continue;
        for (int32_t j = i + 1; j < t->brk_count; ++j) t->brks[j - 1] = t->brks[j];
        --t->brk_count;
        return;
    }
}

}  // namespace

void trace_wake() { pthread_cond_broadcast(&trace_cond); }

void tracer_ctl(DBC* s, const Procedure* p, int32_t level, int32_t pc, ZVVar* locals) {
    MutexGuard g(&g_trace_mutex);
    const int32_t mode = run_mode(s);
    // A session that is to close stops its code, debugged or not.
    if (mode >= DBC_CLOSE_PENDING) {
        g.unlock();
        rk_throw(LV_ABORT, ERR_ABORT);
    }
    Tracer* t = link_of(s);
    if (!t || t->traced != s) {
        // Released between the interpreter's look and now: run on.
        if (mode == TM_FREE) return;
        g.unlock();
        rk_throw(LV_ABORT, ERR_ABORT);
    }
    int32_t status = 0;
    if (!is_stop(t, mode, p, level, pc, &status)) return;
    const CodeSrcPos* e = get_pos_by_ip(p, pc + 1);
    if (!e) return;
    t->stop_instr = pc + 1;
    t->stop_locals = locals;
    ++t->stop_serial;
    t->stop_routine = p;
    t->status = status;
    t->stop_level = level;
    t->stop_first = e->first;
    t->stop_last = e->last;
    t->stop_start = static_cast<uint32_t>(e->line) << 16 | static_cast<uint32_t>(e->column);
    t->stop_end = static_cast<uint32_t>(e->end_line) << 16 | static_cast<uint32_t>(e->end_column);
    t->stop_pending = 1;
    t->unreported = true;
    set_run_mode(s, TM_STOP_NEXT);
    trace_wake();
    wait_resumed(s, g);
}

void trace_session_end(DBC* s) { release_and_free(s); }

void dml_do_trace(Node* node) {
    const TraceStmt* st = as_a<TraceStmt>(node);
    DBC* self = curr_thd()->session;
    if (!self) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const uint32_t cmd = st->command;
    if (cmd == TRACE_SESSION) return trace_attach(self, st->session_id);
    // From the traced side it releases that session; the tracer stays its
    // debugger's, which alone frees it.
    if (cmd == TRACE_STOP) return release_and_free(self);
    if (cmd == TRACE_GET) {
        std::vector<Node*> exprs;
        StopView at{};
        {
            MutexGuard g(&g_trace_mutex);
            Tracer* t = attached_tracer(self);
            if (!t->stop_pending) rk_throw(LV_ERROR, ERR_TRACE_NOT_STARTED);
            const Procedure* r = t->stop_routine;
            at.t = t;
            at.serial = t->stop_serial;
            at.routine = r;
            at.pc = t->stop_instr - 1;
            if (r) {
                at.db = static_cast<int32_t>(r->db_id);
                at.schema = static_cast<int32_t>(r->schema_id);
                at.obj_type = r->obj_type;
                at.obj_id = r->obj_id;
            }
        }
        for (const List* l = st->watch; l; l = lnext(l)) exprs.push_back(node_of(lfirst(l)));
        // Evaluated without the mutex, which each read of the traced
        // session's values takes for itself.
        return send_watch(self, at, exprs.data(), static_cast<int32_t>(exprs.size()));
    }
    MutexGuard g(&g_trace_mutex);
    Tracer* t = attached_tracer(self);
    switch (cmd) {
    case TRACE_STEP:
    case TRACE_NEXT:
    case TRACE_OUT:
    case TRACE_OUT_BREAK:
    case TRACE_RUN_BREAK:
    case TRACE_BREAK:
    case TRACE_CONTINUE: return resume(self, t, cmd, g);
    case TRACE_RUN:
        t->stop_pending = 0;
        set_run_mode(t->traced, TM_FREE);
        trace_wake();
        return;
    case TRACE_RUN_TO:
    case TRACE_ADD_BREAK:
    case TRACE_DROP_BREAK: break;
    default: return;  // SET and unknown sub-commands do nothing
    }
    g.unlock();
    const BrkInfo b = resolve_named(self, st);
    MutexGuard again(&g_trace_mutex);
    t = attached_tracer(self);
    if (cmd == TRACE_RUN_TO) {
        t->target = b;
        return resume(self, t, cmd, again);
    }
    if (cmd == TRACE_DROP_BREAK) return drop_break(t, b);
    if (t->brk_count >= TRACE_MAX_BREAKS) rk_throw(LV_ERROR, ERR_TRACE_BREAK_MAX, TRACE_MAX_BREAKS);
    t->brks[t->brk_count++] = b;
    const int32_t status = t->status;
    again.unlock();
    send_brk_report(self, b, status);
}

}  // namespace zv::pl
