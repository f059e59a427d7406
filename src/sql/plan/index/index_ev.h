// The planner's door to a table's indexes and to the B-tree index scan,
// for the files that see the SQL records (which cannot meet the catalog's
// and the executor's headers in one unit, see pl_ev.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"


namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::access { struct Index; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }


namespace zv::sql {

namespace ev {

constexpr int32_t INDEX_BTREE = 0;

struct IdxInfo {
    const Index* index;  // lives as long as the table's catalog entry
    int32_t kind;        // INDEX_BTREE, or an R-tree, full-text or bitmap kind
    bool usable;
    bool unique;  // primary or unique
};

int32_t index_count(const Table* t);
// Index i of t, in the table's index order.
IdxInfo index_info(const Table* t, int32_t i);
// The type id of the values of key column k of a B-tree index.
int32_t index_key_type(const Index* idx, int32_t k);

// A B-tree index scan reading ranges key ranges of idx: lows and highs hold
// ranges × (idx's key count) words each, range r at r × count, every word
// an open end (-1 lower, 1 upper) or the address of the Eval computing an
// inclusive bound. The arrays stay the caller's (the plan's).
// func: for an index with function keys, per key column the Eval that
// computes a function key on the scanned row (null for a column key), so
// that fetched rows are checked against the entries that led to them;
// null for an index of columns.
Scan* bt_idx_scan(MemCtx* ctx, const Index* idx, Eval** targets, int32_t n, const intptr_t* lows,
                  const intptr_t* highs, int32_t ranges, Eval* filter, bool update, Eval* const* func = nullptr);

}  // namespace ev

}  // namespace zv::sql
