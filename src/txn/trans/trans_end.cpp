// The pieces every begin and end of a transaction shares: the transaction
// lock with the start record, the reset of the block at the end, and the
// callback lists.
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_xlog.h"

namespace zv::txn {

void log_trans_start(TransCtl* t) {
    lock(trans_lock_id(t->tid), LOCK_X, -1);
    uint8_t rec[XTRANS_REC_SIZE];
    make_trans_rec(rec, X_TRANS_START, xtrans_of(t));
    add_end_debt(t);
    // A checkpoint in between must not miss the start: until the record has
    // its position, the end of the log before it stands for it.
    const uint64_t before = get_x_put_pos();
    {
        MutexGuard g(&trans_tab_spin);
        t->first_xpos = before;
    }
    const uint64_t pos = reg_redo_item_then(rec, XTRANS_REC_SIZE, false, [](void* ctx, uint64_t at) {
        TransCtl* placed = static_cast<TransCtl*>(ctx);
        MutexGuard g(&trans_tab_spin);
        placed->first_xpos = at;
        placed->start_placed = 1;
    }, t);
    if (pos) return;
    MutexGuard g(&trans_tab_spin);
    t->first_xpos = XPOS_NONE;
}

void end_trans_block(TransCtl* t) {
    if (t->undo_debt) xlog_add_rollback_debt(-static_cast<int64_t>(t->undo_debt));
    t->undo_debt = t->debt_blk = 0;
    // The set lives in the transaction memory, reset below.
    t->debt_blks = nullptr;
    t->debt_blks_cap = t->debt_blks_used = 0;
    // The id leaves the registry before its lock goes: whoever waited for
    // the lock finds the transaction ended, never still active, and a
    // transaction that waits for it before it ends (trans_pass.cpp) is
    // seen ended after it.
    const bool locked = t->active && !t->not_logged;
    drop_trans_id(t);
    if (locked) release_lock(t, trans_lock_id(t->tid));
    t->passed_n = 0;
    {
        MutexGuard g(trans_op_spin(t->tid));
        t->stubs = nullptr;
    }
    __atomic_store_n(&t->tid, 0, __ATOMIC_RELAXED);
    t->cmd_id = 0;
    show_trans(t);
    t->sp_level = 0;
    t->begun_ro = 0;
    // A copy longer than the inline array goes with the transaction memory.
    if (t->snap != t->snap_inline) {
        t->snap = nullptr;
        t->snap_len = 0;
    }
    t->not_logged = 1;
    t->row_counts = nullptr;
    for (TransCb*& l : t->cbs) l = nullptr;
    t->cb_seq = 0;
    t->cmd_marks = nullptr;
    t->cmd_mark_due = 0;
    for (uint64_t& m : t->sp_cb_marks) m = 0;
    for (char*& n : t->sp_names) n = nullptr;
    as_ctx(t->mem)->reset(as_ctx(t->mem));
}

void run_cb_list(TransCtl* t, TransCbList list) {
    for (TransCb* cb = t->cbs[list]; cb; cb = cb->next) cb->fn(cb->arg);
}

void empty_cb_lists(TransCtl* t, std::initializer_list<TransCbList> lists) {
    for (TransCbList l : lists) t->cbs[l] = nullptr;
}

uint64_t next_cb_seq(TransCtl* t) { return ++t->cb_seq; }

namespace {

// The lists are pushed at the head, so the entries after a mark are the
// leading run of entries numbered above it.
void run_cbs_since(TransCtl* t, TransCbList list, uint64_t mark) {
    for (TransCb* cb = t->cbs[list]; cb && cb->seq > mark; cb = cb->next) cb->fn(cb->arg);
}

void drop_cbs_since(TransCtl* t, TransCbList list, uint64_t mark) {
    while (t->cbs[list] && t->cbs[list]->seq > mark) t->cbs[list] = t->cbs[list]->next;
}

}  // namespace

void abort_cbs_since(TransCtl* t, uint64_t mark) {
    run_cbs_since(t, CB_TRANS_ABORT, mark);
    drop_cbs_since(t, CB_TRANS_ABORT, mark);
}

void forget_cbs_since(TransCtl* t, uint64_t mark) {
    run_cbs_since(t, CB_TRANS_ABORT2, mark);
    drop_cbs_since(t, CB_TRANS_ABORT2, mark);
    drop_cbs_since(t, CB_TRANS_COMMIT, mark);
    drop_cbs_since(t, CB_TRANS_COMMITTED, mark);
    while (t->cmd_marks && t->cmd_marks->seq > mark) t->cmd_marks = t->cmd_marks->prev;
    // A savepoint whose undo mark is gone is rolled back to from the start
    // of the transaction, as the undo walk does.
    for (uint64_t& m : t->sp_cb_marks)
        if (m > mark) m = 0;
}

namespace {

void push_cb(TransCbList list, TransCbFn fn, void* arg) {
    TransCtl* t = curr_trans();
    TransCb* cb = static_cast<TransCb*>(mc_alloc(as_ctx(t->mem), sizeof(TransCb)));
    cb->fn = fn;
    cb->arg = arg;
    cb->seq = next_cb_seq(t);
    cb->next = t->cbs[list];
    t->cbs[list] = cb;
}

}  // namespace

void on_trans_commit(TransCbFn fn, void* arg) { push_cb(CB_TRANS_COMMIT, fn, arg); }
void on_trans_committed(TransCbFn fn, void* arg) { push_cb(CB_TRANS_COMMITTED, fn, arg); }

void run_committed_cbs(TransCtl* t) {
    for (TransCb* cb = t->cbs[CB_TRANS_COMMITTED]; cb; cb = cb->next) {
        try {
            cb->fn(cb->arg);
        } catch (const RkError&) {
            reg_sys_trace("TRANS_CB", "a callback after the commit of %llu raised row %d",
                          static_cast<unsigned long long>(t->tid), curr_thd()->err.row);
        }
    }
    t->cbs[CB_TRANS_COMMITTED] = nullptr;
}
void on_trans_abort(TransCbFn fn, void* arg) { push_cb(CB_TRANS_ABORT, fn, arg); }
void on_trans_abort2(TransCbFn fn, void* arg) { push_cb(CB_TRANS_ABORT2, fn, arg); }
void on_cmd_ok(TransCbFn fn, void* arg) { push_cb(CB_CMD_OK, fn, arg); }
void on_cmd_err(TransCbFn fn, void* arg) { push_cb(CB_CMD_ERR, fn, arg); }
void on_cmd_end(TransCbFn fn, void* arg) { push_cb(CB_CMD_END, fn, arg); }

void do_all_on_cmd_ok(TransCtl* t) {
    run_cb_list(t, CB_CMD_OK);
    run_cb_list(t, CB_CMD_END);
    empty_cb_lists(t, {CB_CMD_OK, CB_CMD_END, CB_CMD_ERR});
}

void do_all_on_cmd_err() {
    TransCtl* t = curr_trans();
    if (!t) return;
    run_cb_list(t, CB_CMD_ERR);
    run_cb_list(t, CB_CMD_END);
    empty_cb_lists(t, {CB_CMD_ERR, CB_CMD_END, CB_CMD_OK});
}

}  // namespace zv::txn
