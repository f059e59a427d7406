// Index definition and dropping: the SYS_INDEXES row of a new index, its
// store and its build from the table's rows; the changes of the row's
// flags and keys; DROP INDEX with the key constraint rows an index backs.
// Every change runs in the caller's transaction; stores of a dropped index
// are freed after the commit (cata_store_free.h), those of a new one on a
// rollback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/part/cata_part.h"

namespace zv::catalog {

struct CataIndex;
struct CataTable;
struct OwnedStore;

// What CREATE INDEX (or a table's key) asks for.
struct IndexDef {
    std::string name;
    std::string kind = "BTREE";      // BTREE, RTREE, BITMAP, FULL_TEXT (FULLTEXT) or DEFAULT
    std::vector<std::string> cols;  // key items in order: a column name, or a function key's SQL text
    std::vector<bool> funcs;        // per item: cols[k] is a function key (absent: none is)
    bool primary = false;
    bool unique = false;
    int32_t copies = 0;  // 0: the table's
    int32_t chunk = 0;   // 0: 64 MB
    // LOCAL (0), GLOBAL (1) or neither (-1). On a partitioned table an
    // index is local unless GLOBAL is written, or it is primary or unique
    // and its keys do not begin with the partition key columns (then it is
    // global, and LOCAL is ERR_PARTI_KEY_NOT_IDX). A global index, and any
    // index of a table without partitions, is one partition.
    int32_t parti_mode = -1;
    // GLOBAL PARTITION BY (and SUBPARTITION BY), checked: the index's
    // partitions of its own (type PT_NONE: none; ignored on a temporary
    // table).
    PartiDef own;
    // A full-text index's options: its vocabulary, filter and lexer names
    // (empty: none) and the multibyte word length of FOR EVERY n VOCABLE
    // (0: none given).
    std::string vocab;
    std::string filter;
    std::string lexer;
    int32_t word_len = 0;
};

// The id of the index of the table with that name (catalog case rule); 0
// when none or name is null.
int32_t get_index_id(int32_t db, int32_t table_id, const char* name);
// The keys text of an index: its items joined by ',', a column as its
// quoted name, a function item as its SQL text.
std::string form_idx_key(const CataIndex* idx);

// The keys text of idx with column col named new_name: a column item of
// col takes the new name, and so does each reference to col among a
// function item's arguments (a quoted name outside string literals).
std::string renamed_idx_key(const CataIndex* idx, int32_t col, const char* new_name);
// Whether an item of idx reads column col.
bool idx_reads_column(const CataIndex* idx, int32_t col);

// Creates the index of table t (its columns give the key's types; its
// stores, when it has them, the rows the new index is built from):
// checks the kind (ERR_NO_SUPPORT_IDX for a word not known,
// ERR_NO_SUPPORT for a known kind not built yet), the columns
// (ERR_FIELD_NO_EXIST, ERR_NO_COMP_FUNC), the function keys (their
// analysis's errors), the key width of the column items (ERR_KEY_TOO_LONG
// above 1024 bytes) and the name (ERR_OBJ_NAME_USED), makes the store,
// writes the row (VALID once built), and builds it row by row (a unique
// index meeting a key twice: ERR_DUP_VAL_ON_INDEX); a local index gets
// one store and one SYS_IDX_PARTIS row per partition, and so does a global
// index with partitions of its own (its rows routed by its own key; a key
// no partition takes: ERR_NO_PARTI), one store per subpartition in each
// row and one SYS_IDX_SUBPARTIS row per subpartition when it has
// subpartitions of its own (a key none takes: ERR_NO_SUBPARTI). The cached
// table is closed at the end and on a rollback, so its next open loads the
// index.
// Returns the new index id.
int32_t create_index(int32_t db, CataTable* t, const IndexDef& d);

// The index d of a temporary table t of the session (cata_temp.h), made
// in memory: the checks of create_index, with ERR_OBJ_NAME_USED for a
// name among t's indexes; no row, a negative id, one store of its own
// built from t's rows; then hung on t, a unique index with its check.
void create_temp_index(int32_t db, CataTable* t, const IndexDef& d);

// Rebuilds index idx of table t (locked X by the caller) from the table's
// rows, its key checked against the columns' types now as a new index's
// (ERR_NO_COMP_FUNC, ERR_KEY_TOO_LONG), into a new store that takes the old one's place in the index's row:
// the old store is freed at commit, the new one on a rollback, so a
// rebuild that fails (a unique index meeting a key twice:
// ERR_DUP_VAL_ON_INDEX) leaves the old index as it was; a rebuilt index is
// VALID (a partitioned index: every partition a new store). Only B-tree indexes (ERR_NO_SUPPORT for others). The caller closes
// the cached table afterwards (close_cached_obj), so that its next open
// reads the new store.
void rebuild_index(int32_t db, CataTable* t, const CataIndex* idx);

// Rewrites VALID, or IS_PRIMARY and IS_UNIQUE, or KEYS of the index's row.
void set_index_valid(int32_t db, int32_t index_id, bool valid);
void cata_set_index_type(int32_t db, int32_t index_id, bool is_primary, bool is_unique);
void rebuild_index_keys(int32_t db, int32_t index_id, const char* keys);
// Clears IS_PRIMARY and IS_UNIQUE of the table's first index with that
// keys text.
void set_index_not_uk(int32_t db, int32_t table_id, const char* keys);

// Deletes the index's row and its partition rows and adds their stores to
// out (to be freed after the commit). Nothing without a row.
void disk_drop_index(int32_t db, int32_t index_id, std::vector<OwnedStore>* out);
// DROP INDEX "table.index": ERR_IDX_TAB_NAME without a table name,
// ERR_TAB_NO_EXIST, ERR_NO_AUTH (no right to drop the table's indexes),
// ERR_IDX_NO_EXIST, ERR_KEY_REFERENCED for the primary key and for a
// unique index a foreign key rests on. A unique
// index takes its PRIMARY KEY or UNIQUE constraint row with it. Takes the
// table's lock exclusively; closes the cached table and its dependants.
void drop_index(int32_t db, const char* name);

}  // namespace zv::catalog
