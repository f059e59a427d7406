// Loading a table's description from the system tables the first time it
// is opened: the SYS_TABLES row, its columns, large-object stores, indexes
// (cata_idx_load.h), constraint and trigger rows (kept as text until their
// compilers exist) and the derived column statistics.
//
// A table is entered in the catalog cache and the list of opened tables
// only once it is completely built: a reader never finds half a table.
// A load that fails on the way frees everything it made (the record, its
// memory, its cached gstore records and the index records) and leaves the
// cache as it was.
//
// Heap tables are built, partitioned ones too (cata_part.h), and
// external-file tables (cata_tab_file.h). A global temporary table is loaded
// for the calling session as its own copy (cata_temp.h), which goes on the
// session's list instead of the cache. Index-organized and subpartitioned
// tables raise ERR_NO_SUPPORT (with a trace line naming the table) until
// their layers exist.
//
// Called only under the database's table loader lock (cata_tab_open.h).
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataTable;
class CScan;

// Loads the table named name in schema of database db, enters it in the
// cache and the opened list, and returns it; null when no SYS_TABLES row
// matches, the row is not online, its TABLE_TYPE is unknown, or its
// columns do not match the row (a trace line "ATTR_ERR" names the table
// when a column number is out of range).
CataTable* disk_open_table(int32_t db, int32_t schema, const char* name);
// The part of a table's record every kind reads from its SYS_TABLES row
// under c: ids, owner, rights mask, storage settings, the row's position
// and the database's character set.
void read_table_head(CataTable* t, int32_t db, CScan* c);
// Builds the columns of t (t->tab.field_num of them) from SYS_COLUMNS;
// false when the rows do not match: a column number out of range, a
// column missing, or a type that does not exist.
bool load_table_fields(CataTable* t);
// Reads SYS_CONSTRAINTS and SYS_TRIGGERS rows into t->cons_rows and
// t->trig_rows. A row that cannot be read is skipped with a trace line
// "CONS_LOAD" naming it; no row is ever changed or deleted here.
void load_table_cons_rows(CataTable* t);
void load_table_trig_rows(CataTable* t);
// A domain's CHECK text over column name, in t's memory: every "VALUE" in
// double quotes becomes the column's name, quoted with its inner quotes
// doubled.
char* domain_check_text(CataTable* t, const char* check, const char* name);
// Releases a table that is in no list and not in the cache: its foreign
// keys detached from the other cached tables (cata_fkey.h), its queued
// index removals, its gstore records in the local cache, its memory and
// the record.
void free_table(CataTable* t);

// Test hook: when set, called at each step of a load ("columns", "lobs",
// "indexes", "constraints", "triggers", "statistics", "foreign keys",
// "publish"); a raise from it fails the load at that step.
extern void (*g_tab_load_step)(const char* step);

}  // namespace zv::catalog
