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

// Stores snapshot definitions in two system tables: a row for the snapshot and a row for each of
// its source queries, tied together by the snapshot id. Registering a snapshot returns the id
// under which its sources are then added, and dropping one by name or by table removes its sources
// too. The progress of a refresh is kept per source as a transaction id and a position, and the
// start time sits in the snapshot's row. The functions that update these do nothing when the row
// is not found.
const CataTable* sys_table(const char* name) {
    const Table* t = get_sys_table(0, name);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    return cata_table(t);
}

ZVVar snap_int_key(int32_t v) {
    ZVVar k{};
    var_set<int32_t>(&k, v);
    return k;
}

// The cursor on the snapshot row of that name, in the database's set.
CScanPtr named(int32_t db, const char* name, bool update) {
    char buf[CATA_NAME_MAX * 4 + 1];
    // A null name is looked up as an empty one.
    const ConvText text = utf2dbs(name ? name : "", buf, static_cast<int>(sizeof buf));
    ZVVar key{};
    SetStrVar(&key, text.text, static_cast<uint32_t>(text.len));
    return CScanPtr(new CScan(db, sys_table("SYS_SNAPSHOTS"), "SNAPSHOT_NAME", &key, update));
}

// Deletes the row c stands on and the sources of its snapshot.
void drop_current(CScan* c) {
    // The id is read before the row is removed, because it is the key for finding the sources
    // afterwards.
    const ZVVar id = snap_int_key(get_field_i4(c, "SNAPSHOT_ID"));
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
        // The search uses the name without the schema, so one name cannot be used twice in a
        // database, even in different schemas. The block closes this scan before the insert.
        CScanPtr c = named(db, name, false);
        if (c->begin() && c->next()) rk_throw(LV_ERROR, ERR_SNAP_EXIST, name);
    }
    // Taken after the duplicate test, so a refused snapshot uses up no id.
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

// Does not check that snapshot id exists; the caller passes the id that reg_snapshot returned.
// Calling it again adds a further source.
void reg_snap_source(int32_t id, const char* link, const char* query) {
    const CataTable* t = sys_table("SYS_SNAPSHOT_SOURCES");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "SNAPSHOT_ID", id);
    set_field_dbstr(r, t, "DBLINK_NAME", link);
    set_field_dbstr(r, t, "QUERY_STR", query);
    // Both marks start at 0 and are moved on by set_snap_source_sync.
    set_field_i8(r, t, "LAST_TRANS_ID", 0);
    set_field_i8(r, t, "LAST_SYNC_POS", 0);
    insert_table_row(&t->tab, r);
}

SnapDef find_snapshot(int32_t db, const char* name) {
    CScanPtr c = named(db, name, false);
    // Without a match the result is a value-initialized SnapDef and not an error, so the caller
    // has to test for it.
    if (!c->begin() || !c->next()) return SnapDef{};
    // The values are matched to the members by position and are all 32-bit integers, so a swapped
    // pair would compile without notice.
    return SnapDef{get_field_i4(c.get(), "SNAPSHOT_ID"), get_field_i4(c.get(), "SCHEMA_ID"),
                   get_field_i4(c.get(), "USER_ID"), get_field_i4(c.get(), "TABLE_ID")};
}

void drop_snapshot(int32_t db, const char* name) {
    CScanPtr c = named(db, name, true);
    if (c->begin() && c->next()) drop_current(c.get());
}

// Finds the snapshot through the table that holds it instead of its name, and drops the first
// match; a table without a snapshot is no error.
void drop_snapshot(int32_t db, int32_t table_id) {
    const ZVVar key = snap_int_key(table_id);
    CScanPtr c(new CScan(db, sys_table("SYS_SNAPSHOTS"), "TABLE_ID", &key, true));
    if (c->begin() && c->next()) drop_current(c.get());
}

std::vector<SnapRun> list_snapshots(int32_t db) {
    std::vector<SnapRun> out;
    // With neither index nor key the scan is not narrowed to one snapshot. The result is empty
    // when there is nothing to read.
    CScanPtr c(new CScan(db, sys_table("SYS_SNAPSHOTS"), nullptr, nullptr, false));
    if (!c->begin()) return out;
    while (c->next())
        out.push_back(SnapRun{get_field_i4(c.get(), "DB_ID"), get_field_i4(c.get(), "SNAPSHOT_ID"), get_field_i4(c.get(), "TABLE_ID"),
                              get_field_i8(c.get(), "START_T"), get_field_i4(c.get(), "PERIOD"),
                              get_field_i4(c.get(), "REFRESH_MODE")});
    return out;
}

std::vector<SnapSource> list_snap_sources(int32_t id) {
    std::vector<SnapSource> out;
    const ZVVar key = snap_int_key(id);
    CScanPtr c(new CScan(0, sys_table("SYS_SNAPSHOT_SOURCES"), "SNAPSHOT_ID", &key, false));
    if (!c->begin()) return out;
    while (c->next()) {
        // Null columns become empty strings, as a std::string must not be built from a null
        // pointer.
        const char* link = get_field_str(c.get(), "DBLINK_NAME");
        const char* query = get_field_str(c.get(), "QUERY_STR");
        out.push_back(SnapSource{link ? link : "", query ? query : "",
                                 SyncCtl{get_field_i8(c.get(), "LAST_TRANS_ID"), get_field_i8(c.get(), "LAST_SYNC_POS")}});
    }
    return out;
}

// source is a position, not a stored number: it counts the rows of the same key scan that
// list_snap_sources uses, so an index into that list fits as long as both scans yield the rows in
// the same order. An index past the end changes nothing.
void set_snap_source_sync(int32_t id, size_t source, const SyncCtl& sync) {
    const CataTable* t = sys_table("SYS_SNAPSHOT_SOURCES");
    const ZVVar key = snap_int_key(id);
    CScanPtr c(new CScan(0, t, "SNAPSHOT_ID", &key, true));
    if (!c->begin()) return;
    for (size_t i = 0; c->next(); ++i) {
        // The loop condition has already moved the cursor on, so i keeps step with the row: for
        // source 2, rows 0 and 1 are passed over and the third is updated.
        if (i != source) continue;
        Record* row = new_cata_row(t);
        set_field_i8(row, t, "LAST_TRANS_ID", sync.last_trans_id);
        set_field_i8(row, t, "LAST_SYNC_POS", sync.last_sync_pos);
        // Returning right after the update keeps the scan from going on over a row it has just
        // changed.
        c->update(row);
        return;
    }
}

void set_snapshot_start(int32_t db, int32_t id, int64_t start_us) {
    const CataTable* t = sys_table("SYS_SNAPSHOTS");
    const ZVVar key = snap_int_key(id);
    CScanPtr c(new CScan(db, t, "SNAPSHOT_ID", &key, true));
    // An id without a row is passed over silently, for example when the snapshot was dropped in
    // the meantime.
    if (!c->begin() || !c->next()) return;
    Record* row = new_cata_row(t);
    // Only the start time is put into the row; the period and the refresh mode are not touched
    // here.
    set_field_i8(row, t, "START_T", start_us);
    c->update(row);
}

}  // namespace zv::catalog
