// The per-session values of package variables. A session's first use of a
// package makes its instance of the package (one cell per variable, all
// NULL, then the package's "$INIT" run under the owner's ids); later uses
// read and write the cells directly.
//
// DDL on a package (a new body or header, a recompile, a drop, or
// a change of something the package uses) moves the package's version on;
// it never touches another session's cells. A session that finds its
// instance behind the version sets it aside and makes a fresh one; what it
// set aside is freed at the session's next safe point, when none of its
// code runs (the start of its next outermost call), or with the session.
// So an instance is only ever freed by its own session, never while code
// of that session may still read a value borrowed from it.
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::pl {

// The running session's cell of package variable addr (package id << 12 |
// index), its instance made on first use. Raises ERR_PACK_OPEN when no
// package has the id, ERR_PACK_VAR_INDEX when the package has no such
// variable any more, and what the initialisation raises (the instance is
// then set aside, so that the next use runs it again).
ZVVar* pack_var_cell(uint32_t addr);
// Session s's cell of variable index of package id of db as its code
// left it; null when s has no current instance of the package. Only while
// none of s's code can run: the debugger reads a stopped session's values.
const ZVVar* peek_pack_var(const DBC* s, int32_t db, int32_t id, int32_t index);
// The memory of the running session's package values.
MemCtx* pack_state_mem();
// Every session's instance of package id of db is out of date from now
// on.
void retire_pack_instances(int32_t db, int32_t id);
// Frees the instances the running session has set aside; only where none
// of its code runs.
void pack_safe_point();
// Frees every instance of session s, closing the cursors their variables
// hold: at the session's end, once its cursors are closed, by the thread
// that ends it.
void end_pack_instances(DBC* s);

}  // namespace zv::pl
