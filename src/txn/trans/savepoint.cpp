// Savepoints: creating a level, rolling back to a level or a name, and the
// marks placed in the undo chain.
#include <cstring>
#include <string>
#include <strings.h>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "txn/log/xlog_put.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::txn {

namespace {

bool same_name(const char* a, const char* b) {
    return g_cata_case_sensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

void send_rollback_to(TransCtl* t, int32_t level) {
    MutexGuard g(trans_op_spin(t->tid));
    for (TransStub* s = t->stubs; s; s = s->next) up_or_unsupported(g_cluster_up.rollback_rtrans_to)(s->node, t->tid, level);
}

// What rolling back to level leaves of the transaction: the deeper names,
// the locks taken since (not the transaction's own lock, which it holds
// until it ends) and the row counts of the levels undone.
void trim_to_level(TransCtl* t, int32_t level) {
    free_level_locks(t, level, t->active ? trans_lock_id(t->tid) : 0);
    for (int l = level + 1; l < LOCK_LEVELS; ++l) {
        if (t->sp_names[l]) mc_free(as_ctx(t->mem), t->sp_names[l]);
        t->sp_names[l] = nullptr;
    }
    for (RowCount* rc = t->row_counts; rc; rc = rc->next) {
        rc->cmd_ins = rc->cmd_del = 0;
        for (int l = level; l < LOCK_LEVELS; ++l) rc->ins[l] = rc->del[l] = 0;
    }
}

// Undoes the work after the savepoint of level, with the transaction-end
// callbacks pushed since, then forgets what is deeper.
void roll_back_to(TransCtl* t, int32_t level) {
    // A due command mark would lie after the savepoint: it goes with the
    // work undone.
    t->cmd_mark_due = 0;
    const uint64_t mark = t->sp_cb_marks[level];
    abort_cbs_since(t, mark);
    if (level > 0) undo_to(level);
    else undo_trans();
    forget_cbs_since(t, mark);
    trim_to_level(t, level);
}

}  // namespace

void place_sp_mark(TransCtl* t, uint32_t level) {
    place_due_cmd_mark(t);
    uint8_t rec[XSP_MARK_SIZE] = {};
    make_undo_hdr(rec, X_SP_MARK, XUndoHdr{t->last_undo, t->tid});
    std::memcpy(rec + XUNDO_HDR_SIZE, &level, sizeof level);
    const uint64_t pos = reg_redo_item(rec, XSP_MARK_SIZE);
    if (!pos) return;
    t->last_undo = pos;
    // The callbacks pushed from here on belong to the work this mark bounds.
    t->sp_cb_marks[level] = next_cb_seq(t);
}

void due_cmd_mark(TransCtl* t) {
    // Nothing is placed while the log is not open: no mark then, as before
    // any record of the command.
    if (!xlog_put_ready()) return;
    // A command run inside another that has not written yet: the outer
    // command's mark goes in now, ahead of everything of the inner one.
    place_due_cmd_mark(t);
    t->cmd_mark_due = 1;
    // Nothing pushed since the newest command mark: both bound the same
    // callbacks, so that mark stands for this command too.
    if (t->cmd_marks && t->cmd_marks->seq == t->cb_seq) {
        ++t->cmd_marks->count;
        return;
    }
    CmdMark* m = static_cast<CmdMark*>(mc_alloc(as_ctx(t->mem), sizeof(CmdMark)));
    *m = CmdMark{t->cmd_marks, next_cb_seq(t), 1};
    t->cmd_marks = m;
}

void place_due_cmd_mark(TransCtl* t) {
    uint8_t rec[XUNDO_HDR_SIZE];
    if (!make_due_cmd_mark(t, rec)) return;
    const uint64_t pos = reg_redo_item(rec, XUNDO_HDR_SIZE);
    // Still due when nothing was placed: a rollback of the command then
    // finds none of its records and undoes nothing.
    if (!pos) return;
    t->last_undo = pos;
    t->cmd_mark_due = 0;
}

void create_savepoint(const char* name) {
    TransCtl* t = curr_trans();
    const int32_t level = t->sp_level;
    if (level == TRANS_SP_TOP) rk_throw(LV_ERROR, ERR_TRAN_LEVEL_MAX, LOCK_LEVELS);
    for (int l = 1; l <= level; ++l)
        if (t->sp_names[l] && same_name(t->sp_names[l], name)) rk_throw(LV_ERROR, ERR_TRAN_LABEL_DEF, name);
    if (std::strlen(name) > SP_NAME_MAX) rk_throw(LV_ERROR, ERR_LONG_LABEL);
    for (RowCount* rc = t->row_counts; rc; rc = rc->next) {
        rc->ins[level] += rc->cmd_ins;
        rc->del[level] += rc->cmd_del;
        rc->cmd_ins = rc->cmd_del = 0;
    }
    t->sp_names[level + 1] = mc_strdup(as_ctx(t->mem), name);
    t->sp_level = level + 1;
    place_sp_mark(t, static_cast<uint32_t>(level + 1));
}

void rollback_trans_to(int32_t level) {
    TransCtl* t = curr_trans();
    // The level may come from another node's request.
    if (level < 0 || level > TRANS_SP_TOP) rk_throw(LV_ERROR, ERR_SP_NO_DEF, std::to_string(level).c_str());
    send_rollback_to(t, level);
    do_all_on_cmd_err();
    t->sp_level = level;
    roll_back_to(t, level);
}

void rollback_trans_to(const char* name) {
    TransCtl* t = curr_trans();
    if (!t) return;
    do_all_on_cmd_err();
    int32_t found = -1;
    for (int l = 1; l <= t->sp_level && found < 0; ++l)
        if (t->sp_names[l] && same_name(t->sp_names[l], name)) found = l;
    if (found < 0) {
        rk_raise(LV_NOTICE, ERR_SP_NO_DEF, name);
        return;
    }
    send_rollback_to(t, found);
    t->sp_level = found;
    roll_back_to(t, found);
}

}  // namespace zv::txn
