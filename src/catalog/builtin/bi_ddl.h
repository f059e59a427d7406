// GET_DDL(kind, name): the CREATE statement of a table, view, sequence,
// index ("table.index") or schema, written from the catalog; NULL for any
// other kind word or a name that names nothing.
#pragma once

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

TypeRows get_ddl_func_rows();

}  // namespace zv::catalog
