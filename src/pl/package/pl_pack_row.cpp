// SYS_PACKAGES rows, written column by column by name.
#include "pl/package/pl_pack_row.h"

#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"

namespace zv::pl {

namespace {

// The caller gives no db here: the same definition serves them all, and db goes to the cursor or
// into the DB_ID column instead.
const CataTable* packs_table() {
    const Table* t = get_sys_table(0, "SYS_PACKAGES");
    ZV_ASSERT(t);
    return cata_table(t);
}

// A cursor on the row of id, positioned on it; null when there is none.
CScanPtr pack_cursor(int32_t db, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, packs_table(), "PACK_ID", &key, update));
    // A scan that cannot begin and one that runs out of rows both end in the null below.
    if (c->begin())
        while (c->next())
            if (get_field_i4(c.get(), "PACK_ID") == id) return c;
    return nullptr;
}

// Row carries just the columns to change; those not set keep their stored values. The package's
// row must exist, or the assertion fails.
void update_row(int32_t db, int32_t id, Record* row) {
    CScanPtr c = pack_cursor(db, id, true);
    ZV_ASSERT(c);
    c->update(row);
}

}  // namespace

bool read_pack_row(int32_t db, int32_t id, PackRow* out) {
    CScanPtr c = pack_cursor(db, id, false);
    // Out is untouched when there is no row.
    if (!c) return false;
    out->id = id;
    out->schema = get_field_i4(c.get(), "SCHEMA_ID");
    out->owner = get_field_i4(c.get(), "USER_ID");
    out->name = get_field_str(c.get(), "PACK_NAME");
    out->spec = get_field_clob(c.get(), "SPEC");
    out->body = get_field_clob(c.get(), "BODY");
    // A body stored as "" reads back as null, so callers need to test just the pointer.
    if (out->body && !*out->body) out->body = nullptr;
    out->valid = get_field_bool(c.get(), "VALID");
    out->all_ok = get_field_bool(c.get(), "ALL_OK");
    out->is_sys = get_field_bool(c.get(), "IS_SYS");
    return true;
}

// Takes the ids, name, spec and is_sys from r; its body, valid and all_ok are ignored.
void register_pack(int32_t db, const PackRow& r, const char* comments) {
    const CataTable* t = packs_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "SCHEMA_ID", r.schema);
    set_field_i4(row, t, "USER_ID", r.owner);
    set_field_i4(row, t, "PACK_ID", r.id);
    set_field_str(row, t, "PACK_NAME", r.name);
    set_field_str(row, t, "LANGUAGE", "PL/SQL");
    set_field_clob1(row, t, "SPEC", r.spec);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    set_field_bool(row, t, "VALID", true);
    // Stays false until set_pack_body or set_pack_valid writes it.
    set_field_bool(row, t, "ALL_OK", false);
    set_field_bool(row, t, "DELETED", false);
    if (comments && *comments) set_field_dbstr(row, t, "COMMENTS", comments);
    set_field_bool(row, t, "IS_SYS", r.is_sys);
    insert_table_row(&t->tab, row);
    reg_obj_info(db, r.owner, r.schema, r.id, r.name, zv::catalog::OBJ_PACKAGE, r.is_sys);
}

void replace_pack_spec(int32_t db, int32_t id, const char* spec, const char* comments) {
    const CataTable* t = packs_table();
    Record* row = new_cata_row(t);
    set_field_clob1(row, t, "SPEC", spec);
    set_field_clob1(row, t, "BODY", nullptr);
    // Null leaves the stored comment alone, "" clears it, and other text replaces it.
    if (comments) set_field_dbstr(row, t, "COMMENTS", *comments ? comments : nullptr);
    update_row(db, id, row);
}

// VALID is left as it was; set_pack_valid writes that one.
void set_pack_body(int32_t db, int32_t id, const char* body, bool all_ok) {
    const CataTable* t = packs_table();
    Record* row = new_cata_row(t);
    set_field_clob1(row, t, "BODY", body);
    set_field_bool(row, t, "ALL_OK", all_ok);
    update_row(db, id, row);
}

void set_pack_valid(int32_t db, int32_t id, bool valid, bool all_ok) {
    // A missing row is a quiet no-op here, where update_row would assert.
    if (!pack_cursor(db, id, false)) return;
    const CataTable* t = packs_table();
    Record* row = new_cata_row(t);
    set_field_bool(row, t, "VALID", valid);
    set_field_bool(row, t, "ALL_OK", all_ok);
    update_row(db, id, row);
}

bool delete_pack_row(int32_t db, int32_t id) {
    // Opened for update because the row is removed through this cursor.
    CScanPtr c = pack_cursor(db, id, true);
    if (!c) return false;
    c->remove();
    return true;
}

}  // namespace zv::pl
