// R-tree index paths of one stored table: which spatial conditions of its
// restriction an R-tree index can answer, kept as a key tree with their AND
// and OR structure, and the R-tree scan built from such a path. Every
// condition also stays in the scan's filter.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::access { struct Index; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// A key node: an inner node (kind 5 AND or 6 OR, both operands set), or a
// leaf whose kind is the rectangle strategy of its condition (exec's
// RtStrategy) and whose value is what the indexed column is compared with.
struct RtIKey {
    static constexpr NodeTag TAG = static_cast<NodeTag>(314);
    NodeTag type;
    uint32_t kind;
    RtIKey* first;
    RtIKey* second;
    Expr* value;
};

// The strategy of a spatial word with the indexed column on the left
// (col_left) or the right; 0 when the word cannot be searched (DISJOINT,
// and every word that is not spatial).
uint32_t rt_word_strategy(const char* word, bool col_left);

// The key of restriction for R-tree index idx of rel, or null when no
// condition (of an AND chain, or every branch of an OR) is one it answers.
RtIKey* get_rtscan_ikeys(RTable* rel, const Index* idx, Expr* restriction);

// The R-tree path of idx under the restriction of seq (relation, outputs
// and filter copied from it), or null without a key.
Path* path_rtree_scan(MemCtx* ctx, RTable* rt, const Index* idx, const Path* seq);

// The R-tree scan of an R-tree path over the compiled targets and filter.
Scan* plan_rtree_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update);

}  // namespace zv::sql
