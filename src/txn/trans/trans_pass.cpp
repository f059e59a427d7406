// Passing a row holder whose commit is in the log but not yet on disk.
//
// A committing transaction holds its transaction lock until its end record
// is on disk, so that nobody reads its changes before they would survive a
// crash. A writer that waits for one of its rows need not wait that long:
// whatever it writes comes after the holder's end record in the log, so a
// crash that loses the holder loses the writer too, and the writer's own
// commit is answered only once the log holds both. So the holder lets the
// row waiters go once its end record is placed (lock_ending), and each
// writer that went notes the holder; before it ends it waits until each
// noted holder released its lock, so that it never becomes visible to
// others before a transaction it built on.
#include "runtime/error.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans_int.h"

namespace zv::txn {

int32_t wait_row_holder(uint32_t stamp, int32_t timeout_ms) {
    TransCtl* t = curr_trans();
    const uint64_t id = trans_lock_id(stamp);
    bool noted = false;
    for (int i = 0; i < t->passed_n && !noted; ++i) noted = t->passed[i] == id;
    bool passed = false;
    const int32_t r = wait_row_unlock(id, timeout_ms, noted || t->passed_n < TRANS_PASSED_MAX, &passed);
    if (passed && !noted) t->passed[t->passed_n++] = id;
    return r;
}

void await_passed(TransCtl* t) {
    for (int i = 0; i < t->passed_n; ++i) {
        // The holder's commit is already in the log ahead of this one's: the
        // wait only lasts until its thread comes back from the log. A kill
        // meanwhile must not fail a commit that is already made.
        for (;;) {
            ExFrame fr;
            try {
                wait_unlock(t->passed[i], -1);
                break;
            } catch (const RkError& e) {
                fr.caught(e);
            }
        }
    }
    t->passed_n = 0;
}

}  // namespace zv::txn
