// Path, the plan of one query block as the cost search chose it. Paths
// are made in the planning context and live as long as the Query that
// caches its path.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::access { struct Index; }

namespace zv::sql {

struct SubLinkRel;

// Path kinds.
enum PathTag : uint32_t {
    PATH_TABLE = 301,     // a stored table: sequential, row-id or B-tree index access
    PATH_NEST_JOIN = 302,
    PATH_HASH_JOIN = 304,
    PATH_INDEX_JOIN = 305,
    PATH_SUBQRY = 306,
    PATH_SUBJOIN = 307,
    PATH_HASH_LINK = 308,
    PATH_INDEX_LINK = 309,
    PATH_SETOP = 310,
};

// Access kinds of a table path.
constexpr uint32_t ACCESS_SEQ_OR_BTREE = 0;
constexpr uint32_t ACCESS_BITMAP = 3;  // ikey: the bitmap key tree (bmp_path.h)

struct Path {
    uint32_t tag;
    uint64_t rels;     // relation bits covered
    Expr* join_cond;   // joins only
    Expr* filter;      // applied to the path's output
    List* outputs;     // the column references (ExprAttr) it delivers, in column order
    double startup;
    double total;      // what the search compares
    double rows;
    // Table paths.
    Relation* rel;
    uint32_t access;
    List* rowids;      // ExprConst values of a row-id scan; null for a sequential one
    const Index* index;  // the B-tree index an index scan reads; null otherwise
    Node* ikey;          // its key node (BtIKey, or IKeySet of alternatives)
    // Join paths: the kind relative to first as the left operand (JType).
    // Nested loop: first outer, second inner. Hash join: first the larger
    // (probed) input, second the smaller (built) one, keys pairwise.
    uint32_t jtype;
    Path* first;
    Path* second;
    List* first_keys;
    List* second_keys;
    // Join-relation paths (rel is the join relation): the join's own path.
    Path* sub;
    // Sub-link paths: first is the outer path, link the sub-query taken
    // out of the WHERE condition (join/pullup.h). An index link reads index
    // (its values in ikey) on the outer table (index_side 0) or on the
    // sub-query's table (1).
    SubLinkRel* link;
    uint32_t index_side;
};

}  // namespace zv::sql
