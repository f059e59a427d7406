#include "sql/analyze/an_param.h"

#include "catalog/cache/cata_name.h"
#include "exec/eval/param.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_tree.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

const TType* bound_type(int32_t type_id) {
    if (type_id == type_num(TypeID::RefCur)) return SysTypeRefCur;
    if (type_id > 0 && type_id <= 46)
        if (const TType* t = type_by_id(static_cast<TypeID>(type_id))) return t;
    return SysTypeNull;
}

ExprParam* new_param(int32_t ordinal) {
    ExprParam* e = make_node<ExprParam>();
    e->ttype = SysTypeNull;
    e->ordinal = ordinal;
    return e;
}

// The entry of the outermost list that a second use of a number or name
// shares, or null.
const ExprParam* listed(const Query* top, const ExprParam* e) {
    for (const List* l = top->params; l; l = lnext(l)) {
        const ExprParam* p = static_cast<const ExprParam*>(lfirst(l));
        if (e->name ? p->name && cata_name_eq(p->name, e->name) : p->ordinal == e->ordinal) return p;
    }
    return nullptr;
}

// The parameter a named marker takes by its place, when the parameters are
// bound by place, with its ordinal: a name used before keeps its ordinal, a
// new one takes the next. Null when there is none or they are bound by
// name.
const ZVParam* get_param_by_place(const Query* top, ExprParam* e) {
    const Thd* thd = curr_thd();
    if (!thd->param_count || !(thd->params[0].flags & exec::PARAM_BY_PLACE)) return nullptr;
    const ExprParam* before = listed(top, e);
    const ZVParam* p = get_param_by_ord(before ? before->ordinal : static_cast<int32_t>(top->param_count));
    if (p) e->ordinal = static_cast<int32_t>(p - thd->params);
    return p;
}

}  // namespace

const ZVParam* get_param_by_ord(int32_t ordinal) {
    const Thd* thd = curr_thd();
    if (ordinal < 0 || static_cast<uint32_t>(ordinal) >= thd->param_count) return nullptr;
    return &thd->params[ordinal];
}

const ZVParam* get_param_by_name(const char* name, int32_t* ordinal) {
    const Thd* thd = curr_thd();
    for (uint32_t i = 0; i < thd->param_count; ++i)
        if (thd->params[i].name && cata_name_eq(thd->params[i].name, name)) {
            *ordinal = static_cast<int32_t>(i);
            return &thd->params[i];
        }
    *ordinal = -1;
    return nullptr;
}

void add_parsed_param(Query* q, ExprParam* e) {
    Query* top = top_query(q);
    if (e->ordinal >= static_cast<int32_t>(top->param_count) || !top->params) {
        top->params = lappend(top->params, e);
    } else {
        // After the last member whose ordinal is not greater, else first.
        List* after = nullptr;
        for (List* l = top->params; l; l = lnext(l))
            if (static_cast<const ExprParam*>(lfirst(l))->ordinal <= e->ordinal) after = l;
        if (!after) {
            top->params = lcons(e, top->params);
        } else {
            List* cell = lappend(nullptr, e);
            cell->next = after->next;
            after->next = cell;
            if (top->params->tail == after) top->params->tail = cell;
        }
    }
    ++top->param_count;
}

Expr* parse_param(Query* q, const ParamNode* p) {
    static_cast<void>(p);
    ExprParam* e = new_param(static_cast<int32_t>(top_query(q)->param_count));
    if (q->mode == ANALYSE_STATEMENT) {
        const ZVParam* bound = get_param_by_ord(e->ordinal);
        if (!bound) rk_throw(LV_ERROR, ERR_PARAM_TOO_FEW);
        e->ttype = const_cast<TType*>(bound_type(bound->type_id));
    }
    add_parsed_param(q, e);
    return as_expr(e);
}

Expr* parse_param(Query* q, const Ident* id) {
    const bool typed = q->mode == ANALYSE_STATEMENT;
    ExprParam* e = nullptr;
    const ZVParam* bound = nullptr;
    if (id->name) {
        e = new_param(-1);
        e->name = id->name;
        if (typed) {
            bound = get_param_by_name(id->name, &e->ordinal);
            if (!bound) bound = get_param_by_place(top_query(q), e);
            if (!bound) rk_throw(LV_ERROR, ERR_PARAM_NAME_MISSING, id->name);
        } else {
            // Typed later, but its place is known now.
            get_param_by_place(top_query(q), e);
        }
    } else {
        if (id->param_no < 1) rk_throw(LV_ERROR, ERR_PARAM_NUM_LOW);
        e = new_param(id->param_no - 1);
        if (typed) {
            bound = get_param_by_ord(e->ordinal);
            if (!bound) rk_throw(LV_ERROR, ERR_PARAM_NUM_MISSING, static_cast<int>(id->param_no));
        }
    }
    if (bound) e->ttype = const_cast<TType*>(bound_type(bound->type_id));
    if (!listed(top_query(q), e)) add_parsed_param(q, e);
    return as_expr(e);
}

}  // namespace zv::sql
