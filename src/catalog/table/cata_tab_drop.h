// Dropping a table with everything the catalog holds about it. The rows go
// in the caller's transaction; the stores (the table's, its large-object
// columns' and its indexes') are freed by the commit, after all catalog
// work, so a rolled-back drop keeps the table and its rows, and a crash
// before the commit leaves it whole.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct ObjInfo;

// Drop modes: DROP_CHECK_DEPEND refuses while other objects depend on the
// table (ERR_TAB_DEPEND); DROP_CASCADE drops it anyway (its dependants are
// closed, views marked not valid, foreign keys on it deleted); both need
// the drop right (may_drop, ERR_NO_AUTH); DROP_NO_CHECK checks nothing.
constexpr int DROP_CHECK_DEPEND = 0;
constexpr int DROP_CASCADE = 1;
constexpr int DROP_NO_CHECK = 2;

// DROP TABLE of a name in the session's current schema (or "schema.name"):
// ERR_TAB_NO_EXIST for no table, ERR_SYS_OBJ_CHANGE for a system one.
void drop_table(int32_t db, const char* name, int mode);
// The drop itself, without the checks: the table lock (exclusive, to the
// end of the transaction), its dependants closed and invalidated, its
// constraint rows and the foreign keys on it, the cached table closed, its
// dependency rows, SYS_TABLES, SYS_LOBS, SYS_INDEXES and SYS_COLUMNS rows,
// its privileges and its registry entry; the stores at the commit. A
// global temporary table that another session holds a copy of is
// ERR_GTEMP_IN_USE; the calling session's copy is closed.
void drop_table(int32_t db, const ObjInfo& info);

}  // namespace zv::catalog
