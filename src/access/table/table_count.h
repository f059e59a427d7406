// The row count of a heap table without reading its rows, where that count
// is exactly what the running statement would read. The stores keep the
// committed count and the transaction its own changes; they give the
// statement's view only when no other transaction could have committed a
// change the statement's snapshot does not see, which holds when the
// transaction holds a table lock that keeps every other writer out (share,
// share with intent-exclusive, or exclusive) and takes a fresh snapshot for
// each statement (READ COMMITTED): every change of another transaction
// then committed before the lock was granted, so before the snapshot.
#pragma once

#include <cstdint>

#include "access/ns.h"

namespace zv::access {

struct Table;

// True with the count in *n when it is exact as above; false otherwise
// (the caller counts by reading).
bool exact_table_rows(const Table* t, int64_t* n);

}  // namespace zv::access
