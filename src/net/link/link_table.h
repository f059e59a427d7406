// The link client's side of remote tables and of statements sent through
// links, for the catalog, the executor and the statements (through
// g_net_up): describing a peer's table, and a link connection used for
// one request at a time (a text with bound values, then its rows).
//
// The connections of a request are kept for it: a connection given back in
// step (its last reply read to the end) waits idle for the next use of the
// same link in the request, so describing a table and reading it take one
// connection; the idle ones are closed when the request ends. A connection
// given back out of step (rows left unread, a reply cut short) is closed.
#pragma once

#include <cstdint>

#include "runtime/upcall.h"

namespace zv::net {

// The columns of table over link in db ("SELECT * FROM table LIMIT 0"
// with the table's quoted name); false when db has no such link. The
// peer's refusal raises with the peer's code and text.
bool link_describe_table(int32_t db, const char* link, const char* table, LinkColumnFn column, void* ctx);

// A connection of db's link of that name, idle or newly opened; null when
// db has no such link. Raises ERR_DBLINK when it cannot connect or log in.
void* link_use_open(int32_t db, const char* link);
// Sends sql with n values bound to its '?' marks in order (types: each
// value's type id) and reads the reply: the rows changed, or -1 when a
// result set's rows follow (read them with link_use_fetch). The peer's
// error raises with the peer's code and text, a peer that stops answering
// ERR_ABORT.
int64_t link_use_run(void* use, const char* sql, const ZVVar* values, const int32_t* types, int32_t n);
// The next row of the result set into n cells (from the current memory
// context; each cell's buffer reused); false after the last row. A result
// of another width raises ERR_DBLINK.
bool link_use_fetch(void* use, ZVVar* cells, int32_t n);
// The connection given back: idle for the request when keep and in step,
// else closed (a change not committed on it is then undone by the peer).
void link_use_done(void* use, bool keep);

}  // namespace zv::net
