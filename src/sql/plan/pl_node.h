// The planner's records: Path, the plan of one query block as the cost
// search chose it, and the planned SELECT (SelectNode with its result
// columns, Target). Paths are made in the planning context and live as long
// as the Query that caches its path; a SelectNode and everything of its
// plan live in its plan context.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"
#include "types/type_var.h"

class Scan;
struct Eval;
struct MemCtx;

// Path kinds.
enum PathTag : uint32_t {
    PATH_TABLE = 301,     // a stored table: sequential or row-id access
    PATH_NEST_JOIN = 302,
    PATH_HASH_JOIN = 304,
    PATH_INDEX_JOIN = 305,
    PATH_SUBQRY = 306,
    PATH_SUBJOIN = 307,
    PATH_HASH_LINK = 308,
    PATH_INDEX_LINK = 309,
    PATH_SETOP = 310,
};

// Access kinds of a table path.
constexpr uint32_t ACCESS_SEQ_OR_BTREE = 0;

struct Path {
    uint32_t tag;
    uint64_t rels;     // relation bits covered
    Expr* join_cond;   // joins only
    Expr* filter;      // applied to the path's output
    List* outputs;     // the column references (ExprAttr) it delivers, in column order
    double startup;
    double total;      // what the search compares
    double rows;
    // Table paths.
    Relation* rel;
    uint32_t access;
    List* rowids;      // ExprConst values of a row-id scan; null for a sequential one
};

// Flag bits of a result column of a stored table's column.
constexpr int32_t TARGET_TABLE_COL = 1;
constexpr int32_t TARGET_NOT_NULL = 2;
constexpr int32_t TARGET_SERIAL = 8;
constexpr int32_t TARGET_TIMESTAMP = 16;
constexpr int32_t TARGET_LOB = 32;
constexpr int32_t TARGET_ROWID = 0xC3;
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
