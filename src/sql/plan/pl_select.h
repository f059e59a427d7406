// The planner's entry: plan turns an analysed query into a planned
// statement; path_and_plan gives the operator tree of a query block,
// computing its access path once and caching it in the Query;
// plan_targets compiles the result columns.
//
// The planner registers of the thread (pl_regs.h) and its state-size
// counter are saved when a SELECT is planned and restored when planning
// ends, also when an error passes on, so planning may nest. Everything
// of the plan is made in the plan context, a LinkMem under the caller's
// context, and goes with it.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct SelectNode;
struct Target;

// The planned statement of q: a SelectNode for a SELECT, an InsertNode,
// UpdateNode or DeleteNode for a data change (dml/insert.h, dml/update.h,
// dml/delete.h); null for any other kind.
void* plan(MemCtx* ctx, Query* q);

SelectNode* plan_select(MemCtx* ctx, Query* q);

// The root operator of q's tree; null when q has no FROM. A degree of
// parallelism of 2 or more is planned serially (no cluster yet).
Scan* path_and_plan(MemCtx* ctx, Query* q, bool parallel);

// The result columns of the non-hidden targets, with a zeroed spare entry
// after them; *count receives their number.
Target* plan_targets(MemCtx* ctx, List* targets, int32_t* count);

}  // namespace zv::sql
