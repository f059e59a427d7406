// The rows makers of the virtual tables whose rows come from the state of
// lower layers, each reached through that layer's own listing: the error
// table, the threads, the settings, the control-file header, the
// character sets, the stores and global stores, the transactions, the
// locks and global locks, the operator registry and the built-in view
// texts. Each builds its rows in ctx when a scan begins, so every scan
// sees the state of its moment; the layers take their own mutexes while
// they list.
#pragma once

#include "catalog/ns.h"
#include "access/row/row_fmt.h"

namespace zv::exec { struct VTable; }

namespace zv::catalog {

TmpRow* sys_errdefs_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_thd_status_rows_maker(MemCtx* ctx, const VTable* vt);
// One row per setting key: its name, type ("BOOL", "REAL", "INTEGER" or
// "STRING"), TRUE, "R/W" and its description.
TmpRow* sys_vars_rows_maker(MemCtx* ctx, const VTable* vt);
// One row of the control-file header; a log position that is none shows 0.
TmpRow* sys_ctlvars_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_charsets_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_stores_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_free_stores_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_droped_stores_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_delay_stores_rows_maker(MemCtx* ctx, const VTable* vt);
// The global stores of the calling thread's database's master group.
TmpRow* sys_gstores_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_lgstores_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_trans_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_locks_rows_maker(MemCtx* ctx, const VTable* vt);
TmpRow* sys_glocks_rows_maker(MemCtx* ctx, const VTable* vt);
// One row per operator in registry order; a prefix operator's left type is
// the empty text.
TmpRow* sys_operators_rows_maker(MemCtx* ctx, const VTable* vt);
// One row per built-in function in registry order, its parameter types
// joined as the SHOW METHODS listing joins them.
TmpRow* sys_methods_rows_maker(MemCtx* ctx, const VTable* vt);
// The built-in view texts: VIEW_ID their position, schema and owner 1,
// made now, valid.
TmpRow* sys_views_rows_maker(MemCtx* ctx, const VTable* vt);

}  // namespace zv::catalog
