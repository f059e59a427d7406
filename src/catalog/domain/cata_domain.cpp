// Domain lookups through the catalog cursor on SYS_DOMAINS.
#include "catalog/domain/cata_domain.h"

#include <cstring>
#include <string>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

// Both get_domain lookups build their cursor on this table and copy the row they find through
// fill. The table description is taken from database 0, while the database whose rows are read is
// given to each cursor separately.
const CataTable* domains_table() {
    const Table* t = get_sys_table(0, "SYS_DOMAINS");
    ZV_ASSERT(t);
    return cata_table(t);
}

// The cursor must already stand on a row. Without texts the default and check fields are not
// touched, so they keep the null of the caller's zeroed Domain.
void fill(CScan* c, bool texts, Domain* d) {
    d->owner = static_cast<uint32_t>(get_field_i4(c, "USER_ID"));
    d->schema = static_cast<uint32_t>(get_field_i4(c, "SCHEMA_ID"));
    d->id = static_cast<uint32_t>(get_field_i4(c, "DOMAIN_ID"));
    d->name = get_field_str(c, "DOMAIN_NAME");
    d->type_name = get_field_str(c, "TYPE_NAME");
    d->preci_scale = get_field_i4(c, "PRECI_SCALE");
    d->not_null = get_field_bool(c, "NOTNULL");
    d->varying = get_field_bool(c, "VARYING");
    if (texts) {
        d->def_text = get_field_str(c, "DEF_VAL");
        d->check_text = get_field_str(c, "CHECK_VAL");
    }
}

// The first row of db keyed by DOMAIN_NAME = name (converted to the
// database set) and col = v, into *d; false when none.
bool find_named(int32_t db, const char* name, const char* col, const ZVVar* v, bool texts, Domain* d) {
    ConvText n = utf2dbs(name, nullptr, 0);
    ZVVar key{};
    SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
    // The name is the cursor's first condition and col the second; both must be set before begin
    // starts the scan.
    CScanPtr c(new CScan(db, domains_table(), "DOMAIN_NAME", &key, false));
    var_release(&key);
    c->add_key(col, v);
    if (!c->begin() || !c->next()) return false;
    fill(c.get(), texts, d);
    return true;
}

}  // namespace

Domain get_domain(int32_t db, int32_t id, bool texts) {
    Domain d{};
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, domains_table(), "DOMAIN_ID", &key, false));
    // No row is not an error: d stays all zero and the caller sees id 0.
    if (c->begin() && c->next()) fill(c.get(), texts, &d);
    return d;
}

Domain get_domain(int32_t db, const char* name, bool texts) {
    Domain d{};
    if (!name) return d;
    // Counts the bytes of the name as given, schema and dot included and before conversion: 383
    // pass, 384 raise the error.
    if (std::strlen(name) > static_cast<size_t>(DOMAIN_NAME_TEXT_MAX))
        rk_throw(LV_ERROR, NAME_TOO_LONG, DOMAIN_NAME_TEXT_MAX);
    const std::string text(name);
    // Splits at the first dot, so "a.b.c" gives schema "a" and domain "b.c", and the dot left in
    // the domain raises the error.
    const size_t dot = text.find('.');
    ZVVar v{};
    if (dot != std::string::npos) {
        const std::string schema = text.substr(0, dot), domain = text.substr(dot + 1);
        if (domain.find('.') != std::string::npos) rk_throw(LV_ERROR, OBJ_NAME_ERR, schema.c_str());
        const int32_t sid = get_schema_id(db, schema.c_str());
        if (sid == 0) return d;
        var_set<int32_t>(&v, sid);
        // The result can be ignored, since d stays zero when nothing matches. A qualified name
        // never falls back to a global domain.
        find_named(db, domain.c_str(), "SCHEMA_ID", &v, texts, &d);
        return d;
    }
    var_set<int32_t>(&v, static_cast<int32_t>(curr_thd()->schema_id));
    // The current schema is tried first, so its domain hides a global one of the same name.
    if (find_named(db, name, "SCHEMA_ID", &v, texts, &d)) return d;
    ZVVar global{};
    var_set<int8_t>(&global, 1);
    find_named(db, name, "IS_GLOBAL", &global, texts, &d);
    return d;
}

}  // namespace zv::catalog
