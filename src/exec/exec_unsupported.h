// What the executor cannot do until the subsystem it needs exists: each
// such path raises ERR_NO_SUPPORT (level 11) through one of these, so that
// the subsystem's arrival replaces exactly the calls of its function.
#pragma once

#include "exec/ns.h"

namespace zv::exec {

// The procedural-language runtime: user-written functions and constructors,
// records, collections and cursor references, and constants holding its
// objects.
[[noreturn]] void need_pl_runtime();
// The catalog: tables found by id (COUNT(*) of a table, scans that open
// their table at init), and sequences while none is bound.
[[noreturn]] void need_catalog();
// The cluster: stores whose usable copy lies on another node, and the
// parallel form of the scans.
[[noreturn]] void need_cluster();
// The index layer's fetch-by-position cursor, which locks the rows it
// fetches for an UPDATE or DELETE by ROWID.
[[noreturn]] void need_index_cursor();

}  // namespace zv::exec
