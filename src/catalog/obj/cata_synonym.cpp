// Reading synonyms through the catalog cursor.
#include "catalog/obj/cata_synonym.h"

#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

// Scans SYS_SYNONYMS by synonym name and answers with the first row that is public or belongs to
// schema; *target_schema is written only on a hit, so test the returned name first.
char* get_synonym(int32_t db, int32_t schema, const char* name, int32_t* target_schema) {
    const Table* t = get_sys_table(0, "SYS_SYNONYMS");
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "SYS_SYNONYMS");
    const ConvText n = utf2dbs(name, nullptr, 0);
    ZVVar key{};
    SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
    CScanPtr c(new CScan(db, cata_table(t), "SYNO_NAME", &key, false));
    if (!c->begin()) return nullptr;
    while (c->next()) {
        // Asked for schema 3, a private row of schema 5 is skipped and a public one of schema 7
        // answers.
        if (get_field_i4(c.get(), "SCHEMA_ID") != schema && !get_field_bool(c.get(), "IS_PUBLIC")) continue;
        *target_schema = get_field_i4(c.get(), "TARG_SCHE_ID");
        return get_field_str(c.get(), "TARG_NAME");
    }
    return nullptr;
}

}  // namespace zv::catalog
