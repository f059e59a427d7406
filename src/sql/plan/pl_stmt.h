// The planned SELECT: SelectNode with its result columns (Target), what
// statement execution runs and sends. It and everything of its plan live
// in its plan context. This header shows none of the SQL records, so the
// executor's side may read it.
#pragma once

#include <cstdint>

#include "types/type_var.h"

class Scan;
struct Eval;
struct List;
struct MemCtx;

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
