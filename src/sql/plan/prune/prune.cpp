// Boxes from an analysed filter. A comparison of a key column of the
// scanned relation with a constant of the column's own type narrows one
// side of its box (=, >, >= the low end; =, <, <= the high end; the mirror
// forms with the constant first; > and < leave the constant out); AND folds both sides into one box, OR
// needs boxes on both sides, IN gives one box per member. A comparison
// whose constant is NULL, a LIKE and anything else bound nothing.
#include "sql/plan/prune/prune.h"

#include <cstring>

#include "sql/analyze/an_tree.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/plan/cond/cond_int.h"

namespace zv::sql {

namespace {

struct Walk {
    const PruneKeys& keys;
    const Relation* rel;
};

// The key position of e when it is a column of the scanned relation that
// is a key column, else -1.
int key_pos(const Walk& w, const Node* e) {
    if (!is_a<ExprAttr>(e)) return -1;
    const auto* a = as_a<ExprAttr>(const_cast<Node*>(e));
    if (a->rel != w.rel || a->row_kind != 0) return -1;
    for (size_t i = 0; i < w.keys.cols.size(); ++i)
        if (w.keys.cols[i] == a->attno) return static_cast<int>(i);
    return -1;
}

// A constant of e's type that bounds (not NULL), else null.
const ZVVar* bound_const(const Node* attr, const Node* c) {
    if (!is_a<ExprConst>(c)) return nullptr;
    const auto* k = as_a<ExprConst>(const_cast<Node*>(c));
    const TType* t = static_cast<const Expr*>(static_cast<const void*>(attr))->ttype;
    if (var_is_null(&k->value) || !t || !t->cmp || !k->ttype || k->ttype->type_id != t->type_id) return nullptr;
    return &k->value;
}

int cmp(const TType* t, const ZVVar* a, const ZVVar* b) {
    return t->cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b)));
}

// Bit i, for the first 32 key columns (past them a bound counts as
// inclusive, which only reads more).
uint32_t col_bit(int i) { return i < 32 ? 1u << i : 0; }

// A bound that excludes its value wins over an inclusive one at the same
// value: x >= 5 AND x > 5 is x > 5.
void raise_low(PruneBox& r, int i, const TType* t, const ZVVar* c, bool strict) {
    const ZVVar*& low = r.low[static_cast<size_t>(i)];
    const int d = low ? cmp(t, c, low) : 1;
    if (d > 0) {
        low = c;
        r.low_strict &= ~col_bit(i);
    }
    if (d >= 0 && strict) r.low_strict |= col_bit(i);
}
void lower_high(PruneBox& r, int i, const TType* t, const ZVVar* c, bool strict) {
    const ZVVar*& high = r.high[static_cast<size_t>(i)];
    const int d = high ? cmp(t, c, high) : -1;
    if (d < 0) {
        high = c;
        r.high_strict &= ~col_bit(i);
    }
    if (d <= 0 && strict) r.high_strict |= col_bit(i);
}

bool is_sym(const char* op, const char* a, const char* b, const char* c) {
    return op && (std::strcmp(op, a) == 0 || std::strcmp(op, b) == 0 || std::strcmp(op, c) == 0);
}

bool is_strict(const char* op) { return std::strcmp(op, ">") == 0 || std::strcmp(op, "<") == 0; }

// Folds the bounds one condition sets into r.
void pick_restrain(const Walk& w, const Node* e, PruneBox& r) {
    if (is_and_node(e)) {
        const auto* b = as_a<ExprBool>(const_cast<Node*>(e));
        pick_restrain(w, b->lexpr, r);
        pick_restrain(w, b->rexpr, r);
        return;
    }
    if (!is_a<ExprOp>(e)) return;
    const auto* o = as_a<ExprOp>(const_cast<Node*>(e));
    const char* op = o->opname;
    int i = key_pos(w, o->lexpr);
    if (i >= 0) {
        const ZVVar* c = bound_const(o->lexpr, o->rexpr);
        if (!c) return;
        const TType* t = as_expr(o->lexpr)->ttype;
        if (is_sym(op, ">", ">=", "=")) raise_low(r, i, t, c, is_strict(op));
        if (is_sym(op, "<", "<=", "=")) lower_high(r, i, t, c, is_strict(op));
        return;
    }
    i = key_pos(w, o->rexpr);
    if (i < 0) return;
    const ZVVar* c = bound_const(o->rexpr, o->lexpr);
    if (!c) return;
    const TType* t = as_expr(o->rexpr)->ttype;
    if (is_sym(op, ">", ">=", "=")) lower_high(r, i, t, c, is_strict(op));
    if (is_sym(op, "<", "<=", "=")) raise_low(r, i, t, c, is_strict(op));
}

PruneBox empty_box(const Walk& w) {
    return PruneBox{std::vector<const ZVVar*>(w.keys.cols.size()), std::vector<const ZVVar*>(w.keys.cols.size()), 0, 0};
}

bool bound_prefix(const PruneBox& r) { return !r.low.empty() && (r.low[0] || r.high[0]); }

std::vector<PruneBox> restrains(const Walk& w, const Node* e) {
    if (is_and_node(e)) {
        PruneBox r = empty_box(w);
        pick_restrain(w, e, r);
        if (bound_prefix(r)) return {r};
        const auto* b = as_a<ExprBool>(const_cast<Node*>(e));
        std::vector<PruneBox> left = restrains(w, b->lexpr);
        return left.empty() ? restrains(w, b->rexpr) : left;
    }
    if (is_a<ExprOp>(e)) {
        PruneBox r = empty_box(w);
        pick_restrain(w, e, r);
        if (bound_prefix(r)) return {r};
        return {};
    }
    if (is_or_node(e)) {
        const auto* b = as_a<ExprBool>(const_cast<Node*>(e));
        std::vector<PruneBox> left = restrains(w, b->lexpr);
        if (left.empty()) return {};
        std::vector<PruneBox> right = restrains(w, b->rexpr);
        if (right.empty()) return {};
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }
    if (is_a<ExprIn>(e)) {
        const auto* in = as_a<ExprIn>(const_cast<Node*>(e));
        const int i = in->is_not ? -1 : key_pos(w, in->expr);
        if (i < 0 || !in->items) return {};
        std::vector<PruneBox> out;
        for (List* l = in->items; l; l = lnext(l)) {
            PruneBox r = empty_box(w);
            // A NULL member bounds nothing: the box is then unusable.
            const ZVVar* c = bound_const(in->expr, static_cast<Node*>(lfirst(l)));
            r.low[static_cast<size_t>(i)] = r.high[static_cast<size_t>(i)] = c;
            out.push_back(r);
        }
        return out;
    }
    return {};
}

}  // namespace

std::vector<PruneBox> prune_boxes(const PruneKeys& keys, const Relation* rel, const Expr* filter) {
    if (!filter || keys.type == 0 || keys.cols.empty()) return {};
    const Walk w{keys, rel};
    std::vector<PruneBox> boxes = restrains(w, static_cast<const Node*>(static_cast<const void*>(filter)));
    // Every box must bound the first key column (range), or some key
    // column (list and hash), else it restricts nothing.
    for (const PruneBox& b : boxes) {
        bool usable = keys.type == 1 ? (b.low[0] || b.high[0]) : false;
        for (size_t i = 0; keys.type != 1 && i < b.low.size(); ++i) usable = usable || b.low[i] || b.high[i];
        if (!usable) return {};
    }
    return boxes;
}

}  // namespace zv::sql
