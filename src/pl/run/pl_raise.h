// Internal to pl/run: the TSQL RAISERROR instructions and the @@ variables,
// kept out of the dispatch loop.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::pl {

// RAISE_T n and RAISE_S n: below the n (value, type id) argument pairs at
// the top lie the message (an error-table row, or a format text), the
// level and the code. The error is recorded with the message filled from
// the arguments and the cells are cleared; a level of 11 or more is then
// raised, a lower one stays recorded and the new top is returned. The level
// is held to 1..19: the levels above belong to the server's own failures
// (a fatal one would stop it).
int32_t run_raise(uint32_t op, int32_t n, ZVVar* st, int32_t top);

// LOAD_GVAR's value of @@ variable id into the empty cell c.
void load_gvar(uint32_t id, ZVVar* c);
// Stores cell c into TSQL global id and clears c: the row count is the only
// one the compiler lets code write.
void set_gvar(uint32_t id, ZVVar* c);

}  // namespace zv::pl
