// SYS_PROCEDURES rows, written column by column by name.
#include "pl/stored/pl_proc_row.h"

#include <strings.h>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"

namespace zv::pl {

namespace {

// Callers use the result untested, relying on the assertion that SYS_PROCEDURES exists.
const CataTable* procs_table() {
    const Table* t = get_sys_table(0, "SYS_PROCEDURES");
    ZV_ASSERT(t);
    return cata_table(t);
}

// A cursor on the row of id, positioned on it; null when there is none.
CScanPtr proc_cursor(int32_t db, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, procs_table(), "PROC_ID", &key, update));
    // The id is already the scan's key, yet each row's PROC_ID is compared again, so a caller that
    // updates or removes through the cursor can only touch the row of id.
    if (c->begin())
        while (c->next())
            if (get_field_i4(c.get(), "PROC_ID") == id) return c;
    return nullptr;
}

// The columns a definition sets, on create and on replace alike.
void set_definition(Record* row, const CataTable* t, int32_t db, const ProcRow& r, const char* ret_type) {
    // PROC_ID, IS_SYS and COMMENTS are left out because create and replace treat them differently.
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "SCHEMA_ID", r.schema);
    set_field_i4(row, t, "USER_ID", r.owner);
    set_field_str(row, t, "PROC_NAME", r.name);
    set_field_str(row, t, "LANGUAGE", r.tsql ? "TSQL" : "PLSQL");
    set_field_str(row, t, "RET_TYPE", ret_type);
    set_field_clob1(row, t, "DEFINE", r.define);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    // Written true whatever r.valid says, so a replace also clears an earlier invalid mark.
    set_field_bool(row, t, "VALID", true);
    set_field_bool(row, t, "DELETED", false);
}

}  // namespace

bool read_proc_row(int32_t db, int32_t id, ProcRow* out) {
    // When there is no row, out keeps what it held.
    CScanPtr c = proc_cursor(db, id, false);
    if (!c) return false;
    out->id = id;
    out->schema = get_field_i4(c.get(), "SCHEMA_ID");
    out->owner = get_field_i4(c.get(), "USER_ID");
    out->name = get_field_str(c.get(), "PROC_NAME");
    out->define = get_field_clob(c.get(), "DEFINE");
    const char* lang = get_field_str(c.get(), "LANGUAGE");
    // A null LANGUAGE reads as not T-SQL.
    out->tsql = lang && strcasecmp(lang, "TSQL") == 0;
    out->valid = get_field_bool(c.get(), "VALID");
    out->is_sys = get_field_bool(c.get(), "IS_SYS");
    return true;
}

void register_proc(int32_t db, const ProcRow& r, const char* ret_type, const char* comments) {
    const CataTable* t = procs_table();
    Record* row = new_cata_row(t);
    set_definition(row, t, db, r, ret_type);
    set_field_i4(row, t, "PROC_ID", r.id);
    // The id is tested as signed: 0xFFFFFFFF becomes -1 and marks a system routine. The current
    // user decides, not r.owner.
    const bool is_sys = static_cast<int32_t>(curr_thd()->user_id) < 0;
    set_field_bool(row, t, "IS_SYS", is_sys);
    if (comments && *comments) set_field_dbstr(row, t, "COMMENTS", comments);
    insert_table_row(&t->tab, row);
    reg_obj_info(db, r.owner, r.schema, r.id, r.name, OBJ_PROC, is_sys);
}

void replace_proc(int32_t db, const ProcRow& r, const char* ret_type, const char* comments) {
    CScanPtr c = proc_cursor(db, r.id, true);
    // The row must exist: unlike set_proc_valid, a missing one is not tolerated here.
    ZV_ASSERT(c);
    const CataTable* t = procs_table();
    Record* row = new_cata_row(t);
    set_definition(row, t, db, r, ret_type);
    // Null leaves the stored comment alone, "" clears it by writing null, and other text replaces
    // it.
    if (comments) set_field_dbstr(row, t, "COMMENTS", *comments ? comments : nullptr);
    c->update(row);
}

void set_proc_valid(int32_t db, int32_t id, bool valid) {
    CScanPtr c = proc_cursor(db, id, true);
    if (!c) return;
    const CataTable* t = procs_table();
    // Only VALID is set in the new record, so the update leaves the definition as stored.
    Record* row = new_cata_row(t);
    set_field_bool(row, t, "VALID", valid);
    c->update(row);
}

bool delete_proc_row(int32_t db, int32_t id) {
    // Opened for update because the row is removed through the cursor.
    CScanPtr c = proc_cursor(db, id, true);
    if (!c) return false;
    c->remove();
    return true;
}

}  // namespace zv::pl
