// DROP of an object named by its kind, run in the DDL frame (ddl_frame.h).
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// DROP of a database, a schema, a table, a sequence, a view, an index
// ("table.index"), a synonym, a label policy, a user or a role; every
// other kind (DROP TABLESPACE among them) raises ERR_NO_SUPPORT.
void ddl_drop_obj(Node* stmt);

}  // namespace zv::sql
