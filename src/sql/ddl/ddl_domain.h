// CREATE, ALTER and DROP DOMAIN, each run in the DDL frame (ddl_frame.h)
// on the catalog rows of catalog/domain/cata_domain_edit.h.
#pragma once

#include "runtime/ns.h"

namespace zv::runtime { struct Node; }

void ddl_create_domain(Node* stmt);
void ddl_alter_domain(Node* stmt);
void ddl_drop_domain(Node* stmt);
