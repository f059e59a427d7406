// Synonyms: second names of schema objects, kept only as rows of
// SYS_SYNONYMS (not registered in SYS_OBJECTS, not cached, not locked). A
// private synonym belongs to a schema; a public one is seen from every
// schema.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// The privilege kind of synonyms (sys_check_auth's type).
constexpr int8_t SYNONYM_AUTH_KIND = 15;
// The longest synonym or target name, in bytes.
constexpr int SYNONYM_NAME_MAX = 128;

// The target of the synonym name of schema (or a public one) in db: its
// name, in the current memory context, with its schema in *target_schema;
// null when there is none. The SYS_SYNONYMS rows of that name are read in
// the catalog's scan order and the first that belongs to schema or is
// public answers: neither kind takes precedence. ERR_TAB_NO_EXIST when
// SYS_SYNONYMS is not open.
char* get_synonym(int32_t db, int32_t schema, const char* name, int32_t* target_schema);

// Registers synonym (bare or "schema.name"; public ones are kept with the
// session's or the given schema too) for target (likewise) in the calling
// transaction. The caller has checked the right. Raises OBJ_NAME_ERR (two
// dots), SCHEMA_NOT_EXIST, NAME_TOO_LONG (over 128 bytes),
// ERR_PUB_SYNO_EXIST / ERR_SYNO_DEFINED (same name, kind and schema),
// ERR_OBJ_NAME_USED (an object of that name in the schema, or a system
// object of that name), ERR_OBJ_NO_EXIST (no such target).
void reg_synonym(int32_t db, const char* name, const char* target, bool is_public);
// Drops the public synonym or the schema's private synonym of that name:
// ERR_PUB_SYNO_NO_EXIST / ERR_SYNO_NO_EXIST when there is none, ERR_NO_AUTH
// without the drop right (a private one: its creator's, or the drop right
// on synonyms of its schema; a public one: the database-level drop right
// on synonyms).
void drop_synonym(int32_t db, const char* name, bool is_public);
// Drops every synonym, public or private, whose target is that object.
void drop_synonym_of(int32_t db, int32_t target_schema, const char* target_name);

}  // namespace zv::catalog
