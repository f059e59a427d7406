// The life of a transaction on its own thread: begin and explicit start,
// the begin and end of commands, commit, rollback of a transaction or of
// one command, and the session forms (stop, abort, clean).
//
// Order of work at the end of a transaction: the row counts reach the
// stores and the stubs on other nodes are told first, then the callbacks
// run, then the end record is written, and last the block is reset
// (end_trans_block), which releases the transaction lock. The other locks
// are released by the session forms (stop_trans, abort_trans) or by the
// caller.
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/event_trace.h"
#include "runtime/upcall.h"
#include "txn/log/xlog.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans_auto.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::txn {

namespace {

uint32_t now_seconds() { return static_cast<uint32_t>(sys_time.load(std::memory_order_relaxed)); }

// The session of the calling thread, when it serves one.
DBC* session() {
    Thd* thd = curr_thd();
    return thd ? thd->session : nullptr;
}

// The end of a transaction closes the cursors of the session it serves.
void close_session_cursors() {
    if (DBC* s = session()) g_net_up.close_all_cursor(s);
}

// Commits and releases every lock, the cursors dealt with by the caller.
void commit_and_release() {
    commit_trans();
    free_trans_locks(0);
    TransCtl* t = curr_trans();
    t->snap = nullptr;
    t->snap_len = 0;
}

// Once a transaction has ended, committed or rolled back, the session's
// temporary tables that delete their rows are emptied.
void empty_session_temps() {
    if (DBC* s = session()) g_net_up.end_trans_temp(s);
}

// Whether a commit waits until its end record is on disk: the session's
// option; a thread that serves no session (an internal transaction, or the
// part of a distributed one that another node acknowledges) follows
// def_strictly_commit, so that its commits are as durable as a session's.
bool strict_commit() {
    DBC* s = session();
    return s ? g_net_up.strict_commit(s) : g_def_strictly_commit;
}

// The rows of the levels up to the current one and of the command.
uint32_t level_sum(const uint32_t* counts, int32_t level, uint32_t cmd) {
    uint32_t n = cmd;
    for (int l = 0; l <= level; ++l) n += counts[l];
    return n;
}

void fold_cmd_counts(TransCtl* t) {
    for (RowCount* rc = t->row_counts; rc; rc = rc->next) {
        rc->ins[t->sp_level] += rc->cmd_ins;
        rc->del[t->sp_level] += rc->cmd_del;
        rc->cmd_ins = rc->cmd_del = 0;
    }
}

// Only the cluster layer makes stubs (add_trans_stub): without it the list
// is empty and its entries are never needed.
void tell_stubs(TransCtl* t, RemoteTransFn fn) {
    MutexGuard g(trans_op_spin(t->tid));
    for (TransStub* s = t->stubs; s; s = s->next) up_or_unsupported(fn)(s->node, t->tid);
}

// Steps 2 to 5 of a begin, shared by begin_trans and start_trans.
void begin_block(TransCtl* t, bool no_log) {
    if (!take_trans_id(t)) copy_snapshot(t);
    t->not_logged = no_log;
    t->read_only_cmd = no_log;
    if (!no_log) log_trans_start(t);
    show_trans(t);
}

bool writes_refused(const TransCtl* t) { return t->iso_level == ISO_READ_ONLY || t->begun_ro; }

}  // namespace

void begin_trans(bool no_log) {
    TransCtl* t = curr_trans();
    if (!t || t->active) return;
    if (t->iso_level >= ISO_REPEATABLE_READ) no_log = false;
    begin_block(t, no_log);
    if (t->iso_level == ISO_READ_ONLY) t->begun_ro = 1;
}

void start_trans() {
    TransCtl* t = curr_trans();
    if (t->active && !t->not_logged) return;
    if (t->active) commit_trans();
    begin_block(t, false);
}

void begin_command(bool read_only) {
    TransCtl* t = curr_trans();
    // A writing command yields while the log waits for a file to be freed.
    if (!read_only) xlog_throttle();
    if (t->active) {
        if (t->iso_level > ISO_READ_COMMITTED) read_only = false;
        t->read_only_cmd = read_only;
        if (!read_only && writes_refused(t)) rk_throw(LV_ERROR, ERR_READ_ONLY_CMD);
        // Tested here: most commands of a busy transaction keep theirs.
        if (t->iso_level == ISO_READ_COMMITTED && !snapshot_current(t)) take_snapshot(t);
        if (t->not_logged && !read_only) {
            t->not_logged = 0;
            log_trans_start(t);
        }
        t->cmd_start_time = now_seconds();
    } else {
        begin_trans(read_only);
        if (!read_only && writes_refused(t)) rk_throw(LV_ERROR, ERR_READ_ONLY_CMD);
    }
    t->cmd_wrote = 0;
    t->cmd_running = 1;
    show_trans(t);
    if (!read_only) due_cmd_mark(t);
}

void end_command() {
    TransCtl* t = curr_trans();
    do_all_on_cmd_ok(t);
    t->cmd_running = 0;
    t->cmd_mark_due = 0;
    show_trans(t);
    // The commit of a statement in auto-commit leaves open the cursors
    // the statement handed to the client by name: it ends no transaction
    // the client began or sees.
    if (DBC* s = session(); s && g_net_up.auto_commit(s)) {
        g_net_up.close_trans_cursors(s);
        commit_and_release();
        return;
    }
    // The command's row counts join its savepoint level, so that a later
    // failed command takes back only its own.
    if (t->iso_level >= ISO_REPEATABLE_READ || t->cmd_wrote) fold_cmd_counts(t);
}

void commit_trans() {
    TransCtl* t = curr_trans();
    if (!t) return;
    if (!t->active) {
        empty_cb_lists(t, {CB_TRANS_COMMIT, CB_TRANS_ABORT, CB_TRANS_ABORT2, CB_TRANS_COMMITTED});
        t->cmd_id = 0;
        return;
    }
    for (RowCount* rc = t->row_counts; rc; rc = rc->next) {
        const uint32_t ins = level_sum(rc->ins, t->sp_level, rc->cmd_ins);
        const uint32_t del = level_sum(rc->del, t->sp_level, rc->cmd_del);
        rc->cmd_ins = rc->cmd_del = 0;
        g_access_up.commit_rows(rc->store, t->tid, static_cast<int32_t>(ins - del), del);
    }
    t->row_counts = nullptr;
    tell_stubs(t, g_cluster_up.commit_rtrans);
    {
        MutexGuard g(trans_op_spin(t->tid));
        t->stubs = nullptr;
    }
    do_all_on_cmd_ok(t);
    run_cb_list(t, CB_TRANS_COMMIT);
    empty_cb_lists(t, {CB_TRANS_COMMIT, CB_TRANS_ABORT, CB_TRANS_ABORT2});
    if (!t->not_logged) {
        if (strict_commit())
            strictly_commit_trans(t);
        else
            xlog_trans_end(t);
    }
    await_passed(t);
    run_committed_cbs(t);
    end_trans_block(t);
    empty_session_temps();
}

void rollback_trans() {
    TransCtl* t = curr_trans();
    if (!t) return;
    tell_stubs(t, g_cluster_up.rollback_rtrans);
    t->cmd_mark_due = 0;
    do_all_on_cmd_err();
    run_cb_list(t, CB_TRANS_ABORT);
    empty_cb_lists(t, {CB_TRANS_COMMIT, CB_TRANS_ABORT});
    if (t->active && !t->not_logged) {
        DBC* s = session();
        if (g_trace_commit && s) {
            const Thd* thd = curr_thd();
            reg_trace_info(9, g_net_up.session_id(s), static_cast<int32_t>(thd->db_id),
                           static_cast<int32_t>(thd->user_id), nullptr, t->tid);
        }
        undo_trans();
        xlog_trans_end(t);
        for (RowCount* rc = t->row_counts; rc; rc = rc->next) {
            rc->cmd_del = 0;
            const uint32_t gone = level_sum(rc->ins, t->sp_level, rc->cmd_ins) + level_sum(rc->del, t->sp_level, 0);
            g_access_up.add_deleted(rc->store, gone);
            rc->cmd_ins = 0;
        }
        t->row_counts = nullptr;
    }
    run_cb_list(t, CB_TRANS_ABORT2);
    empty_cb_lists(t, {CB_TRANS_ABORT2});
    end_trans_block(t);
    empty_session_temps();
}

void rollback_cmd() {
    do_all_on_cmd_err();
    TransCtl* t = curr_trans();
    if (t->active && !t->read_only_cmd) {
        // The undo walk stops at the newest command mark, consuming it; a
        // mark shared with earlier commands stays for them (no callback
        // came after it but this command's).
        CmdMark* top = t->cmd_marks;
        const uint64_t mark = top ? top->seq - 1 : 0;
        abort_cbs_since(t, mark);
        // With its mark still due, none of the command's records is in the
        // chain: the walk would undo the commands before it.
        if (t->cmd_mark_due) t->cmd_mark_due = 0;
        else undo_cmd();
        if (top && top->count > 1) {
            --top->count;
            forget_cbs_since(t, top->seq);
        } else {
            forget_cbs_since(t, mark);
        }
    }
    for (RowCount* rc = t->row_counts; rc; rc = rc->next) {
        if (rc->cmd_ins > 0) {
            rc->ins[t->sp_level] += rc->cmd_ins;
            rc->del[t->sp_level] += rc->cmd_ins;
        }
        rc->cmd_ins = rc->cmd_del = 0;
    }
}

void stop_trans() {
    close_session_cursors();
    commit_and_release();
}

void abort_trans() {
    close_session_cursors();
    do {
        rollback_trans();
        free_trans_locks(0);
    } while (pop_autonomous_trans());
}

void clean_trans() {
    close_session_cursors();
    free_trans_locks(0);
    if (TransCtl* t = curr_trans()) {
        end_trans_block(t);
        t->snap = nullptr;
        t->snap_len = 0;
    }
}

void free_trans_locks(int level) { free_level_locks(curr_trans(), level); }

void free_trans_locks(uint32_t cls, LockType mode) {
    TransCtl* t = curr_trans();
    free_class_locks(t, t->sp_level, cls, mode);
}

void count_trans_row(void* store, uint32_t store_no, bool inserted) {
    TransCtl* t = curr_trans();
    RowCount* rc = t->row_counts;
    while (rc && rc->store != store) rc = rc->next;
    if (!rc) {
        rc = static_cast<RowCount*>(mc_alloc0(as_ctx(t->mem), sizeof(RowCount)));
        rc->store = store;
        rc->store_no = store_no;
        rc->next = t->row_counts;
        t->row_counts = rc;
    }
    if (inserted) ++rc->cmd_ins;
    else ++rc->cmd_del;
}

void add_trans_stub(TransCtl* t, uint16_t node) {
    MutexGuard g(trans_op_spin(t->tid));
    TransStub* s = static_cast<TransStub*>(mc_alloc(as_ctx(t->mem), sizeof(TransStub)));
    s->node = node;
    s->next = t->stubs;
    t->stubs = s;
}

void take_own_trans(Thd* thd) {
    TransCtl* t = take_trans_ctl();
    thd->own_trans = t;
    attach_trans(thd, t);
}

void give_back_own_trans(Thd* thd) {
    TransCtl* t = thd->own_trans;
    if (thd->curr_trans) ex_run([] { abort_trans(); });
    attach_trans(thd, nullptr);
    thd->own_trans = nullptr;
    give_back_trans_ctl(t);
}

}  // namespace zv::txn
