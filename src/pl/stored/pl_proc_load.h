// Internal to pl/stored: building a cached routine from its row, and the
// dependency rows of what its code uses.
#pragma once

#include <cstdint>
#include <vector>

#include "pl/stored/pl_stored.h"

namespace zv::pl {

struct ProcRow;

// An object a routine's code uses: its owner and id.
struct ProcUse {
    int32_t owner;
    int32_t id;
};
using ProcUses = std::vector<ProcUse>;

// Collects what compiles on this thread use while it lives (nested: the
// innermost collects).
struct UsesScope {
    ProcUses* saved;
    explicit UsesScope(ProcUses* uses);
    ~UsesScope();
    UsesScope(const UsesScope&) = delete;
    UsesScope& operator=(const UsesScope&) = delete;
};

// Parses and compiles the row's text as its owner in its schema, in a new
// context of the catalog's memory; uses receives what the code uses. Null
// when it does not compile, the error (ERR_PL_COMPILE with its parse errors
// pending, or what the parser or a service raised below level 19) left
// recorded in the thread. The thread's ids are as they were afterwards.
StoredProc* build_stored_proc(int32_t db, const ProcRow& r, ProcUses* uses);
// Compiles def, the tree of a CREATE statement for row r, as build does,
// in the current context; false when it does not compile (the error left
// recorded as there).
bool check_compile(int32_t db, const ProcRow& r, ProcDef* def, ProcUses* uses);
// Raises the error a failed compile left recorded.
[[noreturn]] void raise_recorded();
// Frees a routine that is not (or no longer) cached.
void free_stored_proc(StoredProc* p);

// Writes the dependency rows of routine id (owned by owner) on each use.
void reg_proc_uses(int32_t db, int32_t owner, int32_t id, const ProcUses& uses);

}  // namespace zv::pl
