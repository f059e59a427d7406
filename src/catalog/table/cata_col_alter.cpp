// Column rewrites: the history append both changes share, then the three
// rewrites, each on the row found by TABLE_ID and COL_NO.
#include "catalog/table/cata_col_alter.h"

#include <cstring>
#include <vector>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace {

const CataTable* columns_table() {
    const Table* t = get_sys_table(0, "SYS_COLUMNS");
    ZV_ASSERT(t);
    return cata_table(t);
}

CScanPtr column_row(int32_t db, int32_t table_id, int32_t col_no) {
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, columns_table(), "TABLE_ID", &key, true));
    ZVVar col{};
    var_set<int32_t>(&col, col_no);
    c->add_key("COL_NO", &col);
    return c;
}

// The column's history with one entry added for the current row's type
// (the cursor is on it), stored form in out. named: the column the error
// names.
void append_history(CScan* c, const char* named, std::vector<uint8_t>& out) {
    const char* old_def = get_field_str(c, "DEF_VAL");
    // The entry holds the old default's value, which only the expression
    // compiler can compute from its text.
    if (old_def && *old_def) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const char* type_name = get_field_str(c, "TYPE_NAME");
    const TType* old_type = type_name ? get_type(type_name) : nullptr;
    ColHis* old = nullptr;
    if (!cata_test_null(c, "COL_HISTORY"))
        old = bin2col_his(curr_mem(), reinterpret_cast<const uint8_t*>(get_field_bin(c, "COL_HISTORY")),
                          get_field_len(c, "COL_HISTORY"));
    const int32_t n = old ? old->count : 0;
    std::vector<ColHisEntry> entries(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i < n; ++i) entries[static_cast<size_t>(i)] = old->entries[i];
    ColHisEntry& e = entries.back();
    e = ColHisEntry{};
    e.trans_id = static_cast<int64_t>(curr_trans()->org_tid);
    e.type_id = old_type ? type_num(old_type->type_id) : 0;
    ColHis his{n + 1, entries.data()};
    out.resize(COL_HIS_MAX);
    const int32_t len = col_his2bin(&his, out.data(), COL_HIS_MAX);
    if (len < 0) rk_throw(LV_ERROR, ERR_COL_HIS_FULL, named);
    out.resize(static_cast<size_t>(len));
}

}  // namespace

void cata_alt_attr(int32_t db, int32_t table_id, int32_t col_no, const ColumnDef& c, bool keep_history) {
    if (!get_type(c.type.c_str())) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, c.type.c_str());
    CScanPtr s = column_row(db, table_id, col_no);
    if (!s->begin() || !s->next()) return;
    std::vector<uint8_t> his;
    if (keep_history) append_history(s.get(), c.name.c_str(), his);
    const CataTable* t = columns_table();
    Record* r = new_cata_row(t);
    set_column_desc(r, t, c);
    set_field_data(r, t, "COL_HISTORY", keep_history ? his.data() : nullptr, static_cast<int32_t>(his.size()));
    s->update(r);
}

void set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* def) {
    CScanPtr s = column_row(db, table_id, col_no);
    if (!s->begin() || !s->next()) return;
    const char* old = get_field_str(s.get(), "DEF_VAL");
    std::vector<uint8_t> his;
    const bool had = old && *old;
    if (had) append_history(s.get(), get_field_str(s.get(), "COL_NAME"), his);
    const CataTable* t = columns_table();
    Record* r = new_cata_row(t);
    set_field_dbstr(r, t, "DEF_VAL", def && *def ? def : nullptr);
    if (had) set_field_data(r, t, "COL_HISTORY", his.data(), static_cast<int32_t>(his.size()));
    s->update(r);
}

void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no) {
    CScanPtr s = column_row(db, table_id, col_no);
    if (!s->begin()) return;
    const CataTable* t = columns_table();
    while (s->next()) {
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DOMAIN_ID", 0);
        s->update(r);
    }
}
