// Planning a sub-query link: find the outer columns the sub-query reads,
// bind them to the link's holder for the time the sub-query is planned,
// plan it, compile its result columns and the left operands, and make the
// link.
#include "sql/plan/pl_link.h"

#include <vector>

#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_ev.h"
#include "sql/plan/pl_expr.h"
#include "sql/plan/pl_link_ev.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"

namespace {

// Filled by traver_expr through collect_outer: sq is the sub-query being searched, attrs its outer
// columns in order of first sight. The position in attrs later becomes the column number in the
// link's holder.
struct OuterRefs {
    const Query* sq;
    std::vector<ExprAttr*> attrs;
};

// Walks the parent chain up from owner, so sq itself and every block nested inside it count as
// within. A null owner gives false, which is why collect_outer tests the owner first.
bool owned_within(const Query* owner, const Query* sq) {
    for (const Query* q = owner; q; q = q->parent)
        if (q == sq) return true;
    return false;
}

signed char collect_outer(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    auto* refs = static_cast<OuterRefs*>(a);
    ExprAttr* attr = as_a<ExprAttr>(as_node(e));
    if (attr->owner && !owned_within(attr->owner, refs->sq)) {
        // Each node may be listed only once. With a duplicate, the second save would record the
        // holder's form, and Rebind, restoring in ascending order, would leave the column bound to
        // the holder.
        for (ExprAttr* seen : refs->attrs)
            if (seen == attr) return 1;
        refs->attrs.push_back(attr);
    }
    return 1;
}

TypeID type_of(const Expr* e) { return e->ttype ? e->ttype->type_id : TypeID::None; }

// Gives the outer columns back their own compiled forms, also when
// planning the sub-query fails.
struct Rebind {
    // saved[i] belongs to (*attrs)[i]. It may be shorter than attrs when rebinding stopped
    // halfway, so only the columns really changed are given back. Clearing it makes the destructor
    // do nothing after an explicit restore.
    std::vector<ExprAttr*>* attrs;
    std::vector<Eval*> saved;
    void restore() {
        for (size_t i = 0; i < saved.size(); ++i) (*attrs)[i]->compiled = saved[i];
        saved.clear();
    }
    ~Rebind() { restore(); }
};

}  // namespace

Eval* plan_sublink(MemCtx* ctx, ExprSubLink* s) {
    // The link is kept in the node, so planning the same link again yields the same Eval. It is
    // set only at the very end, and a failed attempt leaves it null.
    if (s->compiled) return s->compiled;
    Query* sq = s->query;
    if (!sq) rk_throw(LV_ERROR, ERR_EXPR);
    OuterRefs refs{sq, {}};
    for (List* l = sq->targets; l; l = l->next) traver_expr(as_expr(lfirst(l)), collect_outer, &refs, nullptr);
    traver_expr(as_expr(sq->where), collect_outer, &refs, nullptr);
    traver_expr(as_expr(sq->having), collect_outer, &refs, nullptr);
    bool correlated = false;
    for (ExprAttr* a : refs.attrs) correlated |= a->owner == sq->parent;

    Scan* params = nullptr;
    Rebind rebind{&refs.attrs, {}};
    if (correlated) {
        const auto n = static_cast<int32_t>(refs.attrs.size());
        auto** outer = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
        // The outer values are compiled while the columns still have their outer form. Once the
        // loop below has run, the same nodes read the holder instead.
        for (int32_t i = 0; i < n; ++i) outer[i] = plan_expr(ctx, as_expr(refs.attrs[static_cast<size_t>(i)]));
        params = lkev::link_params(ctx, outer, n);
        for (int32_t i = 0; i < n; ++i) {
            ExprAttr* a = refs.attrs[static_cast<size_t>(i)];
            rebind.saved.push_back(a->compiled);
            // Holder column i delivers outer[i]: with two outer columns, the first reads column 0
            // and the second column 1.
            a->compiled = ev::scan_data(ctx, params, i, type_of(as_expr(a)));
        }
    }
    lkev::LinkSpec spec{};
    spec.kind = s->kind;
    // These kinds carry no comparison of their own, so op stays 0 and s->cmp is not read.
    spec.op = s->kind == SUBLINK_EXISTS || s->kind == SUBLINK_NOT_EXISTS || s->kind == SUBLINK_UNIQUE ||
                      s->kind == SUBLINK_SCALAR
                  ? 0
                  : s->cmp;
    // Must be read after the holder is made and before the sub-query is planned, so that the
    // sub-plan's state starts here and the holder's slice lies below it.
    spec.sub_lo = ev::state_now();
    spec.plan = path_and_plan(ctx, sq, false);
    const bool want_targets = s->kind != SUBLINK_EXISTS && s->kind != SUBLINK_NOT_EXISTS && s->kind != SUBLINK_UNIQUE;
    if (want_targets) {
        int32_t n = 0;
        for (List* l = sq->targets; l; l = l->next)
            if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN)) ++n;
        spec.targets = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
        // Uses the same hidden test as the count above, so target_count ends at n. This has to
        // come before the restore, because outer columns in the select list must still read the
        // holder.
        for (List* l = sq->targets; l; l = l->next)
            if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN))
                spec.targets[spec.target_count++] = plan_expr(ctx, as_expr(lfirst(l)));
    }
    spec.correlated = correlated;
    spec.params = params;
    spec.match_word = s->match_type;
    // The left operands are the outer query's own.
    rebind.restore();
    spec.cmp_count = length(s->lefts);
    spec.lefts = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(spec.cmp_count + 1) * sizeof(Eval*)));
    spec.cmps = static_cast<RawCmpFn*>(mc_alloc0(ctx, static_cast<uint32_t>(spec.cmp_count + 1) * sizeof(RawCmpFn)));
    int32_t i = 0;
    for (List* l = s->lefts; l; l = l->next, ++i) {
        Expr* left = as_expr(lfirst(l));
        spec.lefts[i] = plan_expr(ctx, left);
        // Each operand is compared through its own type's function, so an operand without a type
        // or without a comparison is refused.
        if (!left->ttype || !left->ttype->cmp) rk_throw(LV_ERROR, ERR_EXPR);
        spec.cmps[i] = left->ttype->cmp;
    }
    // Operands pair with result columns by position, so two operands need at least two visible
    // targets. Kinds that take no targets skip the test.
    if (want_targets && spec.cmp_count > spec.target_count) rk_throw(LV_ERROR, ERR_EXPR);
    s->compiled = lkev::make_link(ctx, spec);
    return s->compiled;
}
