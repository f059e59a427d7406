// ALTER TABLE ... RENAME: a table's new name in its SYS_TABLES and
// SYS_OBJECTS rows, or a column's in its SYS_COLUMNS row and in every key
// and constraint text of the table's catalog rows that names it. Stored
// rows name no column, so none is touched. Texts of other objects (views
// and stored code) are not: without CASCADE a table they depend on keeps
// its names; with it the texts of views are rewritten to the new names
// (ddl_view.h), so they read what they read before, and stored code is
// closed and compiled again at its next use.
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/cons/cata_cons_maint.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_idx_gpart.h"
#include "catalog/part/cata_part.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_alter.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/ddl/ddl_view.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"

namespace zv::sql {

namespace {

// Sets column of the first row of the system table keyed by key = id
// (and COL_NO = col when col >= 0) to name; false without a row.
bool rename_row(int32_t db, const char* table, const char* key, int32_t id, int32_t col, const char* column,
                const char* name) {
    const CataTable* t = cata_table(get_sys_table(0, table));
    ZVVar k{};
    var_set<int32_t>(&k, id);
    CScanPtr c(new CScan(db, t, key, &k, true));
    ZVVar kc{};
    if (col >= 0) {
        var_set<int32_t>(&kc, col);
        c->add_key("COL_NO", &kc);
    }
    if (!c->begin() || !c->next()) return false;
    Record* r = new_cata_row(t);
    set_field_dbstr(r, t, column, name);
    c->update(r);
    return true;
}

void rename_column(int32_t db, const ObjInfo& info, const char* old_name, const char* new_name) {
    CataTable* t = open_table(db, info.obj_id, LOCK_X);
    const char* tname = info.name ? info.name : "";
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, tname);
    int32_t no = -1;
    for (int32_t i = 0; i < t->tab.field_num; ++i) {
        const Field& f = t->tab.fields[i];
        if (f.deleted) continue;
        if (cata_name_eq(f.name, new_name)) rk_throw(LV_ERROR, ERR_FIELD_EXIST1, tname, new_name);
        if (no < 0 && cata_name_eq(f.name, old_name)) no = i;
    }
    if (no < 0) rk_throw(LV_ERROR, ERR_SYS_FIELD_NO_EXIST, tname, old_name);
    // The stored texts name the column as its row does.
    const std::string old_stored = t->tab.fields[no].name;
    undo_reg_open_obj(db, info.obj_id);
    rename_row(db, "SYS_COLUMNS", "TABLE_ID", info.obj_id, no, "COL_NAME", new_name);
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* x = t->indexes[i];
        if (idx_reads_column(x, no)) rebuild_index_keys(db, x->index_id, renamed_idx_key(x, no, new_name).c_str());
        rename_own_parti_key(x, no, new_name);
    }
    update_cons_col_name(db, info.obj_id, old_stored.c_str(), new_name);
    rename_parti_key(t, no, new_name);
    close_table(t, true);
}

}  // namespace

void ddl_rename(Node* stmt) {
    const auto* s = as_a<RenameStmt>(stmt);
    const char* table = s->table;
    const char* column = s->column;
    const char* new_name = s->new_name;
    const bool cascade = s->cascade == 1;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(catalog::AUDIT_TABLE, 0, 0, table, OBJ_TABLE, AUTH_ALTER);
    const ObjInfo info = get_obj_info(db, 0, table);
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, table))) rk_throw(LV_ERROR, ERR_ALTER_SYS_TAB, table);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table ? table : "");
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_ALTER);
    const char* name = info.name ? info.name : "";
    if (!cascade && check_depend(db, info.obj_id)) rk_throw(LV_ERROR, ERR_TAB_DEPEND, name);
    ddl_check_cursors(db, info.obj_id, name, false);
    close_depend_objs(db, info.obj_id, true);
    if (cascade) ddl_rename_in_views(db, info.obj_id, column && *column ? column : nullptr, new_name);
    if (column && *column) {
        rename_column(db, info, column, new_name);
    } else {
        const ObjInfo taken = get_obj_info(db, info.schema_id, new_name);
        if (taken.obj_type != 0 || get_sys_table(0, new_name)) rk_throw(LV_ERROR, OBJ_EXIST, new_name);
        undo_reg_open_obj(db, info.obj_id);
        close_cached_obj(db, info.obj_id);
        if (!rename_row(db, "SYS_TABLES", "TABLE_ID", info.obj_id, -1, "TABLE_NAME", new_name))
            rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
        rename_row(db, "SYS_OBJECTS", "OBJ_ID", info.obj_id, -1, "OBJ_NAME", new_name);
    }
    cache_new_definition(db, info.obj_id);
    ddl_end(f);
}

}  // namespace zv::sql
