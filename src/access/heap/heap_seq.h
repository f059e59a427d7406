// The in-place change of a sequence's stored row on the primary copy of its
// heap store, outside any transaction's undo, and its redo record (37).
#pragma once

#include <cstdint>

#include "access/seq/seq_cache.h"

namespace zv::access {

// What g_access_up.update_seq_row asks (seq_cache.h): store lock IX,
// page X, change on the row, the page stamped and the new value logged,
// both locks released (a store hold the transaction had before stays).
// SEQ_NOT_PRIMARY when the store is not the primary copy. ERR_EMP_TUP when
// the slot holds no row; ERR_TUP_DATA for a row kept with an overflow tail
// (a sequence row never is).
int update_seq_row(Store* s, uint32_t blk, uint16_t slot, SeqRowChange change, void* arg);

}  // namespace zv::access
