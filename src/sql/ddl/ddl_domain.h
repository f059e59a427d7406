// CREATE, ALTER and DROP DOMAIN, each run in the DDL frame (ddl_frame.h)
// on the catalog rows of catalog/domain/cata_domain_edit.h.
#pragma once

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_create_domain(Node* stmt);
void ddl_alter_domain(Node* stmt);
void ddl_drop_domain(Node* stmt);

}  // namespace zv::sql
