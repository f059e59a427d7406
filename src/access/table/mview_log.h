// The materialized-view log of a table: each row change of a table that has
// one is named to it with the row's ROWID, the writing transaction and the
// change's letter. This server keeps no view logs yet: registering a change
// keeps nothing, and the replay of a logged view-log row applies nothing.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"

namespace zv::access {

struct MViewLog;

constexpr char MVLOG_INSERT = 'I';
constexpr char MVLOG_DELETE = 'D';
constexpr char MVLOG_UPDATE = 'U';

// 1: the change is taken.
int reg_mview_log(const MViewLog* log, RowId id, uint64_t tid, char letter);

// Registers the replay of the view-log row record (start-up).
void init_mview_xlog();

}  // namespace zv::access
