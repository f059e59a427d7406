// Internal to pl/run: the bound on the memory a session's collections
// take. Every growth of a nested or index-by table's own storage (member
// chunks, packed pages, member blocks, their copies) asks coll_grow first,
// with the bytes it is about to allocate, so that EXTEND, constructors,
// member writes and BULK COLLECT stop at one place, before a huge count
// takes the server's memory.
//
// The memory counted is what the session holds: the contexts of the
// request it runs (the thread's own context and those made on it, where
// routine variables live) and the session's own memory (package variables,
// cursors, prepared statements). The limit is max_sga_mem, the server's
// work-memory limit; 0 or less means none.
#pragma once

#include <cstdint>

#include "pl/ns.h"

namespace zv::pl {

// Raises ERR_COLL_MEMORY (nothing allocated) when bytes more would take
// the session past the limit. The session's memory is measured again after
// each MiB that collections of the thread took since the last measure, or
// when the thread serves another session, so that a growth of a few bytes
// costs no walk of the contexts.
void coll_grow(uint64_t bytes);

}  // namespace zv::pl
