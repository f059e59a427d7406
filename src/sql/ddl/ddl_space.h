// CREATE TABLESPACE and ALTER TABLESPACE, each run in the DDL frame
// (ddl_frame.h). DROP TABLESPACE is refused by ddl_drop: the storage
// layer cannot remove a tablespace.
#pragma once

#include "runtime/ns.h"

namespace zv::runtime { struct Node; }

void ddl_cre_space(Node* stmt);
void ddl_alt_space(Node* stmt);
