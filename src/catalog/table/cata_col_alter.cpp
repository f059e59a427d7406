// Column rewrites, each on the row found by TABLE_ID and COL_NO.
#include "catalog/table/cata_col_alter.h"

#include <cstring>
#include <vector>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/type/cata_type.h"
#include "catalog/type/cata_udt.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

const CataTable* columns_table() {
    const Table* t = get_sys_table(0, "SYS_COLUMNS");
    ZV_ASSERT(t);
    return cata_table(t);
}

// Unlike a cursor that is handed back on its row, this one is not started: each caller runs
// begin() and next() before reading or updating. It is opened for update.
CScanPtr column_row(int32_t db, int32_t table_id, int32_t col_no) {
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, columns_table(), "TABLE_ID", &key, true));
    ZVVar col{};
    var_set<int32_t>(&col, col_no);
    c->add_key("COL_NO", &col);
    return c;
}

}  // namespace

// Adds one entry to the column's history by decoding the stored list, copying it into a longer one
// and writing the whole list back. The type recorded is the one the row names at the time of the
// call, so the order matters to a caller that also changes the type. Without a row nothing
// happens.
void append_col_his(int32_t db, int32_t table_id, int32_t col_no, int64_t stamp, const ZVVar* def) {
    CScanPtr c = column_row(db, table_id, col_no);
    if (!c->begin() || !c->next()) return;
    const char* type_name = get_field_str(c.get(), "TYPE_NAME");
    const TType* type = type_name ? get_type(type_name) : nullptr;
    ColHis* old = nullptr;
    if (!cata_test_null(c.get(), "COL_HISTORY"))
        old = bin2col_his(curr_mem(), reinterpret_cast<const uint8_t*>(get_field_bin(c.get(), "COL_HISTORY")),
                          get_field_len(c.get(), "COL_HISTORY"));
    const int32_t n = old ? old->count : 0;
    // One slot more than the old list: with 2 stored entries they go to 0 and 1, and back() is the
    // new entry at 2. A null COL_HISTORY counts as an empty list.
    std::vector<ColHisEntry> entries(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i < n; ++i) entries[static_cast<size_t>(i)] = old->entries[i];
    ColHisEntry& e = entries.back();
    e = ColHisEntry{};
    e.trans_id = stamp;
    e.type_id = type ? type_num(type->type_id) : 0;
    // A missing or null default leaves the entry's def as value-initialised above.
    if (def && !var_is_null(def)) e.def = *def;
    ColHis his{n + 1, entries.data()};
    std::vector<uint8_t> out(COL_HIS_MAX);
    const int32_t len = col_his2bin(&his, out.data(), COL_HIS_MAX);
    // Raised before the update, so a history that does not fit leaves the row as it was.
    if (len < 0) rk_throw(LV_ERROR, ERR_COL_HIS_FULL, get_field_str(c.get(), "COL_NAME"));
    const CataTable* t = columns_table();
    Record* r = new_cata_row(t);
    set_field_data(r, t, "COL_HISTORY", out.data(), len);
    c->update(r);
}

void cata_alt_attr(int32_t db, int32_t table_id, int32_t col_no, const ColumnDef& c) {
    // Checked before anything is changed, so an unknown type cannot cost the column its sequence.
    if (!get_column_type(db, c.type.c_str())) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, c.type.c_str());
    CScanPtr s = column_row(db, table_id, col_no);
    if (!s->begin() || !s->next()) return;
    // The old sequence goes unless the column keeps it: dropping the one
    // the row goes on naming would leave the column without values.
    const int32_t old_serial = get_field_bool(s.get(), "IS_SERIAL") ? get_field_i4(s.get(), "SERIAL_ID") : 0;
    // With 57 in the row, a new serial_id of 57 keeps the sequence, while 0 or 60 drops it. A
    // column that is not serial gives 0 and drops nothing.
    if (old_serial > 0 && old_serial != c.serial_id) cata_drop_serial(db, old_serial);
    const CataTable* t = columns_table();
    Record* r = new_cata_row(t);
    set_column_desc(db, r, t, c);
    s->update(r);
}

void set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* def) {
    CScanPtr s = column_row(db, table_id, col_no);
    if (!s->begin() || !s->next()) return;
    const CataTable* t = columns_table();
    Record* r = new_cata_row(t);
    // An empty default is passed on as null, so both have the same effect on DEF_VAL.
    set_field_dbstr(r, t, "DEF_VAL", def && *def ? def : nullptr);
    s->update(r);
}

void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no) {
    CScanPtr s = column_row(db, table_id, col_no);
    if (!s->begin()) return;
    const CataTable* t = columns_table();
    // Handles each row the cursor yields, not just the first, with a new record for each; when
    // none matches, nothing is written.
    while (s->next()) {
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DOMAIN_ID", 0);
        s->update(r);
    }
}

}  // namespace zv::catalog
