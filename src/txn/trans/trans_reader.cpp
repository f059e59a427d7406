#include "txn/trans/trans_reader.h"

#include "runtime/guard.h"
#include "txn/trans/trans_int.h"

namespace zv::txn {

TransCtl* take_reader_trans(const ReaderSnap& s) {
    TransCtl* t = take_trans_ctl();
    t->tid = s.tid;
    t->cmd_id = s.cmd_id;
    t->snap_high = s.high;
    t->snap = s.snap;
    t->snap_len = s.snap_len;
    MutexGuard g(&trans_tab_spin);
    t->snap_low = s.low;
    t->reader = 1;
    return t;
}

bool reader_expired(const TransCtl* t) {
    MutexGuard g(&trans_tab_spin);
    return trans_reg.next_id - t->snap_low >= READER_SPAN;
}

void give_back_reader_trans(TransCtl* t) {
    {
        MutexGuard g(&trans_tab_spin);
        t->reader = 0;
    }
    // The snapshot bits are the caller's: the block's reset must not see them.
    t->snap = nullptr;
    t->snap_len = 0;
    give_back_trans_ctl(t);
}

ReadThrough::ReadThrough(TransCtl* t) : thd(curr_thd()), was(thd->curr_trans), reader(t) { attach_trans(thd, t); }

ReadThrough::~ReadThrough() {
    attach_trans(thd, was);
    // Nothing it took while reading outlives the read.
    free_level_locks(reader, 0);
}

}  // namespace zv::txn
