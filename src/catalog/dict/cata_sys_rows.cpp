// The row builder of the virtual tables, then the rows of DUAL and
// SYS_SYSTEM_TABLES, and the empty list of the virtual tables whose
// sources do not exist yet.
#include "catalog/dict/cata_sys_rows.h"

#include <cstring>

#include "catalog/dict/cata_systable.h"
#include "catalog/dict/cata_vt_rows.h"
#include "runtime/zv_assert.h"

namespace zv::catalog {

const SysTabDef& vt_def(const char* name) {
    const int pos = find_sys_tab_def(name);
    ZV_ASSERT(pos >= 0);
    return sys_tab_defs[pos];
}

VtRows::VtRows(MemCtx* c, const char* table) : in(c), ctx(c), def(vt_def(table)) {
    head = static_cast<TmpRow*>(mc_alloc0(ctx, sizeof(TmpRow)));
    head->next = head->prev = head;
}

void VtRows::begin_row() { rec = new_record(ctx, static_cast<int16_t>(def.col_num)); }

namespace {

// The cell of a dictionary column, by name: the makers fill columns by
// name, so a column list that moves a column still gets its value.
ZVVar* cell(Record* rec, const SysTabDef& t, const char* col) {
    const int no = sys_col_no(t, col);
    ZV_ASSERT(no >= 0);
    return &record_cells(rec)[no];
}

}  // namespace

void VtRows::set_i4(const char* col, int32_t v) { var_set<int32_t>(cell(rec, def, col), v); }
void VtRows::set_i8(const char* col, int64_t v) { var_set<int64_t>(cell(rec, def, col), v); }
void VtRows::set_bool(const char* col, bool v) { var_set<int8_t>(cell(rec, def, col), v ? 1 : 0); }
void VtRows::set_text(const char* col, const char* text) {
    if (text) set_text(col, text, static_cast<uint32_t>(std::strlen(text)));
}
void VtRows::set_text(const char* col, const char* text, uint32_t len) {
    SetStrVar(cell(rec, def, col), text, len);
}

void VtRows::end_row() {
    TmpRow* row = make_tmp_row(ctx, rec);
    row->prev = head->prev;
    row->next = head;
    head->prev->next = row;
    head->prev = row;
    rec = nullptr;
}


TmpRow* dual_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "DUAL");
    rows.begin_row();
    rows.set_i4("ID", 1);
    rows.end_row();
    return rows.head;
}

TmpRow* systab_rows_maker(MemCtx* ctx, const VTable*) {
    VtRows rows(ctx, "SYS_SYSTEM_TABLES");
    for (const SysTabDef& t : sys_tab_defs) {
        rows.begin_row();
        rows.set_i4("DB_ID", 1);
        rows.set_i4("TABLE_ID", t.id);
        rows.set_text("TABLE_NAME", t.name);
        rows.set_i4("SCHEMA_ID", t.schema_id);
        rows.set_i4("USER_ID", t.schema_id);
        if (t.slot > 0) rows.set_i4("GSTO_NO", static_cast<int32_t>(sys_gstore_no(t.slot, t.id)));
        rows.end_row();
    }
    return rows.head;
}

TmpRow* empty_rows_maker(MemCtx* ctx, const VTable*) { return VtRows(ctx, "DUAL").head; }

VTRowMaker g_sessions_rows = nullptr;

TmpRow* sys_sessions_rows_maker(MemCtx* ctx, const VTable* vt) {
    return g_sessions_rows ? g_sessions_rows(ctx, vt) : empty_rows_maker(ctx, vt);
}

}  // namespace zv::catalog
