// Built-in functions on security labels in the calling thread's database:
// LABEL_FROM_CHAR and LABEL_STR_CMP read label texts, LABEL_TO_CHAR writes
// one, MY_LABEL gives the session user's label. Without a current
// database, and for a NULL argument, each gives NULL.
#pragma once

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

TypeRows get_label_func_rows();

}  // namespace zv::catalog
