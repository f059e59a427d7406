#include "sql/plan/dml/curof.h"

#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/dml/curof_ev.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_curof.h"

namespace zv::sql {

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
