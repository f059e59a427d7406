// Declared cursors of a session: DECLARE plans a query (or shares the plan
// of a prepared SELECT) once, OPEN starts it and fixes the snapshot it
// reads, FETCH hands out rows in steps, CLOSE frees it. The end of the
// transaction (COMMIT, ROLLBACK), a failed request and the end of the
// session close every cursor; a FETCH then finds no cursor of that name.
// A table that an open cursor reads cannot be altered, emptied or dropped
// by its session (open_cursor_reading); one that changed between DECLARE
// and OPEN has the cursor's query planned again at OPEN.
// A cursor is used only by its session's thread; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }
namespace zv::runtime { struct Node; }

namespace zv::sql {

struct Cursor;

// The statement handlers (dispatch rows 718, 414, 423, 415).
void create_cursor(Node* stmt);
void open_cursor(Node* stmt);
void cursor_fetch(Node* stmt);
void close_cursor(Node* stmt);

// The session's cursor of that name (names compared as catalog names
// are), or null.
Cursor* find_cursor(DBC* session, const char* name);
// The name of the first open cursor of the session whose plan reads a
// table that matches (given the table's database and id), or null. DDL
// asks before it changes a table, whose cached definition such a plan
// holds.
const char* open_cursor_reading(DBC* session, const std::function<bool(int32_t db, int32_t id)>& matches);
// Closes every cursor of the session. A cursor in use by the statement
// running on the session's thread is taken out of the list at once (no
// name finds it again) and freed when that use ends.
void close_all_cursor(DBC* session);
// The same at the auto-commit of a statement, but for the cursors handed
// to the client by name (code_cursor_keep), which stay open until the
// client closes them, an explicit COMMIT or ROLLBACK, a failed request,
// USE or the end of the session.
void close_trans_cursors(DBC* session);

}  // namespace zv::sql
