// parse_default_val; get_default_val is in stmt_default_val.cpp (the
// statement records' names clash with the catalog's).
#include "sql/stmt/stmt_default.h"

#include <string>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/node_list.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_regs.h"

namespace zv::sql {

Eval* parse_default_val(MemCtx* ctx, const char* text, const TType* type, int32_t mod) {
    if (!text || !*text) return nullptr;
    const std::string sql = std::string("SELECT ") + text + ";";
    List* stmts = parse_str(sql, false, DIALECT_DEFAULT);
    if (!stmts) return nullptr;
    Node* n = static_cast<Node*>(lfirst(stmts));
    if (lnext(stmts) || !is_a<SelectStmt>(n)) rk_throw(LV_ERROR, ERR_PARSE);
    SelectStmt* s = as_a<SelectStmt>(n);
    if (s->from || s->where || s->group_by || s->having || s->order_by || s->larg || s->into_table || s->into_vars ||
        s->limit || s->offset || s->level || s->for_update || !s->targets || lnext(s->targets))
        rk_throw(LV_ERROR, ERR_PARSE);
    Query* q = parse_select(nullptr, s, ANALYSE_STATEMENT, nullptr);
    if (!q->targets) rk_throw(LV_ERROR, ERR_PARSE);
    Expr* e = as_expr(lfirst(q->targets));
    if (type) e = cast_expr(e, type, mod);
    return plan_expr(ctx, e);
}

OwnDefault plan_own_default(MemCtx* ctx, const char* text, const TType* type, int32_t mod) {
    List* scans = nullptr;
    PlanRegsScope regs(&scans);
    OwnDefault d{};
    d.expr = parse_default_val(ctx, text, type, mod);
    // Never empty, so that the state is a buffer even without sub-queries.
    if (d.expr) d.state = static_cast<char*>(mc_alloc0(ctx, regs.state_size() + 16));
    return d;
}

}  // namespace zv::sql
