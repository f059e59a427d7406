// The object registry: rows of SYS_OBJECTS written and removed through the
// table layer and the catalog cursor, then resolution of names and ids,
// the cache asked before the registry.
#include "catalog/obj/cata_obj.h"

#include <cstring>

#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "types/charset/cs_convert.h"

namespace zv::catalog {

namespace {

// The longest name text resolution takes, qualified or not.
constexpr int NAME_TEXT_MAX = 395;

constexpr const char* TYPE_NAMES[] = {
    "Database", "Tablespace", "Undo segment", "Shcema", "Table", "Field", "Storaged procedure[Function]",
    "Sequence", "View", "Index", "Trigger", "DBInfo link", "Replication", "MView", "Synonym", "User", "Role",
    "Package", "UDT", "DBInfo directory", "Cluster", "Job", "Policy", "User policy", "Table policy", "Audit",
    "Session", "View field", "Domain", "Modify log"};
static_assert(std::size(TYPE_NAMES) == 30);

const CataTable* objects_table() {
    const Table* t = get_sys_table(0, "SYS_OBJECTS");
    ZV_ASSERT(t);
    return cata_table(t);
}

// Reads the current row of c into info; the name is given by the caller.
void fill_from_row(CScan* c, ObjInfo* info) {
    info->schema_id = get_field_i4(c, "SCHEMA_ID");
    info->owner_id = get_field_i4(c, "USER_ID");
    info->obj_id = get_field_i4(c, "OBJ_ID");
    info->obj_type = get_field_i4(c, "OBJ_TYPE");
    info->is_sys = get_field_bool(c, "IS_SYS");
}

// The first row of db keyed by col = v (and OBJ_NAME = name when given);
// false, info untouched, when none.
bool read_row(int32_t db, const char* col, int32_t v, const char* name, ObjInfo* info) {
    ZVVar key{};
    var_set<int32_t>(&key, v);
    CScanPtr c(new CScan(db, objects_table(), col, &key, false));
    if (name) {
        ConvText n = utf2dbs(name, nullptr, 0);
        ZVVar nk{};
        SetStrVar(&nk, n.text, static_cast<uint32_t>(n.len));
        c->add_key("OBJ_NAME", &nk);
    }
    if (!c->begin() || !c->next()) return false;
    fill_from_row(c.get(), info);
    info->name = name ? mc_strdup(curr_mem(), name) : get_field_str(c.get(), "OBJ_NAME");
    return true;
}

bool fill_from_pin(const ObjPin& p, ObjInfo* info) {
    if (!p.obj) return false;
    const ZVDBObj* o = p.obj;
    *info = ObjInfo{o->schema_id, o->owner_id, o->obj_id, mc_strdup(curr_mem(), o->name), o->obj_type, o->is_sys};
    return true;
}

// Schema s's own object of that name: the cache, then the registry.
bool in_schema(int32_t db, int32_t s, const char* name, ObjInfo* info) {
    if (fill_from_pin(ObjPin(db, s, name), info)) return true;
    return read_row(db, "SCHEMA_ID", s, name, info);
}

// The registered target of a synonym of name in s or a public one.
bool by_synonym(int32_t db, int32_t s, const char* name, ObjInfo* info) {
    int32_t target_schema = 0;
    const char* target = get_synonym(db, s, name, &target_schema);
    return target && read_row(db, "SCHEMA_ID", target_schema, target, info);
}

}  // namespace

const char* obj_type_name(int32_t type) { return type >= 1 && type <= 30 ? TYPE_NAMES[type - 1] : "Unknow"; }

void reg_obj_info(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, int32_t type,
                  bool is_sys) {
    const CataTable* t = objects_table();
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_dbstr(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", type);
    set_field_bool(r, t, "IS_SYS", is_sys);
    insert_table_row(&t->tab, r);
}

void del_obj_info(int32_t db, int32_t id) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, objects_table(), "OBJ_ID", &key, true));
    if (c->begin() && c->next()) c->remove();
}

ObjInfo get_obj_info(int32_t db, int32_t schema, const char* name) {
    ObjInfo info{};
    if (!name) return info;
    if (std::strlen(name) > static_cast<size_t>(NAME_TEXT_MAX)) rk_throw(LV_ERROR, NAME_TOO_LONG, NAME_TEXT_MAX);
    char text[NAME_TEXT_MAX + 1];
    std::strcpy(text, name);
    int32_t s = schema < 0 ? 0 : schema;
    const char* obj = text;
    if (char* dot = std::strchr(text, '.')) {
        *dot = 0;
        obj = dot + 1;
        if (std::strchr(obj, '.')) rk_throw(LV_ERROR, OBJ_NAME_ERR, static_cast<const char*>(text));
        s = get_schema_id(db, text);
        if (s == 0) return info;
        if (!in_schema(db, s, obj, &info)) by_synonym(db, s, obj, &info);
        return info;
    }
    if (s != 0) {
        if (!in_schema(db, s, obj, &info)) by_synonym(db, s, obj, &info);
        return info;
    }
    const int32_t c = static_cast<int32_t>(curr_thd()->schema_id);
    if (in_schema(db, c, obj, &info)) return info;
    if (c != 1 && in_schema(db, 1, obj, &info)) return info;
    // The system tables are compiled in, not registered: no synonym stands
    // for one of their names in place of the table itself.
    if (get_sys_table(0, obj)) return info;
    by_synonym(db, c, obj, &info);
    return info;
}

ObjInfo get_own_obj_info(int32_t db, int32_t schema, const char* name) {
    ObjInfo info{};
    if (name) in_schema(db, schema, name, &info);
    return info;
}

ObjInfo get_obj_info(int32_t db, int32_t id) {
    ObjInfo info{};
    if (!fill_from_pin(ObjPin(db, id), &info)) read_row(db, "OBJ_ID", id, nullptr, &info);
    return info;
}

char* get_obj_name(int32_t db, int32_t id) {
    ObjInfo info = get_obj_info(db, id);
    if (info.obj_type == 0 && info.obj_id == 0) return nullptr;
    char* schema = get_schema_name(db, info.schema_id);
    const char* sn = schema ? schema : "";
    const size_t n = std::strlen(sn) + 1 + std::strlen(info.name) + 1;
    auto* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n)));
    std::strcpy(out, sn);
    std::strcat(out, ".");
    std::strcat(out, info.name);
    return out;
}

}  // namespace zv::catalog
