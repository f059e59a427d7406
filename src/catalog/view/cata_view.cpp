// SYS_VIEWS and SYS_VIEW_COLUMNS rows: the look-up first, then
// registration and replacement, then columns and the drop.
#include "catalog/view/cata_view.h"

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/trig/cata_trig.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"

namespace zv::catalog {

namespace {

// Finds a system table in database 0, whichever database the view belongs to; the db argument of
// the callers goes to the scan or the DB_ID column instead. A missing table is an assertion
// failure, so callers use the result unchecked.
const CataTable* sys_table(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}

const CataTable* views_table() { return sys_table("SYS_VIEWS"); }
const CataTable* columns_table() { return sys_table("SYS_VIEW_COLUMNS"); }

// Copies the current row out of the cursor. Both texts are duplicated into the current memory
// context, because the caller's cursor is gone by the time the ViewRow is used.
void read_row(CScan* c, ViewRow* out) {
    out->id = get_field_i4(c, "VIEW_ID");
    out->schema = get_field_i4(c, "SCHEMA_ID");
    out->owner = get_field_i4(c, "USER_ID");
    out->option = get_field_i4(c, "OPTION");
    out->valid = get_field_bool(c, "VALID");
    out->deleted = get_field_bool(c, "DELETED");
    out->name = mc_strdup(curr_mem(), get_field_str(c, "VIEW_NAME"));
    out->define = mc_strdup(curr_mem(), get_field_str(c, "DEFINE"));
}

// A cursor on the view's row, positioned on it; null when there is none.
CScanPtr view_cursor(int32_t db, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, views_table(), "VIEW_ID", &key, update));
    // The scan may be asked for a row that does not exist, so every delivered row is checked
    // against the id. Returning the open cursor keeps the position that update and remove act on.
    if (c->begin())
        while (c->next())
            if (get_field_i4(c.get(), "VIEW_ID") == id) return c;
    return nullptr;
}

// Null and empty comments are treated alike: COMMENTS is then left unset in the row.
void set_comments(Record* row, const CataTable* t, const char* comments) {
    if (comments && *comments) set_field_dbstr(row, t, "COMMENTS", comments);
}

}  // namespace

// When there is no row, out is left as the caller passed it.
bool find_view_row(int32_t db, int32_t id, ViewRow* out) {
    CScanPtr c = view_cursor(db, id, false);
    if (!c) return false;
    read_row(c.get(), out);
    return true;
}

// Writes the row and then the registry entry, both with the same id, name and system flag. The id
// must already be allocated by the caller, and the result columns are added separately with
// reg_view_column_info.
void reg_view_def(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, const char* define,
                  int32_t option, const char* comments) {
    const CataTable* t = views_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "SCHEMA_ID", schema);
    set_field_i4(row, t, "USER_ID", owner);
    set_field_i4(row, t, "VIEW_ID", id);
    set_field_str(row, t, "VIEW_NAME", name);
    set_field_str(row, t, "DEFINE", define);
    set_field_i4(row, t, "OPTION", option);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    set_field_bool(row, t, "VALID", true);
    set_field_bool(row, t, "DELETED", false);
    // A session whose user id is negative creates system views.
    const bool is_sys = static_cast<int32_t>(curr_thd()->user_id) < 0;
    set_field_bool(row, t, "IS_SYS", is_sys);
    set_comments(row, t, comments);
    insert_table_row(&t->tab, row);
    reg_obj_info(db, owner, schema, id, name, OBJ_VIEW, is_sys);
}

// Updates the row in place instead of dropping and inserting it, so the view keeps its id. The
// registry entry, column rows and dependency rows are not touched here.
void replace_view_def(int32_t db, int32_t owner, int32_t id, const char* define, int32_t option,
                      const char* comments) {
    CScanPtr c = view_cursor(db, id, true);
    // The view must exist: unlike the setters below, which accept a missing row, this is an
    // assertion.
    ZV_ASSERT(c);
    const CataTable* t = views_table();
    // The identifying columns (VIEW_ID, SCHEMA_ID and VIEW_NAME) are not among those set, since a
    // replacement keeps them.
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "USER_ID", owner);
    set_field_str(row, t, "DEFINE", define);
    set_field_i4(row, t, "OPTION", option);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    set_field_bool(row, t, "VALID", true);
    set_field_bool(row, t, "DELETED", false);
    set_comments(row, t, comments);
    c->update(row);
}

int32_t set_view_status(int32_t db, int32_t id, bool valid, bool deleted) {
    CScanPtr c = view_cursor(db, id, true);
    if (!c) return 0;
    // The old flags must be read before the update. A valid, not deleted view gives 1, a deleted
    // and not valid one 2, and both flags together 3. A result of 0 can mean a row with neither
    // flag as well as no row.
    const int32_t was = (get_field_bool(c.get(), "VALID") ? 1 : 0) | (get_field_bool(c.get(), "DELETED") ? 2 : 0);
    const CataTable* t = views_table();
    Record* row = new_cata_row(t);
    set_field_bool(row, t, "VALID", valid);
    set_field_bool(row, t, "DELETED", deleted);
    c->update(row);
    return was;
}

// Sets only DEFINE, so VALID, DELETED and CREATE_TIME are not given new values as they are in
// replace_view_def. An id without a row is ignored.
void set_view_define(int32_t db, int32_t id, const char* define) {
    CScanPtr c = view_cursor(db, id, true);
    if (!c) return;
    const CataTable* t = views_table();
    Record* row = new_cata_row(t);
    set_field_str(row, t, "DEFINE", define);
    c->update(row);
}

// Columns have no registry entry of their own; they are found only through VIEW_ID. The caller
// supplies the number that find_view_column later returns.
void reg_view_column_info(int32_t db, int32_t id, int32_t no, const char* name, const char* type_name,
                          int32_t scale) {
    const CataTable* t = columns_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "VIEW_ID", id);
    set_field_str(row, t, "COL_NAME", name);
    set_field_i4(row, t, "COL_NO", no);
    set_field_str(row, t, "TYPE_NAME", type_name);
    set_field_i4(row, t, "SCALE", scale);
    set_field_bool(row, t, "VARYING", false);
    insert_table_row(&t->tab, row);
}

// Reads the view's column rows one after another and stops at the first name that matches. Since 0
// is a valid column number, absence has to be -1.
int32_t find_view_column(int32_t db, int32_t id, const char* name) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, columns_table(), "VIEW_ID", &key, false));
    if (!c->begin()) return -1;
    while (c->next())
        if (get_field_i4(c.get(), "VIEW_ID") == id && cata_name_eq(get_field_str(c.get(), "COL_NAME"), name))
            return get_field_i4(c.get(), "COL_NO");
    return -1;
}

// Removes rows through the cursor while it moves on, one for each column. A view without column
// rows is no error.
void delete_view_column_infos(int32_t db, int32_t id) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, columns_table(), "VIEW_ID", &key, true));
    if (!c->begin()) return;
    while (c->next())
        if (get_field_i4(c.get(), "VIEW_ID") == id) c->remove();
}

// Takes the view apart from the outside in: dependants first, then triggers and cached state, then
// the rows that describe it, and the registry entry last. It relies on info for id, schema and
// name, so info must be filled before the call.
void drop_view(int32_t db, const ObjInfo& info) {
    // Dependants are closed and invalidated before remove_depend below deletes the view's
    // dependency rows, while the links to them still exist.
    close_depend_objs(db, info.obj_id, true);
    invalidate_depend_objs(db, info.obj_id);
    // The view's own triggers go with it, and the shell they hang on.
    drop_obj_triggers(db, info.obj_id);
    // The cached object is given up only after the triggers are gone, so it is not left behind
    // holding a list of removed triggers.
    undo_reg_open_obj(db, info.obj_id);
    close_cached_obj(db, info.obj_id);
    remove_depend(db, info.obj_id);
    delete_view_column_infos(db, info.obj_id);
    remove_acls(db, info.obj_id, AOBJ_VIEW);
    // Synonyms are looked up by schema and name rather than by id, so without a name this step is
    // skipped.
    if (info.name) drop_synonym_of(db, info.schema_id, info.name);
    // A missing row does not stop the drop, and the registry entry is still deleted. The cursor is
    // closed before that last step.
    if (CScanPtr c = view_cursor(db, info.obj_id, true)) c->remove();
    del_obj_info(db, info.obj_id);
}

}  // namespace zv::catalog
