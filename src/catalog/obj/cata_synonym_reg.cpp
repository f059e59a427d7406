// Registering and dropping synonyms: rows of SYS_SYNONYMS written and
// removed in the caller's transaction. Synonyms take no lock and no cache
// entry; the name lock of the objects they might collide with is not taken
// either, as a synonym is looked for only when no object answers.
#include <cstring>
#include <string>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/view/view_builtin.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

struct SynName {
    int32_t schema;
    std::string name;
};

// "name" in the session's schema or "schema.name".
SynName split(int32_t db, const char* text) {
    const std::string s = text ? text : "";
    const size_t dot = s.find('.');
    SynName n{static_cast<int32_t>(curr_thd()->schema_id), s};
    if (dot != std::string::npos) {
        const std::string prefix = s.substr(0, dot);
        if (s.find('.', dot + 1) != std::string::npos) rk_throw(LV_ERROR, OBJ_NAME_ERR, prefix.c_str());
        n.schema = get_schema_id(db, prefix.c_str());
        if (n.schema < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, prefix.c_str());
        n.name = s.substr(dot + 1);
    }
    if (n.name.size() > static_cast<size_t>(SYNONYM_NAME_MAX)) rk_throw(LV_ERROR, NAME_TOO_LONG, SYNONYM_NAME_MAX);
    return n;
}

const CataTable* synonyms_table() {
    const Table* t = get_sys_table(0, "SYS_SYNONYMS");
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, "SYS_SYNONYMS");
    return cata_table(t);
}

// A cursor on the rows of that synonym name.
CScanPtr by_name(int32_t db, const char* name, bool update) {
    const ConvText n = utf2dbs(name, nullptr, 0);
    ZVVar key{};
    SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
    return CScanPtr(new CScan(db, synonyms_table(), "SYNO_NAME", &key, update));
}

// Positions c on the row of that kind (and, for a private one, schema).
bool find_row(CScan* c, int32_t schema, bool is_public) {
    if (!c->begin()) return false;
    while (c->next()) {
        if (get_field_bool(c, "IS_PUBLIC") != is_public) continue;
        if (is_public || get_field_i4(c, "SCHEMA_ID") == schema) return true;
    }
    return false;
}

// The kind name of the system's own table or view of that bare name; null
// when there is none.
const char* system_object_kind(const char* name) {
    if (get_sys_table(0, name)) return obj_type_name(OBJ_TABLE);
    for (size_t i = 0; i < builtin_view_count; ++i)
        if (cata_name_eq(builtin_views[i].name, name)) return obj_type_name(OBJ_VIEW);
    return nullptr;
}

}  // namespace

void reg_synonym(int32_t db, const char* name, const char* target, bool is_public) {
    const SynName syn = split(db, name);
    const SynName targ = split(db, target);
    CScanPtr c = by_name(db, syn.name.c_str(), false);
    if (find_row(c.get(), syn.schema, is_public)) {
        if (is_public) rk_throw(LV_ERROR, ERR_PUB_SYNO_EXIST, syn.name.c_str());
        rk_throw(LV_ERROR, ERR_SYNO_DEFINED, syn.name.c_str());
    }
    if (const ObjInfo o = get_own_obj_info(db, syn.schema, syn.name.c_str()); o.obj_id != 0)
        rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(o.obj_type));
    if (const char* kind = system_object_kind(syn.name.c_str())) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, kind);
    const ObjInfo to = get_obj_info(db, targ.schema, targ.name.c_str());
    if (to.obj_id == 0) rk_throw(LV_ERROR, ERR_OBJ_NO_EXIST, target);
    const CataTable* t = synonyms_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "SCHEMA_ID", syn.schema);
    set_field_i4(row, t, "USER_ID", static_cast<int32_t>(curr_thd()->user_id));
    set_field_dbstr(row, t, "SYNO_NAME", syn.name.c_str());
    // The object the target names now: a target given through another
    // synonym is kept as the object itself.
    set_field_i4(row, t, "TARG_SCHE_ID", to.schema_id);
    set_field_dbstr(row, t, "TARG_NAME", to.name);
    set_field_bool(row, t, "IS_PUBLIC", is_public);
    set_field_bool(row, t, "VALID", true);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    insert_table_row(&t->tab, row);
}

void drop_synonym(int32_t db, const char* name, bool is_public) {
    const SynName syn = split(db, name);
    CScanPtr c = by_name(db, syn.name.c_str(), true);
    if (!find_row(c.get(), syn.schema, is_public)) {
        if (is_public) rk_throw(LV_ERROR, ERR_PUB_SYNO_NO_EXIST, syn.name.c_str());
        rk_throw(LV_ERROR, ERR_SYNO_NO_EXIST, syn.name.c_str());
    }
    const Thd* thd = curr_thd();
    const int32_t schema = get_field_i4(c.get(), "SCHEMA_ID");
    const int32_t owner = get_field_i4(c.get(), "USER_ID");
    // A public synonym is everybody's: only a database-wide right drops it.
    const bool may = is_public ? sys_check_auth(db, thd->session, 0, 0, 0, SYNONYM_AUTH_KIND, AUTH_DROP)
                               : (thd->session && thd->session->user_id == static_cast<uint32_t>(owner)) ||
                                     sys_check_auth(db, thd->session, 0, schema, owner, SYNONYM_AUTH_KIND, AUTH_DROP);
    if (!may) rk_throw(LV_ERROR, ERR_NO_AUTH);
    c->remove();
}

void drop_synonym_of(int32_t db, int32_t target_schema, const char* target_name) {
    const CataTable* t = synonyms_table();
    ZVVar key{};
    var_set<int32_t>(&key, target_schema);
    CScanPtr c(new CScan(db, t, "TARG_SCHE_ID", &key, true));
    if (!c->begin()) return;
    while (c->next()) {
        const char* n = get_field_str(c.get(), "TARG_NAME");
        if (n && cata_name_eq(n, target_name)) c->remove();
    }
}

}  // namespace zv::catalog
