#include "sql/analyze/an_param.h"

#include "exec/exec_param.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_tree.h"
#include "types/type_table.h"

namespace {

const TType* bound_type(int32_t type_id) {
    if (type_id == type_num(TypeID::RefCur)) return SysTypeRefCur;
    if (type_id > 0 && type_id <= 46)
        if (const TType* t = type_by_id(static_cast<TypeID>(type_id))) return t;
    return SysTypeNull;
}

}  // namespace

Expr* parse_param(Query* q, const ParamNode* p) {
    static_cast<void>(p);
    Query* top = top_query(q);
    ExprParam* e = make_node<ExprParam>();
    e->ttype = SysTypeNull;
    e->ordinal = static_cast<int32_t>(top->param_count);
    if (q->mode == ANALYSE_STATEMENT) {
        const Thd* thd = curr_thd();
        if (static_cast<uint32_t>(e->ordinal) >= thd->param_count) rk_throw(LV_ERROR, ERR_PARAM_TOO_FEW);
        e->ttype = const_cast<TType*>(bound_type(thd->params[e->ordinal].type_id));
    }
    // Ordinals rise in text order: the list stays sorted by appending.
    top->params = lappend(top->params, e);
    ++top->param_count;
    return as_expr(e);
}
