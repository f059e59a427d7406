// Expression planning: one case per analysed kind in plan_expr, the
// column-reference rules in plan_attr, and the lists and arrays that
// several kinds compile their operands into.
#include "sql/plan/expr/expr.h"

#include "exec/eval/node.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/expr/link.h"
#include "sql/plan/pl_regs.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// n must not be null. An expression without an analysed type gives TypeID::None, so callers need
// not test ttype themselves.
TypeID type_of(const void* n) {
    const Expr* e = static_cast<const Expr*>(n);
    return e->ttype ? e->ttype->type_id : TypeID::None;
}

// Operands keep their order, and an empty argument list gives null.
List* plan_list(MemCtx* ctx, List* args) {
    List* out = nullptr;
    for (List* l = args; l; l = l->next) out = mc_lappend(ctx, out, plan_expr(ctx, as_expr(lfirst(l))));
    return out;
}

Eval** plan_array(MemCtx* ctx, List* args, int32_t* n) {
    *n = length(args);
    // The extra slot keeps the request above zero bytes for an empty list: three operands take
    // four pointers, none takes one.
    Eval** a = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(*n + 1) * sizeof(Eval*)));
    int i = 0;
    for (List* l = args; l; l = l->next) a[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    return a;
}

// A column of a relation: the table row of a stored table, the output of
// a join's column expression, else the output of the relation's operator.
Eval* plan_attr(MemCtx* ctx, ExprAttr* a) {
    // NEW and OLD row references are settled before rel is looked at, so they may come without a
    // relation.
    if (a->row_kind == 2) return make_new_data(ctx, a->attno, type_of(a), a->table_cs, a->thread_cs);
    if (a->row_kind == 3) return make_old_data(ctx, a->attno, type_of(a), a->table_cs, a->thread_cs);
    Relation* rel = a->rel;
    if (!rel) rk_throw(LV_ERROR, ERR_EXPR);
    switch (tag_of(rel)) {
    case tag_num(RSubJoin::TAG):
        // Compiles the expression behind the join column, going down through nested joins until a
        // table or an operator is reached. The node returned may be the one cached on that inner
        // expression, so it can be shared with other readers.
        return plan_expr(ctx, rel->columns[a->attno]->expr);
    case tag_num(RTable::TAG):
        // A stored table's column needs no plan_op, so it can be compiled before the table has an
        // operator.
        return make_field_val(ctx, reinterpret_cast<RTable*>(rel)->table, a->attno, a->table_cs, a->thread_cs);
    default: {
        // A relation of another kind must have its operator planned before its columns are
        // compiled; otherwise this ends in ERR_EXPR.
        Scan* op = static_cast<Scan*>(rel->plan_op);
        if (!op) rk_throw(LV_ERROR, ERR_EXPR);
        return make_scan_data(ctx, op, a->attno, type_of(a));
    }
    }
}

Eval* plan_in(MemCtx* ctx, ExprIn* in) {
    Eval* tested = plan_expr(ctx, as_expr(in->expr));
    const uint32_t n = static_cast<uint32_t>(length(in->items));
    ZVVar* members = static_cast<ZVVar*>(mc_alloc0(ctx, (n + 1) * sizeof(ZVVar)));
    uint32_t i = 0;
    for (List* l = in->items; l; l = l->next) {
        const Expr* item = as_expr(lfirst(l));
        // The member set is fixed at plan time: values are taken from the constants here, so an
        // item that would need a row to compute is refused.
        if (!is_a<ExprConst>(item)) rk_throw(LV_ERROR, ERR_EXPR);
        members[i++] = as_a<ExprConst>(item)->value;
    }
    const Expr* e = as_expr(in->expr);
    // The tested expression's type supplies the one comparison used for all members; the items'
    // own types are not consulted.
    return make_in(ctx, tested, type_of(e), e->ttype ? e->ttype->cmp : nullptr, members, n, in->is_not != 0);
}

Eval* plan_case(MemCtx* ctx, ExprCase* c) {
    exec::WhenNode* first = nullptr;
    exec::WhenNode* last = nullptr;
    for (List* l = c->arms; l; l = l->next) {
        ExprWhen* w = as_a<ExprWhen>(static_cast<Node*>(lfirst(l)));
        // make_when is handed the previous arm and its result becomes the new last, while first
        // stays on the head. With three arms, last moves over 1, 2 and 3 and first remains 1.
        last = make_when(ctx, last, plan_expr(ctx, as_expr(w->cond)), plan_expr(ctx, as_expr(w->result)));
        if (!first) first = last;
    }
    // Without an ELSE, defresult is null and so is its compiled form; the node is made all the
    // same.
    return make_case_node(ctx, first, plan_expr(ctx, as_expr(c->defresult)));
}

// The kinds that build a new node each time.
Eval* build(MemCtx* ctx, Expr* e) {
    switch (tag_of(e)) {
    case tag_num(ExprCast::TAG): {
        ExprCast* c = as_a<ExprCast>(e);
        return make_cast_node(ctx, plan_expr(ctx, as_expr(c->arg)), type_of(as_expr(c->arg)), type_of(c), c->typmod);
    }
    case tag_num(ExprConst::TAG): {
        ExprConst* c = as_a<ExprConst>(e);
        if (!c->ttype) return make_const_node(curr_mem(), nullptr);
        return make_const_node(ctx, &c->value);
    }
    case tag_num(ExprParam::TAG): {
        ExprParam* p = as_a<ExprParam>(e);
        return make_param_node(ctx, type_of(p), p->name, p->ordinal);
    }
    case tag_num(ExprCursorParam::TAG): {
        ExprCursorParam* p = as_a<ExprCursorParam>(e);
        return make_cursor_param(ctx, type_of(p), p->name, static_cast<int32_t>(p->position));
    }
    case tag_num(ExprCtor::TAG): {
        ExprCtor* c = as_a<ExprCtor>(e);
        return make_constructor(ctx, c->ttype, c->routine, static_cast<int32_t>(c->count), plan_list(ctx, c->args));
    }
    case tag_num(ExprCall::TAG): {
        ExprCall* c = as_a<ExprCall>(e);
        return make_funcall_node(ctx, static_cast<const Method*>(c->routine), static_cast<int32_t>(c->count),
                                 plan_list(ctx, c->args), c->user_routine);
    }
    case tag_num(ExprOp::TAG): {
        ExprOp* o = as_a<ExprOp>(e);
        // An absent operand compiles to null, so this one call serves operators with fewer than
        // three operands.
        return make_oper_node(ctx, o->op, plan_expr(ctx, as_expr(o->lexpr)), plan_expr(ctx, as_expr(o->rexpr)),
                              plan_expr(ctx, as_expr(o->third)));
    }
    case 225:
    case 226:
    case 227: {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(e));
        // NOT keeps its operand in rexpr, so the right side is compiled first and lexpr is left
        // alone for tag 227.
        Eval* r = plan_expr(ctx, as_expr(b->rexpr));
        if (tag_of(e) == 227) return make_bool_not(ctx, r);
        Eval* l = plan_expr(ctx, as_expr(b->lexpr));
        if (tag_of(e) == 225) return make_bool_and(ctx, l, r);
        return make_bool_or(ctx, l, r);
    }
    case 228:
    case 229: {
        ExprMinMax* m = static_cast<ExprMinMax*>(static_cast<void*>(e));
        Eval* l = plan_expr(ctx, as_expr(m->lexpr));
        Eval* r = plan_expr(ctx, as_expr(m->rexpr));
        // The comparison comes from the type of the whole expression, not from either operand, and
        // is null when that type is missing.
        RawCmpFn cmp = e->ttype ? e->ttype->cmp : nullptr;
        if (tag_of(e) == 228) return make_max(ctx, cmp, l, r);
        return make_min(ctx, cmp, l, r);
    }
    case 230:
    case 231: {
        ExprLeast* g = static_cast<ExprLeast*>(static_cast<void*>(e));
        int32_t n = 0;
        Eval** args = plan_array(ctx, g->args, &n);
        RawCmpFn cmp = e->ttype ? e->ttype->cmp : nullptr;
        if (tag_of(e) == 231) return make_greatest(ctx, cmp, args, n);
        return make_least(ctx, cmp, args, n);
    }
    case tag_num(ExprCase::TAG): return plan_case(ctx, as_a<ExprCase>(e));
    case tag_num(ExprNvl::TAG): {
        ExprNvl* v = as_a<ExprNvl>(e);
        return make_nvl_node(ctx, plan_expr(ctx, as_expr(v->expr)), plan_expr(ctx, as_expr(v->if_null)),
                             plan_expr(ctx, as_expr(v->if_notnull)));
    }
    case 237:
    case 238: {
        Eval* arg = plan_expr(ctx, as_expr(as_a<ExprNullTest>(e)->arg));
        if (tag_of(e) == 238) return make_notnul(ctx, arg);
        return make_isnul(ctx, arg);
    }
    case tag_num(ExprProcVar::TAG):
        // Read as a parameter without a name, the variable's index taking the place of the
        // ordinal.
        return make_param_node(ctx, type_of(e), nullptr, static_cast<int32_t>(as_a<ExprProcVar>(e)->index));
    case 240:
    case 241:
    case 242: {
        ExprField* f = static_cast<ExprField*>(static_cast<void*>(e));
        Eval* base = plan_expr(ctx, as_expr(f->base));
        if (tag_of(e) == 240) return make_rec_member(ctx, base, f->member);
        if (tag_of(e) == 241) return make_row_member(ctx, base, f->member);
        return make_cur_member(ctx, base, f->member);
    }
    case 243:
    case 244:
    case 245: {
        ExprElem* x = static_cast<ExprElem*>(static_cast<void*>(e));
        Eval* coll = plan_expr(ctx, as_expr(x->base));
        Eval* index = plan_expr(ctx, as_expr(x->subscript));
        if (tag_of(e) == 243) return make_tab_member(ctx, coll, index);
        if (tag_of(e) == 244) return make_itab_member(ctx, coll, index);
        return make_varray_member(ctx, coll, index);
    }
    case tag_num(ExprSeqVal::TAG): {
        const ExprSeqVal* v = as_a<ExprSeqVal>(e);
        return make_seq_val(ctx, v->db_id, v->seq_id, v->next != 0);
    }
    case tag_num(ExprIn::TAG): return plan_in(ctx, as_a<ExprIn>(e));
    case tag_num(ExprAggrRef::TAG): {
        // Every reference reads the column its aggregate's operator bound
        // to the aggregate's own reference.
        const AggrItem* a = as_a<ExprAggrRef>(e)->aggr;
        // The aggregate's operator must be bound before expressions above it are compiled; without
        // that binding the reference ends in ERR_NO_SUPPORT. The bound node itself is returned, so
        // references to one aggregate share it.
        if (a && a->ref_expr && a->ref_expr->compiled) return a->ref_expr->compiled;
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    // plan_sublink stores the link in the expression, so compiling it again returns the same link,
    // unlike an operator, which is built anew.
    case tag_num(ExprSubLink::TAG): return plan_sublink(ctx, as_a<ExprSubLink>(e));
    default: rk_throw(LV_ERROR, ERR_EXPR);
    }
}

}  // namespace

// Entry point of the recursion: build and its helpers come back here for every operand, so a bound
// expression cuts the descent at any depth. In a + b with a bound to an operator's column 2, only
// b is still compiled; a reads column 2.
Eval* plan_expr(MemCtx* ctx, Expr* e) {
    if (!e) return nullptr;
    // This test must precede the switch, since a binding overrides what the kind would build.
    // plan_sublink relies on it: it swaps the compiled form of outer columns while the sub-query
    // is planned, then puts the old one back.
    if (e->compiled) return e->compiled;
    PlanRegs& regs = plan_regs();
    switch (tag_of(e)) {
    case tag_num(ExprRownum::TAG): {
        RowNumNode* r = make_rownum_node(ctx, regs.rownum_src);
        // New nodes go in front, so the chain runs from newest to oldest. As the node is also
        // cached in e, compiling e again does not add a second entry.
        r->next = regs.rownum_chain;
        regs.rownum_chain = r;
        r->result_type = static_cast<uint32_t>(type_num(type_of(e)));
        return e->compiled = r;
    }
    case tag_num(ExprLevel::TAG):
        if (!regs.hier_src) rk_throw(LV_ERROR, NO_ERR);
        // LEVEL is read as integer column 0 of the operator in hier_src, which has to be set
        // before any expression using LEVEL is compiled.
        return e->compiled = make_scan_data(ctx, regs.hier_src, 0, TypeID::Integer);
    case tag_num(ExprAttr::TAG): {
        Eval* v = plan_attr(ctx, as_a<ExprAttr>(e));
        // A join column's expression keeps its own compiled form.
        if (!v->result_type && e->ttype) v->result_type = static_cast<uint32_t>(type_num(type_of(e)));
        return e->compiled = v;
    }
    default: {
        Eval* v = build(ctx, e);
        // Parents may read this field from the node: make_hashed_link copies it from a target for
        // an EXPR_SUBLINK. Without a type, whatever the node's maker set remains.
        if (e->ttype) v->result_type = static_cast<uint32_t>(type_num(type_of(e)));
        return v;
    }
    }
}

// Replaces any compiled form e already has. Trees built earlier keep the node they were given, so
// bind e before compiling the expressions that are to read the operator's column.
void bind_expr(MemCtx* ctx, Expr* e, Scan* op, int32_t col) {
    e->compiled = make_scan_data(ctx, op, col, type_of(e));
}

}  // namespace zv::sql
