// The walks along a transaction's undo chain, and the undo of one record.
#include <cstring>

#include "runtime/err_format.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "txn/log/xlog_put.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_rec.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_xlog.h"
#include "txn/trans/undo.h"

namespace zv::txn {

namespace {

// A record of the chain, read into the walk's own context.
struct ChainRec {
    uint8_t* rec;
    uint16_t len;
    XUndoHdr hdr;
    uint8_t type;
};

// While recovering, the start-up stops on the error itself (for good: a
// restart would fail the same way); a running server logs it and stops, so
// that recovery finishes the rollback. Where the stop returns (tests), the
// walk raises the row.
template <class... A>
[[noreturn]] void undo_stop(ErrRowOf<A...> row, A... a) {
    if (sys_state.load() != SYS_RECOVERING) {
        char text[ERR_MSG_MAX + 1];
        const ErrArg args[sizeof...(A) + 1] = {err_arg(a)...};
        format_err_args(text, sizeof text, err_info_tab[row.row].msg, args, static_cast<int>(sizeof...(A)));
        reg_err_log(LV_SYSTEM, row.row, err_info_tab[row.row].code, text);
        fatal_stop(1, text);
    }
    rk_throw(LV_SYSTEM, row, a...);
}

[[noreturn]] void chain_broken(const TransCtl* t, uint64_t pos) { undo_stop(ERR_UNDO_BROKEN, t->tid, pos); }

// Reads the undo record at pos, which must belong to t.
ChainRec read_chain(const TransCtl* t, uint64_t pos) {
    ChainRec c{};
    uint64_t at = pos;
    c.rec = read_x(1, &at, &c.len);
    if (!c.rec || !read_undo_hdr(c.rec, c.len, &c.hdr) || c.hdr.tid != t->tid) chain_broken(t, pos);
    c.type = xlog_rec_type(c.rec);
    return c;
}

uint32_t sp_level_of(const ChainRec& c) {
    uint32_t level = 0;
    if (c.len >= XSP_MARK_SIZE) std::memcpy(&level, c.rec + XUNDO_HDR_SIZE, sizeof level);
    return level;
}

}  // namespace

void place_undone_mark() {
    TransCtl* t = curr_trans();
    if (!t->undone_due) return;
    t->undone_due = 0;
    uint8_t rec[XUNDO_HDR_SIZE];
    make_undo_hdr(rec, X_UNDONE_MARK, XUndoHdr{t->undo_prev, t->tid});
    reg_redo_item(rec, XUNDO_HDR_SIZE);
}

uint64_t do_undo_item(const uint8_t* rec, uint32_t len, uint64_t pos) {
    const uint8_t type = xlog_rec_type(rec);
    XUndoHdr hdr{XPOS_NONE, 0};
    const bool undo_rec = read_undo_hdr(rec, len, &hdr);
    if (type != X_CMD_MARK && type != X_SP_MARK && type != X_UNDONE_MARK && (undo_rec || type == X_ROW_NUM)) {
        const XUndoFn fn = get_xlog_type(type).undo;
        TransCtl* t = curr_trans();
        t->undo_at = pos;
        t->undo_prev = hdr.prev;
        // Recovery's own roll-back needs no marks: it ends each transaction
        // it undoes with an end record before anything else runs.
        t->undone_due = undo_rec && sys_state.load() != SYS_RECOVERING;
        // What the undo places may use the log's room kept for rollbacks.
        UndoingScope undoing;
        const int done = fn ? fn(rec, len) : 0;
        t->undo_at = XPOS_NONE;
        if (!done) {
            t->undone_due = 0;
            undo_stop(ERR_UNDO_FAILED, type, hdr.tid);
        }
        place_undone_mark();
    }
    return undo_rec ? hdr.prev : XPOS_NONE;
}

// The walks move the head of the chain record by record, so an error
// leaves it at the first record not yet undone.
void undo_trans() {
    TransCtl* t = curr_trans();
    while (t->last_undo != XPOS_NONE) {
        ChainRec c = read_chain(t, t->last_undo);
        t->last_undo = do_undo_item(c.rec, c.len, t->last_undo);
        mc_free(curr_mem(), c.rec);
    }
}

void undo_cmd() {
    TransCtl* t = curr_trans();
    while (t->last_undo != XPOS_NONE) {
        ChainRec c = read_chain(t, t->last_undo);
        const bool mark = c.type == X_CMD_MARK;
        t->last_undo = mark ? c.hdr.prev : do_undo_item(c.rec, c.len, t->last_undo);
        mc_free(curr_mem(), c.rec);
        if (mark) return;
    }
}

void undo_to(int32_t level) {
    TransCtl* t = curr_trans();
    while (t->last_undo != XPOS_NONE) {
        ChainRec c = read_chain(t, t->last_undo);
        if (c.type == X_SP_MARK && sp_level_of(c) == static_cast<uint32_t>(level)) {
            mc_free(curr_mem(), c.rec);
            return;
        }
        t->last_undo = do_undo_item(c.rec, c.len, t->last_undo);
        mc_free(curr_mem(), c.rec);
    }
}

}  // namespace zv::txn
