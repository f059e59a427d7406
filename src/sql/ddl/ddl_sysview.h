// The making of the built-in views (catalog/view/view_builtin.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

// Makes each built-in view that database db lacks, in the system schema,
// each by its own CREATE VIEW in its own transaction; returns how many it
// made. The calling thread works in db for an internal session of the
// internal user, so the views are system views. A start runs it every time:
// a crash between two views, or a database made before a view was added,
// leaves the rest to the next start.
int32_t make_builtin_views(int32_t db);

}  // namespace zv::sql
