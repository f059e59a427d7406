// Materialized-view logs on the catalog side: the SYS_MVIEW_LOGS row of a
// table's log (one per table at most), the log record a cached table
// carries (access/table/mview_log.h writes through it), and the read-only
// log table named "MVT$" and the table's name that a query may read.
//
// A log's rows live in its own global store, made with the table's copy
// count and chunk size; a truncation gives the log a new, empty store and
// writes its number into the row, so a reload reaches the current one.
//
// Positions: MIN_SYNC_POS is the log's base, the clock in microseconds
// when it was made or emptied (after a truncation at least the highest
// position it held), and its changes are numbered on from there. A peer's
// position below the base, or above the highest one, predates the log as
// it is: the changes in between are not in it.
// Stores follow the transaction through the catalog's store freeing: one
// made by a statement that rolls back is freed, one a committed statement
// gave up is freed after the commit.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::catalog {

struct CataTable;
struct OwnedStore;

// The prefix of a log table's name, compared without regard to case.
inline constexpr const char* MVLOG_PREFIX = "MVT$";

// Whether table id of db has a SYS_MVIEW_LOGS row.
bool has_mview_log_row(int32_t db, int32_t table_id);
// Makes t's log: its store (freed if the statement rolls back) and its row
// (its base, VALID).
void add_mview_log(const CataTable* t);
// Deletes the row of table id; the store it named (0: no row).
uint32_t del_mview_log_row(int32_t db, int32_t table_id);
// Empties t's log: a new store and base in the row, the store freed if the
// statement rolls back; the old one joins old_stores.
void truncate_mview_log(CataTable* t, std::vector<OwnedStore>* old_stores);

// Table loading: attaches t's log record (in t's memory) when its row
// exists, numbering the next change after the log's highest position.
void open_mview_log(CataTable* t);
// Frees t's log record and its log table (nothing without one).
void close_mview_log(CataTable* t);

// The log table of a name "MVT$t", "s.MVT$t" or "x.s.MVT$t" of database db
// (the schema: the session's when none), described in the current
// context, read-only; the logged table is opened in lock mode for the
// statement. Null when the name lacks the prefix or no such log exists;
// OBJ_NAME_ERR for more parts, SCHEMA_NOT_EXIST for an unknown schema.
CataTable* open_mvlog_table(int32_t db, const char* name, uint32_t mode);

}  // namespace zv::catalog
