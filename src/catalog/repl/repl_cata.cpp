// SYS_REPLICATIONS and SYS_TAB_REPLI_INFOS: the cursors by name, by
// replication and by table, then the writers and readers over them.
#include "catalog/repl/repl_cata.h"

#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

// Looks the table up under database 0, where the system tables are registered, and raises
// ERR_TAB_NO_EXIST with its name when there is none. Callers can therefore use the result without
// a null check; delete_infos needs the milder outcome and calls get_sys_table itself.
const CataTable* sys_table(const char* name) {
    const Table* t = get_sys_table(0, name);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    return cata_table(t);
}

const CataTable* repls_table() { return sys_table("SYS_REPLICATIONS"); }
const CataTable* infos_table() { return sys_table("SYS_TAB_REPLI_INFOS"); }

ZVVar int_key(int32_t v) {
    ZVVar k{};
    var_set<int32_t>(&k, v);
    return k;
}

// The name is converted from UTF-8 to the server's character set before it serves as key. The key
// cell may be a local because the CScan constructor copies it. With update true the cursor locks
// and may call update or remove, which assert that flag.
CScanPtr repls_named(int32_t db, const char* name, bool update) {
    const ConvText n = utf2dbs(name, nullptr, 0);
    ZVVar key{};
    SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
    return CScanPtr(new CScan(db, repls_table(), "REPLI_NAME", &key, update));
}

// A null field reads as the empty text, so a column without a value and one holding only blanks
// look the same to callers. "POLL" followed by blanks comes back as "POLL".
std::string text_of(CScan* c, const char* column) {
    const char* s = get_field_str(c, column);
    std::string t = s ? s : "";
    // CHAR columns come back padded.
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}

// The cursor must stand on a row, that is, its last next() returned true.
ReplDef read_def(CScan* c) {
    ReplDef d;
    d.db_id = get_field_i4(c, "DB_ID");
    d.id = get_field_i4(c, "REPLI_ID");
    d.name = text_of(c, "REPLI_NAME");
    d.native_table = text_of(c, "NATIVE_TABLE");
    d.remote_name = text_of(c, "REMOTE_NAME");
    d.mode = text_of(c, "MODE");
    d.period = get_field_i4(c, "PERIOD");
    d.start_t = get_field_i8(c, "START_T");
    return d;
}

// A catalog without the progress table has no rows to delete.
void delete_infos(int32_t db, const char* column, int32_t id) {
    const Table* infos = get_sys_table(0, "SYS_TAB_REPLI_INFOS");
    if (!infos) return;
    const ZVVar key = int_key(id);
    CScanPtr c(new CScan(db, cata_table(infos), column, &key, true));
    if (!c->begin()) return;
    while (c->next()) c->remove();
}

// TABLE_ID goes to the constructor, which chooses the index from its keys; REPLI_ID added by
// add_key only narrows the filter. It has to be added before begin, which hands the filter to the
// scan.
CScanPtr infos_of(int32_t db, int32_t repli_id, int32_t table_id, bool update) {
    const ZVVar table = int_key(table_id), repli = int_key(repli_id);
    CScanPtr c(new CScan(db, infos_table(), "TABLE_ID", &table, update));
    c->add_key("REPLI_ID", &repli);
    return c;
}

}  // namespace

void reg_replication(int32_t db, const char* name, const char* native_table, const char* remote_name,
                     int64_t start_us, int32_t period, const char* mode) {
    const CataTable* t = repls_table();
    CScanPtr c = repls_named(db, name, false);
    // Checked before alloc_oid below, so a name already taken uses up no id.
    if (c->begin() && c->next()) rk_throw(LV_ERROR, ERR_REP_EXIST, name);
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "REPLI_ID", alloc_oid(db));
    set_field_dbstr(row, t, "REPLI_NAME", name);
    set_field_dbstr(row, t, "NATIVE_TABLE", native_table);
    if (remote_name) set_field_dbstr(row, t, "REMOTE_NAME", remote_name);
    set_field_str(row, t, "MODE", mode);
    set_field_i4(row, t, "PERIOD", period);
    set_field_i8(row, t, "START_T", start_us);
    insert_table_row(&t->tab, row);
}

// On false, out is left as it was.
bool find_replication(int32_t db, const char* name, ReplDef* out) {
    CScanPtr c = repls_named(db, name, false);
    if (!c->begin() || !c->next()) return false;
    *out = read_def(c.get());
    return true;
}

std::vector<ReplDef> list_replications(int32_t db) {
    std::vector<ReplDef> out;
    // With db 0 and no column the cursor gets no key and no filter, and so returns the rows of all
    // databases.
    CScanPtr c(new CScan(db, repls_table(), nullptr, nullptr, false));
    if (!c->begin()) return out;
    while (c->next()) out.push_back(read_def(c.get()));
    return out;
}

void drop_replication(int32_t db, const char* name) {
    CScanPtr c = repls_named(db, name, true);
    if (!c->begin() || !c->next()) return;
    // Read while the row is still there: the progress rows carry only this id, not the name.
    const int32_t id = get_field_i4(c.get(), "REPLI_ID");
    c->remove();
    del_repli_refresh_info(db, id);
}

void set_replication_start(int32_t db, int32_t repli_id, int64_t start_us) {
    const CataTable* t = repls_table();
    const ZVVar key = int_key(repli_id);
    CScanPtr c(new CScan(db, t, "REPLI_ID", &key, true));
    if (!c->begin() || !c->next()) return;
    // Only START_T is set. CScan::update fills cells that are null and not marked assigned from
    // the old row, so the name, mode, period and the rest keep their values.
    Record* row = new_cata_row(t);
    set_field_i8(row, t, "START_T", start_us);
    c->update(row);
}

// Covers the replication's rows for every table of the database, while del_table_sync_ctl covers a
// table's rows for every replication.
void del_repli_refresh_info(int32_t db, int32_t repli_id) { delete_infos(db, "REPLI_ID", repli_id); }

void del_table_sync_ctl(int32_t db, int32_t table_id) { delete_infos(db, "TABLE_ID", table_id); }

// A missing row gives zeros, but a missing progress table raises, unlike in the delete functions.
SyncCtl get_table_sync_ctl(int32_t db, int32_t repli_id, int32_t table_id) {
    CScanPtr c = infos_of(db, repli_id, table_id, false);
    SyncCtl s;
    if (c->begin() && c->next()) {
        s.last_trans_id = get_field_i8(c.get(), "LAST_TRANS_ID");
        s.last_sync_pos = get_field_i8(c.get(), "LAST_SYNC_POS");
    }
    return s;
}

// Builds one row for both outcomes: when the cursor finds a progress row, the new row carries just
// the changes and goes through update; otherwise it is completed with its keys and inserted.
void set_table_sync_ctl(int32_t db, int32_t repli_id, int32_t table_id, const SyncCtl& ctl) {
    const CataTable* t = infos_table();
    CScanPtr c = infos_of(db, repli_id, table_id, true);
    Record* row = new_cata_row(t);
    set_field_i8(row, t, "LAST_T", sys_time_us.load());
    if (c->begin() && c->next()) {
        // Progress never moves back.
        const auto before = [&](const char* column, int64_t v) {
            // As unsigned values, a stored -1 is the largest possible and is never replaced.
            return static_cast<uint64_t>(get_field_i8(c.get(), column)) < static_cast<uint64_t>(v);
        };
        // Each column is judged on its own. With 500 stored and 480 reported, the cell stays unset
        // and update keeps 500, even if the position in the same call advances.
        if (before("LAST_TRANS_ID", ctl.last_trans_id)) set_field_i8(row, t, "LAST_TRANS_ID", ctl.last_trans_id);
        if (before("LAST_SYNC_POS", ctl.last_sync_pos)) set_field_i8(row, t, "LAST_SYNC_POS", ctl.last_sync_pos);
        c->update(row);
        return;
    }
    // The keys are needed only here, since an updated row keeps its own. The reported values are
    // taken as they are, there being nothing to compare with.
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "TABLE_ID", table_id);
    set_field_i4(row, t, "REPLI_ID", repli_id);
    set_field_i8(row, t, "LAST_TRANS_ID", ctl.last_trans_id);
    set_field_i8(row, t, "LAST_SYNC_POS", ctl.last_sync_pos);
    insert_table_row(&t->tab, row);
}

}  // namespace zv::catalog
