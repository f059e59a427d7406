// Functions of the INTEGER file that are not integer arithmetic: RAND,
// SRAND, SLEEP and RAISE_APPLICATION_ERROR; and MD5 of a text. The
// privilege and role tests (CHECK_AUTH, IS_ROLE_MEMBER) come with security.
#pragma once

#include "types/type_var.h"

namespace zv::types {

TypeRows get_int_misc_rows();

}  // namespace zv::types
