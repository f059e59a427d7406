// The catalog's description of a table: CataTable, which begins with the
// access layer's Table (what the row operations and the scans read), then
// the catalog-object head the cache reads, then what only the catalog and
// the statement layers read: the columns' catalog side (CataField, one per
// column, parallel to Table::fields), partition bounds, the index records
// (cata_index.h) and the flags of cached tables. FileTable extends it for
// external-file tables.
//
// Memory: the record comes from the context given to new_cata_table (the
// catalog memory for a cached table); everything it points to lives in the
// table's own LinkMem made under that context, and goes with
// free_cata_table. Nothing here takes a lock: a cached table is changed
// only by the code that holds its object lock (the table loader, DDL).
//
// Names are compared under the catalog case rule (cata_name_eq).
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/table/table.h"
#include "catalog/cache/cata_name.h"
#include "catalog/cache/cata_rec.h"
#include "types/type_var.h"

namespace zv::exec { struct Eval; }
namespace zv::access { struct Key; }
namespace zv::runtime { struct LinkMem; }
namespace zv::runtime { struct MemCtx; }

namespace zv::catalog {

struct CataIndex;


// Object types of the catalog-object head.
constexpr int32_t OBJ_TABLE = 5;


// Timestamp kinds of a column.
constexpr char TS_NONE = 'n';
constexpr char TS_UPDATE = 'u';

// The catalog side of a column; the row layer's side is Table::fields[n].
struct CataField {
    const char* type_name;
    const TType* type;
    Eval* def;           // compiled default, null: none
    const char* def_text;  // the stored default text (null: none), compiled by the analyser
    const char* domain_check;  // the domain's CHECK text with "VALUE" still in it; null: none
    ColHis* history;     // null: none
    bool lob;            // values kept in a large-object store
    bool hidden;         // a hidden label-policy column
    bool is_virtual;
    bool parti_key;      // a partition or index key column
    char ts_kind;        // TS_NONE, TS_UPDATE, or another letter: stamped at insert
    int32_t serial_id;   // the sequence of a serial column, found by id at each use; 0: none
    ZVVar max_val;       // bytes in the table's memory
    ZVVar min_val;
    double repet_rate;
    double dispersion;
    // The rates as SYS_COLUMNS holds them: where each derivation starts.
    double kept_repet_rate;
    double kept_dispersion;
};

// A SYS_CONSTRAINTS row as the loader found it. Every kind is kept as
// stored: CHECK and foreign-key records are built from these by the
// constraint layer, the other kinds serve the catalog's bookkeeping. The
// key checks of primary and unique indexes come from the indexes.
struct ConsRow {
    const char* name;
    char type;             // 'C' 'D' 'N' 'P' 'U' 'F'
    int32_t ref_table_id;  // foreign keys; 0 otherwise
    char match_type;       // foreign keys: 'F' 'P' 'U'
    bool deferrable;
    bool init_deferred;
    char update_action;  // 'n' 'r' 'c' 'u' 'd'; 'n' when stored NULL
    char delete_action;
    const char* define;
    bool enabled;
};

// A SYS_TRIGGERS row of the table, kept as text until the procedural
// compiler builds the trigger on its first firing. unit is the compiled
// trigger, published once by the procedural layer (atomically: sessions
// share the cached table) and freed with the table through its free_trigger.
struct CataTable;
struct TrigRow {
    const CataTable* table;  // the table whose list holds it
    int32_t id;
    int32_t schema;
    int32_t owner;
    const char* name;
    int32_t time;
    int32_t event;
    int32_t type;
    const char* cond;    // null: none
    const char* define;
    bool enabled;
    bool tsql;           // LANGUAGE "TSQL": the text is of that dialect
    void* unit;
};

// Table kinds beyond the access layer's.
constexpr int32_t TAB_VIRTUAL = 3;
constexpr int32_t TAB_REMOTE = 5;
constexpr int32_t TAB_MVLOG = 6;

// Temporary kinds (TEMP_TYPE, cata_temp.h).
constexpr int32_t TEMP_NONE = 0;
constexpr int32_t TEMP_SESSION = 1;
constexpr int32_t TEMP_GLOBAL = 2;

struct CataTable {
    Table tab;  // first: the row layer's view of the table
    ZVDBObj obj;
    CataTable* prev;  // the list of opened tables; null while not in it
    CataTable* next;
    LinkMem* mem;
    int32_t temp_id;      // a temporary table's own negative id, its stores' owner; else 0
    int32_t charset_no;   // character set of the table's database
    int32_t copy_num;
    int32_t chunk_size;
    CataField* cols;      // tab.field_num of them
    int64_t row_num;      // row-count estimate
    int64_t rates_rows;   // row_num when the column rates were last derived
    // The committed rows of the stores when store_rows_gen() was
    // rows_seen_gen, read and written through atomic_ref by planners.
    int64_t rows_seen;
    uint64_t rows_seen_gen;
    int64_t last_analyze;      // seconds since the epoch; 0: never analysed
    int32_t analyze_interval;  // seconds an analysis stays fresh
    bool is_sys;          // a system table: closing it leaves its dependants
    bool del_on_commit;   // a temporary table emptied at the end of each transaction
    bool compiler_built;  // built by the procedural-language compiler
    bool shared;          // in the cache: other threads may read its lists
    // Partitions: type, count, key and names are tab's; the rest here.
    Key** parti_bounds;   // tab.parti_num of them (not for hash)
    int32_t parti_span;   // range partitions made on insert: PartiDef::interval; 0 none
    int32_t subparti_key_num;
    int32_t* subparti_keys;
    const char** subparti_names;  // tab.subparti_num of them
    Key** subparti_bounds;
    uint32_t gstore;      // the storage of a table with one partition
    // The index list, in order; tab.indexes holds their row-layer heads.
    int32_t index_count;
    CataIndex** indexes;
    CataIndex* org_index;  // an index-organized table's one index
    // Rows kept as text until their compilers exist (table memory).
    int32_t cons_row_num;
    ConsRow* cons_rows;
    int32_t trig_row_num;
    TrigRow* trig_rows;
};

// External-file tables (kind TAB_FILE).
struct FileTable : CataTable {
    int32_t file_kind;  // FILE_ROW or FILE_TEXT
    // A user table's paths are database paths, translated by the mount
    // table at each open; null: none.
    const char* path;
    const char* bad_file;
    const char* discard_file;
    const char* log_file;
    const char* row_delim;  // default "\n"
    const char* col_delim;  // default " "
    const void* text_cs;    // the server's own log tables only
    // The text of the missing-field value (MISSING_VAL), an expression
    // compiled where the table is scanned; null: none.
    const char* missing_val;
};

inline CataTable* cata_table(Table* t) { return reinterpret_cast<CataTable*>(t); }
inline const CataTable* cata_table(const Table* t) { return reinterpret_cast<const CataTable*>(t); }
// The table whose head obj is (a table, or a compiled-in system table);
// null when obj is not a table's.
CataTable* table_of_obj(ZVDBObj* obj);

// --- Building and freeing (cata_table.cpp) ---------------------------------

// A zeroed table record of size bytes (sizeof a CataTable or a FileTable)
// from parent, with its own memory under parent and field_num empty
// columns; ACL_MASK 15, one partition. ERR_TOO_MANY_COLS above 2047
// columns.
CataTable* new_cata_table(MemCtx* parent, const char* name, int32_t field_num, size_t size = sizeof(CataTable));
// Column n: name, type (resolved by id), declared length (-1 none),
// varying and not-null flags (the name is copied); the storage length
// follows the type. A type id without a descriptor is catalog damage
// (ERR_CATA_DAMAGED).
void set_cata_column(CataTable* t, int32_t n, const char* name, const TType* ty, int32_t decl_len, bool varying,
                     bool not_null);
// The table's memory context.
MemCtx* table_mem(const CataTable* t);
// Appends a record to the row layer's constraint list (renewed in the
// table's memory). A unique-key check (CONS_UNIQUE) carries its CataIndex
// as obj. Statements read a shared table's list without a latch while
// another table's load or close changes it (a foreign key attaching or
// detaching), so a shared table's list is published as a new array, then
// the count, and replaced arrays stay until the table is freed: a reader
// that takes the count first (table_cons) reads a prefix of a live array.
void add_table_cons(CataTable* t, const Constraint& c);
// Publishes a copy of t's list in which entry i is disabled.
void disable_table_cons(CataTable* t, int32_t i);
// Frees the index records, the table's memory and the record.
void free_cata_table(CataTable* t);

// --- Lookups (cata_table.cpp) ----------------------------------------------
// The number of the first column not deleted whose name equals name, else
// get_pseudo_field_no(name).
int get_field_no(const CataTable* t, const char* name);
// -1 for "ROWID", -2 for "ROWVER", -101 otherwise (also for null).
constexpr int NO_FIELD = -101;
int get_pseudo_field_no(const char* name);
// The index with that id (an index-organized table's organizing index
// when it has it), or null; null for a null table.
CataIndex* get_index(const CataTable* t, int32_t id);
// The first index of the list with that name, or null.
CataIndex* get_index(const CataTable* t, const char* name);

// The next token of a column list from text at *pos: "(" or ")", or a name
// (quoted with doubled quotes inside, or plain up to the next comma) after
// one leading comma. Writes it into out (cap bytes with the NUL) and
// returns out, or null when the token is empty; *pos moves past it. A name
// longer than cap - 1 bytes raises NAME_TOO_LONG naming the limit.
char* next_token(const char* text, int* pos, char* out, int cap);

}  // namespace zv::catalog
