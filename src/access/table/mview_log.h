// The materialized-view log of a table: each row change of a table that has
// one adds a row to the log, in the changing transaction, so that a
// rolled-back change leaves no trace and a reader sees a change once its
// transaction committed. A log row names the writing transaction, the time,
// the changed row's ROWID and the change's letter, as the log table shows
// them, then the change's position and the row's values before and after
// the change, which the change-capture scan hands to a snapshot's peer.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"

namespace zv::access {

struct Table;

constexpr char MVLOG_INSERT = 'I';
constexpr char MVLOG_DELETE = 'D';
constexpr char MVLOG_UPDATE = 'U';

// The columns of a log row, in order.
enum MvLogCol : int16_t {
    MVL_TRANS_ID,  // BIGINT
    MVL_CHG_TIME,  // DATETIME
    MVL_ROWID,     // ROWID
    MVL_CHG_TYPE,  // CHAR(1)
    MVL_SYNC_POS,  // BIGINT
    MVL_OLD_ROW,   // BINARY: the row as stored before the change (U, D)
    MVL_NEW_ROW,   // BINARY: the row as stored after it (I, U)
    MVL_COL_NUM
};

// Logs a change of t, which has a log (t->mview_log): old holds the row's
// values before an update or delete, rec those given to an insert or
// update (an update's cells that are neither assigned nor set take old's).
// The row images are laid out by t's columns, as its stored rows are.
// Errors of the row insert pass through.
void reg_mview_log(const Table* t, RowId id, char letter, const Record* old, const Record* rec);

// Registers the replay of the view-log row record (start-up).
void init_mview_xlog();

}  // namespace zv::access
