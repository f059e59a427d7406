// Drop and owner change of registered objects, dispatched on the kind
// SYS_OBJECTS records: the kinds' own tables and id columns are data here,
// their drop routines are bound by their code.
#include "catalog/obj/cata_obj_kind.h"

#include <cstring>
#include <cstdio>
#include <memory>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/trace.h"
#include "runtime/upcall.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

// Dispatches work on a registered object by its kind: kind_tables names the system table and id
// column of the kind's own row, and drop_routine picks the function that drops it. Owner and
// validity changes find their row by id through an updating cursor. An owner change also alters
// the cached object in place, with an abort callback to restore it. Work on a whole database
// collects the ids first, then closes or drops them one by one.
struct KindTable {
    int32_t type;
    const char* table;
    const char* id_col;
};
// Also the list of kinds handled here: drop_obj and set_obj_valid do nothing for a kind without an
// entry. A new kind needs an entry here and a case in drop_routine.
constexpr KindTable kind_tables[] = {
    {OBJ_TABLE, "SYS_TABLES", "TABLE_ID"},      {OBJ_PROC, "SYS_PROCEDURES", "PROC_ID"},
    {OBJ_SEQUENCE, "SYS_SEQUENCES", "SEQ_ID"}, {OBJ_VIEW, "SYS_VIEWS", "VIEW_ID"},
    {OBJ_TRIGGER, "SYS_TRIGGERS", "TRIG_ID"}, {OBJ_PACKAGE, "SYS_PACKAGES", "PACK_ID"},
    {OBJ_UDT, "SYS_TYPES", "TYPE_ID"},
};

const KindTable* kind_table(int32_t type) {
    for (const KindTable& k : kind_tables)
        if (k.type == type) return &k;
    return nullptr;
}

// The pointer is read at each call, so a routine bound later is picked up. Null goes on to
// up_or_unsupported.
ObjDropFn drop_routine(int32_t type) {
    switch (type) {
        case OBJ_TABLE: return g_catalog_up.drop_table;
        case OBJ_VIEW: return g_catalog_up.drop_view;
        case OBJ_SEQUENCE: return g_catalog_up.drop_sequence;
        case OBJ_PROC: return g_pl_up.drop_procedure;
        case OBJ_TRIGGER: return g_pl_up.drop_trigger;
        case OBJ_PACKAGE: return g_pl_up.drop_package;
        case OBJ_UDT: return g_pl_up.drop_udt;
        default: return nullptr;
    }
}

const CataTable* sys_cata(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}

// Rewrites USER_ID of the first row of db in table keyed by id_col = id;
// the row's other column read_col (when given) into *read. False when
// there is no row.
bool set_owner(int32_t db, const char* table, const char* id_col, int32_t id, int32_t owner,
               const char* read_col = nullptr, int32_t* read = nullptr) {
    const CataTable* t = sys_cata(table);
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, t, id_col, &key, true));
    if (!c->begin() || !c->next()) return false;
    // Taken while the cursor stands on the row, before the update. Without a row *read keeps the
    // caller's starting value.
    if (read_col) *read = get_field_i4(c.get(), read_col);
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "USER_ID", owner);
    c->update(r);
    return true;
}

// What a rollback puts back in a cached head.
struct OwnerUndo {
    int32_t db;
    int32_t id;
    int32_t owner;
};

// Looks the object up again by id rather than keeping a pointer, since the cached object may have
// been closed by the time of the rollback.
void undo_cached_owner(void* arg) {
    const auto* u = static_cast<const OwnerUndo*>(arg);
    if (ZVDBObj* o = cache_get_obj(u->db, u->id)) o->owner_id = u->owner;
}

// The OBJ_ID of every SYS_OBJECTS row of db, read before any is changed.
std::vector<int32_t> registered(int32_t db) {
    CScanPtr c(new CScan(db, sys_cata("SYS_OBJECTS"), nullptr, nullptr, false));
    std::vector<int32_t> ids;
    if (c->begin())
        while (c->next()) ids.push_back(get_field_i4(c.get(), "OBJ_ID"));
    return ids;
}

}  // namespace

void drop_obj(int32_t db, int32_t id) {
    const ObjInfo info = get_obj_info(db, id);
    // An id that an earlier drop already unregistered ends here, which lets drop_all_objs work
    // from a list read beforehand.
    if (info.obj_id == 0 || !kind_table(info.obj_type)) return;
    up_or_unsupported(drop_routine(info.obj_type))(db, info);
}

void chg_obj_owner(int32_t db, int32_t id, int32_t owner) {
    int32_t type = 0;
    set_owner(db, "SYS_OBJECTS", "OBJ_ID", id, owner, "OBJ_TYPE", &type);
    // With no SYS_OBJECTS row type is still 0, which matches no kind, so no second row is touched.
    if (const KindTable* k = kind_table(type)) set_owner(db, k->table, k->id_col, id, owner);
    if (ZVDBObj* o = cache_get_obj(db, id)) {
        // The record must last until the transaction ends, so it lives in the transaction's memory
        // and not in the current context.
        auto* u = static_cast<OwnerUndo*>(mc_alloc(as_ctx(curr_trans()->mem), sizeof(OwnerUndo)));
        *u = OwnerUndo{db, id, o->owner_id};
        // Registered before the cached owner changes, so the change never stands without its undo.
        on_trans_abort2(undo_cached_owner, u);
        o->owner_id = owner;
    }
}

void set_obj_valid(int32_t db, int32_t id, bool valid) {
    // An unknown id gives type 0 and so no kind.
    const KindTable* k = kind_table(get_obj_info(db, id).obj_type);
    if (!k) return;
    const CataTable* t = sys_cata(k->table);
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, t, k->id_col, &key, true));
    if (!c->begin() || !c->next()) return;
    Record* r = new_cata_row(t);
    set_field_bool(r, t, "VALID", valid);
    c->update(r);
}

void close_all_objs(int32_t db) {
    for (int32_t id : registered(db)) close_cached_obj(db, id);
}

void drop_all_objs(int32_t db) {
    for (int32_t id : registered(db)) drop_obj(db, id);
}

void on_ddl_notity(int32_t db, int32_t type, int32_t id, int32_t action) {
    debug_printf("on_ddl_notity", "db_id=%d obj_type=%d obj_id=%d action=%d", db, type, id, action);
    if (type == 1) {
        cache_del_dbinfo(id);
        // For a database notice the database is id, not db.
        close_all_objs(id);
        return;
    }
    if (!cache_get_obj(db, id)) return;
    // Dependants are closed while the object they depend on is still cached.
    close_depend_objs(db, id, false);
    close_cached_obj(db, id);
}

}  // namespace zv::catalog
