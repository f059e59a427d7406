// The link client's side of remote tables: describing a peer's table and
// reading its rows, for the catalog and the executor (through g_net_up).
#pragma once

#include <cstdint>

#include "runtime/upcall.h"

namespace zv::net {

// The columns of table over link in db ("SELECT * FROM table LIMIT 0"
// with the table's quoted name); false when db has no such link. The
// peer's refusal raises with the peer's code and text.
bool link_describe_table(int32_t db, const char* link, const char* table, LinkColumnFn column, void* ctx);
// Every row of the remote table of vt ("SELECT * FROM table"), packed in
// ctx as a list headed by an empty row. A peer error raises with its code
// and text, a peer that stops answering ERR_ABORT; the link is closed
// either way.
zv::access::TmpRow* link_table_rows(MemCtx* ctx, const zv::exec::VTable* vt);

}  // namespace zv::net
