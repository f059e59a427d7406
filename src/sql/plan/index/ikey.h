// Index-key extraction: which conditions of a relation can bound a scan of
// one of its B-tree indexes, recorded in key nodes that the path search
// costs and the operator-tree construction compiles into the scan's
// inclusive run-time bounds. A bound only narrows the scan (strict
// comparisons and LIKE prefixes give inclusive bounds): every condition
// also stays in the scan's filter.
//
// Keys live in the current memory context (the statement's plan context).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::access { struct Index; }

namespace zv::sql {

// The bounds of one key column: null is an open side; an equality puts the
// same expression on both sides. A bound is a constant, a parameter, a
// procedure variable, an independent sub-query, an expression over other
// relations' (or enclosing queries') columns, or a MAX (228) / MIN (229)
// node over two of them, evaluated when the scan starts.
struct IKeyBound {
    Expr* lower;
    Expr* upper;
};

// A B-tree key.
struct BtIKey {
    static constexpr NodeTag TAG = static_cast<NodeTag>(313);
    NodeTag type;
    const Index* index;
    int32_t bound_cols;  // leading key columns with a lower or an upper bound
    IKeyBound* bounds;   // key_num + 1 pairs (one spare)
};

// Alternative keys (rows matching any of them), or two key operands combined
// by combine ('&', '|', '-').
struct IKeySet {
    static constexpr NodeTag TAG = static_cast<NodeTag>(312);
    NodeTag type;
    uint32_t combine;
    List* keys;
    Node* first;
    Node* second;
};

// An empty key of idx.
BtIKey* make_bt_ikey(const Index* idx);

// The alternative B-tree keys of restriction (an AND chain, a comparison, an
// OR of such, an IN list) for idx over rel, each with at least one bound
// leading column; null when the restriction gives none. Several keys are
// alternatives: the scan reads each range.
List* get_btscan_ikeys(RTable* rel, const Index* idx, Expr* restriction);

// Adds the bounds cond gives to key (AND operands in order, later bounds
// merged into earlier ones); scan: the key bounds a scan (values may use
// columns of enclosing queries), else an index join (values may use
// columns of the other join input). Recomputes key->bound_cols.
void get_btscan_ikey(RTable* rel, const Index* idx, Expr* cond, BtIKey* key, bool scan);

// The key column of idx that e is (a column of rel, or such a column plus or
// minus a constant; or a call that is a function key: the same routine over
// the same columns of rel and the same constants), or -1.
int get_index_fno(RTable* rel, const Index* idx, Expr* e);

// The analysed expression of function key column k of idx (a call over
// the table's columns and constants; its column references are the new
// row's), or null for a plain column. Owned by the cached index.
const Expr* index_key_expr(const Index* idx, int32_t k);

// Whether value may bound the column reference column (see BtIKey).
bool can_be_idx_key(Expr* column, Expr* value, bool scan);

// The larger or smaller of two constants by cmp; a NULL constant loses.
Expr* get_max_const(RawCmpFn cmp, Expr* a, Expr* b);
Expr* get_min_const(RawCmpFn cmp, Expr* a, Expr* b);

// A not-NULL CHAR constant holding len bytes of text (NUL bytes allowed: the
// ends of a LIKE range hold the collation's lowest character).
ExprConst* make_const_str_expr(const char* text, uint32_t len);

}  // namespace zv::sql
