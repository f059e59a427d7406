// Set-operation analysis. parse_setop takes the clauses that apply to
// the whole result (ORDER BY, LIMIT, OFFSET, the first branch's INTO) off
// the statement, builds the RSetOp tree with build_tree, makes one target
// per result column and converts every branch to the unified types. A node
// pairs its inputs' columns by position, or by name under CORRESPONDING:
// then each input is cut down to its paired columns in pair order, so that
// every branch delivers exactly the node's columns, first to last.
#include "sql/analyze/an_setop.h"

#include <cstring>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

const char* op_name(uint32_t op) { return op == SETOP_UNION ? "UNION" : op == SETOP_INTERSECT ? "INTERSECT" : "EXCEPT"; }

bool has_own_clauses(const SelectStmt* s) { return s->order_by || s->offset || s->limit || s->for_update; }

// A branch: the sub-query of q and the RSubQry over it, one column per
// target named by the target.
Relation* make_branch(Query* q, SelectStmt* s) {
    Query* sub = parse_query_stmt(q, s, q->mode, q->req_params);
    RSubQry* sq = make_node<RSubQry>();
    sq->query = sub;
    Relation* r = reinterpret_cast<Relation*>(sq);
    alloc_rel_columns(r, length(sub->targets));
    int32_t i = 0;
    for (List* l = sub->targets; l; l = l->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        r->columns[i] = make_rel_column(e->ttype, 0, e);
        r->names[i] = e->name && e->name[0] ? e->name : const_cast<char*>(get_expr_name(e));
    }
    r->base_names = nullptr;
    return r;
}

// The position of name among rel's columns, or -1; a second one raises
// ERR_COL_NAME_TWICE.
int32_t column_named(const Relation* rel, const char* name) {
    int32_t found = -1;
    for (int32_t i = 0; i < rel->ncols; ++i) {
        if (!cata_name_eq(rel->names[i], name)) continue;
        if (found >= 0) rk_throw(LV_ERROR, ERR_COL_NAME_TWICE, name);
        found = i;
    }
    return found;
}

// rel reduced to the columns cols, in that order. A branch keeps the
// chosen targets; a nested set operation or a DISTINCT branch would change
// its own duplicates by losing columns, so those must already fit.
void project_input(Relation* rel, const std::vector<int32_t>& cols) {
    bool identity = static_cast<int32_t>(cols.size()) == rel->ncols;
    for (size_t i = 0; identity && i < cols.size(); ++i) identity = cols[i] == static_cast<int32_t>(i);
    if (identity) return;
    if (!is_a<RSubQry>(rel) || as_a<RSubQry>(rel)->query->distinct || as_a<RSubQry>(rel)->query->setop)
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Query* sub = as_a<RSubQry>(rel)->query;
    std::vector<Expr*> targets;
    std::vector<char*> names;
    for (List* l = sub->targets; l; l = l->next) targets.push_back(as_expr(lfirst(l)));
    for (int32_t i = 0; i < rel->ncols; ++i) names.push_back(rel->names[i]);
    List* kept = nullptr;
    for (int32_t c : cols) kept = lappend(kept, targets[static_cast<size_t>(c)]);
    sub->targets = kept;
    alloc_rel_columns(rel, static_cast<int32_t>(cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
        Expr* e = targets[static_cast<size_t>(cols[i])];
        rel->columns[i] = make_rel_column(e->ttype, 0, e);
        rel->names[i] = names[static_cast<size_t>(cols[i])];
    }
    rel->base_names = nullptr;
}

// The column pairs of CORRESPONDING [BY (names)]: positions in the left
// and the right input and the pair's name.
void corresponding_pairs(const SelectStmt* s, const Relation* l, const Relation* r, std::vector<int32_t>& lc,
                         std::vector<int32_t>& rc, std::vector<char*>& names) {
    const bool listed = s->corresponding->next || lfirst(s->corresponding);
    if (listed) {
        for (List* n = s->corresponding; n; n = n->next) {
            char* name = static_cast<char*>(lfirst(n));
            const int32_t a = column_named(l, name);
            const int32_t b = column_named(r, name);
            if (a < 0 || b < 0) rk_throw(LV_ERROR, ERR_CORRESPONDING, name);
            lc.push_back(a);
            rc.push_back(b);
            names.push_back(name);
        }
    } else {
        for (int32_t a = 0; a < l->ncols; ++a) {
            const int32_t b = column_named(r, l->names[a]);
            if (b < 0) continue;
            lc.push_back(a);
            rc.push_back(b);
            names.push_back(l->names[a]);
        }
    }
    if (lc.empty()) rk_throw(LV_ERROR, ERR_NO_MATCH_COLUMN);
}

bool has_into(const SelectStmt* s) { return s->into_table || s->into_vars; }

// The first branch's INTO belongs to the whole result (taken by
// parse_setop); that branch is analysed from a copy without it, so the raw
// statement stays as written.
Relation* build_tree(Query* q, SelectStmt* s, bool top, bool leftmost) {
    if (!top) {
        if (has_into(s) && !leftmost) rk_throw(LV_ERROR, ERR_INTO);
        if (s->for_update) rk_throw(LV_ERROR, ERR_SEL_UPDATE_UNION);
        if (s->set_op == SETOP_NONE || has_own_clauses(s)) {
            if (!has_into(s)) return make_branch(q, s);
            SelectStmt* copy = make_node<SelectStmt>();
            *copy = *s;
            copy->into_table = nullptr;
            copy->into_temp = 0;
            copy->into_vars = nullptr;
            return make_branch(q, copy);
        }
    }
    RSetOp* node = make_node<RSetOp>();
    node->op = s->set_op;
    node->all = s->all;
    Relation* left = build_tree(q, s->larg, false, leftmost);
    Relation* right = build_tree(q, s->rarg, false, false);
    node->left = left;
    node->right = right;
    Relation* rel = reinterpret_cast<Relation*>(node);
    std::vector<char*> names;
    if (s->corresponding) {
        std::vector<int32_t> lc, rc;
        corresponding_pairs(s, left, right, lc, rc, names);
        project_input(left, lc);
        project_input(right, rc);
    } else {
        if (left->ncols != right->ncols) rk_throw(LV_ERROR, ERR_COL_NUM_NO_MATCH, op_name(s->set_op));
        for (int32_t i = 0; i < left->ncols; ++i) names.push_back(left->names[i]);
    }
    const DType* lt = get_subqry_target_types(q, left);
    const DType* rt = get_subqry_target_types(q, right);
    const int32_t n = left->ncols;
    alloc_rel_columns(rel, n);
    node->types = static_cast<DType*>(mc_alloc0(curr_mem(), sizeof(DType) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; ++i) {
        const DType t = get_common_dtype(lt[i], rt[i]);
        if (!t.type) rk_throw(LV_ERROR, ERR_SETOP_TYPES);
        node->types[i] = t;
        // The result column itself: its value comes from whichever input
        // delivered the row, so it stands for no expression.
        rel->columns[i] = make_rel_column(t.type, t.mod, nullptr);
        rel->names[i] = names[static_cast<size_t>(i)];
    }
    rel->base_names = nullptr;
    return rel;
}

}  // namespace

DType* get_subqry_target_types(Query*, Relation* branch) {
    const int32_t n = branch->ncols;
    DType* out = static_cast<DType*>(mc_alloc0(curr_mem(), sizeof(DType) * static_cast<size_t>(n > 0 ? n : 1)));
    if (is_a<RSetOp>(branch)) {
        for (int32_t i = 0; i < n; ++i) out[i] = as_a<RSetOp>(branch)->types[i];
        return out;
    }
    int32_t i = 0;
    for (List* l = as_a<RSubQry>(branch)->query->targets; l && i < n; l = l->next, ++i) {
        const Expr* e = as_expr(lfirst(l));
        out[i] = DType{e->ttype, e->typmod};
    }
    return out;
}

void unify_setop_targs_dtype(RSetOp* node, const DType* types) {
    for (Relation* in : {node->left, node->right}) {
        if (is_a<RSetOp>(in)) {
            unify_setop_targs_dtype(as_a<RSetOp>(in), types);
            continue;
        }
        int32_t i = 0;
        for (List* l = as_a<RSubQry>(in)->query->targets; l && i < in->ncols; l = l->next, ++i) {
            Expr* e = as_expr(lfirst(l));
            const TType* t = types[i].type;
            if (e->ttype && e->ttype->type_id != TypeID::Null && !is_same_type(e->ttype, t) && !can_convert(e->ttype, t))
                rk_throw(LV_ERROR, ERR_SETOP_CONVERT, get_type_full_name(e->ttype), get_type_full_name(t));
            if (is_same_type(e->ttype, t) && e->typmod == types[i].mod) continue;
            Expr* c = cast_expr(e, t, types[i].mod);
            // The conversion keeps the column's heading, which names the
            // result column when this is the first branch.
            if (c != e && !c->name && in->names[i]) c->name = in->names[i];
            l->value = reinterpret_cast<uintptr_t>(c);
            in->columns[i]->expr = c;
            in->columns[i]->ttype = const_cast<TType*>(t);
        }
    }
}

Query* parse_setop(Query* parent, SelectStmt* s, int mode, List* req_params) {
    an_audit(21, curr_thd()->db_id, 0, 0, nullptr, 0, 0);
    Query* q = make_query(QUERY_SELECT, parent, mode, req_params, s->lock_wait, s->parallel);
    if (s->for_update) rk_throw(LV_ERROR, ERR_SEL_UPDATE_UNION);
    const SelectStmt* first = s->larg;
    while (first->set_op != SETOP_NONE && !has_own_clauses(first)) first = first->larg;
    q->into_table = first->into_table;
    q->into_flag = first->into_temp;
    q->into_list = first->into_vars;
    q->bulk = first->bulk;

    q->phase = PHASE_FROM;
    RSetOp* tree = as_a<RSetOp>(build_tree(q, s, true, true));
    Relation* rel = reinterpret_cast<Relation*>(tree);
    q->setop = tree;
    q->from_list = lappend(nullptr, tree);
    q->phase = PHASE_TARGETS;
    for (int32_t i = 0; i < rel->ncols; ++i) {
        ExprAttr* a = make_expr_attr(q->owner, rel, i, nullptr);
        a->ttype = const_cast<TType*>(tree->types[i].type);
        a->typmod = tree->types[i].mod;
        q->targets = lappend(q->targets, a);
        q->attr_cache = lcons(a, q->attr_cache);
    }
    unify_setop_targs_dtype(tree, tree->types);

    q->phase = PHASE_ORDER;
    parse_order(q, s->order_by);
    q->phase = PHASE_DONE;
    if (s->into_vars) {
        q->into_list = s->into_vars;
        q->bulk = 1;
    }
    check_target_list(q);
    q->limit = s->limit ? int_value(reinterpret_cast<const Value*>(s->limit)) : -1;
    q->offset = s->offset ? int_value(reinterpret_cast<const Value*>(s->offset)) : 0;
    return q;
}

}  // namespace zv::sql
