// The upcall tables as the composition root fills them: one per layer that
// this build contains, bound during start-up and checked complete before
// the server reports "All service started.".
#pragma once

#include "server/ns.h"

namespace zv::server {

// Fills the table of every layer that is built.
void bind_upcalls();
// Stops the start (status 3) with a message naming the first entry of a
// built layer's table that is not set.
void check_bound_upcalls();

}  // namespace zv::server
