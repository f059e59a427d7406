// The planned statements: SelectNode with its result columns (Target), and
// InsertNode, UpdateNode and DeleteNode, what statement execution runs and
// sends. Each begins with the same head (tag, state size, result count).
// A node and everything of its plan live in its plan context.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "exec/scan/remote_scan.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct List; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }
namespace zv::exec { struct CursorRows; }

namespace zv::sql {

// Flag bits of a result column of a stored table's column.
constexpr int32_t TARGET_TABLE_COL = 1;
constexpr int32_t TARGET_NOT_NULL = 2;
constexpr int32_t TARGET_PRIMARY_KEY = 4;
constexpr int32_t TARGET_SERIAL = 8;
constexpr int32_t TARGET_TIMESTAMP = 16;
constexpr int32_t TARGET_LOB = 32;
constexpr int32_t TARGET_ROWID = 0xC3;
// The ROWID column that analysis adds to a query for the login option
// RETURN_ROWID; set on the column's expression and passed to the target.
constexpr int32_t TARGET_ADDED_ROWID = 0x200;
// The hidden bit of an expression's flag word: no result column.
constexpr uint32_t EXPR_HIDDEN = 0x100;

// One result column of a planned SELECT.
struct Target {
    char* name;        // label sent to the client
    int32_t type_id;   // TypeID number
    int32_t mod;       // -1 unknown
    int32_t flags;
    Eval* value;
    WireOutFn sender;
};

constexpr uint32_t NODE_SELECT = 862;

struct SelectNode {
    uint32_t tag;            // NODE_SELECT
    uint32_t state_size;     // bytes of the state buffer each execution allocates
    int32_t target_count;
    uint32_t no_desc;        // set by statement execution
    int32_t limit;           // -1: none
    MemCtx* plan_ctx;
    Target* targets;         // target_count entries and a zeroed spare
    List* table_scans;       // every table-scan operator of the plan
    Scan* root;              // null for a SELECT without FROM
    int32_t offset;          // 0: none
    char* into_name;
    uint32_t snap_no;
    uint8_t snapshot;
    uint8_t into_flag;
};

constexpr uint32_t NODE_INSERT = 861;
constexpr uint32_t NODE_UPDATE = 863;
constexpr uint32_t NODE_DELETE = 864;

// A planned INSERT. rows holds one array of column_count Eval pointers per
// VALUES row (one for INSERT ... SELECT and DEFAULT VALUES), indexed by
// column; an empty slot takes the column's default, compiled once into
// defaults (null: the column has no default text).
struct InsertNode {
    uint32_t tag;            // NODE_INSERT
    uint32_t state_size;
    int32_t target_count;    // RETURNING columns
    int32_t into_count;      // set by stored code's INTO binding
    MemCtx* plan_ctx;
    Target* targets;         // RETURNING; null without
    MemCtx* run_ctx;         // the executions' memory, kept between them (stmt_dml_run.h)
    void* run_block;         // the working block kept in run_ctx; null: none
    uint32_t run_block_len;
    uint8_t shared;          // cached by stored code for every session: runs hand run_ctx over under a lock
    List* table_scans;
    Scan* source;            // INSERT ... SELECT; null for VALUES
    Table* table;
    int32_t column_count;
    List* rows;
    Eval** defaults;         // column_count entries
    Eval* check;             // the condition of the view written through; null: none
};

// WHERE CURRENT OF: the cursor by its name (a prepared statement outlives
// any one cursor) and, per relation of the statement, its table and the
// ROWID constant that its columns are read by (CursorRows), which each
// execution sets to the row the cursor stands on.
struct CurOfRows {
    char* cursor;
    int32_t count;
    const Table** tables;
    Eval** ids;
    CursorRows* rows;
};

// One target table of an UPDATE: per column the new value (null: not set)
// and the reader of the old value the plan delivers (null: not read).
struct UpdateGroup {
    Table* table;
    Eval* row_id;
    int32_t column_count;
    Eval** new_values;
    Eval** old_values;
    Eval* check;             // the condition of the view written through; null: none
};

struct UpdateNode {
    uint32_t tag;            // NODE_UPDATE
    uint32_t state_size;
    int32_t target_count;    // RETURNING columns
    int32_t into_count;
    MemCtx* plan_ctx;
    Target* targets;
    MemCtx* run_ctx;         // the executions' memory, kept between them (stmt_dml_run.h)
    void* run_block;         // the working block kept in run_ctx; null: none
    uint32_t run_block_len;
    uint8_t shared;          // cached by stored code for every session: runs hand run_ctx over under a lock
    List* table_scans;
    Scan* source;            // delivers the rows to change; null: none
    List* groups;            // UpdateGroup records, first-mention order
    CurOfRows* curof;        // WHERE CURRENT OF; null otherwise
    uint8_t repeats;         // the source may deliver a row twice (a join)
};

struct DeleteNode {
    uint32_t tag;            // NODE_DELETE
    uint32_t state_size;
    int32_t target_count;    // RETURNING columns
    int32_t into_count;
    MemCtx* plan_ctx;
    Target* targets;
    MemCtx* run_ctx;         // the executions' memory, kept between them (stmt_dml_run.h)
    void* run_block;         // the working block kept in run_ctx; null: none
    uint32_t run_block_len;
    uint8_t shared;          // cached by stored code for every session: runs hand run_ctx over under a lock
    List* table_scans;
    Scan* source;
    Table* table;
    Eval* row_id;
    int32_t column_count;
    Eval** old_values;       // column_count entries; null: not read
    CurOfRows* curof;        // WHERE CURRENT OF; null otherwise
    uint8_t repeats;         // the source may deliver a row twice (a join)
};

constexpr uint32_t NODE_REMOTE_CHANGE = 865;

// An UPDATE or DELETE of a table over a database link, sent whole to the
// link's peer: its text with '?' marks, and the values bound to them,
// computed at each execution (query.width unused).
struct RemoteChangeNode {
    uint32_t tag;            // NODE_REMOTE_CHANGE
    uint32_t state_size;
    int32_t target_count;    // 0: no RETURNING
    int32_t into_count;
    MemCtx* plan_ctx;
    Target* targets;
    MemCtx* run_ctx;         // the executions' memory, kept between them (stmt_dml_run.h)
    void* run_block;
    uint32_t run_block_len;
    uint8_t shared;
    RemoteQuery query;
    uint8_t is_delete;
};

}  // namespace zv::sql
