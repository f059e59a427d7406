// The rows makers of the catalog's own virtual tables: DUAL (one row, ID 1)
// and SYS_SYSTEM_TABLES (one row per dictionary table, in dictionary order,
// with DB_ID 1, TABLE_ID, TABLE_NAME, SCHEMA_ID, USER_ID and, for a stored
// table, GSTO_NO by the slot rule; every other column NULL). Each builds its
// list in ctx, the scan's own context, from constant data, and takes no
// lock. The rows makers of the other virtual tables belong to the layers
// that own their data; until those are bound, empty_rows_maker stands in.
#pragma once

#include "access/row/row_fmt.h"

struct VTable;

TmpRow* dual_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* systab_rows_maker(MemCtx* ctx, const VTable* vt);
// No rows.
TmpRow* empty_rows_maker(MemCtx* ctx, const VTable* vt);
