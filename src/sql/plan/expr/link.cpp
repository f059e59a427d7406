// Planning a sub-query link: find the outer columns the sub-query reads,
// bind them to the link's holder for the time the sub-query is planned,
// plan it, compile its result columns and the left operands, and make the
// link.
#include "sql/plan/expr/link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "exec/eval/node.h"
#include "exec/exec_scan.h"
#include "exec/link/link.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_subq.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/join/ilink.h"
#include "sql/plan/join/pullup.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"

namespace zv::sql {

namespace {

struct OuterRefs {
    const Query* sq;
    std::vector<ExprAttr*> attrs;
};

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
    std::vector<ExprAttr*>* attrs;
    std::vector<Eval*> saved;
    void restore() {
        for (size_t i = 0; i < saved.size(); ++i) (*attrs)[i]->compiled = saved[i];
        saved.clear();
    }
    ~Rebind() { restore(); }
};

// What a link is made of.
struct LinkSpec {
    uint32_t kind;  // the analysed kind, numbered as the link kinds
    uint32_t op;    // the analysed comparison, numbered as the link comparisons
    Eval** lefts;
    int32_t cmp_count;
    Eval** targets;
    int32_t target_count;
    RawCmpFn* cmps;
    Scan* plan;
    bool correlated;
    uint32_t match_word;
    uint32_t sub_lo;  // the state counter before the sub-plan was built
    Scan* params;
    int64_t offset;
    int64_t limit;  // -1: none
};

// The link: prepared when uncorrelated (keeping what its kind needs),
// else run again for every evaluation.
Eval* make_link(MemCtx* ctx, const LinkSpec& spec) {
    const auto kind = static_cast<SubLkT>(spec.kind);
    const auto op = static_cast<ROp>(spec.op);
    PrepMode prep = spec.correlated ? PREP_PLAIN : sublk_prep_mode(kind, op, spec.cmp_count);
    // "=" ALL and "<>" ANY over several columns keep no early verdict.
    const bool quantified = kind == ALL_SUBLINK || kind == ANY_SUBLINK;
    const bool reeval = spec.correlated || (quantified && prep == PREP_PLAIN) || kind == MATCH_SUBLINK;
    if (reeval) prep = PREP_PLAIN;
    SubLk* lk = make_sublink(ctx, kind, op, spec.lefts, spec.targets, spec.cmps, spec.cmp_count, spec.target_count,
                             spec.plan, reeval, static_cast<int32_t>(spec.match_word), prep);
    lk->sub_lo = spec.sub_lo;
    lk->params = spec.params;
    lk->offset = spec.offset;
    lk->limit = spec.limit;
    return lk;
}

// A correlated link whose sub-query is read once into a hash table on its
// first key_count columns and probed with the outer keys; the compared
// columns follow the keys in the stored rows.
SubLk* make_hashed_link(MemCtx* ctx, const LinkSpec& spec, int32_t key_count, Eval** keys, RawCmpFn* key_cmps) {
    SubLk* lk = make_sublink(ctx, static_cast<SubLkT>(spec.kind), static_cast<ROp>(spec.op), spec.lefts, spec.targets,
                             spec.cmps, spec.cmp_count, spec.target_count, spec.plan, true,
                             static_cast<int32_t>(spec.match_word), PREP_HASH_KEYS);
    lk->key_count = key_count;
    lk->keys = keys;
    lk->key_cmps = key_cmps;
    for (int32_t i = 0; i + key_count < spec.target_count; ++i) lk->col_map[i] = key_count + i;
    if (spec.kind == EXPR_SUBLINK) lk->result_type = spec.targets[key_count]->result_type;
    return lk;
}


// The left operands, the outer query's own, and their compare functions.
void plan_lefts(MemCtx* ctx, ExprSubLink* s, LinkSpec* spec) {
    spec->cmp_count = length(s->lefts);
    spec->lefts = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(spec->cmp_count + 1) * sizeof(Eval*)));
    spec->cmps = static_cast<RawCmpFn*>(mc_alloc0(ctx, static_cast<uint32_t>(spec->cmp_count + 1) * sizeof(RawCmpFn)));
    int32_t i = 0;
    for (List* l = s->lefts; l; l = l->next, ++i) {
        Expr* left = as_expr(lfirst(l));
        spec->lefts[i] = plan_expr(ctx, left);
        if (!left->ttype || !left->ttype->cmp) rk_throw(LV_ERROR, ERR_EXPR);
        spec->cmps[i] = left->ttype->cmp;
    }
}

// --- Keyed (hashed) evaluation of a correlated link ---------------------------

void conjuncts(Expr* e, std::vector<Expr*>& out) {
    if (!e) return;
    if (tag_of(e) == 225) {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(e));
        conjuncts(as_expr(b->lexpr), out);
        conjuncts(as_expr(b->rexpr), out);
        return;
    }
    out.push_back(e);
}

Expr* and_of(const std::vector<Expr*>& parts) {
    Expr* r = nullptr;
    for (Expr* e : parts) r = r ? as_expr(make_expr_bool(225, r, e)) : e;
    return r;
}

signed char collect_own(Expr* e, void* a, void* sq) {
    if (is_a<ExprAttr>(e) && as_a<ExprAttr>(as_node(e))->owner == sq) {
        auto* v = static_cast<std::vector<ExprAttr*>*>(a);
        ExprAttr* attr = as_a<ExprAttr>(as_node(e));
        if (std::find(v->begin(), v->end(), attr) == v->end()) v->push_back(attr);
    }
    return 1;
}

// The classified WHERE of a sub-query correlated with its parent alone
// through equalities: local conditions stay in the sub-query, each key pair
// ties an own operand to an outer one of the same type, and the rest
// (conditions on outer columns, mixed ones) is checked on each candidate.
struct Keyed {
    std::vector<Expr*> local, rest, inner, outer;
};

bool classify(Query* sq, Keyed* k) {
    std::vector<Expr*> parts;
    conjuncts(as_expr(sq->where), parts);
    for (Expr* c : parts) {
        const int rel = qry_expr_relevancy(sq, c);
        if (rel < 2) {
            k->local.push_back(c);
            continue;
        }
        if (rel == 3 && is_a<ExprOp>(c)) {
            ExprOp* op = as_a<ExprOp>(as_node(c));
            Expr* l = as_expr(op->lexpr);
            Expr* r = as_expr(op->rexpr);
            if (op->opname && std::strcmp(op->opname, "=") == 0 && l && r && !op->third && l->ttype && r->ttype &&
                l->ttype->type_id == r->ttype->type_id && l->ttype->cmp) {
                const int rl = qry_expr_relevancy(sq, l), rr = qry_expr_relevancy(sq, r);
                if ((rl == 1 && rr == 2) || (rl == 2 && rr == 1)) {
                    k->inner.push_back(rl == 1 ? l : r);
                    k->outer.push_back(rl == 1 ? r : l);
                    continue;
                }
            }
        }
        k->rest.push_back(c);
    }
    return !k->inner.empty();
}

// Whether the link may be read once into a table on its correlation keys:
// it refers to its parent only, through at least one key equality, and
// its sub-query is a plain filter over its FROM items that reads the
// outer query in its WHERE alone.
bool keyable(ExprSubLink* s, Keyed* k) {
    Query* sq = s->query;
    if (s->kind == SUBLINK_MATCH || sub_depends_on(sq, sq->parent) != 1) return false;
    if (sq->aggrs || sq->group_keys || sq->grouping || sq->having || sq->windows || sq->distinct ||
        sq->uses_rownum || sq->setop || !sq->from_list || sq->limit >= 0 || sq->offset != 0 || sq->connect_by ||
        sq->order_items)
        return false;
    return !reads_outer_beyond_where(sq) && classify(sq, k);
}

Eval* plan_keyed(MemCtx* ctx, ExprSubLink* s, Keyed& k, LinkSpec spec) {
    Query* sq = s->query;
    // The keys first, then the result columns, then the own columns the
    // rest reads.
    std::vector<ExprAttr*> rest_cols;
    for (Expr* c : k.rest) traver_expr(c, collect_own, &rest_cols, sq);
    List* targets = nullptr;
    for (Expr* e : k.inner) targets = lappend(targets, e);
    int32_t shown = 0;
    for (List* l = sq->targets; l; l = l->next)
        if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN)) {
            targets = lappend(targets, lfirst(l));
            ++shown;
        }
    for (ExprAttr* a : rest_cols) targets = lappend(targets, a);
    sq->targets = targets;
    sq->where = as_node(and_of(k.local));
    spec.sub_lo = curr_thd()->plan_state_size;
    spec.plan = path_and_plan(ctx, sq, false);
    spec.target_count = length(targets);
    spec.targets = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(spec.target_count + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = targets; l; l = l->next) spec.targets[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    const auto nkeys = static_cast<int32_t>(k.inner.size());
    auto** keys = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(nkeys + 1) * sizeof(Eval*)));
    auto* key_cmps = static_cast<RawCmpFn*>(mc_alloc0(ctx, static_cast<uint32_t>(nkeys + 1) * sizeof(RawCmpFn)));
    for (int32_t j = 0; j < nkeys; ++j) {
        keys[j] = plan_expr(ctx, k.outer[static_cast<size_t>(j)]);
        key_cmps[j] = k.outer[static_cast<size_t>(j)]->ttype->cmp;
    }
    SubLk* link = make_hashed_link(ctx, spec, nkeys, keys, key_cmps);
    if (!k.rest.empty()) {
        // The rest reads the sub-query's columns from the candidate row.
        std::vector<ExprAttr*> attrs = rest_cols;
        Rebind rebind{&attrs, {}};
        for (size_t j = 0; j < attrs.size(); ++j) {
            rebind.saved.push_back(attrs[j]->compiled);
            // The filter is set after the link exists: it reads the
            // candidate row through the link.
            Eval* col = make_sublk_ref(ctx, link, nkeys + shown + static_cast<int32_t>(j));
            col->result_type = static_cast<uint32_t>(type_num(type_of(as_expr(attrs[j]))));
            attrs[j]->compiled = col;
        }
        link->key_filter = plan_expr(ctx, and_of(k.rest));
    }
    return link;
}

}  // namespace

Eval* plan_sublink(MemCtx* ctx, ExprSubLink* s) {
    if (s->compiled) return s->compiled;
    Query* sq = s->query;
    if (!sq) rk_throw(LV_ERROR, ERR_EXPR);
    OuterRefs refs{sq, {}};
    traver_query_exprs(sq, collect_outer, &refs, nullptr);
    bool correlated = false;
    for (ExprAttr* a : refs.attrs) correlated |= a->owner == sq->parent;

    LinkSpec spec{};
    spec.kind = s->kind;
    spec.op = s->kind == SUBLINK_EXISTS || s->kind == SUBLINK_NOT_EXISTS || s->kind == SUBLINK_UNIQUE ||
                      s->kind == SUBLINK_SCALAR
                  ? 0
                  : s->cmp;
    spec.match_word = s->match_type;
    plan_lefts(ctx, s, &spec);
    Keyed keyed;
    if (correlated && keyable(s, &keyed) && !rerun_through_index(s, keyed.inner))
        return s->compiled = plan_keyed(ctx, s, keyed, spec);

    Scan* params = nullptr;
    Rebind rebind{&refs.attrs, {}};
    if (correlated) {
        const auto n = static_cast<int32_t>(refs.attrs.size());
        auto** outer = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
        for (int32_t i = 0; i < n; ++i) outer[i] = plan_expr(ctx, as_expr(refs.attrs[static_cast<size_t>(i)]));
        params = new_scan<LinkParams>(ctx, outer, n);
        for (int32_t i = 0; i < n; ++i) {
            ExprAttr* a = refs.attrs[static_cast<size_t>(i)];
            rebind.saved.push_back(a->compiled);
            a->compiled = make_scan_data(ctx, params, i, type_of(as_expr(a)));
        }
    }
    spec.sub_lo = curr_thd()->plan_state_size;
    spec.plan = path_and_plan(ctx, sq, false);
    const bool want_targets = s->kind != SUBLINK_EXISTS && s->kind != SUBLINK_NOT_EXISTS && s->kind != SUBLINK_UNIQUE;
    if (want_targets) {
        int32_t n = 0;
        for (List* l = sq->targets; l; l = l->next)
            if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN)) ++n;
        spec.targets = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
        for (List* l = sq->targets; l; l = l->next)
            if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN))
                spec.targets[spec.target_count++] = plan_expr(ctx, as_expr(lfirst(l)));
    }
    spec.correlated = correlated;
    spec.params = params;
    spec.offset = sq->offset > 0 ? sq->offset : 0;
    spec.limit = sq->limit;
    rebind.restore();
    if (want_targets && spec.cmp_count > spec.target_count) rk_throw(LV_ERROR, ERR_EXPR);
    s->compiled = make_link(ctx, spec);
    return s->compiled;
}

LinkMode link_mode(const Eval* link) {
    const auto* lk = static_cast<const SubLk*>(link);
    if (!lk->reeval) return LinkMode::Prepared;
    return lk->prep == PREP_HASH_KEYS ? LinkMode::Hashed : LinkMode::Again;
}

}  // namespace zv::sql
