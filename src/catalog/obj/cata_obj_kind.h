// Dropping and handing over registered objects of any kind: the id is
// looked up in SYS_OBJECTS and the work dispatched on its kind. Both run
// in the caller's transaction.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct ObjInfo;

// Drops the object registered under id through the drop routine of its
// kind: the catalog's for tables, views and sequences (g_catalog_up),
// stored code's for procedures, triggers, packages and user-defined types
// (g_pl_up); nothing for an id not registered or a kind without a drop (an
// index, say). A routine that is not bound (stored code is not built yet)
// raises ERR_NO_SUPPORT rather than leave the object behind.
void drop_obj(int32_t db, int32_t id);
// Gives the object to owner: USER_ID of its SYS_OBJECTS row and of its
// kind's own row, and the owner of its cached head; a rollback puts the
// cached head's owner back. Privileges on it are not touched.
void chg_obj_owner(int32_t db, int32_t id, int32_t owner);
// Writes VALID of the object's own row (tables, procedures, sequences,
// views, triggers, packages, user-defined types); the cached object is
// left alone. Nothing for an id not registered or another kind.
void set_obj_valid(int32_t db, int32_t id, bool valid);
// Closes every cached object registered in db.
void close_all_objs(int32_t db);
// Drops every object registered in db (a database being dropped).
void drop_all_objs(int32_t db);
// A change notice from another node: a trace line; for a database (type
// 1, id its id) its cached row and objects go; for another object its
// cached dependants, then the object itself, are closed.
void on_ddl_notity(int32_t db, int32_t type, int32_t id, int32_t action);

}  // namespace zv::catalog
