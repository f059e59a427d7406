// Internal to the cursors: the record, which the cursor statements
// (stmt_cursor.cpp) keep and WHERE CURRENT OF (stmt_curof.cpp) reads.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "access/row/row_fmt.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_code_cursor.h"
#include "types/type_var.h"

namespace zv::runtime { struct Node; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }
namespace zv::exec { struct Eval; }
namespace zv::exec { struct ZVParam; }

namespace zv::sql {

struct KeptTable;
struct SelectNode;
struct PrepStmt;

struct Cursor {
    Cursor* next;          // the session's list
    char* name;
    MemCtx* ctx;           // everything the cursor owns
    SelectNode* node;      // its own plan, or the shared one of `shared`
    PrepStmt* shared;
    PlanKeep plan_keep;    // keeps a plan of stored code alive (stmt_code_cursor.h)
    char* state;           // the plan's run-time state
    ZVVar* row;            // the current row, one cell per target
    ZVParam* params;       // the argument slots of OPEN
    uint32_t param_count;
    int32_t formal_count;  // arguments OPEN must give
    const int32_t* formal_types;  // their type ids (1: any)
    const char** formal_names;    // the named parameters they bind (null: by position)
    ResItem res;           // resources the plan took while it ran
    uint64_t snap_low, snap_high;
    uint8_t* snap;
    uint32_t snap_len;
    int64_t seen, produced;  // OFFSET and LIMIT
    uint8_t open;
    uint8_t ended;         // the rows are exhausted
    uint8_t for_update;
    uint8_t busy;          // a statement is using it
    uint8_t doomed;        // closed while busy: freed when the use ends
    uint8_t held;          // stored code holds it: closing only dooms it (stmt_code_cursor.h)
    // WHERE CURRENT OF. A cursor FOR UPDATE keeps, for each base table of
    // its FROM list, the ROWID of the row its current row came from.
    int32_t upd_count;
    const Table** upd_tables;
    Eval** upd_ids;        // their readers on the plan's row
    RowId* cur_ids;        // as of the last row fetched
    uint8_t positioned;    // a FETCH left it on a row
    const Table* scan_table;  // the table read by a plain table scan, else null
    // What its plan reads: every table (system tables aside) and the
    // catalog's close sequence when it was made, to tell at OPEN whether
    // a table changed since; the declared query, to plan it again then
    // (null for a cursor over a prepared query).
    const KeptTable* tables;
    uint64_t close_seq;
    Node* raw;
    // Cursors of stored code: the tables their plan reads, when known; the
    // opening transaction's id and the command id its scans read at OPEN;
    // and, once handed to the client by name, the reader block it reads
    // through after that transaction (code_cursor_keep).
    const KeptTable* code_tables;
    bool code_tables_known;
    uint64_t tid;
    uint32_t cmd;
    TransCtl* reader;
};

}  // namespace zv::sql
