// Opening and closing tables. Every statement reaches a table through
// open_table: it takes the table's cluster lock ((db << 32) | id) in the
// caller's mode for the caller's transaction (released when the
// transaction ends), finds the table in the catalog cache, or else loads
// it under the database's table loader lock (one load at a time per
// database on a node). A thread that finds the table missing while
// another loads it waits for the loader lock and then finds it cached: it
// never sees half a table, and a table is loaded once.
//
// A thread serving a session finds the session's temporary tables first
// (cata_temp.h), by id or by name: a session temporary table without any
// lock, a global temporary table's copy under the table's lock. Such a
// copy is refused in mode X (ERR_GTEMP_IN_USE) while another session holds
// one.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "txn/lock/lock.h"

namespace zv::catalog {

struct CataTable;

// The loader lock id of database db.
uint64_t tab_loader_lock_id(int32_t db);
// The table lock id.
inline uint64_t table_lock_id(int32_t db, int32_t id) {
    return uint64_t{static_cast<uint32_t>(db)} << 32 | static_cast<uint32_t>(id);
}

// By id: null, with the lock released, when the id is not a table's; null,
// the lock held, when its rows are gone. Lock waits are unlimited; the
// lock layer's errors pass through, as do a failed load's.
CataTable* open_table(int32_t db, int32_t id, LockType mode);
// By name, bare (the session's schema, then the system schema, then
// synonyms) or "schema.name". A lock not granted within timeout_ms
// (negative: no limit; 0: no wait) records row 900 naming the table,
// without unwinding, and gives null. A name the registry does not know
// may name a system table ("SYS_..." or "DUAL", optionally with a schema);
// two dots raise OBJ_NAME_ERR and an unknown schema SCHEMA_NOT_EXIST.
CataTable* open_table(int32_t db, const char* name, LockType mode, int32_t timeout_ms);
// The cached table only, never loading: null when it is not cached (the
// lock then stays held) or the id is another kind's (the lock released).
CataTable* open_cached_table(int32_t db, int32_t id, LockType mode);
// Takes the table out of the opened list and the cache and frees it. The
// caller holds the table lock in mode X (or is alone, at shut-down). A
// system table is never closed; null is ignored. A temporary table leaves
// the session's list, its stores dropped.
void close_table(CataTable* t, bool close_dependants);
// Rises with every table close_table frees: a plan kept past its
// transaction that saw the same value at planning holds no freed table.
uint64_t table_close_seq();
// Moves table_close_seq on, for a table freed without close_table.
void note_table_closed();

}  // namespace zv::catalog
