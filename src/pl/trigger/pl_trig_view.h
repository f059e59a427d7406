// Internal to pl/trigger: the trigger shells of views (pl_trig_view.cpp).
#pragma once

#include <cstdint>

#include "catalog/table/cata_table.h"
#include "pl/ns.h"
#include "txn/lock/lock.h"

namespace zv::pl {

// The cached trigger shell of view id, built now when it is not cached,
// after taking the view's lock in mode; null when no view has the id.
CataTable* open_view_shell(int32_t db, int32_t id, zv::txn::LockType mode);

}  // namespace zv::pl
