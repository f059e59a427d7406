// The materialized-view log: nothing is kept yet, so a change is taken
// without a trace and its log record replays as done.
#include "access/table/mview_log.h"

#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

int redo_insert_mvrow(const uint8_t*, uint32_t) { return 1; }

}  // namespace

int reg_mview_log(const MViewLog*, RowId, uint64_t, char) { return 1; }

void init_mview_xlog() { register_xlog_type(X_MVROW_INS, "insert view-log row", redo_insert_mvrow); }

}  // namespace zv::access
