// The object registry (SYS_OBJECTS: one name space per schema for tables,
// views, procedures, sequences, triggers, packages and user-defined
// types) and name resolution. A name resolves in one fixed order, cache
// and registry alike, so what happens to be cached never changes the
// answer:
//   qualified S.N: S's object N, else a synonym N of S or a public one;
//   bare N, current schema C: C's object N, else the system schema's
//   (1) object N when C is not 1, else a synonym N of C or a public one.
// The cache is asked before the registry at each step only to save a
// read.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// Object kinds (ObjType), 1 to 30; obj_type_name prints them.
constexpr int32_t OBJ_SCHEMA = 4;
constexpr int32_t OBJ_PROC = 7;
constexpr int32_t OBJ_SEQUENCE = 8;
constexpr int32_t OBJ_VIEW = 9;
constexpr int32_t OBJ_TRIGGER = 11;
constexpr int32_t OBJ_PACKAGE = 18;
constexpr int32_t OBJ_UDT = 19;
// "Unknow" for a number outside 1 to 30.
const char* obj_type_name(int32_t type);

// A registry entry as handed to callers; all zero when nothing was found.
struct ObjInfo {
    int32_t schema_id;
    int32_t owner_id;
    int32_t obj_id;
    char* name;  // in the caller's current memory context
    int32_t obj_type;
    bool is_sys;
};

// Inserts the object's row in the calling transaction; the caller has made
// sure the name is free.
void reg_obj_info(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, int32_t type,
                  bool is_sys);
// Deletes the first row of db with that id; nothing when there is none.
void del_obj_info(int32_t db, int32_t id);

// Resolves a name, bare or "schema.name", in the order above (schema < 1:
// none given, the session's current schema applies). More than one '.' is
// OBJ_NAME_ERR naming the text before the first; a schema that does not
// exist gives the empty result. A name found in the cache comes back as
// stored, one found in the registry as written.
ObjInfo get_obj_info(int32_t db, int32_t schema, const char* name);
// Schema schema's own object of that bare name, synonyms not followed.
ObjInfo get_own_obj_info(int32_t db, int32_t schema, const char* name);
// By id, cached object first.
ObjInfo get_obj_info(int32_t db, int32_t id);
// "schema.name" in the current memory context, or null.
char* get_obj_name(int32_t db, int32_t id);

}  // namespace zv::catalog
