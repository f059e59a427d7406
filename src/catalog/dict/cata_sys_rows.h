// The rows makers of the catalog's own virtual tables: DUAL (one row, ID 1)
// and SYS_SYSTEM_TABLES (one row per dictionary table, in dictionary order,
// with DB_ID 1, TABLE_ID, TABLE_NAME, SCHEMA_ID, USER_ID and, for a stored
// table, GSTO_NO by the slot rule; every other column NULL). Each builds its
// list in ctx, the scan's own context, from constant data, and takes no
// lock. The other virtual tables' makers are in cata_vt_makers.h;
// empty_rows_maker stands in for those whose layers do not exist yet
// (methods, cluster nodes).
#pragma once

#include "catalog/ns.h"
#include "access/row/row_fmt.h"
#include "exec/scan/tid_scan.h"

namespace zv::catalog {

TmpRow* dual_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* systab_rows_maker(MemCtx* ctx, const VTable* vt);
// No rows.
TmpRow* empty_rows_maker(MemCtx* ctx, const VTable* vt);
// SYS_SESSIONS: the rows of the session layer, which sets
// g_sessions_rows at start-up; no rows while it is unset.
extern VTRowMaker g_sessions_rows;
TmpRow* sys_sessions_rows_maker(MemCtx* ctx, const VTable* vt);

}  // namespace zv::catalog
