// Join paths of two inputs: the equality keys of the conditions, the
// match-rate estimate, the hash-join and nested-loop paths with their
// costs, the choice between them (path_join), and the path of a join
// written in FROM (path_join_rel). Relations are told apart by their bits
// (plan_mask): a join relation's bits are its members'.
#include "sql/plan/join/join.h"
#include "sql/plan/join/ijoin.h"

#include <algorithm>

#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/join/pullup.h"

namespace zv::sql {

namespace {

// The q->owner test keeps two null owners from matching when a's owner is unset.
bool own_attr(const Query* q, const ExprAttr* a) {
    return a->rel && a->row_kind == 0 && (a->owner == q || (q->owner && a->owner == q->owner));
}

struct MaskScan {
    const Query* q;
    uint64_t mask;
};

// Returns 1 on other nodes so that traver_expr goes on into their operands, and 0 on a column,
// which ends that branch. Columns that own_attr rejects add no bit, so they tie the expression to
// no relation of q.
signed char mask_of_attr(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    MaskScan* s = static_cast<MaskScan*>(a);
    const ExprAttr* x = as_a<ExprAttr>(as_node(e));
    if (own_attr(s->q, x)) s->mask |= static_cast<uint64_t>(x->rel->plan_mask);
    return 0;
}

// The bits of the relations of q that e references.
uint64_t expr_mask(const Query* q, Expr* e) {
    MaskScan s{q, 0};
    if (e) traver_expr(e, mask_of_attr, &s, nullptr);
    return s.mask;
}

Path* new_join(MemCtx* ctx, uint32_t tag) {
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = tag;
    return p;
}

bool is_eq(Expr* c) {
    return is_a<ExprOp>(c) && as_a<ExprOp>(as_node(c))->opname && std::string_view(as_a<ExprOp>(as_node(c))->opname) == "=";
}

// Linear in one column: constants and columns, sums and differences of
// linear terms, products with a constant, quotients by one.
bool is_linear_expr(Expr* e) {
    // A missing operand counts as linear, so a minus sign with one operand is judged by that
    // operand alone.
    if (!e || is_a<ExprConst>(e) || is_a<ExprAttr>(e)) return true;
    if (!is_a<ExprOp>(e)) return false;
    const ExprOp* o = as_a<ExprOp>(as_node(e));
    Expr* l = as_expr(o->lexpr);
    Expr* r = as_expr(o->rexpr);
    const std::string_view op = o->opname ? o->opname : "";
    if (op == "+" || op == "-") return is_linear_expr(l) && is_linear_expr(r);
    if (op == "*") return is_a<ExprConst>(l) || is_a<ExprConst>(r);
    if (op == "/") return is_a<ExprConst>(r);
    return false;
}

// The repeat rate of the stored column under e over its table's rows;
// 1.0 when there is none.
double column_rate(Expr* e) {
    Expr* b = get_basic_attr(e);
    if (!b) return 1.0;
    const ExprAttr* a = as_a<ExprAttr>(as_node(b));
    const Table* t = reinterpret_cast<const RTable*>(a->rel)->table;
    const double rows = table_rows(t);
    // A repeat rate of 5 in 1000 rows gives 0.005; an empty table gives 1.0 instead of a division
    // by zero.
    return rows > 0 ? get_field_rep_rate(t, a->attno) / rows : 1.0;
}

// Walks the condition tree: tag 225 multiplies the rates of its two sides, tag 226 adds them. Two
// operators other than equality, at 0.4 each, give 0.16 under 225 and 0.8 under 226.
double match_rate(const Query* q, Path* p, Expr* c) {
    switch (tag_of(c)) {
    case 225: return match_rate(q, p, as_expr(as_a<ExprBool>(as_node(c))->lexpr)) *
                     match_rate(q, p, as_expr(as_a<ExprBool>(as_node(c))->rexpr));
    case 226: return match_rate(q, p, as_expr(as_a<ExprBool>(as_node(c))->lexpr)) +
                     match_rate(q, p, as_expr(as_a<ExprBool>(as_node(c))->rexpr));
    case tag_num(ExprOp::TAG): break;
    default: return 0.6;
    }
    if (!is_eq(c)) return 0.4;
    const ExprOp* o = as_a<ExprOp>(as_node(c));
    Expr* l = as_expr(o->lexpr);
    Expr* r = as_expr(o->rexpr);
    // The rate comes from the operand that belongs to p, the left one first, so the estimate
    // depends on which path is passed. The join paths below pass their first input.
    if (is_path_expr(q, p, l)) return is_linear_expr(l) ? column_rate(l) : 0.1;
    if (is_path_expr(q, p, r)) return is_linear_expr(r) ? column_rate(r) : 1.0;
    return 1.0;
}

double product_rate(const Query* q, Path* p, List* conditions) {
    double rate = 1.0;
    for (List* l = conditions; l; l = l->next) rate *= match_rate(q, p, as_expr(lfirst(l)));
    return rate;
}

// The entries of exports that the relations of mask supply.
List* pick_outputs(const Query* q, List* exports, uint64_t mask) {
    List* out = nullptr;
    for (List* l = exports; l; l = l->next) {
        Expr* e = as_expr(lfirst(l));
        const uint64_t m = expr_mask(q, e);
        // Every relation the expression reads must be in mask: with mask 0b011, one that reads
        // 0b101 leaves 0b100 over and is skipped. One that reads no column of q has m 0 and is
        // skipped too.
        if (m && (m & ~mask) == 0 && !member(e, out)) out = lappend(out, e);
    }
    return out;
}

uint32_t swap_side(uint32_t jt) { return jt == JOIN_LEFT ? JOIN_RIGHT : jt == JOIN_RIGHT ? JOIN_LEFT : jt; }

// The stored tables under a FROM item, through joins and sub-queries.
int count_tables(const Relation* r);

int count_list(List* from) {
    int n = 0;
    for (List* l = from; l; l = l->next) n += count_tables(static_cast<const Relation*>(lfirst(l)));
    return n;
}

int count_tables(const Relation* r) {
    const Node* n = reinterpret_cast<const Node*>(r);
    if (is_a<RTable>(n)) return 1;
    if (is_a<RSubJoin>(n)) {
        const RSubJoin* j = as_a<RSubJoin>(n);
        return count_tables(j->left) + count_tables(j->right);
    }
    // A sub-query counts the tables of its own FROM list and not itself: a table beside a
    // sub-query over two tables makes 3.
    if (is_a<RSubQry>(n) && as_a<RSubQry>(n)->query) return count_list(as_a<RSubQry>(n)->query->from_list);
    return 0;
}

struct AttrList {
    const Query* q;
    List* list;
};

signed char add_attr(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    AttrList* x = static_cast<AttrList*>(a);
    if (own_attr(x->q, as_a<ExprAttr>(as_node(e))) && !member(e, x->list)) x->list = lappend(x->list, e);
    return 0;
}

}  // namespace

int compute_qry_tab_num(List* from) { return count_list(from); }

bool is_path_expr(const Query* q, const Path* p, Expr* e) {
    const uint64_t m = expr_mask(q, e);
    return (m & ~p->rels) == 0;
}

List* get_join_keys(const Query* q, List* conditions, Path* a, Path* b, List** keys_a, List** keys_b) {
    List* rest = nullptr;
    *keys_a = *keys_b = nullptr;
    for (List* l = conditions; l; l = l->next) {
        Expr* c = as_expr(lfirst(l));
        if (is_eq(c)) {
            ExprOp* o = as_a<ExprOp>(as_node(c));
            Expr* x = as_expr(o->lexpr);
            Expr* y = as_expr(o->rexpr);
            const uint64_t mx = expr_mask(q, x), my = expr_mask(q, y);
            // Keys are hashed by their type: both sides must have one type
            // so that equal values hash alike.
            const bool same_type = x->ttype && y->ttype && x->ttype->type_id == y->ttype->type_id;
            // Both sides must read a column: a constant has mask 0 and would pass the subset tests
            // below for either path, making a key of a.x = 5.
            if (same_type && mx && my) {
                if ((mx & ~a->rels) == 0 && (my & ~b->rels) == 0) {
                    *keys_a = lappend(*keys_a, x);
                    *keys_b = lappend(*keys_b, y);
                    continue;
                }
                // The equality may be written the other way round; exchanging the operands keeps
                // a's expression in keys_a, and entry n of both lists comes from one conjunct.
                if ((my & ~a->rels) == 0 && (mx & ~b->rels) == 0) {
                    *keys_a = lappend(*keys_a, y);
                    *keys_b = lappend(*keys_b, x);
                    continue;
                }
            }
        }
        rest = lappend(rest, c);
    }
    return rest;
}

double compute_join_match_rate(const Query* q, Path* p, Expr* condition) { return match_rate(q, p, condition); }

Path* make_hash_join_path(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* outputs) {
    List* ka = nullptr;
    List* kb = nullptr;
    // The returned remainder is not needed, because join_cond below carries all conditions, key
    // equalities included.
    get_join_keys(q, conditions, a, b, &ka, &kb);
    if (!ka) return nullptr;
    Path* p = new_join(ctx, PATH_HASH_JOIN);
    // The input with more rows goes first, to probe, and the smaller one is hashed. Keys and join
    // kind must move with the inputs; on equal rows a stays first.
    if (b->rows > a->rows) {
        p->first = b;
        p->second = a;
        p->first_keys = kb;
        p->second_keys = ka;
        p->jtype = swap_side(jt);
    } else {
        p->first = a;
        p->second = b;
        p->first_keys = ka;
        p->second_keys = kb;
        p->jtype = jt;
    }
    // Both inputs are charged in full before the first row comes out. With totals 50 and 10 and
    // rows 1000 and 100, startup is 160 plus 100 hash costs, and total is 160 plus 1100 of them.
    p->startup = p->first->total + p->second->total + 100 + HASH_ONE_COST * p->second->rows;
    p->total = p->startup + HASH_ONE_COST * p->first->rows;
    // 1000 by 100 rows at a rate of 0.01 give 1000; the floor of 2 keeps a tiny rate from
    // estimating almost no rows for the joins above.
    p->rows = std::max(2.0, p->first->rows * p->second->rows * product_rate(q, p->first, conditions));
    p->join_cond = list_to_and(conditions);
    p->rels = a->rels | b->rels;
    p->outputs = outputs;
    return p;
}

Path* make_nest_join_path(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* outputs) {
    Path* p = new_join(ctx, PATH_NEST_JOIN);
    // Left and full joins keep their order. A left join exchanged would be a right join, which
    // plan_nest_join runs with its inputs exchanged back.
    if (b->rows > a->rows && (jt == JOIN_INNER || jt == JOIN_RIGHT)) {
        p->first = b;
        p->second = a;
        p->jtype = jt == JOIN_RIGHT ? JOIN_LEFT : JOIN_INNER;
    } else {
        p->first = a;
        p->second = b;
        p->jtype = jt;
    }
    p->join_cond = list_to_and(conditions);
    p->rels = a->rels | b->rels;
    p->outputs = outputs;
    p->startup = p->first->startup + p->second->total;
    // Each pair of rows costs 1. A first input of 100 rows, startup 0 and total 10 with a second
    // of 20 rows and total 5 gives 5 + 2000 + 10 = 2015.
    p->total = p->startup + p->first->rows * p->second->rows + p->first->total;
    // With at most two stored tables and no grouping keys, rows keeps the 0 of the zeroed path.
    if (count_list(q->from_list) > 2 || q->group_keys)
        p->rows = std::max(2.0, p->second->rows * p->first->rows * product_rate(q, p->first, conditions));
    return p;
}

Path* path_join(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* exports) {
    List* outputs = pick_outputs(q, exports, a->rels | b->rels);
    if (!conditions) return make_nest_join_path(ctx, q, a, b, nullptr, jt, outputs);
    // The cheaper of a hash join on the equality keys and an index join,
    // else a nested loop.
    Path* h = make_hash_join_path(ctx, q, a, b, conditions, jt, outputs);
    // h is null when no equality gives a key. The nested loop's cost is not compared: it is built
    // only when this call returns null.
    if (Path* best = pick_idx_join_path(ctx, q, a, b, conditions, jt, outputs, h)) return best;
    return make_nest_join_path(ctx, q, a, b, conditions, jt, outputs);
}

List* pick_join_cond_exprs(Query* q, Path* a, Path* b) {
    List* out = nullptr;
    for (List* l = q->join_conds; l; l = l->next) {
        const JoinCond* jc = as_a<JoinCond>(static_cast<Node*>(lfirst(l)));
        const uint64_t ma = static_cast<uint64_t>(jc->rel_a->plan_mask);
        const uint64_t mb = static_cast<uint64_t>(jc->rel_b->plan_mask);
        // A condition is taken when one of its relations lies in a and the other in b, either way
        // round. One reaching outside both has to wait for a join that covers it.
        const bool ab = (ma & ~a->rels) == 0 && (mb & ~b->rels) == 0;
        const bool ba = (mb & ~a->rels) == 0 && (ma & ~b->rels) == 0;
        if (ab || ba)
            for (List* c = and_to_list(as_expr(jc->cond)); c; c = c->next) out = lappend(out, lfirst(c));
    }
    return out;
}

namespace {

// A leaf takes the next free bit, a written join the union of its members': FROM a JOIN b, c gives
// a 1, b 2, the join 3 and c 4. The counter runs on across the FROM list, so no two leaves share a
// bit.
void mask_rel(Relation* rel, int* bit) {
    if (is_a<RSubJoin>(rel)) {
        RSubJoin* j = as_a<RSubJoin>(as_node(rel));
        mask_rel(j->left, bit);
        mask_rel(j->right, bit);
        rel->plan_mask = j->left->plan_mask | j->right->plan_mask;
        return;
    }
    // Tested before the shift: bits 0 to 63 exist, and shifting a 64-bit value by 64 is undefined.
    if (*bit >= MAX_JOIN_RELS) rk_throw(LV_ERROR, ERR_TOO_MANY_RELATIONS, MAX_JOIN_RELS);
    rel->plan_mask = static_cast<int64_t>(uint64_t{1} << (*bit)++);
}

// A FROM sub-query is one leaf, since it takes one bit; count_tables looks inside it instead.
int leaves_of(const Relation* rel) {
    if (!is_a<RSubJoin>(rel)) return 1;
    const RSubJoin* j = as_a<RSubJoin>(rel);
    return leaves_of(j->left) + leaves_of(j->right);
}

}  // namespace

// Has to run before join paths are made, since expr_mask and pick_join_cond_exprs read the bits
// set here. FROM a JOIN b, c returns 2 although three bits are taken.
int init_join_masks(Query* q) {
    int bit = 0;
    for (List* l = q->from_list; l; l = l->next) mask_rel(static_cast<Relation*>(lfirst(l)), &bit);
    return length(q->from_list);
}

int count_join_leaves(List* from) {
    int n = 0;
    for (List* l = from; l; l = l->next) n += leaves_of(static_cast<const Relation*>(lfirst(l)));
    return n;
}

Path* path_join_rel(MemCtx* ctx, Query* q, RSubJoin* join, List* exports) {
    Relation* rel = reinterpret_cast<Relation*>(join);
    if (join->jtype > JOIN_RIGHT) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // What the join delivers: the expressions of its columns the query
    // reads; the columns within them, within its conditions and within
    // what the query reads of its members directly, its sides deliver.
    List* outs = nullptr;
    AttrList side{q, nullptr};
    const uint64_t mask = static_cast<uint64_t>(rel->plan_mask);
    for (List* l = exports; l; l = l->next) {
        Expr* e = as_expr(lfirst(l));
        // A column of the join itself is replaced by the expression behind it, which is what the
        // inputs can supply. attno is checked because it indexes columns.
        if (is_a<ExprAttr>(e) && as_a<ExprAttr>(as_node(e))->rel == rel) {
            const ExprAttr* a = as_a<ExprAttr>(as_node(e));
            if (a->attno < 0 || a->attno >= rel->ncols) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, a->colname ? a->colname : "");
            Expr* c = rel->columns[a->attno]->expr;
            if (!member(c, outs)) outs = lappend(outs, c);
            traver_expr(c, add_attr, &side, nullptr);
        } else {
            const uint64_t m = expr_mask(q, e);
            if (m && (m & ~mask) == 0) {
                if (!member(e, outs)) outs = lappend(outs, e);
                traver_expr(e, add_attr, &side, nullptr);
            }
        }
    }
    List* conjuncts = and_to_list(as_expr(rel->join_cond));
    // Columns used only in the conditions must be asked of the sides too, or the conditions could
    // not be compiled to reads of the inputs.
    for (List* l = conjuncts; l; l = l->next) traver_expr(as_expr(lfirst(l)), add_attr, &side, nullptr);
    if (rel->cons_cond) traver_expr(as_expr(rel->cons_cond), add_attr, &side, nullptr);
    Path* left = path_one_rel(ctx, q, join->left, side.list);
    Path* right = path_one_rel(ctx, q, join->right, side.list);
    Path* j = path_join(ctx, q, left, right, conjuncts, join->jtype, outs);
    // Kept apart from the join condition: in an outer join a failed condition pads the row with
    // nulls, while a failed filter drops it. fold_filter merges the two for inner joins, where
    // they mean the same.
    j->filter = make_and_expr(j->filter, as_expr(rel->cons_cond));
    // The wrapper adds no cost; it carries rel, so that plan_sub_join can record the operator as
    // the relation's plan_op.
    Path* p = new_join(ctx, PATH_SUBJOIN);
    p->sub = j;
    p->rel = rel;
    p->rows = j->rows;
    p->startup = j->startup;
    p->total = j->total;
    p->rels = j->rels;
    p->outputs = outs;
    return p;
}

}  // namespace zv::sql
