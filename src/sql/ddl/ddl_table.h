// CREATE TABLE, run in the DDL frame (ddl_frame.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE TABLE of a heap or an external table (ddl_ext_tab.h); each
// serial column gets its sequence. Index-organized and temporary tables
// raise ERR_NO_SUPPORT (after the checks that refuse their combinations).
void ddl_create_table(Node* stmt);

}  // namespace zv::sql
