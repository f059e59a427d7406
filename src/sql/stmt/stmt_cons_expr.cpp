// Compiling a CHECK condition or an index's function key: the text is
// parsed as the WHERE clause (a key: the one target) of a query over the
// table, analysed against the table's own columns (the table
// need not be cached: the loader compiles while it builds the table), and
// every column reference is turned into a reference to the thread's NEW
// row, which the check fills with the row under test.
#include "sql/stmt/stmt_cons_expr.h"

#include <cstring>
#include <string>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

char dropped_column[] = "\x01~DELETED_COL~\x01";

std::string quoted(const char* name) {
    std::string q = "\"";
    for (const char* p = name; *p; ++p) {
        if (*p == '"') q += '"';
        q += *p;
    }
    return q + '"';
}

// The table as the only relation of a query, without opening it.
Relation* table_relation(Table* t, const char* name, int32_t ncols) {
    RTable* rt = make_node<RTable>();
    rt->table = t;
    Relation* r = reinterpret_cast<Relation*>(rt);
    r->name = mc_strdup(curr_mem(), name);
    alloc_rel_columns(r, ncols);
    for (int32_t i = 0; i < ncols; ++i) {
        const AnColumn c = an_table_column(t, i);
        RelColumn* rc = make_rel_column(c.type, c.mod, nullptr);
        rc->dropped = c.dropped ? 1 : 0;
        r->columns[i] = rc;
        r->base_names[i] = c.dropped ? dropped_column : const_cast<char*>(c.name);
        r->names[i] = r->base_names[i];
    }
    return r;
}

signed char to_new_row(Expr* e, void*, void*) {
    if (is_a<ExprAttr>(e)) as_a<ExprAttr>(e)->row_kind = 2;
    return 1;
}

}  // namespace

namespace {

// Parses sql (one SELECT over the table), analyses the expression pick
// chooses from it and plans it into ctx; null when any step fails below
// level 19, or when finish refuses the analysed expression.
template <class Pick, class Finish>
Eval* compile_over_table(MemCtx* ctx, Table* t, const char* name, int32_t ncols, const std::string& sql, Pick pick,
                         Finish finish) {
    Eval* out = nullptr;
    MemCtx* work = as_ctx(create_link_mem(curr_mem(), false));
    // The work memory goes on every way out; an error below level 19 only
    // means the text does not compile.
    ex_run(
        [&] {
            MemSwitch in(work);
            List* stmts = parse_str(sql, false, DIALECT_DEFAULT);
            // One statement: a text that closes the clause and goes on is
            // refused.
            if (!stmts || stmts->next || !is_a<SelectStmt>(lfirst(stmts))) return;
            auto* s = as_a<SelectStmt>(lfirst(stmts));
            if (!s->from || s->from->next || s->group_by || s->having || s->order_by || s->set_op != SETOP_NONE) return;
            Node* raw = pick(s);
            if (!raw) return;
            Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 1);
            q->phase = PHASE_FROM;
            q->from_list = lappend(nullptr, table_relation(t, name, ncols));
            q->phase = PHASE_WHERE;
            Expr* e = finish(parse_expr(q, raw));
            if (!e) return;
            traver_expr(e, to_new_row, nullptr, nullptr);
            out = plan_expr(ctx, e);
        },
        [&](int level) {
            out = nullptr;
            if (level >= LV_ABORT) destroy_mem(work);
        });
    destroy_mem(work);
    return out;
}

}  // namespace

Eval* compile_check_text(MemCtx* ctx, Table* t, const char* name, int32_t ncols, const char* text) {
    if (!text || !name) return nullptr;
    return compile_over_table(
        ctx, t, name, ncols, "SELECT 0 FROM " + quoted(name) + " WHERE " + text + ";",
        [](SelectStmt* s) { return s->where; },
        [](Expr* e) { return e && e->ttype == SysTypeBool ? e : nullptr; });
}

namespace {

// A column argument of a function key (plain or converted): its column.
int key_arg_column(Expr* a) {
    if (is_a<ExprCast>(a)) a = as_expr(as_a<ExprCast>(a)->arg);
    return a && is_a<ExprAttr>(a) ? as_a<ExprAttr>(a)->attno : -1;
}

bool key_arg_constant(Expr* a) {
    if (is_a<ExprCast>(a)) a = as_expr(as_a<ExprCast>(a)->arg);
    return a && is_a<ExprConst>(a);
}

}  // namespace

void compile_func_key(MemCtx* ctx, Table* t, const char* name, int32_t ncols, const char* text, FuncKeyShape* out) {
    *out = FuncKeyShape{};
    // The analysed key stays with the index: everything is made in ctx.
    MemSwitch in(ctx);
    const std::string sql = "SELECT " + std::string(text ? text : "") + " FROM " + quoted(name) + ";";
    List* stmts = parse_str(sql, false, DIALECT_DEFAULT);
    SelectStmt* s = stmts && !stmts->next && is_a<SelectStmt>(lfirst(stmts)) ? as_a<SelectStmt>(lfirst(stmts)) : nullptr;
    // A text that closes the call and goes on is not one key.
    if (!s || !s->targets || s->targets->next || !s->from || s->from->next || s->where || s->group_by || s->having ||
        s->order_by || s->set_op != SETOP_NONE)
        rk_throw(LV_ERROR, ERR_FUNC_IDX_ITEM, text ? text : "");
    Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, -1, 1);
    q->phase = PHASE_FROM;
    q->from_list = lappend(nullptr, table_relation(t, name, ncols));
    q->phase = PHASE_WHERE;
    Expr* e = parse_expr(q, as_a<TargetNode>(lfirst(s->targets))->value);
    if (!e || !is_a<ExprCall>(e)) rk_throw(LV_ERROR, ERR_FUNC_IDX_ITEM, e ? strof(as_node(e)) : text);
    for (List* l = as_a<ExprCall>(e)->args; l; l = l->next) {
        // Nothing may follow the eighth column, not even a constant.
        if (out->ref_count == 8) rk_throw(LV_ERROR, ERR_FUNC_IDX_COLS);
        Expr* a = as_expr(lfirst(l));
        const int col = key_arg_column(a);
        if (col < 0 && !key_arg_constant(a)) rk_throw(LV_ERROR, ERR_FUNC_IDX_ARG, strof(as_node(a)));
        if (col < 0) continue;
        out->refs[out->ref_count++] = static_cast<uint16_t>(col);
    }
    if (out->ref_count == 0) rk_throw(LV_ERROR, ERR_FUNC_IDX_NO_COL);
    traver_expr(e, to_new_row, nullptr, nullptr);
    out->expr = e;
    out->type = e->ttype;
    out->eval = plan_expr(ctx, e);
}

}  // namespace zv::sql
