// SYS_DOMAINS rows written through the catalog cursor, and the closing of
// the tables that use a domain.
#include "catalog/domain/cata_domain_edit.h"

#include <algorithm>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

// The edits here share this table description: insert_domain and update_domain build their records
// from it, and the cursors scan by it. It is taken from database 0; the caller's db selects the
// rows.
const CataTable* domain_edit_table() {
    const Table* t = get_sys_table(0, "SYS_DOMAINS");
    ZV_ASSERT(t);
    return cata_table(t);
}

// Names are stored in the database character set.
std::string stored_name(const char* name) {
    ConvText n = utf2dbs(name, nullptr, 0);
    return std::string(n.text, static_cast<size_t>(n.len));
}

// Returns a cursor that has not started: the caller must call begin and next before it touches the
// row. Both callers pass update as true because they go on to change or remove that row.
CScanPtr domain_row_cursor(int32_t db, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    return CScanPtr(new CScan(db, domain_edit_table(), "DOMAIN_ID", &key, update));
}

}  // namespace

// Walks all domain rows of db without a key, because the names are compared without regard to case
// here and a key seek would follow the catalog's own rule.
bool domain_name_taken(int32_t db, int32_t schema, const char* name, bool global) {
    const std::string n = stored_name(name);
    CScanPtr c(new CScan(db, domain_edit_table(), nullptr, nullptr, false));
    if (!c->begin()) return false;
    while (c->next()) {
        const char* have = get_field_str(c.get(), "DOMAIN_NAME");
        if (!have || strcasecmp(have, n.c_str()) != 0) continue;
        // A new private "T1" in schema 5 clashes with "t1" in schema 5 or with a global "t1", but
        // not with a private one in schema 7. A new global one clashes with all three.
        if (global || get_field_bool(c.get(), "IS_GLOBAL") || get_field_i4(c.get(), "SCHEMA_ID") == schema)
            return true;
    }
    return false;
}

// Does not test for a clash or allocate an id: the caller settles both first, with
// domain_name_taken for the name.
void insert_domain(int32_t db, const DomainDef& d) {
    const CataTable* t = domain_edit_table();
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "DOMAIN_ID", d.id);
    set_field_i4(r, t, "SCHEMA_ID", d.schema);
    set_field_i4(r, t, "USER_ID", d.owner);
    set_field_str(r, t, "DOMAIN_NAME", stored_name(d.name).c_str());
    set_field_str(r, t, "TYPE_NAME", d.type_name);
    set_field_i4(r, t, "PRECI_SCALE", d.preci_scale);
    set_field_bool(r, t, "VARYING", d.varying);
    set_field_bool(r, t, "NOTNULL", d.not_null);
    set_field_str(r, t, "DEF_VAL", d.def_text);
    set_field_str(r, t, "CONS_NAME", d.cons_name);
    set_field_str(r, t, "CHECK_VAL", d.check_text);
    set_field_str(r, t, "COMMENTS", d.comment);
    set_field_bool(r, t, "IS_GLOBAL", d.global);
    set_field_bool(r, t, "IS_SYS", false);
    insert_table_row(&t->tab, r);
}

// Seeks by name and schema together and, unlike get_domain, does not turn to a global domain of
// another schema. The texts are copied into strings, so the result outlives the cursor.
DomainRow find_domain_row(int32_t db, int32_t schema, const char* name) {
    DomainRow row{};
    const std::string n = stored_name(name);
    ZVVar key{};
    SetStrVar(&key, n.c_str(), static_cast<uint32_t>(n.size()));
    CScanPtr c(new CScan(db, domain_edit_table(), "DOMAIN_NAME", &key, false));
    var_release(&key);
    ZVVar s{};
    var_set<int32_t>(&s, schema);
    c->add_key("SCHEMA_ID", &s);
    if (!c->begin() || !c->next()) return row;
    row.id = get_field_i4(c.get(), "DOMAIN_ID");
    const char* type = get_field_str(c.get(), "TYPE_NAME");
    // A std::string must not be built from a null pointer, so a NULL type name becomes the empty
    // text.
    row.type_name = type ? type : "";
    row.preci_scale = get_field_i4(c.get(), "PRECI_SCALE");
    row.has_default = !cata_test_null(c.get(), "DEF_VAL");
    // CHECK_VAL alone decides whether there is a check. One stored without a name is reported as
    // "CHK_VAL", so an empty cons_name can only mean no check.
    if (!cata_test_null(c.get(), "CHECK_VAL")) {
        const char* cons = get_field_str(c.get(), "CONS_NAME");
        row.cons_name = cons && *cons ? cons : "CHK_VAL";
    }
    return row;
}

void update_domain(int32_t db, int32_t id, const DomainEdit& e) {
    CScanPtr c = domain_row_cursor(db, id, true);
    // An id without a row changes nothing and raises no error.
    if (!c->begin() || !c->next()) return;
    const CataTable* t = domain_edit_table();
    // Only the columns set below are changed by the update. Each has its own flag, because a null
    // text or a false is itself a valid new value, such as a dropped default.
    Record* r = new_cata_row(t);
    if (e.set_default) set_field_str(r, t, "DEF_VAL", e.def_text);
    if (e.set_not_null) set_field_bool(r, t, "NOTNULL", e.not_null);
    if (e.set_check) {
        set_field_str(r, t, "CONS_NAME", e.cons_name);
        set_field_str(r, t, "CHECK_VAL", e.check_text);
    }
    if (e.set_owner) {
        // The owner's id serves as the schema id too: owner 7 moves the domain to schema 7.
        set_field_i4(r, t, "USER_ID", e.owner);
        set_field_i4(r, t, "SCHEMA_ID", e.owner);
    }
    c->update(r);
}

void delete_domain(int32_t db, int32_t id) {
    CScanPtr c = domain_row_cursor(db, id, true);
    // Like update_domain, does nothing when the id has no row.
    if (c->begin() && c->next()) c->remove();
}

void close_domain_users(int32_t db, int32_t id) {
    std::set<int32_t> users;
    // An id that is no object of its own is a column key, and shifting it gives the table: 1029 *
    // 1024 + 3 = 1053699, and 1053699 >> 10 = 1029. The set keeps a table with several such
    // columns once.
    for (int32_t d : get_depend_list(db, id))
        users.insert(get_obj_info(db, d).obj_type != 0 ? d : d >> 10);
    // In ascending order, as every exclusive catalog lock is taken.
    for (int32_t o : users) glock(obj_lock_id(db, o), LOCK_X, -1);
    // Closing starts only after the loop above has taken all the locks. A table that is not in the
    // cache needs no closing.
    for (int32_t o : users)
        if (ZVDBObj* obj = cache_get_obj(db, o)) close_obj(obj, false);
}

}  // namespace zv::catalog
