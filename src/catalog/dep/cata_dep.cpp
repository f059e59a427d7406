// Dependency rows: registration and the single-row questions first, then
// the breadth-first walk over all rows of a database that the closing and
// invalidation of dependents share, then the foreign-key rebuild of a
// table's rows.
#include "catalog/dep/cata_dep.h"

#include <algorithm>
#include <map>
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
#include "txn/trans/snapshot.h"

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

// The rows of db (keyed by col = v when col is given), in cursor order,
// as committed now: a change that waited for its locks must see the users
// that committed meanwhile (a routine compiled against a table again), not
// only those its older snapshot saw, or it would leave one running code
// compiled against the table it changes.
std::vector<DepRow> read_rows(int32_t db, const char* col, int32_t v) {
    SnapshotNow now;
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

bool reg_depend(int32_t db, int32_t owner1, int32_t id1, int32_t owner2, int32_t id2) {
    if (id1 == id2) return false;
    for (const DepRow& r : read_rows(db, "OBJ_ID1", id1))
        if (r.id2 == id2) return false;
    const CataTable* t = deps_table();
    Record* row = new_cata_row(t);
    set_field_i4(row, t, "DB_ID", db);
    set_field_i4(row, t, "OWNER_ID1", owner1);
    set_field_i4(row, t, "OBJ_ID1", id1);
    set_field_i4(row, t, "OWNER_ID2", owner2);
    set_field_i4(row, t, "OBJ_ID2", id2);
    insert_table_row(&t->tab, row);
    return true;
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

namespace {

// The dependents of id with the tables of the triggers among them: a
// trigger is cached on its table's list only, so its table goes for it.
std::vector<int32_t> closing_list(int32_t db, int32_t id) {
    std::vector<int32_t> deps = get_depend_list(db, id);
    for (size_t i = 0, n = deps.size(); i < n; ++i) {
        const int32_t t = trig_table_id(db, deps[i]);
        if (t && t != id && std::find(deps.begin(), deps.end(), t) == deps.end()) deps.push_back(t);
    }
    return deps;
}

// The objects to lock for a change of id, users before what they use, id
// last: a routine before the tables and routines it uses, a view before
// its tables, a foreign key's table before the table it refers to, a
// trigger's table before the trigger. That is the order in which a
// statement reaches them (it opens the routine, then the routine's
// statements open their tables), so waiting in it closes no circle with
// the users. Among objects the rows do not order, the lower id first; a
// cycle of uses is broken at its lowest id.
std::vector<int32_t> users_first(int32_t db, int32_t id) {
    const std::vector<int32_t> deps = closing_list(db, id);
    std::set<int32_t> in(deps.begin(), deps.end());
    // before[o]: the objects of the set that must come before o.
    std::map<int32_t, std::set<int32_t>> before;
    for (int32_t o : deps) before[o];
    for (const DepRow& r : read_rows(db, nullptr, 0))
        if (in.count(r.id1) && in.count(r.id2) && r.id1 != r.id2) before[r.id1].insert(r.id2);
    for (int32_t o : deps)
        if (const int32_t t = trig_table_id(db, o); t && in.count(t)) before[o].insert(t);
    std::vector<int32_t> order;
    while (!before.empty()) {
        auto next = before.end();
        for (auto it = before.begin(); it != before.end(); ++it)
            if (it->second.empty()) {
                next = it;
                break;
            }
        if (next == before.end()) next = before.begin();
        const int32_t o = next->first;
        before.erase(next);
        for (auto& b : before) b.second.erase(o);
        order.push_back(o);
    }
    order.push_back(id);
    return order;
}

}  // namespace

void lock_for_change(int32_t db, int32_t id) {
    // The locks this call took and gives back when it backs off; it never
    // waits without a bound while it holds one of them, so no circle of
    // waits runs through it. A lock held before the call may be waited on
    // with: it is not given back.
    std::set<int32_t> taken;
    const bool own_held = held_lock_mode(obj_lock_id(db, id) | LOCK_GLOBAL_BIT) != LOCK_NONE;
    int32_t wait_first = 0;
    for (int round = 0;; ++round) {
        std::vector<int32_t> order = users_first(db, id);
        if (wait_first) {
            order.erase(std::remove(order.begin(), order.end(), wait_first), order.end());
            order.insert(order.begin(), wait_first);
        }
        int32_t failed = 0;
        for (int32_t o : order) {
            const uint64_t lid = obj_lock_id(db, o);
            const LockType held = held_lock_mode(lid | LOCK_GLOBAL_BIT);
            if (held == LOCK_X) continue;
            // A bound that grows with the rounds, so a busy object is still
            // reached.
            const int32_t bound = 10 << std::min(round, 7);
            const int32_t wait = taken.empty() && !own_held ? -1 : bound;
            if (glock(lid, LOCK_X, wait) == 0) {
                failed = o;
                break;
            }
            if (held == LOCK_NONE) taken.insert(o);
        }
        if (!failed) {
            // A user that committed its dependency while this call waited
            // is locked too before the change goes on.
            bool all = true;
            for (int32_t o : users_first(db, id))
                if (held_lock_mode(obj_lock_id(db, o) | LOCK_GLOBAL_BIT) != LOCK_X) all = false;
            if (all) return;
            continue;
        }
        if (own_held) {
            // The object was locked before the call: nothing to give back
            // that would help; wait like any other holder.
            glock(obj_lock_id(db, failed), LOCK_X, -1);
            taken.insert(failed);
            continue;
        }
        for (int32_t o : taken) gunlock(obj_lock_id(db, o), LOCK_X);
        taken.clear();
        wait_first = failed;
    }
}

void close_depend_objs(int32_t db, int32_t id, bool lock) {
    if (lock) lock_for_change(db, id);
    for (int32_t o : closing_list(db, id))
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
        // but is never left silently off. Its row on what went goes; the
        // compile writes its rows again.
        if (type == OBJ_TRIGGER) {
            remove_depend(db, id, o);
            continue;
        }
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
