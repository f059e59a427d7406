// Pieces shared by the writers of DDL statements: the words of object kinds
// and privileges (GRANT and REVOKE, COMMENT ON, ALTER TABLE ENABLE) and the
// partitioning clauses (CREATE TABLE, CREATE INDEX).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql::nodes { struct PartiProp; }

namespace zv::sql {

struct SqlOut;

// The words of an object kind (OBJ_*) as both dialects read them back; the
// grammar of each dialect admits only its own kinds, so the words need no
// dialect. A kind without words raises ERR_NODE_TEXT.
const char* object_words(int32_t kind);
// ALL for the full mask, otherwise the privileges (PRIV_*) of the mask in bit
// order, comma-separated.
void put_privileges(SqlOut& o, uint32_t mask);
// PARTITION BY ... PARTITIONS (by and count give the words, so that
// SUBPARTITION is written the same way); nothing for null.
void put_parti(SqlOut& o, const PartiProp* p, const char* by, const char* count);

}  // namespace zv::sql
