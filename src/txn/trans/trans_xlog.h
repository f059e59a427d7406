// The log records of the transaction manager: the start 'R' and end 'S' of
// a logged transaction and the row count 'K' of a store at commit; and the
// header that every undo record and mark continues with. Integers are
// little-endian at fixed offsets.
//
//   'R', 'S' (32 bytes): header; 8 origin node (u16, 6 bytes unused);
//            16 id at the origin node; 24 own id
//   'K' (32 bytes):      header; 8 own id; 16 store number (u32);
//            20 ROW_NUM after the change (u32); 24 net change (i32)
//   undo (24 bytes and up): header; 8 previous undo position of the same
//            transaction; 16 own id
#pragma once

#include <cstdint>

#include "runtime/byte_at.h"
#include "txn/log/xlog_rec.h"
#include "txn/trans/trans.h"

namespace zv::txn {

constexpr uint32_t XTRANS_REC_SIZE = 32;
constexpr uint32_t XROW_NUM_REC_SIZE = 32;
constexpr uint32_t XUNDO_HDR_SIZE = 24;
constexpr uint16_t XUNDO_PREV_OFF = 8;  // the previous undo position in the header

// The ids a start or end record of t carries.
inline XTrans xtrans_of(const TransCtl* t) { return XTrans{t->org_node, t->org_tid, t->tid}; }
void make_trans_rec(uint8_t* rec, uint8_t type, const XTrans& t);
// False when rec is not a start or end record of the right length.
bool read_trans_rec(const uint8_t* rec, uint32_t len, XTrans* out);
// Places the end record of t and returns its position (0 while the log is
// not open), without waiting for the disk.
uint64_t xlog_trans_end(TransCtl* t);
// Places the end record of t and returns when the log files hold it (the
// strict commit); commits waiting together share one write and sync.
// ERR_XLOG_FAILED when the log failed first.
uint64_t strictly_commit_trans(TransCtl* t);

struct XRowNum {
    uint64_t tid;
    uint32_t store_no;
    uint32_t row_num;
    int32_t net;
};
void make_row_num_rec(uint8_t* rec, const XRowNum& r);
bool read_row_num_rec(const uint8_t* rec, uint32_t len, XRowNum* out);
// Places a row-count record (the store layer, under the store's mutex).
uint64_t xlog_row_num(const XRowNum& r);

struct XUndoHdr {
    uint64_t prev;
    uint64_t tid;
};
// Inline, as the due command mark below: every row change makes one or
// two.
inline void make_undo_hdr(uint8_t* rec, uint8_t type, const XUndoHdr& h) {
    xlog_set_header(rec, type, 0);
    byte_at::put(rec, XUNDO_PREV_OFF, h.prev);
    byte_at::put(rec, 16, h.tid);
}
// False when rec is shorter than an undo header or not of an undo type.
bool read_undo_hdr(const uint8_t* rec, uint32_t len, XUndoHdr* out);

// Every code that adds an undo record to t's chain calls this before it
// makes the record's header: a due command mark (undo.h) is placed ahead
// of it, so that the mark bounds the command's records.
void place_due_cmd_mark(TransCtl* t);
// The due command mark of t as a record in rec (XUNDO_HDR_SIZE bytes), for
// a caller that places it in one placement with its undo record, linking
// that record to it at XUNDO_PREV_OFF; false when none is due. The caller
// clears cmd_mark_due once both are placed.
inline bool make_due_cmd_mark(const TransCtl* t, uint8_t* rec) {
    if (!t->cmd_mark_due) return false;
    make_undo_hdr(rec, X_CMD_MARK, XUndoHdr{t->last_undo, t->tid});
    return true;
}

}  // namespace zv::txn
