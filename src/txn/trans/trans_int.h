// Internal to the transaction manager: the registry state shared by its
// files and the steps they share.
#pragma once

#include <atomic>
#include <initializer_list>
#include <pthread.h>

#include "runtime/thd.h"
#include "txn/trans/trans.h"

namespace zv::txn {

// The bitmap of active ids: the transaction with id t owns bit t mod
// ACT_MASK_BITS. Bits are set and cleared under trans_tab_spin and read
// without it (snapshot copies), byte by byte, as relaxed atomics.
constexpr uint32_t ACT_MASK_BYTES = 65536;
constexpr uint64_t ACT_MASK_BITS = uint64_t{ACT_MASK_BYTES} * 8;
// The most ids a new transaction may be ahead of the oldest active one.
constexpr uint64_t MAX_TRANS_SPAN = 0x7FFFF;

struct TransReg {
    TransCtl queue;       // sentinel of the ring of blocks taken from the pool
    TransCtl* hash[4096];
    uint8_t masks[ACT_MASK_BYTES];
    uint32_t act_num;
    uint64_t min_act;     // the oldest active id; 0 before the first transaction
    uint64_t next_id;     // TRANS_ID
    // Moves (under trans_tab_spin) whenever an id is handed out or an
    // active bit changes: a snapshot taken at a generation still current
    // is the one a new snapshot would be.
    std::atomic<uint64_t> gen{1};
};
extern TransReg trans_reg;
extern pthread_mutex_t trans_tab_spin;
// The op mutex of transaction id tid: guards its stub list.
pthread_mutex_t* trans_op_spin(uint64_t tid);

inline uint8_t load_mask(uint32_t byte) { return __atomic_load_n(&trans_reg.masks[byte], __ATOMIC_RELAXED); }

// Whether nothing began or ended since t's snapshot was taken: a new one
// would hold the same bounds and bits.
inline bool snapshot_current(const TransCtl* t) {
    return t->snap && t->snap_gen == trans_reg.gen.load(std::memory_order_acquire);
}

// trans_reg.cpp
// Step 2 of a begin on t: a new id, its bit, the snapshot bounds and the
// hash entry, and the snapshot itself under the same hold when it fits
// inline (true; else the caller copies it). Raises ERR_OLD_TRANS (the id
// stays consumed).
bool take_trans_id(TransCtl* t);
// Unlinks an active t from the hash, clears its bit, moves the oldest
// active id on and clears the active flag (trans_tab_spin taken here).
void drop_trans_id(TransCtl* t);
// Clears bit of tid when still set and t no longer carries it (the
// left-over cleanup); true when a bit was cleared.
bool repair_trans_bit(uint64_t tid);
// The active block with id tid (trans_tab_spin held).
TransCtl* find_active_trans(uint64_t tid);
// Writes TRANS_ID into the control header in memory (trans_tab_spin held).
void publish_trans_id();

// snapshot.cpp: the begin's snapshot: fresh bounds and their bits, as
// take_snapshot takes them, not counted as current (snap_gen 0).
void copy_snapshot(TransCtl* t);
// The same under the caller's hold of trans_tab_spin, when the copy fits
// the inline array (false, no snapshot, otherwise).
bool snapshot_inline_locked(TransCtl* t);
// Fresh bounds (low the oldest active id, high TRANS_ID) and their copy.
void take_snapshot(TransCtl* t);

// trans_end.cpp: the end of a transaction shared by commit, rollback and
// clean_trans: the registry, the transaction lock, then the block's reset.
void end_trans_block(TransCtl* t);

// Marks the calling thread as placing a rollback's records while it lives
// (the log lets them use the room it keeps for rollbacks); nests.
struct UndoingScope {
    Thd* thd = curr_thd();
    uint8_t was = thd ? thd->undoing : 0;
    UndoingScope() {
        if (thd) thd->undoing = 1;
    }
    ~UndoingScope() {
        if (thd) thd->undoing = was;
    }
    UndoingScope(const UndoingScope&) = delete;
    UndoingScope& operator=(const UndoingScope&) = delete;
};
// trans_pass.cpp: waits until every holder t passed (wait_row_holder)
// released its transaction lock, then forgets them; raises nothing.
void await_passed(TransCtl* t);
// The begin of a logged transaction: transaction lock and start record.
void log_trans_start(TransCtl* t);
// Counts t's end record in its debt (add_undo_debt), before its start
// record is placed: from then on the transaction holds the log back, and
// its end record, placed with the rollbacks' room (place_trans_end), must
// find room even when it has nothing to undo.
void add_end_debt(TransCtl* t);
// Runs and empties a callback list.
void run_cb_list(TransCtl* t, TransCbList list);
// Runs and empties the on_trans_committed list, tracing what raises.
void run_committed_cbs(TransCtl* t);
void empty_cb_lists(TransCtl* t, std::initializer_list<TransCbList> lists);
// The next number of the callback sequence.
uint64_t next_cb_seq(TransCtl* t);
// A partial rollback (of a command, or back to a savepoint) treats the
// transaction-end callbacks pushed after its mark as the undone work's own:
// abort_cbs_since runs (before the undo) and drops the on_trans_abort ones;
// forget_cbs_since runs (after it) and drops the on_trans_abort2 ones,
// drops the on_trans_commit ones unrun, and forgets the command and
// savepoint marks the undo walked past.
void abort_cbs_since(TransCtl* t, uint64_t mark);
void forget_cbs_since(TransCtl* t, uint64_t mark);

}  // namespace zv::txn
