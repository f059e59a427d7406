// Built-in functions that ask the security caches about the calling
// session: CHECK_AUTH (by numbers, or by an object-type keyword and an
// authority letter) and IS_ROLE_MEMBER.
#pragma once

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

TypeRows get_auth_func_rows();

}  // namespace zv::catalog
