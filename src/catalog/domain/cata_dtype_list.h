// The listings of the built-in type table: the rows of SYS_DATATYPES and
// the reply to SHOW DATA_TYPES. One row per filled slot of sys_dtypes in
// type-id order: the name, the type id twice (TYPE_UID, TYPE_ID) and
// whether it is built in (id below 46). Both only read the type table,
// which does not change after start-up.
#pragma once

#include "catalog/ns.h"
#include "access/row/row_fmt.h"

namespace zv::runtime { struct DBC; }
namespace zv::exec { struct VTable; }

namespace zv::catalog {

TmpRow* sys_datatypes_rows_maker(MemCtx* ctx, const VTable* vt);
// Field descriptions, then one row message per type through the session's
// send operation; after every 200th row the output is flushed and a cancel
// byte ('.') waiting from the client stops the listing. The caller ends
// the reply.
void send_datatype_info(DBC* session);

}  // namespace zv::catalog
