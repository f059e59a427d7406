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

// For its scope the current transaction reads what is committed now (its
// own changes still visible), then gets its snapshot back. Loads that
// publish a shared record of the catalog read through it: a definition
// changed since the transaction's snapshot must be read as it now stands,
// not as that older snapshot saw it. Without an active transaction it
// does nothing; the transaction must not end inside its scope.
struct SnapshotNow {
    TransCtl* t = nullptr;
    uint64_t low = 0, high = 0, gen = 0;
    uint8_t* snap = nullptr;
    uint32_t len = 0;
    uint8_t kept_inline[TRANS_SNAP_INLINE];

    SnapshotNow();
    ~SnapshotNow();
    SnapshotNow(const SnapshotNow&) = delete;
    SnapshotNow& operator=(const SnapshotNow&) = delete;
};

}  // namespace zv::txn
