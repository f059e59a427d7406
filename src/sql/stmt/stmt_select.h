// Running planned statements: exec_dml takes a new command id in the
// current transaction (INSERT ... VALUES only for the transaction's first
// command) and hands the plan to the driver of its kind (stmt_insert.h,
// stmt_update.h, stmt_delete.h for data changes);
// do_select runs a SELECT's operator tree, applies OFFSET and LIMIT,
// computes the result columns of every row and, when asked, sends the
// result to the current session ('A', then one 'R' per row). A plan is
// read-only while it runs, so one plan may run any number of times.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::sql {

struct SelectNode;

// Runs the planned statement node (its first word is its tag). send: a
// SELECT sends its rows to the client. Raises ERR_CMD_ID_FULL when the
// transaction has used up its command ids; a plan kind without a driver
// here raises ERR_NO_SUPPORT.
void exec_dml(void* node, bool send);

// Begins the command of a SELECT: a writing one when writes (the statement
// locks or stores rows) or when the transaction's isolation level is
// REPEATABLE READ or above, else a read-only one.
void begin_select_command(bool writes);

// The SELECT driver. Sets the session's row count and row-found flag. A
// plan that creates a table from its result is refused (ERR_NO_SUPPORT).
// Rows are flushed every 200 rows; a cancel byte '.' waiting then ends
// the result there, without an error.
void do_select(SelectNode* node, bool send);

// Rows between flushes of a streamed result.
inline constexpr int64_t SELECT_FLUSH_ROWS = 200;

// After a flush of a streamed result: true when the client asked to stop
// (a '.' waiting). Flushes the output; any other byte waiting is read and
// dropped.
bool client_cancelled(DBC* s);

}  // namespace zv::sql
