// Duplicate removal for SELECT DISTINCT, in its sort form: an OrderBy with
// the DISTINCT flag whose keys name every column, so that rows equal by
// their types' comparisons (NULL equal to NULL, the empty string apart
// from NULL) meet and all but the first are dropped. With an ORDER BY on
// some of the columns the other columns become trailing keys, so the
// result is in the ORDER BY's order and still free of duplicates.
//
// The hashing form builds on the executor's hash tables; until they exist
// every DISTINCT is the sort form, which new_distinct builds.
#pragma once

#include "access/sort/sort.h"
#include "exec/exec_scan.h"

// A copy of the chain keys (may be null) in ctx followed by an ascending
// key for every one of the n columns it does not name, each with the
// comparison of its expression's result type. A type without one raises
// ERR_NO_COMP_FUNC naming it.
CmpItem* make_distinct_keys(MemCtx* ctx, const CmpItem* keys, Eval* const* exprs, int32_t n);

// SELECT DISTINCT over n expressions of the child's row.
Scan* new_distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n);
