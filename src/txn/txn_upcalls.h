// What the transaction layer lends the runtime through its upcall table:
// transaction ids for the thread reports, every service thread's own
// transaction block, the attach and abort around a task, and the loop of
// the deadlock check. The composition root binds it.
#pragma once

#include "txn/ns.h"
#include "runtime/upcall.h"

namespace zv::txn {

TxnUpcalls txn_upcalls();

}  // namespace zv::txn
