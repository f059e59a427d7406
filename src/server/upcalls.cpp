// Binding the upcall tables. Each layer the program links lends its table
// here and is listed in built; a layer added to the build adds both.
#include "server/upcalls.h"

#include <iterator>

#include "runtime/upcall.h"
#include "txn/txn_upcalls.h"
#include "types/type_table.h"

namespace {
// The transaction layer's table is bound but not yet checked: the loops of
// log archiving, global-lock messages and the transactions of other nodes,
// and the test of a session's transaction, come with the log, cluster and
// session layers.
const UpLayer built[] = {UpLayer::TYPES};
}  // namespace

void bind_upcalls() {
    g_types_up = types_upcalls();
    g_txn_up = txn_upcalls();
}

void check_bound_upcalls() { check_upcalls(built, static_cast<int>(std::size(built))); }
