// Replacing every row of a table without logging them row by row: new
// chains for the table's rows and for each of its indexes are filled in
// bulk outside any logged transaction (rows committed for everyone, pages
// logged whole), then one short transaction names them in the catalog rows
// in place of the old ones. The log a transaction may hold is then only
// that of the install, however many rows there are.
//
// Readers see the old rows until the install commits. Until then no row
// names the new chains: a failure frees them (drop_table_fill), a crash
// leaves them to the start-up (hold_new_stores), and the old ones are freed
// once the install commits.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"
#include "catalog/table/cata_store_free.h"

namespace zv::catalog {

struct CataTable;

struct TableFill {
    int32_t db = 0;
    // Every new chain: the rows' first, then one per index of the table in
    // its index order.
    std::vector<OwnedStore> held;
    uint32_t rows() const { return held.empty() ? 0 : held[0].gstore; }
};

// Whether t's rows may be replaced so: an unpartitioned heap table without
// triggers, check or foreign-key constraints, keys other tables reference,
// a change log, large-object columns, label policies or column histories,
// whose indexes are all unpartitioned B-trees on plain columns. Rows of
// other tables go one by one through the statements, which run those.
bool fill_serves(const CataTable* t);
// Makes and holds the new chains of t (db's), in the current transaction;
// what was made is freed when this raises.
TableFill begin_table_fill(int32_t db, const CataTable* t);
// Builds each index of t into its new chain from the rows of the new rows
// chain (filled by the caller). ERR_DUP_VAL_ON_INDEX when a unique index
// meets a key twice.
void build_fill_indexes(CataTable* t, const TableFill& f);
// In the current transaction, t locked X: the catalog rows of t and its
// indexes name the new chains; the old ones are freed at commit, the new
// ones on a rollback. The cached table is closed: its next use reads the
// new chains.
void install_table_fill(CataTable* t, const TableFill& f);
// A fill that failed before its install: its chains are freed.
void drop_table_fill(const TableFill& f);

}  // namespace zv::catalog
