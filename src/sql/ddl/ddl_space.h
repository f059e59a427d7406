// CREATE TABLESPACE and ALTER TABLESPACE, each run in the DDL frame
// (ddl_frame.h). DROP TABLESPACE is refused by ddl_drop_obj: the storage
// layer cannot remove a tablespace.
#pragma once

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_cre_space(Node* stmt);
void ddl_alt_space(Node* stmt);

}  // namespace zv::sql
