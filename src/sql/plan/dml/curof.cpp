#include "sql/plan/dml/curof.h"

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/eval/node.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_curof.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// count relations bound to the named cursor, each with its ROWID constant
// at the empty position until an execution sets it; tables are the
// caller's to fill.
CurOfRows* curof_rows(MemCtx* ctx, const char* cursor, int32_t count) {
    auto* r = static_cast<CurOfRows*>(mc_alloc0(ctx, sizeof(CurOfRows)));
    r->cursor = mc_strdup(ctx, cursor);
    r->count = count;
    const auto n = static_cast<size_t>(count) + 1;
    r->tables = static_cast<const Table**>(mc_alloc0(ctx, sizeof(Table*) * n));
    r->ids = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * n));
    const RowId none{~RowPos{0}, 0};
    for (int32_t i = 0; i < count; ++i) {
        ZVVar v{};
        SetStrVar(&v, &none, sizeof none);
        exec::ConstNode* k = make_const_node(ctx, &v);
        var_release(&v);
        k->result_type = static_cast<uint32_t>(type_num(TypeID::RowId));
        r->ids[i] = k;
    }
    auto* rows = static_cast<CursorRows*>(mc_alloc0(ctx, sizeof(CursorRows)));
    rows->table_count = count;
    rows->tables = reinterpret_cast<const Table* const*>(r->tables);
    rows->rowid_exprs = r->ids;
    r->rows = rows;
    return r;
}

// Column col of relation i, read from the row its ROWID constant names.
Eval* curof_column(MemCtx* ctx, CurOfRows* r, int32_t i, int32_t col, TypeID type) {
    CursorData* d = make_cursor_data(ctx, r->rows, i, col, type);
    d->result_type = static_cast<uint32_t>(type_num(type));
    return d;
}

}  // namespace

CurOfRows* bind_current_of(MemCtx* ctx, Query* q, bool strict) {
    Cursor* k = q->cursor;
    CurOfRows* rows = curof_rows(ctx, cursor_name(k), length(q->from_list));
    int32_t i = 0;
    for (List* l = q->from_list; l; l = l->next, ++i) {
        auto* rel = static_cast<Relation*>(lfirst(l));
        const bool table = is_a<RTable>(as_node(rel));
        if (strict && (!table || !cursor_updates_table(k, as_a<RTable>(as_node(rel))->table))) {
            const char* shown = rel->alias ? rel->alias : rel->name ? rel->name : "";
            rk_throw(LV_ERROR, ERR_CURSOR_NO_REL, cursor_name(k), shown);
        }
        if (!table) continue;
        rows->tables[i] = as_a<RTable>(as_node(rel))->table;
        // Every reference of a column is the one node of the query's
        // cache: compiled here, it reads the cursor's row wherever used.
        for (List* c = q->attr_cache; c; c = c->next) {
            ExprAttr* a = as_a<ExprAttr>(as_node(lfirst(c)));
            if (a->rel != rel) continue;
            const TypeID type = as_expr(a)->ttype ? as_expr(a)->ttype->type_id : TypeID::None;
            as_expr(a)->compiled = a->attno == -1 ? rows->ids[i] : curof_column(ctx, rows, i, a->attno, type);
        }
    }
    // The plan keeps the cursor's name only, and so does the query: a
    // prepared statement keeps the query and outlives the cursor.
    q->cursor = nullptr;
    return rows;
}

}  // namespace zv::sql
