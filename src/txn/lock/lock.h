// The lock manager: every lock of the server is a lock on a 64-bit id, held
// by a transaction in one of five modes, in one node-local table. Holds
// belong to transactions (the calling thread's current TransCtl), not to
// threads; they last until unlock, chg_lock or the transaction releases its
// savepoint levels (free_level_locks). Ids with bit 59 set are cluster-wide
// (glock.h): inside the node they are ordinary entries of the same table.
//
// Granting: a request compatible with every other holder is granted at once
// unless others queue before it (first come, first served). A transaction
// that already holds the id converts its hold to the combined mode (IX then
// S gives SIX); a conversion that must wait keeps its hold while it waits
// and after a time-out, and queues ahead of new requests. Waits use the
// monotonic clock; a waiter chosen as deadlock victim (deadlock.h) or whose
// transaction is killed raises instead of returning.
//
// Thread safety: every function may be called from any thread that has a
// record (curr_thd) attached to a transaction (attach_trans). The table
// is split into partitions by id, each under a mutex of its own; callers
// hold no buffer lock or mutex of theirs while they may wait.
#pragma once

#include <cstdint>

#include "txn/ns.h"
#include "runtime/mem.h"
#include "runtime/small_vec.h"

namespace zv::runtime { struct Thd; }

namespace zv::txn {

struct TransCtl;

enum LockType : uint32_t { LOCK_NONE = 0, LOCK_S = 1, LOCK_X = 2, LOCK_IS = 3, LOCK_IX = 4, LOCK_SIX = 5 };
constexpr int LOCK_MODES = 5;

// Whether a request for mode m is compatible with a hold of mode h (both
// 1-5); the mode held after adding m to h; whether h already covers m
// (0-5, none covering none).
extern const uint8_t lock_compatible_tab[LOCK_MODES][LOCK_MODES];
extern const LockType merge_lock_tab[LOCK_MODES][LOCK_MODES];
extern const uint8_t lock_ge_tab[LOCK_MODES + 1][LOCK_MODES + 1];
inline bool lock_compatible(LockType held, LockType req) { return lock_compatible_tab[held - 1][req - 1]; }
inline LockType lock_merge(LockType held, LockType req) { return merge_lock_tab[held - 1][req - 1]; }
inline bool lock_covers(LockType held, LockType req) { return lock_ge_tab[held][req]; }
// Whether mode is compatible with every hold counted in counts (holders
// per mode) except one hold of mode own (0 when none).
bool counts_compatible_except(const uint16_t* counts, LockType mode, LockType own);

// Lock ids: the object class in the top four bits, bit 59 for a
// cluster-wide lock, the object in the rest.
enum LockClass : uint32_t {
    LCLS_OBJECT = 0,     // catalog object: database id << 32 | object id
    LCLS_PE_TAB = 1,     // processing-element table
    LCLS_LET = 2,        // index or table let
    LCLS_KEY = 3,        // a key of a unique index, claimed by its check (ClaimScope)
    LCLS_DATABASE = 4,
    LCLS_GSTORE = 5,     // global store
    LCLS_STORE = 6,
    LCLS_HEAP_INS = 7,   // heap store insert position
    LCLS_TAB_LOADER = 8,
    LCLS_VIEW_LOADER = 9,
    LCLS_SEQUENCE = 10,
    LCLS_PROC = 11,      // package, procedure or user type
    LCLS_AUDIT = 12,
    LCLS_NAME = 14,
    LCLS_TRANS = 15,     // a transaction: the low 24 bits of its id
};
constexpr uint64_t LOCK_GLOBAL_BIT = uint64_t{1} << 59;
constexpr uint64_t LOCK_OBJ_MASK = (uint64_t{1} << 60) - 1;
constexpr uint64_t make_lock_id(LockClass c, uint64_t obj) { return uint64_t{c} << 60 | (obj & LOCK_OBJ_MASK); }
constexpr uint32_t lock_class_of(uint64_t id) { return static_cast<uint32_t>(id >> 60); }
// The lock every logged transaction holds X for its whole life.
constexpr uint64_t trans_lock_id(uint64_t tid) { return make_lock_id(LCLS_TRANS, tid & 0xFFFFFF); }

// A transaction's holds in one partition of the table at one savepoint
// level: a circular list through LockLink, whose sentinel lives in the
// TransCtl. Each list changes only under its partition's mutex.
struct LockLink {
    LockLink* prev;
    LockLink* next;
};
constexpr int LOCK_LEVELS = 10;
constexpr int LOCK_PARTS = 16;
// Makes the LOCK_PARTS * LOCK_LEVELS lists from lists on (a TransCtl's
// lock_lists) empty.
void init_lock_lists(LockLink* lists);

// Some of a transaction's holds, two slots per partition of the table,
// that its threads read without a mutex: a repeated request for a mode the
// transaction already holds (a table's IX for each row) is answered there.
// The table writes a partition's slots under its mutex as holds are
// granted, converted and given up, bumping the slot's seq around each
// change (odd while one is under way), so a reader that sees seq unchanged
// saw a true hold. A new hold takes only a free slot; a hold asked again
// through the table may take one from another, so a hold taken and given
// up for each row never pushes out the holds asked again for each row.
// A slot is empty while its mode is LOCK_NONE. Zero-filled is empty.
constexpr int HELD_WAYS = 2;
constexpr int HELD_SLOTS = LOCK_PARTS * HELD_WAYS;
struct HeldCache {
    uint32_t seqs[HELD_SLOTS];
    uint8_t modes[HELD_SLOTS];
    uint64_t ids[HELD_SLOTS];
    uint8_t next_out[LOCK_PARTS];  // the way a hold asked again takes next
};

// Start-up, before the transaction manager: lock_bucket_count(lock_num)
// buckets. segments has no effect.
void init_lock_mgr(int32_t lock_num, int32_t segments);
// Buckets of a lock table for the configured lock_num: below 1 takes 1024;
// more than LOCK_BUCKET_MAX would only cost memory (a table of 2^31 heads
// takes 16 GB), so larger values take that bound.
constexpr int32_t LOCK_BUCKET_MAX = 1 << 20;
uint32_t lock_bucket_count(int32_t lock_num);

// Takes id in mode for the calling thread's current transaction. timeout
// in milliseconds: negative waits without limit, 0 never waits, positive
// waits at most that long. Results: 1 granted, nothing held before; k + 1
// the transaction held mode k and now holds the covering or combined mode;
// ~k (negative) granted after waiting (k 0 when nothing was held); 0 not
// granted (no wait allowed or the time ran out; a held mode stays held).
// Mode 0 returns 1. Raises ERR_DEADLOCK (level 26) when chosen as deadlock
// victim and ERR_ABORT (level 19) when the transaction was killed while
// waiting. lock0 is the same call.
int32_t lock(uint64_t id, LockType mode, int32_t timeout_ms);
// lock for a hold its taker gives back (unlock) within the same call, such
// as the insertion lock of a heap store around one row's placement: the
// table answers it and, unless it is asked again or converted meanwhile,
// it takes none of the held-lock slots, which no request would read before
// it is gone. Other transactions see and wait for it as for any hold. A
// hold the transaction has already is answered by the table as lock
// answers it, so it suits any id the transaction seldom holds. On an id
// nobody holds or waits for, the hold and its unlock cost least: the
// table keeps such a hold in the id's entry alone (a quick hold). Every
// answer, view, wait and release then is what the hold lock_scoped takes
// in its place would give: only the cost differs.
int32_t lock_brief(uint64_t id, LockType mode, int32_t timeout_ms);
// lock_brief for a hold its taker often has before the call (a scoped
// guard's): a covering hold is answered from the slots, as lock answers it.
int32_t lock_scoped(uint64_t id, LockType mode, int32_t timeout_ms);
int32_t lock0(uint64_t id, LockType mode, int32_t timeout_ms);
// Releases the current transaction's whole hold on id, whatever its mode;
// mode 0 does nothing.
void unlock(uint64_t id, LockType mode);
void unlock0(uint64_t id, LockType mode);
// Equal modes return 1; otherwise releases the hold on id (when there is
// one) and requests new_mode as lock does.
int32_t chg_lock(uint64_t id, LockType old_mode, LockType new_mode, int32_t timeout_ms);
// Waits until no other transaction holds id, without taking it: 1 free at
// once, -1 became free while waiting, 0 still held (timeout 0 or the time
// ran out). Raises like lock.
int32_t wait_unlock(uint64_t id, int32_t timeout_ms);
// wait_unlock for the transaction lock of a row's stamp, before the row is
// stamped anew: it also ends, answering 2 with *passed set, once the holder
// has its commit record in the log (lock_ending), while it still waits for
// the log to hold it. A transaction that passes a holder so builds on a
// commit not yet on disk: its own end record comes later in the log, and it
// must not end before the holder did (see wait_row_holder).
// may_pass false waits as wait_unlock does.
int32_t wait_row_unlock(uint64_t id, int32_t timeout_ms, bool may_pass, bool* passed);
// The calling transaction, holding its transaction lock id in X, has placed
// its commit record and now only waits for the log: the waits for rows it
// stamped end (wait_row_unlock), and new ones pass at once, while every
// other wait for id lasts until it is released.
void lock_ending(uint64_t id);

// The mode the current transaction holds on id; LOCK_NONE without one
// (or without a transaction).
LockType held_lock_mode(uint64_t id);

// Releases t's hold on id (when it has one).
void release_lock(TransCtl* t, uint64_t id);
// Releases every hold of t at savepoint levels from level to 9, but its
// hold on keep (0: none).
void free_level_locks(TransCtl* t, int level, uint64_t keep = 0);
// Releases the holds of t at savepoint level level whose id has class cls
// and, when mode is not 0, that mode.
void free_class_locks(TransCtl* t, int level, uint32_t cls, LockType mode);

// Moves thd from the transaction it is attached to (if any) to t (none when
// null), making t its current transaction. Holds follow the transaction;
// a waiting thread is never moved.
void attach_trans(Thd* thd, TransCtl* t);
// attach_trans when no thread is attached to t; false (nothing changed)
// when one is.
bool attach_trans_if_free(Thd* thd, TransCtl* t);
// Wakes every thread attached to t that waits for a lock with the abort
// reason (its call raises ERR_ABORT); returns how many.
int abort_trans_waiters(TransCtl* t);

// Claims: brief holds a row change keeps from its checks until its storage
// step is done. A unique check claims the key it found free, so that no
// other insert of the key checks it before this row's entry is in; the
// row change opens a ClaimScope around its checks and its storage step,
// and the scope gives back the claims handed to it when it closes, also
// when an error unwinds it. Scopes nest, one stack per thread; a claim is
// a hold of the thread's current transaction, taken with lock_brief in
// mode X.
struct ClaimScope {
    ClaimScope* outer;
    SmallVec<uint64_t, 4> ids;
    ClaimScope();
    ~ClaimScope();
    ClaimScope(const ClaimScope&) = delete;
    ClaimScope& operator=(const ClaimScope&) = delete;
};
// Hands the caller's hold of id (taken with lock_brief in mode X) to the
// thread's innermost open scope; false, the hold left to the caller, when
// no scope is open.
bool keep_claim(uint64_t id);

// The counters of the run-information view.
struct LockStats {
    uint64_t req_n;            // requests through lock, lock0 and glock
    uint64_t dead_lock_n;      // deadlock victims
    uint32_t held_n[LOCK_MODES];  // holds granted now, per mode S, X, IS, IX, SIX
    uint32_t wait_n;           // entries queued now
};
LockStats get_lock_stats();

// One row of SYS_LOCKS.
struct LockRow {
    uint32_t lock_type;  // the class
    int64_t lock_id;     // the low 60 bits (bit 59 included)
    char ref[48];        // "[0]%d,[1]%d,[2]%d,[3]%d,[4]%d": holders per mode S, X, IS, IX, SIX
    uint32_t own_gl_type;
    uint32_t req_gl_type;
    bool wait_gl;
};
// The rows, bucket by bucket, allocated in ctx (the caller's); their count.
uint32_t sys_locks_rows(MemCtx* ctx, LockRow** rows);

}  // namespace zv::txn
