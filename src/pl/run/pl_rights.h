// Whose rights the stored code running on a thread has, when they are not
// the session's: those of a method of an object type that runs with its
// owner's rights (RUN_AS), while it or a block of it runs. Routines it
// calls, and other code, keep the session's rights.
#pragma once

#include <cstdint>

namespace zv::pl {

// The CodeRightsFn of g_pl_up: the user and schema, or false when the
// session's rights hold.
bool code_rights(uint32_t* user, uint32_t* schema);

}  // namespace zv::pl
