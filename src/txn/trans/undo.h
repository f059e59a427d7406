// Savepoints and the undo chain. Every change a transaction makes is paired
// with an undo record in the log; the undo records of one transaction form
// a backward chain whose head the TransCtl keeps (last_undo). Two marks
// stand in the chain: the start of a writing command and a savepoint.
// A savepoint opens the next level (1-9) of the transaction: locks and row
// counts are kept per level, and rolling back to a savepoint undoes what
// followed it and releases the locks taken since.
#pragma once

#include <cstdint>

#include "txn/trans/trans.h"

constexpr uint32_t XSP_MARK_SIZE = 32;    // header, level (u32), 4 unused
constexpr uint32_t SP_NAME_MAX = 64;

// Places an undo mark of type X_CMD_MARK or X_SP_MARK (with the level) in
// the current transaction's chain and makes it the head.
void place_undo_mark(TransCtl* t, uint8_t type, uint32_t level);

// Opens the next savepoint level of the current transaction under name.
// Raises ERR_TRAN_LEVEL_MAX at level 9, ERR_TRAN_LABEL_DEF when a level
// has that name already (ASCII case ignored unless cata_case_sensitive),
// ERR_LONG_LABEL above 64 bytes; the transaction is then unchanged.
void create_savepoint(const char* name);
// Rolls the current transaction back to a level: what followed the
// savepoint is undone, the locks taken since are released (the
// transaction's own lock stays), the deeper savepoints are forgotten. The
// savepoint itself stays defined.
void rollback_trans_to(int32_t level);
// The same by name; an unknown name records the notice ERR_SP_NO_DEF and
// changes nothing.
void rollback_trans_to(const char* name);
