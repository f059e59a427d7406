// Compiling a CHECK condition: the text is parsed as the WHERE clause of a
// query over the table, analysed against the table's own columns (the table
// need not be cached: the loader compiles while it builds the table), and
// every column reference is turned into a reference to the thread's NEW
// row, which the check fills with the row under test. Only this file sees
// the SQL node records; stmt_cons.cpp calls it through stmt_cons_expr.h.
#include "sql/stmt/stmt_cons_expr.h"

#include <cstring>
#include <string>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_expr.h"
#include "types/type_table.h"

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
