/*
 * Builds the shared state from which WHERE CURRENT OF plans read a cursor's rows. curof_rows must
 * run first: curof_column makes its readers over the CursorRows stored in that record.
 */
#include "sql/plan/dml/curof_ev.h"

#include <cstring>

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/eval/node.h"
#include "runtime/mem.h"
#include "sql/plan/pl_stmt.h"
#include "types/type_table.h"

namespace zv::sql {

CurOfRows* curof_rows(MemCtx* ctx, const char* cursor, int32_t count) {
    auto* r = static_cast<CurOfRows*>(mc_alloc0(ctx, sizeof(CurOfRows)));
    r->cursor = mc_strdup(ctx, cursor);
    r->count = count;
    // One spare slot, so a count of 0 still allocates one pointer per array.
    const auto n = static_cast<size_t>(count) + 1;
    r->tables = static_cast<const Table**>(mc_alloc0(ctx, sizeof(Table*) * n));
    r->ids = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * n));
    const RowId none{~RowPos{0}, 0};
    for (int32_t i = 0; i < count; ++i) {
        ZVVar v{};
        SetStrVar(&v, &none, sizeof none);
        ConstNode* k = make_const_node(ctx, &v);
        var_release(&v);
        // The value was set as plain bytes through SetStrVar, so its ROWID type is stated here.
        k->result_type = static_cast<uint32_t>(type_num(TypeID::RowId));
        r->ids[i] = k;
    }
    auto* rows = static_cast<CursorRows*>(mc_alloc0(ctx, sizeof(CursorRows)));
    rows->table_count = count;
    // Shared with r, not copied: tables that bind_current_of stores later are seen through rows
    // too.
    rows->tables = reinterpret_cast<const Table* const*>(r->tables);
    rows->rowid_exprs = r->ids;
    r->rows = rows;
    return r;
}

Eval* curof_column(MemCtx* ctx, CurOfRows* r, int32_t i, int32_t col, TypeID type) {
    CursorData* d = make_cursor_data(ctx, r->rows, i, col, type);
    d->result_type = static_cast<uint32_t>(type_num(type));
    return d;
}

}  // namespace zv::sql
