/*
 * Keeps trigger rows in SYS_TRIGGERS through keyed cursors, either on TRIG_ID for one trigger or
 * on OBJ_ID for all triggers of a table. Inserting writes the row first and then the registry
 * entry. Both ways of removing share one helper that clears what is stored about a trigger outside
 * its row. Single-trigger calls accept an id without a row and then change no row.
 */
#include "catalog/trig/cata_trig.h"

#include "catalog/auth/auth_grant.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"

namespace zv::catalog {

namespace {

const CataTable* trigs_table() {
    const Table* t = get_sys_table(0, "SYS_TRIGGERS");
    ZV_ASSERT(t);
    return cata_table(t);
}

// A cursor on the rows whose column equals id.
CScanPtr trig_cursor(int32_t db, const char* column, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    return CScanPtr(new CScan(db, trigs_table(), column, &key, update));
}

// The same, positioned on the trigger's row; null when there is none.
CScanPtr trig_row(int32_t db, int32_t id, bool update) {
    CScanPtr c = trig_cursor(db, "TRIG_ID", id, update);
    // The id is compared again on each delivered row, and the cursor is returned still standing on
    // the match, so the caller can read, update or remove through it.
    if (c->begin())
        while (c->next())
            if (get_field_i4(c.get(), "TRIG_ID") == id) return c;
    return nullptr;
}

// Clears dependency rows, grants and registry entry, but not the SYS_TRIGGERS row, which each
// caller removes through its own cursor.
void forget_trigger(int32_t db, int32_t id) {
    remove_depend(db, id);
    remove_acls(db, id, static_cast<int8_t>(OBJ_TRIGGER));
    del_obj_info(db, id);
}

}  // namespace

void insert_trig_row(int32_t db, const TrigDef& d) {
    const CataTable* t = trigs_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "SCHEMA_ID", d.schema);
    set_field_i4(row, t, "USER_ID", d.owner);
    set_field_i4(row, t, "OBJ_ID", d.table);
    set_field_i4(row, t, "TRIG_ID", d.id);
    set_field_str(row, t, "TRIG_NAME", d.name);
    set_field_i4(row, t, "TRIG_TIME", d.time);
    set_field_i4(row, t, "TRIG_EVENT", d.event);
    set_field_i4(row, t, "TRIG_TYPE", d.type);
    // Without a WHEN text the column is left unset rather than written as an empty string.
    if (d.cond) set_field_str(row, t, "TRIG_COND", d.cond);
    set_field_str(row, t, "LANGUAGE", d.tsql ? "TSQL" : "PLSQL");
    set_field_clob1(row, t, "DEFINE", d.define);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    set_field_bool(row, t, "ENABLE", true);
    set_field_bool(row, t, "VALID", true);
    // A negative user id in the current session marks the trigger as a system object, in the row
    // and in the registry alike.
    const bool is_sys = static_cast<int32_t>(curr_thd()->user_id) < 0;
    set_field_bool(row, t, "IS_SYS", is_sys);
    if (d.comment && *d.comment) set_field_dbstr(row, t, "COMMENTS", d.comment);
    insert_table_row(&t->tab, row);
    reg_obj_info(db, d.owner, d.schema, d.id, d.name, OBJ_TRIGGER, is_sys);
}

int32_t trig_table_id(int32_t db, int32_t id) {
    CScanPtr c = trig_row(db, id, false);
    return c ? get_field_i4(c.get(), "OBJ_ID") : 0;
}

bool set_trig_enable(int32_t db, int32_t id, bool enable) {
    CScanPtr c = trig_row(db, id, true);
    // An unchanged flag returns before a row is built, so false tells the caller that nothing was
    // written.
    if (!c || get_field_bool(c.get(), "ENABLE") == enable) return false;
    const CataTable* t = trigs_table();
    Record* row = new_cata_row(t);
    set_field_bool(row, t, "ENABLE", enable);
    c->update(row);
    return true;
}

void delete_trigger(int32_t db, int32_t id) {
    // The cursor is closed at the end of this statement. The cleanup below runs even when no row
    // was found.
    if (CScanPtr c = trig_row(db, id, true)) c->remove();
    forget_trigger(db, id);
}

void drop_obj_triggers(int32_t db, int32_t table_id) {
    CScanPtr c = trig_cursor(db, "OBJ_ID", table_id, true);
    if (!c->begin()) return;
    while (c->next()) {
        if (get_field_i4(c.get(), "OBJ_ID") != table_id) continue;
        // TRIG_ID is read from the cursor's current row, so this must come before the row is
        // removed.
        forget_trigger(db, get_field_i4(c.get(), "TRIG_ID"));
        c->remove();
    }
}

}  // namespace zv::catalog
