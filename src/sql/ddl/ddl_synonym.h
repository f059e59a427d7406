// CREATE [PUBLIC] SYNONYM and DROP [PUBLIC] SYNONYM, each run in the DDL
// frame (ddl_frame.h) over the catalog's synonyms
// (catalog/obj/cata_synonym.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE SYNONYM needs the right to create synonyms in the synonym's
// schema; CREATE PUBLIC SYNONYM, which every schema sees, the database-wide
// one. ERR_NO_AUTH otherwise, before anything is read or written.
void ddl_cre_synonym(Node* stmt);
// DROP [PUBLIC] SYNONYM name inside the caller's DDL frame.
void ddl_drop_synonym(int32_t db, const char* name, bool is_public);

}  // namespace zv::sql
