// Building and reading the transaction manager's records.
#include "txn/trans/trans_xlog.h"

#include <cstring>

#include "runtime/byte_at.h"
#include "runtime/guard.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans_int.h"

namespace zv::txn {

using byte_at::get;
using byte_at::put;

void make_trans_rec(uint8_t* rec, uint8_t type, const XTrans& t) {
    std::memset(rec, 0, XTRANS_REC_SIZE);
    xlog_set_header(rec, type, 0);
    put(rec, 8, t.origin_node);
    put(rec, 16, t.origin_id);
    put(rec, 24, t.own_id);
}

namespace {

// The end record of t, placed leaving the checkpoint's list in step; on
// the rollbacks' room, where t's debt holds it (add_end_debt): a commit or
// rollback of a transaction that holds the log back frees no room by
// waiting.
uint64_t place_trans_end(TransCtl* t, bool durable) {
    uint8_t rec[XTRANS_REC_SIZE];
    make_trans_rec(rec, X_TRANS_END, xtrans_of(t));
    UndoingScope undoing;
    return reg_redo_item_then(
        rec, XTRANS_REC_SIZE, durable,
        [](void* ctx, uint64_t) {
            MutexGuard g(&trans_tab_spin);
            static_cast<TransCtl*>(ctx)->start_placed = 0;
        },
        t,
        // A durable commit lets the writers waiting for its rows go while
        // it waits for the disk (trans_pass.cpp).
        durable ? +[](void* ctx) { lock_ending(trans_lock_id(static_cast<TransCtl*>(ctx)->tid)); } : nullptr);
}

}  // namespace

uint64_t xlog_trans_end(TransCtl* t) { return place_trans_end(t, false); }

uint64_t strictly_commit_trans(TransCtl* t) { return place_trans_end(t, true); }

bool read_trans_rec(const uint8_t* rec, uint32_t len, XTrans* out) {
    if (len != XTRANS_REC_SIZE) return false;
    const uint8_t type = xlog_rec_type(rec);
    if (type != X_TRANS_START && type != X_TRANS_END) return false;
    *out = XTrans{get<uint16_t>(rec, 8), get<uint64_t>(rec, 16), get<uint64_t>(rec, 24)};
    return true;
}

void make_row_num_rec(uint8_t* rec, const XRowNum& r) {
    std::memset(rec, 0, XROW_NUM_REC_SIZE);
    xlog_set_header(rec, X_ROW_NUM, 0);
    put(rec, 8, r.tid);
    put(rec, 16, r.store_no);
    put(rec, 20, r.row_num);
    put(rec, 24, r.net);
}

bool read_row_num_rec(const uint8_t* rec, uint32_t len, XRowNum* out) {
    if (len != XROW_NUM_REC_SIZE || xlog_rec_type(rec) != X_ROW_NUM) return false;
    *out = XRowNum{get<uint64_t>(rec, 8), get<uint32_t>(rec, 16), get<uint32_t>(rec, 20), get<int32_t>(rec, 24)};
    return true;
}

uint64_t xlog_row_num(const XRowNum& r) {
    uint8_t rec[XROW_NUM_REC_SIZE];
    make_row_num_rec(rec, r);
    return reg_redo_item(rec, XROW_NUM_REC_SIZE);
}

bool read_undo_hdr(const uint8_t* rec, uint32_t len, XUndoHdr* out) {
    if (len < XUNDO_HDR_SIZE || xlog_rec_type(rec) < X_UNDO_MIN) return false;
    *out = XUndoHdr{get<uint64_t>(rec, 8), get<uint64_t>(rec, 16)};
    return true;
}

}  // namespace zv::txn
