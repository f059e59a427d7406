// The statement triggers of a DML statement's table: BEFORE ones before
// its first row, AFTER ones after its last (the row triggers are the row
// layer's). Run by the procedural layer.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

void fire_stmt_triggers(const Table* t, int32_t event, int32_t time);

}  // namespace zv::sql
