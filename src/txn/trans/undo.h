// Savepoints and the undo chain. Every change a transaction makes is paired
// with an undo record in the log; the undo records of one transaction form
// a backward chain whose head the TransCtl keeps (last_undo). Two marks
// stand in the chain: the start of a writing command (placed with its first
// undo record) and a savepoint.
// A savepoint opens the next level (1-9) of the transaction: locks and row
// counts are kept per level, and rolling back to a savepoint undoes what
// followed it and releases the locks taken since.
#pragma once

#include <cstdint>

#include "txn/trans/trans.h"

namespace zv::txn {

constexpr uint32_t XSP_MARK_SIZE = 32;    // header, level (u32), 4 unused
constexpr uint32_t SP_NAME_MAX = 64;

// Undo: the walks read the chain back from the log and undo each record
// through the undo function its type registered (xlog_type.h); marks undo
// nothing. A record of the chain that cannot be read, that is not an undo
// record of the transaction, or whose undo fails, stops the server
// (ERR_UNDO_BROKEN, ERR_UNDO_FAILED; status 1, so that recovery finishes
// the rollback): a rollback is never left half done and then committed.
// Where the stop returns (tests), the walk raises the same row at level 29.
//
// Undoes one record, read from log position pos; returns the previous
// undo position of its transaction (XPOS_NONE for a record that is not an
// undo record). While its function runs, the transaction's undo_at is pos:
// a change that keeps the position of its undo record in the changed data
// can tell whether the data still holds that change.
//
// Each undo record undone outside recovery is followed in the log by an
// undone mark (X_UNDONE_MARK: an undo header whose previous position is
// that of the record undone), so that recovery, following each unfinished
// transaction's chain back from its last record, steps over what a failed
// command, a savepoint rollback or an interrupted rollback already undid
// and never undoes it twice.
uint64_t do_undo_item(const uint8_t* rec, uint32_t len, uint64_t pos);
// Places the undone mark of the record being undone, once. An undo
// function calls it after placing the redo record of what it restored,
// before releasing the lock on that data, so that no other transaction's
// change of the data stands before the mark in the log; do_undo_item
// places it after the function for those that do not.
void place_undone_mark();
// Undoes the whole chain of the current transaction.
void undo_trans();
// Undoes the running command back to its command mark.
void undo_cmd();
// Undoes back to the savepoint mark of level (which stays the head).
void undo_to(int32_t level);

// Places a savepoint mark of level in the current transaction's chain and
// makes it the head.
void place_sp_mark(TransCtl* t, uint32_t level);

// A writing command begins: its mark is due (when the log places
// records), and the transaction-end callbacks pushed from here on belong
// to it. The mark goes in with the command's first undo record
// (place_due_cmd_mark, trans_xlog.h).
void due_cmd_mark(TransCtl* t);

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

}  // namespace zv::txn
