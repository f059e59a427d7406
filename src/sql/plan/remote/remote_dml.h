// Changes of tables over database links. An UPDATE or DELETE is sent whole
// to the peer (remote_sql.h): its WHERE clause and SET values must be
// written for the peer, else the statement is refused with ERR_DBLINK
// naming what cannot be sent; a change that also reads other tables
// (FROM), WHERE CURRENT OF and RETURNING are refused with ERR_NO_SUPPORT.
// An INSERT is planned as any other (dml/insert.h) and its rows are sent
// by the statement layer.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// Whether q's UPDATE or DELETE changes a table over a link.
bool remote_change_target(const Query* q);
// The RemoteChangeNode of such a statement.
void* plan_remote_change(MemCtx* ctx, Query* q);

}  // namespace zv::sql
