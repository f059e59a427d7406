// A sequence's reservation written into its stored row in place: no undo
// record and no row count, so that a rolled-back transaction leaves the
// reserved block reserved; the redo record lets recovery restore it.
#include "access/heap/heap_seq.h"

#include "access/heap/heap_int.h"
#include "runtime/error.h"

namespace zv::access {

int update_seq_row(Store* s, uint32_t blk, uint16_t slot, SeqRowChange change, void* arg) {
    // The store lock keeps the store from being dropped meanwhile; it is
    // released with the reservation, not at the end of the transaction,
    // unless the transaction held it before (it locked rows of the store).
    TransLockGuard held(store_lock_id(s->store_no), LOCK_IX, -1, true);
    if (store_state(s) != STA_PRIMARY) return SEQ_NOT_PRIMARY;
    BuffGuard g;
    lock_store_page(g, s, blk, BUF_LOCK_X);
    if (!g.b) rk_raise(LV_ERROR, ERR_STORE_CREATE);
    uint32_t len;
    uint8_t* row = const_cast<uint8_t*>(heap_slot_tup(g.page(), slot, &len));
    if (!row || !heap_tup_ok(row, len)) rk_raise(LV_ERROR, ERR_EMP_TUP);
    if (row_has_ov(row)) rk_raise(LV_ERROR, ERR_TUP_DATA);
    const int64_t next = change(row, arg);
    const uint32_t c = bump_store_lsn(s);
    set_page_stamp(g.page(), c);
    xlog_heap_seq(g.b, c, s->store_no, blk, slot, next);
    return 0;
}

}  // namespace zv::access
