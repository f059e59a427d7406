// R-tree index paths: the key tree of a restriction (get_rtscan_ikeys), its
// path, and its compiled form for the scan (plan_rtree_scan).
#include "sql/plan/index/rt_path.h"

#include <strings.h>

#include <algorithm>

#include "access/table/table.h"
#include "catalog/table/cata_table.h"
#include "exec/exec_scan.h"
#include "exec/scan/rt_idx_scan.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"

namespace zv::sql {

namespace {

// Both directions are stored so that a lookup never has to swap operands: "col LEFTOF K" gives
// RT_WEST, while "K LEFTOF col" gives RT_EAST.
struct WordStrategy {
    const char* word;
    uint32_t left;   // the column on the left
    uint32_t right;  // on the right: the commuted word's
};

// What a row satisfying "col WORD K" (or "K WORD col") must meet, as the
// spatial operators compare their operands' boxes.
const WordStrategy word_strategies[] = {
    {"LEFTOF", RT_WEST, RT_EAST},     {"LOVERLAPS", RT_WEST, RT_EAST},  {"RIGHTOF", RT_EAST, RT_WEST},
    {"ROVERLAPS", RT_EAST, RT_WEST},  {"UNDER", RT_SOUTH, RT_NORTH},    {"UOVERLAPS", RT_SOUTH, RT_NORTH},
    {"ABOVE", RT_NORTH, RT_SOUTH},    {"AOVERLAPS", RT_NORTH, RT_SOUTH}, {"BCONTAINS", RT_MEET, RT_MEET},
    {"BINTERSECTS", RT_MEET, RT_MEET}, {"BOVERLAPS", RT_MEET, RT_MEET}, {"BWITHIN", RT_MEET, RT_MEET},
    {"CONTAINS", RT_MEET, RT_MEET},   {"CROSSES", RT_MEET, RT_MEET},    {"EQUALS", RT_MEET, RT_MEET},
    {"INTERSECTS", RT_MEET, RT_MEET}, {"OVERLAPS", RT_MEET, RT_MEET},   {"TOUCHES", RT_MEET, RT_MEET},
    {"WITHIN", RT_MEET, RT_MEET},
};

// Takes the type numbers from Geometry to Polygon as one inclusive range, so a type numbered
// between them counts as spatial; an expression without a type does not.
bool spatial_type(const TType* t) {
    return t && type_num(t->type_id) >= type_num(TypeID::Geometry) && type_num(t->type_id) <= type_num(TypeID::Polygon);
}

// Whether n is the index's column of rel.
bool is_key_column(RTable* rel, const Index* idx, Node* n) {
    if (!n || !is_a<ExprAttr>(n)) return false;
    const ExprAttr* a = as_a<ExprAttr>(n);
    // Comparing with keys[0] alone is enough because get_rtscan_ikeys turns away an index with
    // more than one key column.
    return a->rel == reinterpret_cast<Relation*>(rel) && a->row_kind == 0 && a->attno >= 0 && a->attno == idx->keys[0];
}

// Inner nodes are made with both operands and no value, leaves with a value and no operands;
// compile_key relies on this and tells them apart by first alone.
RtIKey* make_key(uint32_t kind, RtIKey* first, RtIKey* second, Expr* value) {
    RtIKey* k = make_node<RtIKey>();
    k->kind = kind;
    k->first = first;
    k->second = second;
    k->value = value;
    return k;
}

// Accepts the key column on either side and takes the other operand as the search value; which
// side it was decides the strategy. If both operands are the key column, the left one counts as
// the column.
RtIKey* leaf_key(RTable* rel, const Index* idx, Expr* e) {
    if (!is_a<ExprOp>(e)) return nullptr;
    const ExprOp* o = as_a<ExprOp>(as_node(e));
    if (!o->lexpr || !o->rexpr || o->third) return nullptr;
    const bool left = is_key_column(rel, idx, o->lexpr);
    if (!left && !is_key_column(rel, idx, o->rexpr)) return nullptr;
    Expr* col = as_expr(left ? o->lexpr : o->rexpr);
    Expr* value = as_expr(left ? o->rexpr : o->lexpr);
    const uint32_t s = rt_word_strategy(o->opname, left);
    // A key that passes here has a typed value, which compile_key needs since it reads the value's
    // type id directly.
    if (!s || !spatial_type(value->ttype) || !can_be_idx_key(col, value, true)) return nullptr;
    return make_key(s, nullptr, nullptr, value);
}

// Mirrors the key tree node by node in ctx. The zeroed allocation leaves a leaf's left and right
// null.
const exec::RtKey* compile_key(MemCtx* ctx, const RtIKey* k) {
    auto* out = static_cast<exec::RtKey*>(mc_alloc0(ctx, sizeof(exec::RtKey)));
    out->kind = k->kind;
    if (k->first) {
        out->left = compile_key(ctx, k->first);
        out->right = compile_key(ctx, k->second);
        return out;
    }
    out->value = plan_expr(ctx, k->value);
    out->value_type = type_num(k->value->ttype->type_id);
    return out;
}

}  // namespace

// Matches without regard to case; a null word gives 0, like an unlisted one.
uint32_t rt_word_strategy(const char* word, bool col_left) {
    if (!word) return 0;
    for (const WordStrategy& w : word_strategies)
        if (!strcasecmp(word, w.word)) return col_left ? w.left : w.right;
    return 0;
}

// Recurses through AND and OR and hands everything else to leaf_key. With key column g, "g WITHIN
// x AND (g LEFTOF y OR n = 1)" yields just the WITHIN leaf: n = 1 has no key, so the OR gives null
// and the AND returns its other side unwrapped.
RtIKey* get_rtscan_ikeys(RTable* rel, const Index* idx, Expr* restriction) {
    if (!restriction || idx->key_num != 1) return nullptr;
    const uint32_t tag = tag_of(restriction);
    if (tag == 225 || tag == 226) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(restriction));
        RtIKey* l = get_rtscan_ikeys(rel, idx, as_expr(b->lexpr));
        RtIKey* r = get_rtscan_ikeys(rel, idx, as_expr(b->rexpr));
        // Under AND either side alone narrows the rows; under OR a branch
        // the index cannot answer leaves every row possible.
        if (l && r) return make_key(tag == 225 ? exec::RT_KEY_AND : exec::RT_KEY_OR, l, r, nullptr);
        return tag == 225 ? (l ? l : r) : nullptr;
    }
    return leaf_key(rel, idx, restriction);
}

Path* path_rtree_scan(MemCtx* ctx, RTable* rt, const Index* idx, const Path* seq) {
    RtIKey* key = get_rtscan_ikeys(rt, idx, seq->filter);
    if (!key) return nullptr;
    const double rows = table_rows(rt->table);
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_TABLE;
    p->access = ACCESS_SEQ_OR_BTREE;
    p->index = idx;
    p->ikey = as_node(key);
    p->startup = ISCAN_INI_COST;
    // A window usually holds a small share of the rows.
    p->total = std::max(rows / 10, 2.0) * ISCAN_ONE_COST + ISCAN_INI_COST;
    // The estimate stays that of seq because the same filter still decides which rows come out.
    p->rows = seq->rows;
    p->rel = seq->rel;
    p->rels = seq->rels;
    p->filter = seq->filter;
    p->outputs = seq->outputs;
    return p;
}

// The path must come from path_rtree_scan, whose ikey is a non-null RtIKey tree. The filter goes
// along because the key may cover only part of the restriction.
Scan* plan_rtree_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update) {
    const exec::RtKey* key = compile_key(ctx, as_a<RtIKey>(path->ikey));
    return new_scan<RtIdxScan>(ctx, path->index, targets, n, key, filter, update);
}

}  // namespace zv::sql
