// Column statistics of cached tables: the repetition rate (rows per
// distinct value, 1.0 for a unique column; 0.0 unknown) and dispersion
// (distinct values; 0.0 unknown) the planner estimates from, derived from
// unique indexes and foreign keys; the row counts, refreshed in the
// background; and the stored form of a column's type history
// (SYS_COLUMNS.COL_HISTORY).
//
// COL_HISTORY (at most COL_HIS_MAX bytes, integers little-endian): i32
// entry count, then per entry i64 transaction id, i32 type id before the
// change, i32 value length L (0 for NULL) and L bytes of the default
// before the change.
//
// Statistics fields of a cached table are written without a lock: they are
// estimates, and a reader may see an old one.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::access { struct ColHis; }
namespace zv::runtime { struct List; }
namespace zv::runtime { struct MemCtx; }
namespace zv::types { struct ZVVar; }

namespace zv::catalog {

struct CataIndex;
struct CataTable;

constexpr int32_t COL_HIS_MAX = 1024;

// --- Column history (cata_stat_his.cpp) -----------------------------------

// Writes the stored form of his into out (cap bytes); its length, or -1
// (nothing usable written) when it does not fit.
int32_t col_his2bin(const ColHis* his, uint8_t* out, int32_t cap);
// The history stored in the len bytes at bin, in ctx. Every read stays
// inside those bytes: a count or an entry that runs past them ends the
// history there, and no value is longer than COL_HIS_MAX bytes.
ColHis* bin2col_his(MemCtx* ctx, const uint8_t* bin, int32_t len);
// Clears COL_HISTORY of every column row of t (TRUNCATE) in the caller's
// transaction, and the cached histories.
void clr_col_hiss(int32_t db, CataTable* t);

// A statistics text (MAX_VAL, MIN_VAL) as a value of column col's type in
// the table's memory; one that does not convert stays unknown (NULL)
// (cata_tab_load.cpp).
void load_stat_value(CataTable* t, int col, const char* text, ZVVar* out);

// --- Derived rates (cata_stat_repeat.cpp) ---------------------------------

// Fills the unknown rates of t's columns from its unique indexes (a
// one-column key: rate 1.0; a key with one unknown column: that column's
// dispersion from the others') and its foreign keys (rates carried over
// from the referenced columns, scaled by the two tables' row counts).
// Known rates are kept, but a one-column unique key's rate is always 1.0.
// Referenced tables are read only while they stay cached.
void compute_field_repeat(CataTable* t);
// Derives t's rates again for rows rows: each column starts from the rates
// SYS_COLUMNS holds, the row counts of the tables its foreign keys
// reference are taken from their stores, then compute_field_repeat. Sets
// row_num and rates_rows to rows.
void derive_table_rates(CataTable* t, int64_t rows);

// --- Row counts (cata_stat_rows.cpp) --------------------------------------

// The committed rows of the table's stores whose primary copy is on this
// node (0 for a table that is not a heap table).
uint64_t get_table_all_row_num(const CataTable* t);
// The rows the planner estimates t from: for a user's heap table the rows
// its stores hold now, as the calling thread's transaction sees them (the
// committed count is kept with the stores' count generation, so planners
// count again only after some count changed); else row_num. When that
// count lies more than a fifth away from the one t's rates were derived
// for, they are derived again (derive_table_rates).
int64_t plan_row_num(CataTable* t);
// Renews the row count and derives the rates again of every opened table, each
// under an intention-shared table lock released after it; a table closed
// meanwhile is passed by, and an error below level 19 on one table only
// skips that table. Runs in the calling thread's transaction, whose locks
// it releases.
void recompute_tables_statis();
// Test hook: called for each table the refresh reopened, before its count,
// so a test can make one table fail.
extern void (*stat_refresh_hook)(const CataTable* t);

// --- Analysis (cata_stat_analyze.cpp) --------------------------------------

// Gathers t's statistics from its indexes and foreign keys, unless its last
// analysis lies less than its interval in the past: each index column's
// smallest and largest key, rate 1.0 for a one-column unique key, and per
// foreign key (the referenced table analysed first, except one already
// being analysed on this path) the referenced columns' rates scaled by the
// two row counts and their smallest and largest values.
void analyze_table(CataTable* t);
// The analysis an ANALYZE statement asks for: t's row count taken from its
// stores and its rates derived again from it, then the analysis, whatever
// the time of the last one.
void analyze_table_now(CataTable* t);
// The smallest (largest) key of each column of index ci over all its lets
// as the column's minimum (maximum), in t's memory; a column without any
// keeps the value it had.
void pick_field_min_vals(CataTable* t, CataIndex* ci);
void pick_field_max_vals(CataTable* t, CataIndex* ci);
// Hooks for finer statistics: the first two gather nothing yet, and the
// share of rows between two values of a column is estimated at 0.1.
void pick_repeat_info(CataTable* t, CataIndex* ci);
void stat_table(CataTable* t, List* cols);
double compute_val_rate(const CataTable* t, int col, const ZVVar* low, const ZVVar* high);

}  // namespace zv::catalog
