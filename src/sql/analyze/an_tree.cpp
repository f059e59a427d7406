/*
 * Builds the small records that analysed statements are made of, setting just the fields whose
 * value is not zero. Types, names and child expressions are stored as the pointers given, not
 * copied, so a change to one shows in every record that shares it. Order matters for relations:
 * alloc_rel_columns makes the empty arrays, the caller fills them, often with make_rel_column, and
 * only then can make_expr_attr read a column's type and names.
 */
#include "sql/analyze/an_tree.h"

#include "runtime/mem.h"
#include "types/type_table.h"

namespace zv::sql {

Query* make_query(uint32_t kind, Query* parent, int mode, List* req_params, int32_t lock_wait, int32_t parallel) {
    Query* q = make_node<Query>();
    q->kind = kind;
    q->owner = q;
    q->mode = static_cast<int8_t>(mode);
    q->limit = -1;
    // With a parent the req_params, lock_wait and parallel arguments are ignored, and parallel
    // stays 0. param_count is a copy taken now, so later changes to the parent's count do not
    // reach this query.
    if (parent) {
        q->parent = parent;
        q->req_params = parent->req_params;
        q->param_count = parent->param_count;
        q->lock_wait = parent->lock_wait;
    } else {
        q->req_params = req_params;
        q->lock_wait = lock_wait;
        q->parallel = parallel;
    }
    return q;
}

Query* top_query(Query* q) {
    while (q->parent) q = q->parent;
    return q;
}

RelColumn* make_rel_column(const TType* t, int32_t mod, Expr* e) {
    RelColumn* c = make_node<RelColumn>();
    c->ttype = const_cast<TType*>(t);
    c->typmod = mod;
    c->expr = e;
    return c;
}

void alloc_rel_columns(Relation* rel, int32_t ncols) {
    MemCtx* m = curr_mem();
    // A relation of no columns still gets arrays of one slot, while ncols keeps the count given.
    const size_t n = static_cast<size_t>(ncols > 0 ? ncols : 1);
    rel->ncols = ncols;
    rel->columns = static_cast<RelColumn**>(mc_alloc0(m, n * sizeof(RelColumn*)));
    rel->base_names = static_cast<char**>(mc_alloc0(m, n * sizeof(char*)));
    rel->names = static_cast<char**>(mc_alloc0(m, n * sizeof(char*)));
}

ExprConst* make_expr_const(const TType* t, int32_t mod) {
    ExprConst* c = make_node<ExprConst>();
    c->ttype = const_cast<TType*>(t);
    c->typmod = mod;
    return c;
}

ExprConst* make_const_bool(int truth) {
    ExprConst* c = make_expr_const(SysTypeBool, 0);
    // Folds any int to the three stored values: 5 becomes 1, -7 becomes -1.
    var_set<int8_t>(&c->value, static_cast<int8_t>(truth < 0 ? -1 : truth ? 1 : 0));
    return c;
}

int const_truth(const ExprConst* c) {
    if (var_is_null(&c->value)) return -1;
    const int8_t b = var_get<int8_t>(&c->value);
    return b < 0 ? -1 : b ? 1 : 0;
}

ExprNullTest* make_null_test(bool is_not, Expr* e) {
    ExprNullTest* t = make_node<ExprNullTest>();
    t->type = static_cast<NodeTag>(is_not ? 238 : 237);
    t->ttype = SysTypeBool;
    t->arg = as_node(e);
    return t;
}

ExprBool* make_expr_bool(uint32_t tag, Expr* left, Expr* right) {
    ExprBool* b = make_node<ExprBool>();
    b->type = static_cast<NodeTag>(tag);
    b->ttype = SysTypeBool;
    // The operator names are string literals, so opname must not be written through.
    b->opname = const_cast<char*>(tag == 225 ? "AND" : tag == 226 ? "OR" : "NOT");
    b->lexpr = as_node(left);
    b->rexpr = as_node(right);
    return b;
}

ExprCast* make_cast_node(Expr* e, const TType* t, int32_t mod) {
    ExprCast* c = make_node<ExprCast>();
    c->ttype = const_cast<TType*>(t);
    c->typmod = mod;
    c->name = e->name;
    c->arg = as_node(e);
    return c;
}

ExprAttr* make_expr_attr(Query* owner, Relation* rel, int32_t attno, const char* name) {
    ExprAttr* a = make_node<ExprAttr>();
    a->name = const_cast<char*>(name);
    a->owner = owner;
    a->rel = rel;
    a->attno = attno;
    // The two pseudo-columns have no descriptor, so their types are set here; any other attno must
    // index a filled slot of rel->columns.
    if (attno == -1) {
        a->ttype = SysTypeRowID;
        a->typmod = 16;
        a->colname = const_cast<char*>("ROWID");
    } else if (attno == -2) {
        a->ttype = SysTypeI8;
        a->typmod = -1;
        a->colname = const_cast<char*>("ROWVER");
    } else {
        a->ttype = rel->columns[attno]->ttype;
        a->typmod = rel->columns[attno]->typmod;
        // The base name wins over the visible one when both are set.
        a->colname = rel->base_names && rel->base_names[attno] ? rel->base_names[attno] : rel->names[attno];
    }
    a->schema_id = rel->schema_id;
    a->relname = rel->name ? rel->name : rel->alias;
    rel->referenced = 1;
    return a;
}

}  // namespace zv::sql
