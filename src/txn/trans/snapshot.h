// Snapshots and visibility. A transaction reads the version of each row
// that was committed when its snapshot was taken, and its own changes. The
// snapshot is kept in the TransCtl: the bounds low (the oldest id active
// then) and high (the newest id that may have begun before it), and a copy
// of the bits of the active ids between them. It is taken at begin, at
// every command under READ COMMITTED and by renew_trans_visibility.
//
// The tests read only the calling thread's own block: no lock, no
// allocation.
#pragma once

#include <cstdint>

#include "txn/trans/trans.h"

namespace zv::txn {

// Whether the version written by transaction tid is visible to block t:
// written before the oldest id active at the snapshot, or by t itself, or
// by a transaction that had ended by the snapshot (and began before it).
// Without a snapshot every id up to high is visible.
inline bool trans_sees(const TransCtl* t, uint64_t tid) {
    if (tid < t->snap_low) return true;
    if (tid == t->tid) return true;
    if (tid > t->snap_high) return false;
    if (!t->snap) return true;
    const uint32_t bit = static_cast<uint32_t>(tid) - static_cast<uint32_t>(t->snap_low & ~uint64_t{7});
    return !(t->snap[bit >> 3] & (1u << (bit & 7)));
}

// The tests on the current transaction: 1 visible, 0 not. is_visible_cmd
// sees a version of the own transaction only when an earlier command wrote
// it (row_cmd below cur_cmd), so a statement does not see its own changes.
int is_visible_trans(uint64_t tid);
int is_visible_cmd(uint64_t tid, uint32_t row_cmd, uint32_t cur_cmd);

// Prepares the current transaction for a new statement: the next command
// id when it is active, else a fresh snapshot for a statement run outside
// a transaction.
void renew_trans_visibility();

// A new snapshot for the current transaction, whatever its isolation: what
// committed before the call becomes visible. For a reader that has just
// locked out every writer of what it reads (the change capture), so that
// it sees all the work they committed while it waited.
void take_fresh_snapshot();

}  // namespace zv::txn
