// Rows of DUAL and SYS_SYSTEM_TABLES, and the empty list of the virtual
// tables whose sources are not bound yet.
#include "catalog/dict/cata_sys_rows.h"

#include <cstring>

#include "catalog/dict/cata_systable.h"
#include "runtime/zv_assert.h"

namespace {

TmpRow* new_rows_head(MemCtx* ctx) {
    auto* head = static_cast<TmpRow*>(mc_alloc0(ctx, sizeof(TmpRow)));
    head->next = head->prev = head;
    return head;
}

// Appends the packed record at the end of the list.
void append_row(MemCtx* ctx, TmpRow* head, const Record* rec) {
    TmpRow* row = make_tmp_row(ctx, rec);
    row->prev = head->prev;
    row->next = head;
    head->prev->next = row;
    head->prev = row;
}

// The cell of a dictionary column, by name: the makers fill columns by
// name, so a column list that moves a column still gets its value.
ZVVar* cell(Record* rec, const SysTabDef& t, const char* col) {
    const int no = sys_col_no(t, col);
    ZV_ASSERT(no >= 0);
    return &record_cells(rec)[no];
}

}  // namespace

TmpRow* dual_rows_maker(MemCtx* ctx, const VTable*) {
    TmpRow* head = new_rows_head(ctx);
    Record* rec = new_record(ctx, 1);
    var_set<int32_t>(&record_cells(rec)[0], 1);
    append_row(ctx, head, rec);
    return head;
}

TmpRow* systab_rows_maker(MemCtx* ctx, const VTable*) {
    const SysTabDef& shown = sys_tab_defs[find_sys_tab_def("SYS_SYSTEM_TABLES")];
    MemSwitch in(ctx);
    TmpRow* head = new_rows_head(ctx);
    for (const SysTabDef& t : sys_tab_defs) {
        Record* rec = new_record(ctx, static_cast<int16_t>(shown.col_num));
        var_set<int32_t>(cell(rec, shown, "DB_ID"), 1);
        var_set<int32_t>(cell(rec, shown, "TABLE_ID"), t.id);
        SetStrVar(cell(rec, shown, "TABLE_NAME"), t.name, static_cast<uint32_t>(std::strlen(t.name)));
        var_set<int32_t>(cell(rec, shown, "SCHEMA_ID"), t.schema_id);
        var_set<int32_t>(cell(rec, shown, "USER_ID"), t.schema_id);
        if (t.slot > 0) var_set<int32_t>(cell(rec, shown, "GSTO_NO"), static_cast<int32_t>(sys_gstore_no(t.slot, t.id)));
        append_row(ctx, head, rec);
    }
    return head;
}

TmpRow* empty_rows_maker(MemCtx* ctx, const VTable*) { return new_rows_head(ctx); }
