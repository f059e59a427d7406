// The snapshot catalog's rows.
#include "catalog/mview/cata_snap.h"

#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "types/charset/cs_convert.h"
#include "types/type_null.h"

namespace zv::catalog {

namespace {

const CataTable* sys_table(const char* name) {
    const Table* t = get_sys_table(0, name);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    return cata_table(t);
}

ZVVar int_key(int32_t v) {
    ZVVar k{};
    var_set<int32_t>(&k, v);
    return k;
}

// The cursor on the snapshot row of that name, in the database's set.
CScanPtr named(int32_t db, const char* name, bool update) {
    char buf[CATA_NAME_MAX * 4 + 1];
    const ConvText text = utf2dbs(name ? name : "", buf, static_cast<int>(sizeof buf));
    ZVVar key{};
    SetStrVar(&key, text.text, static_cast<uint32_t>(text.len));
    return CScanPtr(new CScan(db, sys_table("SYS_SNAPSHOTS"), "SNAPSHOT_NAME", &key, update));
}

// Deletes the row c stands on and the sources of its snapshot.
void drop_current(CScan* c) {
    const ZVVar id = int_key(get_field_i4(c, "SNAPSHOT_ID"));
    c->remove();
    // The sources carry no database column: the snapshot id is the key.
    CScanPtr s(new CScan(0, sys_table("SYS_SNAPSHOT_SOURCES"), "SNAPSHOT_ID", &id, true));
    if (s->begin())
        while (s->next()) s->remove();
}

}  // namespace

int32_t reg_snapshot(int32_t db, int32_t schema, int32_t owner, const char* name, int32_t table_id, int64_t start_us,
                     int32_t period, int32_t refresh_mode) {
    {
        CScanPtr c = named(db, name, false);
        if (c->begin() && c->next()) rk_throw(LV_ERROR, ERR_SNAP_EXIST, name);
    }
    const int32_t id = alloc_oid(db);
    const CataTable* t = sys_table("SYS_SNAPSHOTS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SNAPSHOT_ID", id);
    set_field_dbstr(r, t, "SNAPSHOT_NAME", name);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_i4(r, t, "PERIOD", period);
    set_field_i8(r, t, "START_T", start_us);
    set_field_i4(r, t, "REFRESH_MODE", refresh_mode);
    set_field_i8(r, t, "CREATE_TIME", sys_func_now_us());
    insert_table_row(&t->tab, r);
    return id;
}

void reg_snap_source(int32_t id, const char* link, const char* query) {
    const CataTable* t = sys_table("SYS_SNAPSHOT_SOURCES");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "SNAPSHOT_ID", id);
    set_field_dbstr(r, t, "DBLINK_NAME", link);
    set_field_dbstr(r, t, "QUERY_STR", query);
    set_field_i8(r, t, "LAST_TRANS_ID", 0);
    set_field_i8(r, t, "LAST_SYNC_POS", 0);
    insert_table_row(&t->tab, r);
}

SnapDef find_snapshot(int32_t db, const char* name) {
    CScanPtr c = named(db, name, false);
    if (!c->begin() || !c->next()) return SnapDef{};
    return SnapDef{get_field_i4(c.get(), "SNAPSHOT_ID"), get_field_i4(c.get(), "SCHEMA_ID"),
                   get_field_i4(c.get(), "USER_ID"), get_field_i4(c.get(), "TABLE_ID")};
}

void drop_snapshot(int32_t db, const char* name) {
    CScanPtr c = named(db, name, true);
    if (c->begin() && c->next()) drop_current(c.get());
}

void drop_snapshot(int32_t db, int32_t table_id) {
    const ZVVar key = int_key(table_id);
    CScanPtr c(new CScan(db, sys_table("SYS_SNAPSHOTS"), "TABLE_ID", &key, true));
    if (c->begin() && c->next()) drop_current(c.get());
}

}  // namespace zv::catalog
