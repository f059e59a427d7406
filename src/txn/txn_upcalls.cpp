// The transaction layer's upcall entries.
#include "txn/txn_upcalls.h"

#include "runtime/error.h"
#include "txn/lock/deadlock.h"
#include "txn/trans/trans.h"

namespace zv::txn {

namespace {

uint64_t trans_id(const TransCtl* t) { return __atomic_load_n(&t->tid, __ATOMIC_RELAXED); }

void attach_own(Thd* thd) {
    if (thd->own_trans && thd->curr_trans != thd->own_trans) attach_trans(thd, thd->own_trans);
}

// After a task failed: its transaction is rolled back and its locks go.
void abort_failed(Thd*) { ex_run([] { abort_trans(); }); }

}  // namespace

TxnUpcalls txn_upcalls() {
    TxnUpcalls up{};
    up.trans_id_of = trans_id;
    up.take_own = take_own_trans;
    up.give_back_own = give_back_own_trans;
    up.attach_own = attach_own;
    up.abort_failed = abort_failed;
    up.deadlock_chk_loop = dead_lock_check_daem;
    return up;
}

}  // namespace zv::txn
