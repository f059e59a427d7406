// The transaction manager: the transaction control block TransCtl, the pool
// it comes from, the registry of blocks in use, transaction ids and the
// bitmap of active ids that snapshots are copied from (snapshot.h), the
// begin and end of commands, commit and rollback with their log records,
// the per-store row counts of a transaction and the callback lists through
// which other layers attach work to the end of a command or transaction.
//
// Every thread that works on data is attached to one TransCtl at a time
// (attach_trans, lock.h): normally the block it took when it started, which
// it never returns while it runs. "The current transaction" below is the
// calling thread's. The operations on the current transaction are called by
// its thread only; the registry queries may be called from any thread.
//
// Lifecycle of a block: pooled, taken (in the registry, not active), active
// and not logged (an id, a bit and a snapshot, but neither the transaction
// lock nor a start record: only reads happened), active and logged. Begin
// makes a taken block active; the first writing command logs it; commit,
// rollback and clean_trans make it taken again.
#pragma once

#include <cstdint>

#include "runtime/mem.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/log/xlog_rec.h"

namespace zv::storage { struct Buffer; }

namespace zv::txn {

enum IsoLevel : int32_t {
    ISO_READ_ONLY = 0,        // snapshot at begin; no command may change data
    ISO_READ_COMMITTED = 1,   // snapshot at begin and at every command
    ISO_REPEATABLE_READ = 2,  // snapshot at begin
    ISO_SERIALIZABLE = 3,     // snapshot at begin
};

constexpr int TRANS_SNAP_INLINE = 128;  // bytes of a snapshot kept in the block
constexpr int TRANS_PASSED_MAX = 8;     // row holders a transaction may pass (wait_row_holder)
constexpr int TRANS_SP_TOP = LOCK_LEVELS - 1;  // the highest savepoint level

// The callback lists, each run newest first.
enum TransCbList : int {
    CB_TRANS_COMMIT,
    CB_TRANS_ABORT,
    CB_TRANS_ABORT2,  // after the rollback
    CB_CMD_OK,
    CB_CMD_ERR,
    CB_CMD_END,
    CB_TRANS_COMMITTED,  // once the commit's end record is placed
    CB_LISTS,
};
using TransCbFn = void (*)(void* arg);
struct TransCb {
    TransCb* next;
    TransCbFn fn;
    void* arg;
    uint64_t seq;  // when it was pushed (TransCtl::cb_seq)
};

// Where the callbacks of writing commands begin, newest first, so that
// undoing a command also forgets the transaction-end work it registered.
// Commands in a row that registered nothing share one mark (count of them):
// a long transaction of plain statements keeps one, not one per statement.
struct CmdMark {
    CmdMark* prev;
    uint64_t seq;
    uint64_t count;  // the command marks of the undo chain it stands for
};

// The rows a transaction inserted into and deleted from one store, per
// savepoint level and for the running command.
struct RowCount {
    RowCount* next;
    void* store;
    uint32_t store_no;
    uint32_t ins[LOCK_LEVELS];
    uint32_t del[LOCK_LEVELS];
    uint32_t cmd_ins;
    uint32_t cmd_del;
};

// A node on which a remote call made a stub (proxy) of the transaction.
struct TransStub {
    TransStub* next;
    uint16_t node;
};

// What other threads may see of a transaction while its thread works on it
// (the session listing): a copy its thread stores field by field with
// relaxed atomic stores when the transaction or one of its commands begins
// or ends, read the same way; each figure is a moment old at most, and
// together they need not be of one moment.
struct TransShown {
    uint64_t tid;
    uint32_t cmd_id;
    uint32_t start_time;
    uint32_t cmd_start_time;
    int32_t iso_level;
    uint8_t active;
    uint8_t cmd_running;
};

struct TransCtl {
    TransCtl* q_next;  // the registry ring; q_prev is the free-list link in the pool
    TransCtl* q_prev;
    TransCtl* h_prev;  // the chain of its bucket of the id hash
    TransCtl* h_next;
    uint64_t first_xpos;  // the start record, XPOS_NONE when none (trans_tab_spin)
    // Its start record is in the log and its end record is not, as the
    // checkpoint's list needs it (trans_tab_spin, set while the record is
    // placed).
    uint8_t start_placed;
    uint64_t last_undo;   // head of the undo chain, XPOS_NONE when none
    uint64_t undo_at;     // the undo record being undone, XPOS_NONE outside an undo
    uint64_t undo_prev;   // its previous position, while its undone mark is due
    uint8_t undone_due;   // the undone mark of undo_at is not placed yet
    // The running command's mark is not in the chain yet: it goes in with
    // the command's first undo record (place_due_cmd_mark), so a command
    // that changes nothing places none.
    uint8_t cmd_mark_due;
    // What undoing its chain and its end record may log at most
    // (add_undo_debt, add_end_debt), held as room in the log until the
    // transaction ends; the last block an undo record named; and the set
    // of the blocks whose image the debt holds (open addressing, 0 free, in
    // the transaction memory; null until a second block is named).
    uint64_t undo_debt;
    uint64_t debt_blk;
    uint64_t* debt_blks;
    uint32_t debt_blks_cap;
    uint32_t debt_blks_used;
    uint64_t snap_low;
    uint64_t snap_high;
    uint64_t tid;         // own id (TRANID); 0 when no transaction is active
    uint64_t org_tid;     // id at the origin node
    uint16_t org_node;
    uint32_t cmd_id;
    LinkMem* mem;         // the transaction memory, reset when the transaction ends
    Thd* thds;            // attached threads (the lock manager's attach mutex)
    uint8_t snap_inline[TRANS_SNAP_INLINE];
    uint8_t* snap;        // the snapshot bitmap copy; null = no snapshot
    uint32_t snap_len;
    // The registry generation the snapshot was taken at; 0 when it was
    // not taken fresh (a begin's copy, a cursor's snapshot in place).
    uint64_t snap_gen;
    int32_t iso_level;
    uint32_t start_time;  // server seconds
    uint32_t cmd_start_time;
    uint8_t not_logged;   // neither the transaction lock nor the start record yet
    uint8_t read_only_cmd;
    uint8_t begun_ro;     // begun at isolation level 0
    uint8_t active;
    uint8_t cmd_running;
    uint8_t cmd_wrote;    // set by the row layers when the command changed or locked rows
    int32_t row_lock_wait_ms;  // longest wait of the running statement for a row lock; 0: no limit
    uint8_t killed;       // ended by the left-over cleanup; the session learns it next
    uint8_t hashed;
    int32_t sp_level;     // current savepoint level, 0-9
    char* sp_names[LOCK_LEVELS];
    LockLink lock_lists[LOCK_PARTS][LOCK_LEVELS];  // holds by partition and savepoint level
    uint32_t lock_parts_used;  // bits of the partitions whose lists may hold some (atomic)
    HeldCache held;       // written under the partitions' mutexes, read without them
    RowCount* row_counts;
    TransCb* cbs[CB_LISTS];
    // Callback pushes and undo marks are numbered in one rising sequence,
    // so a mark tells which transaction-end callbacks came after it.
    uint64_t cb_seq;
    CmdMark* cmd_marks;                 // the command marks of the undo chain
    uint64_t sp_cb_marks[LOCK_LEVELS];  // per savepoint level; 0 = the transaction's start
    TransStub* stubs;     // guarded by the transaction's op mutex
    // The transaction locks of the holders whose rows it passed while their
    // commit was in the log but not yet on disk (wait_row_holder): it ends
    // only after they released them.
    uint64_t passed[TRANS_PASSED_MAX];
    uint8_t passed_n;
    TransCtl* outer;      // the transaction an autonomous one was stacked on
    // A reader block (trans_reader.h): never active, its snapshot counted
    // by get_min_snapshot_low all the same (set under trans_tab_spin).
    uint8_t reader;
    TransShown shown;
};

// This node's id (the cluster layer sets it; a server without a cluster
// file is the one node of its cluster, node 1).
extern uint16_t g_my_nid;

// The calling thread's current transaction (null when none, and on a
// thread without a record).
inline TransCtl* curr_trans() {
    Thd* thd = curr_thd();
    return thd ? thd->curr_trans : nullptr;
}

// Start-up. The argument is not used.
void init_trans_mgr(int32_t n);
// TRANS_ID, the next id to hand out: start-up loads it from the control
// header, recovery and start-up move it forward. Every change is written to
// the control header in memory, so every save of the header keeps it.
void load_trans_id();
void set_next_trans_id(uint64_t id);
void advance_trans_id(uint64_t n);

// Takes a block from the pool (or tran_mem), zeroed, at level 1, origin
// this node, its lists empty, and links it in the registry. Raises the
// memory error when none can be allocated.
TransCtl* take_trans_ctl();
// Unlinks a block that is not active from the registry, resets its
// memory and returns it to the pool (at most 257 kept).
void give_back_trans_ctl(TransCtl* t);
// A service thread's own block: taken and attached at its start, given
// back at its end (rolled back when still active).
void take_own_trans(Thd* thd);
void give_back_own_trans(Thd* thd);

// Begins a transaction on the current block unless it is active; no_log
// asks for a read-only start that writes nothing until the first writing
// command (honoured at levels 0 and 1). Raises ERR_OLD_TRANS (level 11)
// when the oldest active transaction is 0x80000 or more ids behind.
void begin_trans(bool no_log);
// The explicit start (START TRANSACTION): a logged transaction.
void start_trans();
// Starts a command of the current transaction, beginning one when needed.
// Raises ERR_READ_ONLY_CMD when a writing command starts at level 0.
void begin_command(bool read_only);
// Ends a successful command (auto-commit of a session included).
void end_command();
// End the current transaction: commit / undo everything.
// A strict commit returns only once its end record is on disk, so a crash
// after it returns keeps the transaction; the mode is the session's option,
// or def_strictly_commit for a thread that serves no session. Otherwise the
// commit returns once the record is placed: the writer puts it on disk in
// its next round, and a crash before that loses the transaction whole, with
// every later one (the log reaches the disk in order); a later strict commit
// or flush_redo_log makes it durable. ERR_XLOG_FAILED when the log failed.
void commit_trans();
void rollback_trans();
// Waits, before a row is stamped by the current transaction, until the
// transaction whose stamp the row carries no longer holds it: answers as
// wait_unlock(trans_lock_id(stamp), timeout_ms) does, or 2 at once when that
// transaction has its commit record in the log and waits only for the log
// to hold it. The row then carries a commit that a crash may still lose,
// but this transaction's own end record comes after it in the log, and its
// commit ends only once the holder released its lock, so that no one sees
// this transaction committed before the one it built on.
int32_t wait_row_holder(uint32_t stamp, int32_t timeout_ms);
// Undoes the current command after an error: its undo records, and the
// transaction-end callbacks it pushed (its abort callbacks run, its commit
// callbacks are dropped unrun).
void rollback_cmd();
// Commits on behalf of a session and releases every lock.
void stop_trans();
// After a fatal error of a request: rolls back and releases every lock,
// down through the stack of autonomous transactions.
void abort_trans();
// For start-up and recovery: releases every lock and ends the current
// transaction without any log record.
void clean_trans();

// Releases the current transaction's locks at savepoint levels level to 9.
void free_trans_locks(int level);
// Releases its locks of class cls (and mode, when not 0) at the current level.
void free_trans_locks(uint32_t cls, LockType mode);

// Pushes a callback on a list of the current transaction.
void on_trans_commit(TransCbFn fn, void* arg);
// Work that must follow a commit and never a rollback, and that a crash may
// leave undone: run once the end record is placed, before the locks go. The
// commit stands whatever they do: an error one raises is traced
// ("TRANS_CB") and the next one runs.
void on_trans_committed(TransCbFn fn, void* arg);
void on_trans_abort(TransCbFn fn, void* arg);
void on_trans_abort2(TransCbFn fn, void* arg);
void on_cmd_ok(TransCbFn fn, void* arg);
void on_cmd_err(TransCbFn fn, void* arg);
void on_cmd_end(TransCbFn fn, void* arg);
// Runs on_cmd_ok then on_cmd_end and empties them and on_cmd_err.
void do_all_on_cmd_ok(TransCtl* t);
// Runs on_cmd_err then on_cmd_end of the current transaction and empties
// the three command lists.
void do_all_on_cmd_err();

// Counts one row inserted (or deleted) by the running command in a store.
void count_trans_row(void* store, uint32_t store_no, bool inserted);
// Records a stub of t on node (remote-call layer, never this node).
void add_trans_stub(TransCtl* t, uint16_t node);

// Stores what other threads see of t (its thread, after a change).
void show_trans(TransCtl* t);
// What other threads see of t (any thread).
TransShown shown_trans(const TransCtl* t);
// Registry queries (any thread).
TransCtl* get_trans_ctl(uint64_t tid);  // the active block with that own id
// Looks tid up: 0 when not found; else its origin node, with its savepoint
// level, command id and isolation level, and *tid replaced by the id at the
// origin when that is another node.
uint16_t get_org_trans_info(uint64_t* tid, int32_t* level, uint32_t* cmd_id, int32_t* iso_level);
uint64_t get_min_active_trans_id();  // the oldest active id, TRANS_ID when none
// The lowest id an active transaction's snapshot may still need to judge:
// the smallest lower bound of their snapshots (each was the oldest active id
// when it was taken, so a change of an older transaction is seen by all)
// and of the reader blocks' not yet expired (trans_reader.h), TRANS_ID when
// none is active. Row versions that only transactions below
// it could tell apart may be reclaimed.
uint64_t get_min_snapshot_low();
uint64_t get_max_trans_id();         // TRANS_ID + 1
uint32_t get_active_trans_num();
// Writes up to max active transactions (registry order) into out, as the
// checkpoint record lists them; returns how many are active.
uint32_t list_active_trans(XTrans* out, uint32_t max);
// The oldest start-record position of the active transactions (XPOS_NONE
// when none has logged).
uint64_t get_trans_min_xpos();
// What the log asks when an active transaction keeps it from reusing a
// file: the oldest one whose start lies below pos is failed (ERR_XLOG_HELD):
// rolled back when no thread works for it, its waits aborted when one
// waits; when it is the caller's own transaction, the call raises.
void fail_oldest_trans(uint64_t pos);
// Called by a writer for each undo record of len bytes it places for a
// change of block b (null: of no one block): the log keeps room for what
// undoing it logs, the change that restores the row with the undone mark,
// and the block's image, due when a checkpoint comes between; the records
// of one block share an image, as a rollback logs a block's image once
// after a checkpoint (a block that the set of blocks has no room for is
// counted again).
void add_undo_debt(uint32_t len, const Buffer* b);
// add_undo_debt for t, the current transaction, when the caller has it.
void add_undo_debt(TransCtl* t, uint32_t len, const Buffer* b);
// Called by a writer right after it placed an undo record, where failing
// leaves nothing half done (the undo record is in the chain, so the
// rollback takes back whatever of its change was made): raises
// ERR_XLOG_HELD (LV_ABORT, so the transaction is rolled back) when the
// current transaction has logged so much that it holds the log back
// (xlog_room_short), whether or not it is the oldest. Never fails a
// rollback.
void check_log_held();
// check_log_held for t, the current transaction, when the caller has it.
void check_log_held(const TransCtl* t);

// What the transaction manager asks of the layers above it goes through
// their upcall tables (runtime/upcall.h): of the session serving the thread
// (g_net_up), of the stores for the row counts (g_access_up) and of the
// cluster for the stubs on other nodes (g_cluster_up).

}  // namespace zv::txn
