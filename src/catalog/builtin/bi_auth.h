// Built-in functions that ask the security caches about the calling
// session: CHECK_AUTH (by numbers, or by an object-type keyword and an
// authority letter) and IS_ROLE_MEMBER.
#pragma once

#include "types/type_var.h"

TypeRows get_auth_func_rows();
