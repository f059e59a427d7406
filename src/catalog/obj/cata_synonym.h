// Synonyms: second names of schema objects, kept only as rows of
// SYS_SYNONYMS (not registered in SYS_OBJECTS, not cached, not locked). A
// private synonym belongs to a schema; a public one is seen from every
// schema.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// The target of the synonym name of schema (or a public one) in db: its
// name, in the current memory context, with its schema in *target_schema;
// null when there is none. The SYS_SYNONYMS rows of that name are read in
// the catalog's scan order and the first that belongs to schema or is
// public answers: neither kind takes precedence. ERR_TAB_NO_EXIST when
// SYS_SYNONYMS is not open.
char* get_synonym(int32_t db, int32_t schema, const char* name, int32_t* target_schema);

}  // namespace zv::catalog
