// Anonymous blocks sent by a client: the request's road into the procedural
// layer (the statement dispatcher reaches it through g_pl_up.run_block).
#pragma once

#include "pl/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::pl {

// Compiles the block (a ProcDef record) with the thread's bound request
// parameters and runs it once in the thread's current command. A block
// that does not compile raises ERR_PL_COMPILE at level 11 with its compile
// errors pending (each with its position); a run-time error no handler of
// the block takes passes on. The parameters the block assigns are marked
// as outputs and carry their new values: the request sends them back.
void run_anon_block(Node* stmt);

}  // namespace zv::pl
