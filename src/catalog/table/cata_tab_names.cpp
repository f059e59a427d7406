/*
 * Reads SYS_TABLES through a cursor and turns rows into "schema.table" texts. Both lookups build
 * the cursor over the same table description and share one formatter, so a name looks the same
 * from either. The lookup by id filters on TABLE_ID and stops at the first match; the listing
 * scans without a key.
 */
#include "catalog/table/cata_tab_names.h"

#include <cstring>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/node_list.h"

namespace zv::catalog {

namespace {

// "schema.table" of the cursor's row; a schema that is gone leaves its
// part empty.
char* qualified(int32_t db, CScan* c) {
    const char* schema = get_schema_name(db, get_field_i4(c, "SCHEMA_ID"));
    const char* table = get_field_str(c, "TABLE_NAME");
    const char* s = schema ? schema : "";
    const char* t = table ? table : "";
    // The two extra bytes are the dot and the NUL: "HR" and "EMP" need 2 + 1 + 3 + 1 = 7.
    const size_t n = std::strlen(s) + 1 + std::strlen(t) + 1;
    auto* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n)));
    std::strcpy(out, s);
    std::strcat(out, ".");
    std::strcat(out, t);
    return out;
}

// The 0 is a schema number; the database to read is given to the scan separately.
const CataTable* tables() { return cata_table(get_sys_table(0, "SYS_TABLES")); }

}  // namespace

char* get_table_name(int32_t db, int32_t table_id) {
    ZVVar key{};
    var_set<int32_t>(&key, table_id);
    CScanPtr c(new CScan(db, tables(), "TABLE_ID", &key, false));
    if (!c->begin() || !c->next()) return nullptr;
    return qualified(db, c.get());
}

List* get_all_tab_name(int32_t db) {
    CScanPtr c(new CScan(db, tables(), nullptr, nullptr, false));
    // Stays null when the scan finds no row, so an empty result is a null list.
    List* out = nullptr;
    if (c->begin())
        while (c->next()) out = lappend(out, qualified(db, c.get()));
    return out;
}

}  // namespace zv::catalog
