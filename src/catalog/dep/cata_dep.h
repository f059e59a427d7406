// Object dependencies (SYS_DEPENDS): which object (OBJ_ID2, owned by
// OWNER_ID2) uses which (OBJ_ID1, owned by OWNER_ID1). A pair is stored
// once and an object never depends on itself; the rows may form cycles,
// and every walk here ends on them. Changes run in the caller's
// transaction. A column's dependencies are kept under its column_key
// (catalog/ids/cata_ids.h).
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// Records that id2 depends on id1 (nothing when it already does, or when
// they are the same object); whether a row was written.
bool reg_depend(int32_t db, int32_t owner1, int32_t id1, int32_t owner2, int32_t id2);
// Whether some object depends on id.
bool check_depend(int32_t db, int32_t id);
// Whether an object of the user is used by an object of another user.
bool check_user_depend(int32_t db, int32_t user);
// Deletes the rows in which id is the dependent.
void remove_depend(int32_t db, int32_t id);
// Deletes the one row saying id2 depends on id1.
void remove_depend(int32_t db, int32_t id1, int32_t id2);
// Every direct and indirect dependent of id, level by level, never id
// itself, each once.
std::vector<int32_t> get_depend_list(int32_t db, int32_t id);
// Takes the catalog locks of id and of all its dependents exclusively for
// the transaction, users before what they use and id last (the order in
// which statements reach them). It never waits without a bound while
// holding a lock it took: when one of them is busy it gives back what it
// took, waits for that one alone, and begins again. Call it before taking
// id's own lock: a change that already holds that lock waits on the users
// while holding it, which a user waiting for id turns into a deadlock.
void lock_for_change(int32_t db, int32_t id);
// Closes every cached dependent of id (not id itself); with lock, first
// takes their locks and id's as lock_for_change does.
void close_depend_objs(int32_t db, int32_t id, bool lock);
// Marks every dependent of id not valid in its own row and deletes its own
// dependency rows (they are written again when it compiles). A dependent
// table (a foreign key's) stays valid: only its row on id goes.
void invalidate_depend_objs(int32_t db, int32_t id);
// Keeps only the rows between the table and the tables its foreign keys
// link it to, in both directions.
void rebuild_tab_depends(int32_t db, int32_t table_id);

// The catalog lock of an object: (db << 32) | id.
uint64_t obj_lock_id(int32_t db, int32_t id);

}  // namespace zv::catalog
