// FROM sub-queries: pullup_subqry replaces each plain one by its FROM items
// (merge_qry re-owns its column references, redirects the query's
// references to its columns onto its select-list expressions and ANDs its
// WHERE in).
//
// Sub-link relations. pullup_sublinks walks the WHERE conjuncts and turns
// each qualifying link into a SubLinkRel: an uncorrelated IN or NOT IN
// keys on its compared columns as they are; a link correlated with the
// query alone has its sub-query's WHERE split into what stays (conditions
// on its own columns), key pairs (own = outer equalities) and the rest,
// and its select list rebuilt with the keys first. path_sublk prices the
// hashed path; plan_hash_link plans both inputs and makes the operator,
// whose sub-query side is a SubQry over the sub-query's plan computing
// the rebuilt select list.
#include "sql/plan/join/pullup.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "exec/exec_scan.h"
#include "exec/link/hlink.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_subq.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/join/ilink.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"

namespace zv::sql {

namespace {

// ROWNUM, LEVEL and sub-links need the state of the query they stand in;
// a sequence value is taken once for each row of that query.
signed char stateful(Expr* e, void*, void*) {
    switch (tag_of(e)) {
    case tag_num(ExprRownum::TAG):
    case tag_num(ExprLevel::TAG):
    case tag_num(ExprSubLink::TAG):
    case tag_num(ExprSeqVal::TAG): return 1;
    default: return -1;
    }
}

bool is_stateful(Expr* e) { return e && traver_check_expr(e, stateful, nullptr, nullptr) >= 0; }

List* visible_targets(Query* sq) {
    List* out = nullptr;
    for (List* l = sq->targets; l; l = l->next)
        if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN)) out = lappend(out, lfirst(l));
    return out;
}

bool comparable(const Expr* a, const Expr* b) {
    return a && b && a->ttype && b->ttype && a->ttype->type_id == b->ttype->type_id && a->ttype->cmp;
}

// Whether q's rows may be filtered by a link below the rest of its plan:
// a plain SELECT whose WHERE is applied to the joined rows as they come.
bool query_takes_links(Query* q) {
    if (q->kind != QUERY_SELECT || !q->where || q->uses_rownum || q->connect_by || q->snapshot || q->setop)
        return false;
    for (List* l = q->from_list; l; l = l->next)
        if (static_cast<Relation*>(lfirst(l))->is_target) return false;
    return true;
}

// The sub-query's own shape: read once, its rows are what the link sees.
bool plain_sub(const Query* sq) {
    return sq && !sq->setop && sq->from_list && !sq->uses_rownum && sq->limit < 0 && sq->offset == 0 &&
           !sq->connect_by;
}

SubLinkRel* new_rel(MemCtx* ctx, ExprSubLink* link) {
    SubLinkRel* r = static_cast<SubLinkRel*>(mc_alloc0(ctx, sizeof(SubLinkRel)));
    r->link = link;
    return r;
}

// IN, or NOT IN over one column, whose sub-query refers to no enclosing
// query: the compared columns are the keys.
SubLinkRel* uncorrelated(MemCtx* ctx, ExprSubLink* link) {
    const bool in = link->kind == SUBLINK_ANY && link->cmp == 1;
    const bool not_in = link->kind == SUBLINK_ALL && link->cmp == 6;
    if (!in && !not_in) return nullptr;
    List* targets = visible_targets(link->query);
    const int n = length(link->lefts);
    if (n == 0 || n != length(targets) || (not_in && n != 1)) return nullptr;
    SubLinkRel* r = new_rel(ctx, link);
    List* t = targets;
    int pos = 0;
    for (List* l = link->lefts; l; l = l->next, t = t->next, ++pos) {
        Expr* left = as_expr(lfirst(l));
        if (!comparable(left, as_expr(lfirst(t))) || is_stateful(left)) return nullptr;
        r->outer_keys = lappend(r->outer_keys, left);
        r->col_map = lappendi(r->col_map, pos);
    }
    r->sub_targets = targets;
    r->null_aware = not_in;
    return r;
}

// The conjuncts of a correlated sub-query's WHERE by what they read.
struct Split {
    List* local = nullptr;  // its own columns only
    List* inner = nullptr;  // key pairs: own side
    List* outer = nullptr;  //            outer side
    List* rest = nullptr;   // outer columns, alone or mixed with its own
};

void split_sublink_where(Query* sq, Split* s) {
    for (List* l = and_to_list(as_expr(sq->where)); l; l = l->next) {
        Expr* c = as_expr(lfirst(l));
        const int rel = qry_expr_relevancy(sq, c);
        if (rel < 2) {
            s->local = lappend(s->local, c);
            continue;
        }
        if (rel == 3 && is_a<ExprOp>(c)) {
            ExprOp* op = as_a<ExprOp>(as_node(c));
            Expr* a = as_expr(op->lexpr);
            Expr* b = as_expr(op->rexpr);
            if (op->opname && std::strcmp(op->opname, "=") == 0 && !op->third && comparable(a, b)) {
                const int ra = qry_expr_relevancy(sq, a), rb = qry_expr_relevancy(sq, b);
                if ((ra == 1 && rb == 2) || (ra == 2 && rb == 1)) {
                    s->inner = lappend(s->inner, ra == 1 ? a : b);
                    s->outer = lappend(s->outer, ra == 1 ? b : a);
                    continue;
                }
            }
        }
        s->rest = lappend(s->rest, c);
    }
}

struct OwnCols {
    Query* sq;
    List* list;
};

signed char own_col(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    OwnCols* o = static_cast<OwnCols*>(a);
    if (as_a<ExprAttr>(as_node(e))->owner == o->sq && !member(e, o->list)) o->list = lappend(o->list, e);
    return 0;
}

// A link whose sub-query refers to q alone through key equalities.
SubLinkRel* correlated(MemCtx* ctx, ExprSubLink* link) {
    Query* sq = link->query;
    const bool quantified = link->kind == SUBLINK_ANY || link->kind == SUBLINK_ALL;
    if (!quantified && link->kind != SUBLINK_EXISTS && link->kind != SUBLINK_NOT_EXISTS) return nullptr;
    if (sq->aggrs || sq->group_keys || sq->grouping || sq->having || sq->windows) return nullptr;
    if (reads_outer_beyond_where(sq)) return nullptr;
    List* shown = quantified ? visible_targets(sq) : nullptr;
    // Several compared columns follow the row rules for NULLs, which a
    // match of one row at a time does not keep.
    if (quantified && (length(link->lefts) != 1 || length(shown) != 1)) return nullptr;
    for (List* l = shown; l; l = l->next)
        if (is_stateful(as_expr(lfirst(l)))) return nullptr;
    for (List* l = link->lefts; l; l = l->next)
        if (is_stateful(as_expr(lfirst(l)))) return nullptr;
    Split s;
    split_sublink_where(sq, &s);
    if (!s.inner) return nullptr;
    for (List* l = s.rest; l; l = l->next)
        if (is_stateful(as_expr(lfirst(l)))) return nullptr;

    SubLinkRel* r = new_rel(ctx, link);
    List* targets = nullptr;
    for (List* l = s.inner; l; l = l->next) targets = lappend(targets, lfirst(l));
    OwnCols cols{sq, nullptr};
    for (List* l = s.rest; l; l = l->next) traver_expr(as_expr(lfirst(l)), own_col, &cols, nullptr);
    for (List* l = cols.list; l; l = l->next)
        if (!member(lfirst(l), targets)) targets = lappend(targets, lfirst(l));
    for (List* l = shown; l; l = l->next) {
        int pos = member_no(lfirst(l), targets);
        if (pos < 0) {
            pos = length(targets);
            targets = lappend(targets, lfirst(l));
        }
        r->col_map = lappendi(r->col_map, pos);
    }
    r->outer_keys = s.outer;
    r->sub_targets = targets;
    r->residual = list_to_and(s.rest);
    r->residual_cols = cols.list;
    // The sub-query now computes the keys and what the rest reads; row
    // order and duplicates mean nothing to these kinds.
    sq->targets = targets;
    sq->where = as_node(list_to_and(s.local));
    sq->order_items = nullptr;
    sq->distinct = 0;
    return r;
}

SubLinkRel* qualify(MemCtx* ctx, Query* q, Expr* c) {
    if (!is_a<ExprSubLink>(c)) return nullptr;
    ExprSubLink* link = as_a<ExprSubLink>(as_node(c));
    if (!plain_sub(link->query)) return nullptr;
    switch (sub_depends_on(link->query, q)) {
    case 0: return uncorrelated(ctx, link);
    case 1: return correlated(ctx, link);
    default: return nullptr;
    }
}

Eval** compile_list(MemCtx* ctx, List* exprs, int32_t* n) {
    *n = length(exprs);
    Eval** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(*n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = exprs; l; l = l->next) out[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    return out;
}

RawCmpFn* compare_fns(MemCtx* ctx, List* exprs) {
    RawCmpFn* out = static_cast<RawCmpFn*>(mc_alloc0(ctx, static_cast<uint32_t>(length(exprs) + 1) * sizeof(RawCmpFn)));
    int32_t i = 0;
    for (List* l = exprs; l; l = l->next) out[i++] = as_expr(lfirst(l))->ttype->cmp;
    return out;
}

void bind_outputs(MemCtx* ctx, List* outputs, Scan* op) {
    int32_t i = 0;
    for (List* l = outputs; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
}

// --- FROM sub-queries merged into the query ----------------------------------

// A FROM sub-query whose rows are plainly those of its FROM items under its
// WHERE, with nothing of its own the merge would have to carry: it holds
// no sub-query and refers to no other query.
bool mergeable(const RSubQry* r) {
    const Query* sq = r->query;
    return sq && !r->is_view && !sq->setop && sq->from_list && !sq->aggrs && !sq->distinct && !sq->group_keys &&
           !sq->grouping && !sq->having && !sq->windows && !sq->order_items && !sq->uses_rownum && !sq->connect_by &&
           sq->limit < 0 && sq->offset == 0 && !sq->sublinks && !sq->outer_refs && !sq->snapshot;
}

// Whether q's own parts are all where the merge rewrites them.
bool query_takes_merge(const Query* q) {
    return q->kind == QUERY_SELECT && !q->setop && !q->windows && !q->connect_by && !q->grouping && !q->snapshot;
}

signed char names_rel(Expr* e, void* rel, void*) {
    return is_a<ExprAttr>(e) && as_a<ExprAttr>(as_node(e))->rel == rel ? 1 : -1;
}

bool node_names(Node* n, const Relation* rel) {
    return n && traver_check_expr(as_expr(n), names_rel, const_cast<Relation*>(rel), nullptr) >= 0;
}

// Whether a sub-query of q names rel where the rewrite of q's conditions
// does not reach (it rewrites their select lists, WHERE and HAVING).
bool sublinks_hide(const Query* q, const Relation* rel) {
    for (List* l = q->sublinks; l; l = l->next) {
        const Query* sq = as_a<ExprSubLink>(as_node(lfirst(l)))->query;
        if (!sq) continue;
        for (List* g = sq->group_keys; g; g = g->next)
            if (node_names(static_cast<Node*>(lfirst(g)), rel)) return true;
        for (List* o = sq->order_items; o; o = o->next)
            if (node_names(as_a<OrderItem>(static_cast<Node*>(lfirst(o)))->expr, rel)) return true;
        for (List* f = sq->from_list; f; f = f->next) {
            const Relation* r = static_cast<const Relation*>(lfirst(f));
            if (!is_a<RTable>(r)) return true;
            if (node_names(r->join_cond, rel) || node_names(r->cons_cond, rel)) return true;
        }
        if (sq->connect_by || sq->windows || sublinks_hide(sq, rel)) return true;
    }
    return false;
}

struct Owners {
    Query* from;
    Query* to;
};

signed char reown(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    Owners* o = static_cast<Owners*>(a);
    ExprAttr* attr = as_a<ExprAttr>(as_node(e));
    if (attr->owner == o->from) attr->owner = o->to;
    return 1;
}

void reown_expr(Node* n, Owners* o) {
    if (n) traver_expr(as_expr(n), reown, o, nullptr);
}

void reown_rel(Relation* rel, Owners* o) {
    reown_expr(rel->join_cond, o);
    reown_expr(rel->cons_cond, o);
    if (!is_a<RSubJoin>(rel)) return;
    for (int32_t i = 0; i < rel->ncols; ++i)
        if (rel->columns[i]) reown_expr(as_node(rel->columns[i]->expr), o);
    RSubJoin* j = as_a<RSubJoin>(as_node(rel));
    reown_rel(j->left, o);
    reown_rel(j->right, o);
}

Expr* redirect(Expr* e, void* q, void* rel) { return redir_expr_to(e, static_cast<Query*>(q), static_cast<Relation*>(rel)); }

Node* redirect_node(Node* n, Query* q, Relation* rel) {
    return n ? as_node(traver_modify_expr(as_expr(n), redirect, q, rel)) : nullptr;
}

void redirect_list(List* l, Query* q, Relation* rel) {
    for (; l; l = l->next) l->value = reinterpret_cast<uintptr_t>(redirect_node(static_cast<Node*>(lfirst(l)), q, rel));
}

// A result column that names a column of rel keeps its label and names:
// it reads a copy of the supplying expression carrying them. Grouping
// binds result columns by identity, so a grouped query reads the
// supplying expression itself.
Expr* redirect_target(Expr* e, Query* q, Relation* rel) {
    if (!is_a<ExprAttr>(e) || as_a<ExprAttr>(as_node(e))->rel != rel || q->group_keys || q->aggrs)
        return as_expr(redirect_node(as_node(e), q, rel));
    const ExprAttr* old = as_a<ExprAttr>(as_node(e));
    const char* name = old->name;
    Expr* to = redir_expr_to(e, q, rel);
    Expr* copy = dup_expr(curr_mem(), to);
    copy->flags = old->flags;
    copy->compiled = nullptr;
    if (is_a<ExprAttr>(copy)) {
        ExprAttr* a = as_a<ExprAttr>(as_node(copy));
        a->relname = old->relname;
        a->colname = old->colname;
        a->schema_id = old->schema_id;
        copy->name = const_cast<char*>(name);
    } else {
        std::string label = old->relname && *old->relname ? std::string(old->relname) + "." : std::string();
        label += old->colname ? old->colname : "";
        if (name && *name) label = name;
        copy->name = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(label.size() + 1)));
        std::memcpy(copy->name, label.c_str(), label.size() + 1);
    }
    return copy;
}

// sq, standing in q's FROM list as rel, joins q: its references become
// q's, q's references to rel read sq's select-list expressions, and sq's
// WHERE joins q's.
void merge_qry(Query* q, Relation* rel, Query* sq) {
    Owners o{sq, q};
    for (List* l = sq->targets; l; l = l->next) reown_expr(static_cast<Node*>(lfirst(l)), &o);
    reown_expr(sq->where, &o);
    for (List* l = sq->from_list; l; l = l->next) reown_rel(static_cast<Relation*>(lfirst(l)), &o);
    for (List* l = sq->attr_cache; l; l = l->next) reown_expr(static_cast<Node*>(lfirst(l)), &o);
    for (List* l = sq->attr_cache; l; l = l->next)
        if (!member(lfirst(l), q->attr_cache)) q->attr_cache = lappend(q->attr_cache, lfirst(l));
    for (List* l = sq->calls; l; l = l->next) q->calls = lappend(q->calls, lfirst(l));
    for (List* l = q->targets; l; l = l->next) l->value = reinterpret_cast<uintptr_t>(redirect_target(as_expr(lfirst(l)), q, rel));
    q->where = redirect_node(q->where, q, rel);
    q->where = as_node(make_and_expr(as_expr(q->where), as_expr(sq->where)));
    for (List* l = q->aggrs; l; l = l->next) {
        AggrItem* a = as_a<AggrItem>(static_cast<Node*>(lfirst(l)));
        a->arg = redirect_node(a->arg, q, rel);
    }
    redirect_list(q->group_keys, q, rel);
    for (List* l = q->order_items; l; l = l->next) {
        OrderItem* it = as_a<OrderItem>(static_cast<Node*>(lfirst(l)));
        it->expr = redirect_node(it->expr, q, rel);
    }
    q->having = redirect_node(q->having, q, rel);
    for (List* l = q->from_list; l; l = l->next) {
        Relation* other = static_cast<Relation*>(lfirst(l));
        if (other != rel) other->join_cond = redirect_node(other->join_cond, q, rel);
    }
}

// A column of a query that does not stand inside sq (b).
signed char outside_col(Expr* e, void* found, void* sq) {
    if (!is_a<ExprAttr>(e)) return 1;
    for (const Query* q = as_a<ExprAttr>(as_node(e))->owner; q; q = q->parent)
        if (q == sq) return 1;
    *static_cast<bool*>(found) = true;
    return 0;
}

}  // namespace

void pullup_subqry(Query* q) {
    if (!query_takes_merge(q)) return;
    List* out = nullptr;
    for (List* l = q->from_list; l; l = l->next) {
        Relation* rel = static_cast<Relation*>(lfirst(l));
        if (is_a<RSubQry>(rel) && mergeable(as_a<RSubQry>(as_node(rel))) && !sublinks_hide(q, rel)) {
            Query* sq = as_a<RSubQry>(as_node(rel))->query;
            pullup_subqry(sq);
            if (mergeable(as_a<RSubQry>(as_node(rel)))) {
                merge_qry(q, rel, sq);
                for (List* m = sq->from_list; m; m = m->next) out = lappend(out, lfirst(m));
                continue;
            }
        }
        out = lappend(out, rel);
    }
    q->from_list = out;
}

bool reads_outer_beyond_where(Query* sq) {
    Query rest = *sq;
    rest.where = nullptr;
    bool found = false;
    traver_query_exprs(&rest, outside_col, &found, sq);
    return found;
}

void pullup_sublinks(MemCtx* ctx, Query* q) {
    if (!query_takes_links(q)) return;
    int room = MAX_JOIN_RELS - count_join_leaves(q->from_list) - length(q->subplans);
    List* kept = nullptr;
    for (List* l = and_to_list(as_expr(q->where)); l; l = l->next) {
        Expr* c = as_expr(lfirst(l));
        SubLinkRel* r = room > 0 ? qualify(ctx, q, c) : nullptr;
        if (r) {
            q->subplans = lappend(q->subplans, r);
            --room;
        } else {
            kept = lappend(kept, c);
        }
    }
    q->where = as_node(list_to_and(kept));
}

List* sublink_rel_exprs(Query* q) {
    List* out = nullptr;
    for (List* l = q->subplans; l; l = l->next) {
        const SubLinkRel* r = static_cast<const SubLinkRel*>(lfirst(l));
        for (List* k = r->outer_keys; k; k = k->next) out = lappend(out, lfirst(k));
        for (List* k = r->link->lefts; k; k = k->next) out = lappend(out, lfirst(k));
        if (r->residual) out = lappend(out, r->residual);
    }
    return out;
}

void init_sublink_rels(MemCtx* ctx, Query* q) {
    uint64_t used = 0;
    for (List* l = q->from_list; l; l = l->next) used |= static_cast<uint64_t>(static_cast<Relation*>(lfirst(l))->plan_mask);
    int bit = 64 - std::countl_zero(used);
    for (List* l = q->subplans; l; l = l->next) {
        SubLinkRel* r = static_cast<SubLinkRel*>(lfirst(l));
        if (bit >= 64) rk_throw(LV_ERROR, ERR_TOO_MANY_RELATIONS, 64);
        r->mask = uint64_t{1} << bit++;
        Query* sq = r->link->query;
        if (!sq->access_path) sq->access_path = path_one_qry(ctx, sq);
    }
}

Path* path_sublk(MemCtx* ctx, Query* q, Path* outer, SubLinkRel* r) {
    for (List* l = r->outer_keys; l; l = l->next)
        if (!is_path_expr(q, outer, as_expr(lfirst(l)))) return nullptr;
    for (List* l = r->link->lefts; l; l = l->next)
        if (!is_path_expr(q, outer, as_expr(lfirst(l)))) return nullptr;
    if (r->residual && !is_path_expr(q, outer, r->residual)) return nullptr;
    const Path* sub = static_cast<const Path*>(r->link->query->access_path);
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_HASH_LINK;
    p->first = outer;
    p->link = r;
    p->rels = outer->rels | r->mask;
    p->outputs = outer->outputs;
    p->startup = outer->total + (sub ? sub->total : 0) + 100 + HASH_ONE_COST * outer->rows;
    p->total = p->startup + HASH_ONE_COST * outer->rows;
    double rate = 1.0;
    for (List* l = r->outer_keys; l; l = l->next) rate *= compute_join_match_rate(q, outer, as_expr(lfirst(l)));
    p->rows = std::max(2.0, outer->rows * rate);
    return pick_idx_sublk_path(ctx, outer, r, p);
}

Scan* link_sub_input(MemCtx* ctx, SubLinkRel* r, Scan* sub_plan) {
    if (!sub_plan) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    int32_t nt = 0;
    Eval** targets = compile_list(ctx, r->sub_targets, &nt);
    Scan* sub = new_scan<SubQry>(ctx, sub_plan, targets, nt, nullptr);
    sub->est_rows = sub_plan->est_rows;
    sub->cost = sub_plan->cost;
    // The rest of the condition reads the sub-query row where the
    // operator holds it.
    for (List* l = r->residual_cols; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), sub, member_no(lfirst(l), r->sub_targets));
    return sub;
}

void fill_link_spec(MemCtx* ctx, SubLinkRel* r, Scan* outer, Scan* sub, HashLinkSpec* s) {
    ExprSubLink* link = r->link;
    s->kind = link->kind;
    s->op = link->cmp;
    s->outer = outer;
    s->sub = sub;
    if (link->kind == SUBLINK_ANY || link->kind == SUBLINK_ALL) {
        s->lefts = compile_list(ctx, link->lefts, &s->cmp_count);
        s->cmps = compare_fns(ctx, link->lefts);
        s->col_map = static_cast<int32_t*>(mc_alloc0(ctx, static_cast<uint32_t>(s->cmp_count + 1) * sizeof(int32_t)));
        int32_t i = 0;
        for (List* l = r->col_map; l; l = l->next) s->col_map[i++] = lfirsti(l);
    } else {
        s->op = 0;
    }
    s->keys = compile_list(ctx, r->outer_keys, &s->key_count);
    s->key_cmps = compare_fns(ctx, r->outer_keys);
    s->key_filter = plan_expr(ctx, r->residual);
    s->match_word = link->match_type;
    s->null_aware = r->null_aware;
}

Scan* finish_link(MemCtx* ctx, Path* p, Scan* op) {
    op->est_rows = p->rows;
    op->cost = p->total;
    // The operator returns the outer rows as they are.
    p->outputs = p->first->outputs;
    bind_outputs(ctx, p->outputs, op);
    if (!p->filter) return op;
    int32_t n = 0;
    Eval** outs = compile_list(ctx, p->outputs, &n);
    Scan* top = new_scan<SubQry>(ctx, op, outs, n, plan_expr(ctx, p->filter));
    top->est_rows = p->rows;
    top->cost = p->total;
    bind_outputs(ctx, p->outputs, top);
    return top;
}

Scan* plan_hash_link(MemCtx* ctx, Query* q, Path* p) {
    SubLinkRel* r = p->link;
    Scan* outer = plan_path(ctx, q, p->first);
    Scan* sub = link_sub_input(ctx, r, path_and_plan(ctx, r->link->query, false));
    HashLinkSpec s{};
    fill_link_spec(ctx, r, outer, sub, &s);
    HashLink* op = new_scan<HashLink>(ctx, static_cast<SubLkT>(s.kind), static_cast<ROp>(s.op), outer, sub,
                                      s.cmp_count, s.lefts, s.col_map, s.cmps, s.key_count, s.keys, s.key_cmps,
                                      s.key_filter, static_cast<int32_t>(s.match_word));
    op->null_aware = s.null_aware ? 1 : 0;
    return finish_link(ctx, p, op);
}

}  // namespace zv::sql
