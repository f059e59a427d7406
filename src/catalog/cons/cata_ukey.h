// Unique keys of primary and unique indexes: the constraint record a table
// carries for each, and its check, bound to the table layer's check_ukey
// upcall.
#pragma once

#include "catalog/ns.h"
#include "access/table/table.h"

namespace zv::catalog {

struct CataIndex;

// The kind-0 record of a unique or primary index: enabled, not deferred,
// the index's key columns in key order (pointing into the index, which
// outlives it) and the CataIndex as its object.
Constraint make_check_ukey(const CataIndex* idx);
// Insert ('i'), and an update ('u') that assigns a key column a value
// other than its old one: raises ERR_DUP_VAL_ON_INDEX when another live
// row holds the key. A key with a NULL column is not checked (NULLs are
// never equal). Other operations pass. Answers true.
bool check_ukey(const Constraint* c, const Table* t, Record* rec, Record* old, char op);

// The row after an update: the assigned cells of rec (mark kept), the old
// cells for the others; rec itself when old is null. In the current memory
// context; cells are shared, not copied.
Record* after_update(const Record* rec, const Record* old);

}  // namespace zv::catalog
