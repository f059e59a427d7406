// Closing a cached schema object through the close routine of its kind,
// and the tie between a DDL's cache changes and its transaction.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct ZVDBObj;

// Calls the close routine of obj's kind, bound by the kind's code
// (g_catalog_up.close_table, close_sequence; g_pl_up.close_procedure):
// the routine removes the object from the catalog cache and frees it;
// with_dependants asks it to close the object's dependants too. Tables,
// sequences and stored routines are the only kinds ever cached; another is
// left as it is.
void close_obj(ZVDBObj* obj, bool with_dependants);
// Closes the cached object (db, id), if any, and the calling session's
// copy of it when it is a global temporary table (cata_temp.h).
void close_cached_obj(int32_t db, int32_t id);
// Makes a rollback of the current transaction (or of the savepoint level
// now open) close the cached object (db, id), so that the next user loads
// it from the rows as they were. A crash needs nothing: the cache does not
// survive it.
void undo_reg_open_obj(int32_t db, int32_t id);

}  // namespace zv::catalog
