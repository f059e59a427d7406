// Schemas: SYS_SCHEMAS rows and their cached records (cata_rec.h). Lookups
// ask the cache, load the row on a miss and ask again. Creation, drop and
// owner change write the row in the caller's transaction and keep the
// cache equal to the committed rows: what a rollback undoes or a commit
// settles is dropped from the cache once more, so the next lookup reads
// the row.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// Reads the row of db by name (converted to the database character set)
// or, when name is null, by id into the cache; an entry another thread
// added meanwhile is kept. False when there is no row.
bool load_schema(int32_t db, const char* name, int32_t id);
// The schema's id; when db has no schema of that name, the id of a user of
// that name (a user's default schema resolves before its row exists); 0
// when neither exists (or name is null).
int32_t get_schema_id(int32_t db, const char* name);
// A copy of the name in the current memory context, or null.
char* get_schema_name(int32_t db, int32_t id);
// The owner's user id; 0 when there is no such schema.
int32_t get_schema_owner(int32_t db, int32_t id);
bool schema_exists(int32_t db, int32_t id);

// Users are kept by security, which binds g_catalog_up.schema_user_id
// (the user's id, 0 when db has no user of that name: a user's name names
// its own schema) and may_drop_schema (whether the calling session may
// drop schema id of owner).

// The cluster-wide lock that serialises the creation of a name (users
// take the same id): class 14 and a key computed from the name, case
// folded while the catalog folds names.
uint64_t schema_name_lock_id(const char* name);

// Creates schema name of db owned by owner, in the calling transaction:
// takes the name's lock to the end of the transaction, takes the owner's
// id as the schema id when owner_id is set (a user's default schema), else
// a new user id, inserts the row (the comment only when not empty) and
// caches the record; a rollback removes the entry. A null name raises
// ERR_SCHEMA_INVALID; an existing name ERR_SCHEMA_EXIST.
void create_schema(int32_t db, const char* name, int32_t owner, bool owner_id, bool is_sys, const char* comment);
// DROP SCHEMA: SCHEMA_NOT_EXIST when there is none, ERR_DROP_DEF_SCHEMA
// for a user's default schema, ERR_NO_AUTH without the right; drops the
// schema's objects (drop_schema_objs), the cache entry and the row. A
// session whose current schema it was returns to its user's default one.
void drop_schema(int32_t db, const char* name);
// Gives schema id (and only the schema: its objects move with
// chg_schema_objs_owner) to owner. SCHEMA_NOT_EXIST when there is none.
void chg_schema_owner(int32_t db, int32_t id, int32_t owner);

// Renames schema id (SCHEMA_NAME, converted to the database character
// set); the cache follows the committed row. SCHEMA_NOT_EXIST when there
// is none.
void rename_schema(int32_t db, int32_t id, const char* name);
// The objects SYS_OBJECTS registers in schema_id, or owned by user_id:
// each dropped (drop_obj) or given to owner (chg_obj_owner).
void drop_schema_objs(int32_t db, int32_t schema_id);
void drop_user_objs(int32_t db, int32_t user_id);
void chg_schema_objs_owner(int32_t db, int32_t schema_id, int32_t owner);
void chg_user_objs_owner(int32_t db, int32_t user_id, int32_t owner);

}  // namespace zv::catalog
