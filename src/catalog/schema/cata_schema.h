// Schema lookups: a schema's cached record (cata_rec.h), loaded from its
// SYS_SCHEMAS row on the first lookup that misses the cache. Every lookup
// asks the cache, loads on a miss and asks again.
#pragma once

#include <cstdint>

// Reads the row of db by name (converted to the database character set)
// or, when name is null, by id into the cache; an entry another thread
// added meanwhile is kept. False when there is no row.
bool load_schema(int32_t db, const char* name, int32_t id);
// The schema's id; 0 when db has no schema of that name (or name is null).
int32_t get_schema_id(int32_t db, const char* name);
// A copy of the name in the current memory context, or null.
char* get_schema_name(int32_t db, int32_t id);
// The owner's user id; 0 when there is no such schema.
int32_t get_schema_owner(int32_t db, int32_t id);
bool schema_exists(int32_t db, int32_t id);
