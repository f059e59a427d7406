// The SYS_SEQUENCES rows of sequences.
#include <cstring>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/seq/cata_seq_int.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"

namespace zv::catalog {

namespace {

// The table description is taken from database 0 whatever db the caller works in; db only selects
// the rows, through the scan.
const CataTable* seq_table() {
    const Table* t = get_sys_table(0, "SYS_SEQUENCES");
    ZV_ASSERT(t);
    return cata_table(t);
}

// A cursor on the sequence's row, positioned on it; null when there is none.
CScanPtr seq_cursor(int32_t db, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, seq_table(), "SEQ_ID", &key, update));
    // The id is compared again on each row, so the cursor comes back standing on the matching row
    // and callers use it without another next().
    if (c->begin())
        while (c->next())
            if (get_field_i4(c.get(), "SEQ_ID") == id) return c;
    return nullptr;
}

// Shared by insert and update, so both store the same six columns. Since start lands in CURR_VAL,
// an update also moves the place where the next block begins.
void set_values(Record* row, const CataTable* t, const SeqDef& d) {
    set_field_bool(row, t, "IS_CYCLE", d.cycle);
    set_field_i4(row, t, "CACHE_VAL", d.cache);
    set_field_i8(row, t, "CURR_VAL", d.start);
    set_field_i8(row, t, "MAX_VAL", d.max);
    set_field_i8(row, t, "MIN_VAL", d.min);
    set_field_i8(row, t, "STEP_VAL", d.step);
}

}  // namespace

RowPos write_seq_row(int32_t db, const SeqRow& r, const char* comment) {
    const CataTable* t = seq_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "SCHEMA_ID", r.schema);
    set_field_i4(row, t, "USER_ID", r.owner);
    set_field_i4(row, t, "SEQ_ID", r.id);
    set_field_str(row, t, "SEQ_NAME", r.name.c_str());
    set_values(row, t, r.def);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    set_field_bool(row, t, "IS_SYS", r.is_sys);
    // An empty comment is treated like a null one: the column is not set.
    if (comment && *comment) set_field_dbstr(row, t, "COMMENTS", comment);
    // The position ends up in the cached object's row_pos, which block reservation uses to reach
    // the row without a scan.
    return insert_table_row(&t->tab, row).pos;
}

bool read_seq_row(int32_t db, int32_t id, SeqRow* out) {
    CScanPtr c = seq_cursor(db, id, false);
    if (!c) return false;
    CScan* s = c.get();
    out->id = id;
    out->schema = get_field_i4(s, "SCHEMA_ID");
    out->owner = get_field_i4(s, "USER_ID");
    out->is_sys = get_field_bool(s, "IS_SYS");
    const char* name = get_field_str(s, "SEQ_NAME");
    // A null name is read as an empty one, because a std::string cannot be assigned from a null
    // pointer.
    out->name = name ? name : "";
    out->def.cycle = get_field_bool(s, "IS_CYCLE");
    out->def.cache = get_field_i4(s, "CACHE_VAL");
    out->def.start = get_field_i8(s, "CURR_VAL");
    out->def.max = get_field_i8(s, "MAX_VAL");
    out->def.min = get_field_i8(s, "MIN_VAL");
    out->def.step = get_field_i8(s, "STEP_VAL");
    // The row's position is the cell after the last column: with n columns in cells 0 to n-1, it
    // is cell n. It is copied bytewise, so the cell's data need not be aligned for RowPos.
    const ZVVar* rowid = s->cell(static_cast<int>(seq_table()->tab.field_num));
    ZV_ASSERT(rowid && !var_is_null(rowid) && var_len(rowid) >= sizeof(RowPos));
    std::memcpy(&out->row_pos, var_data(rowid), sizeof(RowPos));
    return true;
}

void update_seq_row_values(int32_t db, int32_t id, const SeqDef& def) {
    // The row must exist: a missing one fails the assertion, whereas read_seq_row returns false
    // and delete_seq_row does nothing.
    CScanPtr c = seq_cursor(db, id, true);
    ZV_ASSERT(c);
    const CataTable* t = seq_table();
    Record* row = new_cata_row(t);
    set_values(row, t, def);
    c->update(row);
}

void delete_seq_row(int32_t db, int32_t id) {
    if (CScanPtr c = seq_cursor(db, id, true)) c->remove();
}

}  // namespace zv::catalog
