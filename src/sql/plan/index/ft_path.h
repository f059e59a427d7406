// Full-text index paths of one stored table: the CONTAINS condition of its
// restriction a full-text index answers, its path, and the full-text scan
// built from it. The condition stays in the scan's filter, or the scan
// decides it itself.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::access { struct Index; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The first condition among the ANDs of restriction (left first) that is
// idx's column of rel CONTAINS a CHAR pattern that may bound it (no
// column of rel); null when none.
ExprOp* get_ftscan_cond(RTable* rel, const Index* idx, Expr* restriction);

// The full-text path of idx under the restriction of seq (relation,
// outputs and filter copied from it), or null without a condition.
Path* path_ft_scan(MemCtx* ctx, RTable* rt, const Index* idx, const Path* seq);

// The full-text scan of a full-text path over the compiled targets and
// filter; decides: the filter lacks the path's condition, which the scan
// decides (its column among the row's cells).
Scan* plan_ft_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update, bool decides);

}  // namespace zv::sql
