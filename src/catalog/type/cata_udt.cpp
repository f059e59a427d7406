// Descriptors of stored types for SQL. A varray's come from its row alone
// (a built-in element type by name, its modifier and the limit); an object
// type's attributes come from its declaration's text, which SQL analysis
// reads for the catalog (g_sql_up.object_attrs), since only it parses.
#include "catalog/type/cata_udt.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_table.h"
#include "catalog/type/cata_type.h"
#include "runtime/upcall.h"
#include "types/type_udt.h"

namespace zv::catalog {

static_assert(FIRST_OBJ_ID == zv::types::STORED_UDT_MIN_ID, "type ids of stored types are object ids");

namespace {

using zv::types::UdtAttr;

// A descriptor with the texts it points to.
struct UdtEntry {
    UdtType t{};
    std::deque<std::string> names;
    std::vector<UdtAttr> attrs;
    std::vector<int32_t> member_types;  // each attribute's type id, for unpacking
};

std::mutex udt_lock;
std::map<std::pair<int32_t, int32_t>, std::unique_ptr<UdtEntry>> udt_cache;
std::vector<std::unique_ptr<UdtEntry>> udt_retired;

constexpr int32_t KIND_OBJECT = 1001;
constexpr int32_t KIND_VARRAY = 1004;

const char* keep(UdtEntry* e, const char* s) { return e->names.emplace_back(s ? s : "").c_str(); }

std::unique_ptr<UdtEntry> build_entry(int32_t db, int32_t id) {
    const Table* st = get_sys_table(0, "SYS_TYPES");
    if (!st) return nullptr;
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, cata_table(st), "TYPE_ID", &key, false));
    bool found = false;
    if (c->begin())
        while (!found && c->next()) found = get_field_i4(c.get(), "TYPE_ID") == id;
    if (!found) return nullptr;
    const int32_t kind = get_field_i4(c.get(), "UDT_TYPE");
    if (kind != KIND_OBJECT && kind != KIND_VARRAY) return nullptr;
    auto e = std::make_unique<UdtEntry>();
    UdtType& u = e->t;
    u.kind = kind;
    u.db = db;
    u.schema = get_field_i4(c.get(), "SCHEMA_ID");
    u.owner = get_field_i4(c.get(), "USER_ID");
    const char* schema = get_schema_name(db, u.schema);
    if (!schema) return nullptr;
    u.t.name = keep(e.get(), (std::string(schema) + "." + get_field_str(c.get(), "TYPE_NAME")).c_str());
    u.t.type_id = static_cast<TypeID>(id);
    u.t.fix_len = -1;
    if (kind == KIND_VARRAY) {
        // A stored element type's id is in SUPER_ID; such varrays have no
        // packed form (its header holds a built-in element type only).
        if (!cata_test_null(c.get(), "SUPER_ID") && get_field_i4(c.get(), "SUPER_ID")) return nullptr;
        u.elem = get_sys_type(get_field_str(c.get(), "MEMBER_DT"));
        u.elem_mod = get_field_i4(c.get(), "MEMBER_SCALE");
        u.limit = get_field_i4(c.get(), "MEMBER_NUM");
        return u.elem ? std::move(e) : nullptr;
    }
    UdtAttr* attrs = nullptr;
    const int32_t n = g_sql_up.object_attrs ? g_sql_up.object_attrs(db, u.schema, get_field_clob(c.get(), "SPEC"), &attrs)
                                            : -1;
    if (n < 1) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        e->attrs.push_back(UdtAttr{keep(e.get(), attrs[i].name), attrs[i].type, attrs[i].mod});
        e->member_types.push_back(type_num(attrs[i].type->type_id));
    }
    u.attr_count = n;
    u.attrs = e->attrs.data();
    return e;
}

}  // namespace

const UdtType* get_udt_type(int32_t db, int32_t id) {
    {
        std::lock_guard<std::mutex> g(udt_lock);
        auto it = udt_cache.find({db, id});
        if (it != udt_cache.end()) return &it->second->t;
    }
    // Built outside the lock: reading the catalog may wait and raise.
    std::unique_ptr<UdtEntry> e = build_entry(db, id);
    if (!e) return nullptr;
    std::lock_guard<std::mutex> g(udt_lock);
    auto [it, added] = udt_cache.emplace(std::make_pair(db, id), std::move(e));
    return &it->second->t;
}

const UdtType* find_udt_type(int32_t db, int32_t schema, const char* name) {
    if (!name) return nullptr;
    const ObjInfo i = get_obj_info(db, schema, name);
    return i.obj_type == OBJ_UDT ? get_udt_type(db, i.obj_id) : nullptr;
}

bool get_udt_shape(int32_t db, int32_t id, UdtShape* out) {
    if (id < zv::types::STORED_UDT_MIN_ID || !get_udt_type(db, id)) return false;
    std::lock_guard<std::mutex> g(udt_lock);
    auto it = udt_cache.find({db, id});
    if (it == udt_cache.end()) return false;
    const UdtEntry& e = *it->second;
    *out = UdtShape{};
    out->kind = e.t.kind == KIND_OBJECT ? zv::types::UdtKind::RECORD : zv::types::UdtKind::VARRAY;
    out->member_count = e.t.attr_count;
    out->member_types = e.member_types.data();
    return true;
}

void forget_udt_type(int32_t db, int32_t id) {
    std::lock_guard<std::mutex> g(udt_lock);
    auto it = udt_cache.find({db, id});
    if (it == udt_cache.end()) return;
    udt_retired.push_back(std::move(it->second));
    udt_cache.erase(it);
}

const TType* get_column_type(int32_t db, const char* name) {
    if (const TType* t = get_type(name)) return t;
    const UdtType* u = name && std::strchr(name, '.') ? find_udt_type(db, 0, name) : nullptr;
    return u ? &u->t : nullptr;
}

void reg_column_udt(int32_t db, const char* type_name, int32_t owner, int32_t column) {
    const UdtType* u = zv::types::as_stored_udt(get_column_type(db, type_name));
    if (u) reg_depend(db, u->owner, type_num(u->t.type_id), owner, column);
}

bool udt_in_columns(int32_t db, int32_t id) {
    // Object ids stay within LAST_KEYED_ID: anything above is a column.
    for (int32_t d : get_depend_list(db, id))
        if (d > LAST_KEYED_ID) return true;
    return false;
}

}  // namespace zv::catalog
