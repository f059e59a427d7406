// Internal to pl/package: building a package from its texts, and the
// compile in progress that package names resolve in.
#pragma once

#include <cstdint>

#include "pl/package/pl_pack.h"
#include "pl/package/pl_pack_row.h"
#include "pl/stored/pl_proc_load.h"

namespace zv::pl {

// The package whose code compiles on this thread as the innermost compile
// (its plain names are its variables and members first); null when none.
// While its "$INIT" compiles, its constants may be assigned.
struct PackCompile {
    StoredPack* pack;
    bool initialising;
};
const PackCompile* compiling_pack();
// While it lives, p's names are the innermost ones (p is the package
// compiling_pack gives).
struct PackScope {
    explicit PackScope(StoredPack* p);
    ~PackScope();
    PackScope(const PackScope&) = delete;
    PackScope& operator=(const PackScope&) = delete;
};

// Builds the package of row r (its header, then its body when the
// row has one) as its owner in its schema, in a new context of the
// catalog's memory; uses receives what its code uses. Null when the
// header does not compile, the error left recorded in the thread.
// A body that does not compile leaves body_ok false, the members it did
// not compile not valid, and its first error in body_err.
StoredPack* build_pack(int32_t db, const PackRow& r, ProcUses* uses, ErrState* body_err);
// The getter of p's variable i (compiled on first use); null for a
// private variable and for a REF CURSOR, which no query reads.
const StoredProc* pack_getter(StoredPack* p, size_t i);
// Frees a package that is not (or no longer) cached.
void free_pack(StoredPack* p);

}  // namespace zv::pl
