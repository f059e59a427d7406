// Dependency rows: registration and the single-row questions first, then
// the breadth-first walk over all rows of a database that the closing and
// invalidation of dependents share, then the foreign-key rebuild of a
// table's rows.
#include "catalog/dep/cata_dep.h"

#include <algorithm>
#include <memory>
#include <set>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/trig/cata_trig.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"

namespace zv::catalog {

namespace {

const CataTable* deps_table() {
    const Table* t = get_sys_table(0, "SYS_DEPENDS");
    ZV_ASSERT(t);
    return cata_table(t);
}
const CataTable* cons_table() {
    const Table* t = get_sys_table(0, "SYS_CONSTRAINTS");
    ZV_ASSERT(t);
    return cata_table(t);
}

struct DepRow {
    int32_t owner1, id1, owner2, id2;
};

// The rows of db (keyed by col = v when col is given), in cursor order.
std::vector<DepRow> read_rows(int32_t db, const char* col, int32_t v) {
    ZVVar key{};
    var_set<int32_t>(&key, v);
    CScanPtr c(new CScan(db, deps_table(), col, col ? &key : nullptr, false));
    std::vector<DepRow> rows;
    if (c->begin())
        while (c->next())
            rows.push_back({get_field_i4(c.get(), "OWNER_ID1"), get_field_i4(c.get(), "OBJ_ID1"),
                            get_field_i4(c.get(), "OWNER_ID2"), get_field_i4(c.get(), "OBJ_ID2")});
    return rows;
}

// Deletes the rows keyed by col = v for which drop(row) holds.
template <class F>
void delete_rows(int32_t db, const char* col, int32_t v, F drop) {
    ZVVar key{};
    var_set<int32_t>(&key, v);
    CScanPtr c(new CScan(db, deps_table(), col, &key, true));
    if (!c->begin()) return;
    while (c->next()) {
        const DepRow r{get_field_i4(c.get(), "OWNER_ID1"), get_field_i4(c.get(), "OBJ_ID1"),
                       get_field_i4(c.get(), "OWNER_ID2"), get_field_i4(c.get(), "OBJ_ID2")};
        if (drop(r)) c->remove();
    }
}

// The distinct values of out_col of the FOREIGN KEY rows keyed by col = v.
std::set<int32_t> fk_partners(int32_t db, const char* col, int32_t v, const char* out_col) {
    ZVVar key{};
    var_set<int32_t>(&key, v);
    CScanPtr c(new CScan(db, cons_table(), col, &key, false));
    std::set<int32_t> out;
    if (c->begin())
        while (c->next())
            if (get_field_char(c.get(), "CONS_TYPE") == 'F') out.insert(get_field_i4(c.get(), out_col));
    return out;
}

}  // namespace

uint64_t obj_lock_id(int32_t db, int32_t id) {
    return make_lock_id(LCLS_OBJECT, static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 |
                                         static_cast<uint32_t>(id));
}

void reg_depend(int32_t db, int32_t owner1, int32_t id1, int32_t owner2, int32_t id2) {
    if (id1 == id2) return;
    for (const DepRow& r : read_rows(db, "OBJ_ID1", id1))
        if (r.id2 == id2) return;
    const CataTable* t = deps_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "OWNER_ID1", owner1);
    set_field_i4(row, t, "OBJ_ID1", id1);
    set_field_i4(row, t, "OWNER_ID2", owner2);
    set_field_i4(row, t, "OBJ_ID2", id2);
    insert_table_row(&t->tab, row);
}

bool check_depend(int32_t db, int32_t id) { return !read_rows(db, "OBJ_ID1", id).empty(); }

bool check_user_depend(int32_t db, int32_t user) {
    for (const DepRow& r : read_rows(db, "OWNER_ID1", user))
        if (r.owner2 != user) return true;
    return false;
}

void remove_depend(int32_t db, int32_t id) {
    delete_rows(db, "OBJ_ID2", id, [](const DepRow&) { return true; });
}

void remove_depend(int32_t db, int32_t id1, int32_t id2) {
    delete_rows(db, "OBJ_ID2", id2, [&](const DepRow& r) { return r.id1 == id1; });
}

std::vector<int32_t> get_depend_list(int32_t db, int32_t id) {
    const std::vector<DepRow> rows = read_rows(db, nullptr, 0);
    std::vector<int32_t> result;
    std::set<int32_t> seen;
    std::set<int32_t> frontier{id};
    while (!frontier.empty()) {
        std::set<int32_t> next;
        for (const DepRow& r : rows)
            if (frontier.count(r.id1) && r.id2 != id && seen.insert(r.id2).second) {
                result.push_back(r.id2);
                next.insert(r.id2);
            }
        frontier = std::move(next);
    }
    return result;
}

void close_depend_objs(int32_t db, int32_t id, bool lock) {
    std::vector<int32_t> deps = get_depend_list(db, id);
    // A trigger is cached on its table's list only: its table goes for it.
    for (size_t i = 0, n = deps.size(); i < n; ++i)
        if (const int32_t t = trig_table_id(db, deps[i]); t && t != id) deps.push_back(t);
    if (lock) {
        std::vector<int32_t> all = deps;
        all.push_back(id);
        std::sort(all.begin(), all.end());
        for (int32_t o : all) glock(obj_lock_id(db, o), LOCK_X, -1);
    }
    for (int32_t o : deps)
        if (ZVDBObj* obj = cache_get_obj(db, o)) close_obj(obj, false);
}

void invalidate_depend_objs(int32_t db, int32_t id) {
    for (int32_t o : get_depend_list(db, id)) {
        const int32_t type = get_obj_info(db, o).obj_type;
        if (type == OBJ_TABLE) {
            remove_depend(db, id, o);
            continue;
        }
        // A trigger is compiled from its text again at its next firing
        // (its table was closed): it fires again, or fails its statement,
        // but is never left silently off.
        if (type == OBJ_TRIGGER) continue;
        set_obj_valid(db, o, false);
        remove_depend(db, o);
    }
}

void rebuild_tab_depends(int32_t db, int32_t table_id) {
    const std::set<int32_t> parents = fk_partners(db, "TABLE_ID", table_id, "REF_TABLE_ID");
    delete_rows(db, "OBJ_ID2", table_id, [&](const DepRow& r) { return !parents.count(r.id1); });
    const std::set<int32_t> children = fk_partners(db, "REF_TABLE_ID", table_id, "TABLE_ID");
    delete_rows(db, "OBJ_ID1", table_id, [&](const DepRow& r) { return !children.count(r.id2); });
}

}  // namespace zv::catalog
