// Table-level row operations: the one door through which every row change
// of a table passes. The cached table description (Table and the records
// it points to) is what these operations read of a table; the catalog
// fills it. insert_table_row, update_table_row and delete_table_row apply
// the table's protection bits, row triggers, constraint checks and label
// policies, normalise new values, and hand the row to the storage of the
// table's kind: heap tables here (chains of global stores, one per
// partition), index-organized tables in their lets (iot/iot_table.h), and
// everything above this layer through the upcalls (table_up.h).
//
// Errors are raised; nothing here undoes a partial change: the statement's
// rollback does.
#pragma once

#include <atomic>
#include <cstdint>

#include "access/heap/heap_read.h"
#include "access/row/row_fmt.h"

namespace zv::access {

// Index kinds.
constexpr int32_t IDX_BTREE = 0;
constexpr int32_t IDX_RTREE = 1;
constexpr int32_t IDX_FULLTEXT = 2;
constexpr int32_t IDX_BITMAP = 3;

// The Index::keys entry of a function key: no column (and no pseudo-column).
constexpr int32_t KEY_FUNC_COL = -100;

struct Index {
    int32_t kind;
    int32_t key_num;
    const int32_t* keys;  // column numbers of the key; KEY_FUNC_COL for a function key
    void* obj;            // the index layer's own description
    // Per key field, a function key's compiled expression (evaluated on the
    // row through g_table_up.eval_idx_key), null for a column; the whole
    // array is null when every key is a column.
    const void* const* exprs = nullptr;
    // The columns the keys read (function keys' arguments included): an
    // entry changes only when one of them is assigned. Null: the keys.
    int32_t read_num = 0;
    const int32_t* reads = nullptr;
    // The partition key columns of an index with partitions of its own,
    // then its subpartition key columns (none otherwise): they choose the
    // piece an entry is stored in.
    int32_t own_key_num = 0;
    const int32_t* own_keys = nullptr;
};

// Constraint kinds.
constexpr int32_t CONS_UNIQUE = 0;
constexpr int32_t CONS_FKEY = 1;        // foreign key held by this table
constexpr int32_t CONS_REFERENCED = 2;  // actions of a key referencing this table
constexpr int32_t CONS_CHECK = 3;

struct Constraint {
    int32_t kind;
    bool enabled;
    bool deferred;
    int32_t key_num;  // unique keys: the key columns
    const int32_t* keys;
    void* obj;  // the constraint layer's own description
};

// Trigger times and events (bit masks).
constexpr int32_t TRIG_ROW = 1;
constexpr int32_t TRIG_BEFORE = 1;
constexpr int32_t TRIG_INSTEAD = 2;
constexpr int32_t TRIG_AFTER = 4;
constexpr int32_t TRIG_INSERT = 1;
constexpr int32_t TRIG_UPDATE = 2;
constexpr int32_t TRIG_DELETE = 4;

struct Trigger {
    bool enable;
    int32_t type;   // TRIG_ROW for a row trigger
    int32_t time;   // one of TRIG_BEFORE, TRIG_INSTEAD, TRIG_AFTER
    int32_t event;  // TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE
    int32_t col_num;  // UPDATE OF columns; 0 every UPDATE
    const int32_t* cols;
    bool has_cond;  // a WHEN condition, tested through the upcall
    void* obj;
};

struct Table;

// The materialized-view log of a table: every change of the table adds a
// row to log_tab, a heap table of the log's columns (mview_log.h) kept in
// the log's own global store. Changes are numbered: last_pos is the
// highest number handed out, and a row's SYNC_POS is above that of every
// row logged before it, so a reader asks for the changes after the last
// position it has seen.
struct MViewLog {
    uint32_t gstore;
    int64_t lowest_pos;  // the base: the log's changes are numbered above it
    const Table* log_tab;
    mutable std::atomic<int64_t> last_pos;
};

// A large-object column: its number, whether small values stay in the row,
// and its global stores (one per partition and subpartition, partition
// major; one for an unpartitioned table).
struct LobColumn {
    int32_t col;
    bool in_row;
    const uint32_t* gstores;
};

// Table kinds and the file kinds of external file tables.
constexpr int32_t TAB_HEAP = 0;
constexpr int32_t TAB_IOT = 1;
constexpr int32_t TAB_FILE = 2;
// A view's trigger shell: it keeps no rows, each goes to its INSTEAD OF
// triggers.
constexpr int32_t TAB_VIEW = 7;
constexpr int32_t FILE_ROW = 1;
constexpr int32_t FILE_TEXT = 2;

// Protection bits of ACL_MASK.
constexpr uint32_t ACL_UPDATE = 0x2;
constexpr uint32_t ACL_INSERT = 0x4;
constexpr uint32_t ACL_DELETE = 0x8;

struct Table {
    uint32_t id;
    uint32_t db_id;
    const char* name;
    int32_t kind;
    int32_t temp_type;  // non-zero for a temporary table
    uint32_t acl_mask;
    int32_t pctfree;
    int16_t field_num;
    const Field* fields;
    bool has_policy;  // some column has a label policy
    int32_t lob_num;
    const LobColumn* lobs;
    // Partitioning (type 0: none).
    int32_t parti_type;
    int32_t parti_num;
    int32_t subparti_type;
    int32_t subparti_num;
    int32_t parti_key_num;
    const int32_t* parti_keys;
    int32_t subparti_key_num;
    const int32_t* subparti_keys;
    const char* const* parti_names;
    // Online partitions: bit p % 8 of byte p / 8 set for partition p; null:
    // every partition is online.
    const uint8_t* parti_online;
    // First global store of each chain: parti_num × subparti_num of them,
    // partition major, or one.
    const uint32_t* first_gstores;
    int32_t index_num;
    const Index* indexes;
    int32_t cons_num;
    const Constraint* cons;
    int32_t trig_num;
    const Trigger* trigs;
    const MViewLog* mview_log;  // null: none
    // External file tables: FILE_ROW or FILE_TEXT, and the path as the
    // catalog holds it (mapped through the mount table on each append).
    int32_t file_kind;
    const char* file_path;
    // The newest stamp of its columns' histories (0: none): a transaction
    // begun before it would write rows the readers take for older ones,
    // so it may not write the table.
    uint64_t def_stamp = 0;
    // An index-organized table's organizing index (null for other kinds),
    // which holds its rows; indexes lists the others.
    const Index* org_index = nullptr;
};

// A table's constraint list as one consistent view. The catalog may append
// to the list of a table in use (another table's load attaching a foreign
// key): it publishes the array, then the count, and keeps replaced arrays
// while the table lives, so taking the count first gives a live prefix.
struct ConsView {
    const Constraint* items;
    int32_t num;
    const Constraint* begin() const { return items; }
    const Constraint* end() const { return items + num; }
};
inline ConsView table_cons(const Table* t) {
    const int32_t n = __atomic_load_n(&t->cons_num, __ATOMIC_ACQUIRE);
    return {__atomic_load_n(&t->cons, __ATOMIC_ACQUIRE), n};
}

// The empty ROWID: nothing was stored.
constexpr RowId NO_ROWID = {~uint64_t{0}, 0x0000FFFFFFFFFFFFull};
inline bool is_no_rowid(const RowId& id) { return id.pos == NO_ROWID.pos && id.extra == NO_ROWID.extra; }

// --- Table level (table_row.cpp) -------------------------------------------

RowId insert_table_row(const Table* t, Record* rec);
// checks false skips the triggers and the immediate constraint checks.
// Returns the row's ROWID after the update (new when it changed partition).
RowId update_table_row(const Table* t, RowId id, Record* old, Record* rec, bool checks);
void delete_table_row(const Table* t, RowId id, Record* old);

// --- New values (table_check.cpp) ------------------------------------------

// Validates and normalises a new row in place: label policies, NULLs in
// NOT NULL columns, CHAR lengths and padding, NUMERIC scale and precision.
void check_insert_record(const Table* t, Record* rec);
// The same for the assigned cells of an UPDATE; true when the row may be
// updated in place (every assigned column is of fixed length).
bool check_update_record(const Table* t, Record* rec);

// --- Heap tables (table_heap.cpp) ------------------------------------------

RowId insert_heap_table(const Table* t, Record* rec);
RowId update_heap_table_row(const Table* t, RowId id, Record* old, Record* rec);
// Deletes the heap row and its index entries.
void delete_heap_table_row(const Table* t, RowId id, const Record* old);

// --- Reading a row back (table_load.cpp) -----------------------------------

// The version of the row the current transaction sees, as a stored row
// image (empty: none). ERR_BAD_BOOKMARK for the empty position,
// ERR_NO_BASE_ROW for a table kind that keeps no rows.
void load_table_vi_row(const Table* t, RowId id, RowImage& out);
void load_table_ai_row(const Table* t, RowId id, RowImage& out);

// --- External file tables (table_file.cpp) ---------------------------------

// Appends the row to the table's row file: {offset of the record, 0}.
// Raises when the path is refused or the file can be neither opened nor
// created.
RowId insert_file_table(const Table* t, const Record* rec);

}  // namespace zv::access
