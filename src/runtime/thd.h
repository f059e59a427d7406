// The thread record. Every thread that does database work carries a Thd,
// reachable through curr_thd(): its identity and state, error frame and error
// state, memory contexts, session and ids, the stack of mutexes and buffer
// locks it holds (released by error unwinding), the list of resources
// released when its task ends, and the list of all service-thread records.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "runtime/mem.h"
#include "runtime/mem_layout.h"  // the record embeds its own BinMem

namespace zv::types { struct CharSet; }
namespace zv::txn { struct TransCtl; }
namespace zv::exec { struct ZVParam; }

namespace zv::runtime {

using zv::types::CharSet;
using zv::txn::TransCtl;
using zv::exec::ZVParam;

struct ExFrame;
struct DBC;
struct ParseErr;

// Thread kinds; the number selects the loop of the common thread entry.
enum ThdKind : uint32_t {
    THD_TCP_LISTEN = 0,
    THD_BUFF_MEM = 2,
    THD_BUFF_MAINT = 3,
    THD_WRITE_BACK = 4,
    THD_LOG_WRITER = 5,  // the log writer: a plain thread, not a service thread
    THD_LOG_ARCH = 6,
    THD_TASK = 7,
    THD_AUX_TASK = 8,
    THD_CKPT = 9,  // runs the forced checkpoints the log asks for
    THD_MAIN = 10,
    THD_JOB_SCHED = 13,
    THD_CLU_MAINT = 14,
    THD_SYS_MAINT = 15,
    THD_STORE_MAINT = 16,
    THD_MSG_RESEND = 17,
    THD_MSG_SEND = 18,
    THD_MSG_READ = 19,
    THD_MSG_HANDLE = 20,
    THD_AUX_MSG_HANDLE = 21,
    THD_RPC = 22,
    THD_AUX_RPC = 23,
    THD_RFC = 24,
    THD_AUX_RFC = 25,
    THD_DSYNC = 26,
    THD_DEADLOCK_CHK = 27,
    THD_GLOCK_MSG = 28,
    THD_RTRANS = 29,
    THD_LBUFF_MAINT = 35,
    THD_KIND_MAX = 36,  // bound of the kind numbers
};

// Values of the state word (the STATE column of the thread reports).
enum ThdState : int16_t {
    THD_IDLE = 0,
    THD_RUNNING = 1,
    THD_WAIT_BUFF_LOCK = 2,
    THD_WAIT_FREE_BUFF = 3,
    THD_WAIT_LOCK = 4,
    THD_WAIT_UNLOCK = 5,  // waiting for a lock id to become free
    THD_WAIT_STRICT_COMMIT = 6,
    THD_WAIT_LOG = 7,
    THD_WAIT_LOG_FLUSH = 8,
    THD_WAIT_MSG_SEND = 10,
    THD_WAIT_MIRROR = 11,
    THD_WAIT_RCALL = 12,
    THD_WAIT_PIPE_READ = 13,
    THD_WAIT_PIPE_SEND = 14,
    THD_WAIT_EJ_INPUT = 15,
    THD_WAIT_EJ_OUTPUT = 16,
};

// Reasons in the interrupt word.
constexpr uint32_t THD_INT_CANCEL = 101;
constexpr uint32_t THD_INT_DEADLOCK = 102;

// An entry of the held-resource stack (held_res.h): the kind, which knows
// how to release it, and the object.
struct ResKindBase;
struct ResEntry {
    const ResKindBase* kind;
    void* obj;
};

constexpr int THD_RES_MAX = 128;

// An item of a thread's resource list: its two links, then the operation
// that releases it. Work-memory blocks and temporary files start with one.
struct ResItem {
    ResItem* next;
    ResItem* prev;
    void (*release)(ResItem* item);
};

// Sizes of the procedure runtime's stacks, allocated when a service thread
// starts. The procedure runtime checks its frame record against
// THD_CALL_FRAME_SIZE at compile time.
constexpr uint32_t g_max_call_level = 128;
constexpr uint32_t g_max_except_level = 128;
constexpr uint32_t g_func_stack_size = 1024;
constexpr uint32_t THD_CALL_FRAME_SIZE = 256;
constexpr uint32_t THD_VALUE_CELL_SIZE = 24;
constexpr uint32_t THD_CALL_FRAMES = g_max_call_level + 10;
constexpr uint32_t THD_VALUE_STACK_BYTES = g_func_stack_size * THD_VALUE_CELL_SIZE + 1024;
constexpr uint32_t THD_EXCEPT_ENTRIES = g_max_except_level + g_max_call_level + 10;
constexpr int ERR_TEXT_SIZE = 256;

// The thread's recorded error (see error.h for the rules).
struct ErrState {
    int32_t level;
    int32_t row;
    int32_t code;
    char text[ERR_TEXT_SIZE];
    ParseErr* parse_errors;  // pending parse errors, in the thread's own context
};

// The head of an entry of a lock queue. A thread record begins with one, so
// that a waiting thread stands in the queue itself; the global-lock protocol
// queues release requests of its own (txn/lock). The lock manager reads and
// writes these fields under its table mutex only.
enum WaiterKind : uint32_t { WAITER_RELEASE = 1, WAITER_THD = 2 };
struct Waiter {
    uint32_t kind;
    uint32_t mode;       // the lock mode asked for
    Waiter* next;        // the next entry of the same queue
    void* item;          // the lock item whose queue holds the entry; null when not queued
    int64_t wait_start;  // monotonic clock, seconds, when the wait began
    uint8_t convert;     // converts a hold: queued ahead of new requests
    // An id wait for a row the holder wrote its stamp in: it ends as soon
    // as the holder's commit is in the log (lock_ending), not only once
    // the holder released the id.
    uint8_t row_pass;
};

// Why the lock manager woke a waiting thread without granting it.
enum LockWake : uint32_t { WAKE_NONE = 0, WAKE_ABORT = 101, WAKE_DEADLOCK = 102 };

struct Thd {
    Waiter waiter;     // first: the thread's own entry in a lock queue
    uint32_t mark;
    int16_t state;
    // The rest of a lock wait, under the lock manager's mutex.
    Thd* ring_prev;    // links in the ring of all waiting threads
    Thd* ring_next;
    uint32_t wake_reason;  // LockWake
    // A buffer wait (storage/buffer), under the buffer's mutex: the next
    // thread of its queue, the mode asked for, the buffer waited for.
    Thd* next_waiter;
    uint32_t lock_mode;
    void* wait_lock;
    Thd* prev;         // links in thd_list
    Thd* next;
    Thd* trans_prev;   // links among the threads attached to curr_trans
    Thd* trans_next;
    uint32_t kind;
    uint32_t tid;
    pthread_mutex_t mutex;
    sem_t sem;
    // Posts of sem promised by a thread that woke this one and posts once
    // it gave back the mutex it woke it under (__atomic ops): the record
    // is not destroyed before they are made.
    uint32_t posts_due;
    ExFrame* frame;
    uint64_t loop_count;
    // Parser and compiler positions; pos[2] is the one reported with
    // errors: line in the high 16 bits, column in the low 16, from 0.
    uint32_t pos[4];
    uint32_t comp_mode;
    void* comp_ctx;
    // Procedure runtime: stacks allocated when a service thread starts.
    void* call_frames;
    int32_t call_top;
    void* value_stack;
    uint32_t eval_depth;
    uint32_t* except_stack;
    void* coll_ctx;
    MemCtx* mem;       // current context, what curr_mem() returns
    BinMem own_mem;    // the thread's private context
    uint64_t wait_obj; // class in the top 4 bits, id in the low 60; 0 when not waiting
    uint64_t buff_wait[2];
    uint32_t plan_state_size;
    uint8_t in_parse;
    uint8_t in_func;
    uint8_t plan_flags;
    void* new_row;     // the running trigger's rows and the executor's context
    void* old_row;
    void* check_row;
    void* exec_ctx;
    void* plan_ctx;
    uint8_t lock_granted;
    uint8_t undoing;   // placing a rollback's records: the log's rollback room is theirs
    TransCtl* own_trans;
    TransCtl* curr_trans;
    DBC* session;
    uint32_t db_id;
    uint32_t user_id;
    uint32_t schema_id;
    const CharSet* charset;
    char* request_text;
    // The request text is being parsed: its password clauses are not known
    // yet, so a log line shows it as a text that did not parse.
    uint8_t request_unparsed;
    ZVParam* params;
    uint32_t param_count;
    ResEntry res[THD_RES_MAX];
    uint32_t res_count;
    ResItem res_list;  // head of the items released when the current task ends
    void* cursor;
    uint32_t trig_depth;
    uint32_t ex_mode;  // allocating from the emergency pool
    uint32_t interrupt;  // THD_INT_*; read and set through thd_cancelled
    // Pacing of thd_cancelled: polls since the session was last asked, and
    // when that was (mono_ms).
    uint32_t cancel_polls;
    int64_t cancel_asked_ms;
    void* plan;        // plan under construction
    ErrState err;
};

// The working character set given to every thread and task: the types
// layer's default (null before that layer is bound).
const CharSet* thd_default_charset();

// The id of a transaction control block: 0 for null, and while the
// transaction layer is not built.
uint64_t trans_id_of(const TransCtl* trans);

// The calling thread's record, null on a thread without one; set_curr_thd
// alone writes it. Read many times a row on every path, so inline. The
// layers are static libraries linked into the program, so the pointer sits
// in the static thread-local block: initial-exec reaches it with one load
// relative to the thread pointer, never a call; constinit tells every
// includer that no dynamic initialiser has to run before the read.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local Thd* t_curr_thd;
inline Thd* curr_thd() { return t_curr_thd; }
void set_curr_thd(Thd* thd);

// Zeroes a record and sets up its mark, kind, mutex and semaphore (count 0):
// what a creator does before it starts the thread.
void prepare_thd(Thd* thd, uint32_t kind);
// Sets up the own context (chunk size in bytes) of a prepared record, makes
// it current, the character set the default and the resource list empty.
void init_thd_mem(Thd* thd, uint32_t chunk_size);
// prepare_thd and init_thd_mem. The caller makes the record current with
// set_curr_thd.
void init_thd(Thd* thd, uint32_t kind, uint32_t chunk_size);
// Releases what init_thd set up.
void destroy_thd(Thd* thd);

// State and session of a record are read by the thread reports on other
// threads: write them through these.
inline void thd_set_state(Thd* thd, int16_t state) { __atomic_store_n(&thd->state, state, __ATOMIC_RELAXED); }
void thd_set_session(Thd* thd, DBC* session);

// The resource list: take puts an item at the front; release_all releases
// every item, oldest first; unlink takes one out (its links cleared).
void thd_add_res_item(Thd* thd, ResItem* item);
void thd_unlink_res_item(ResItem* item);
void thd_release_res_items(Thd* thd);

// Cancellation of the request a thread runs: its client sent the cancel
// byte or closed the connection, or its session was marked to close. Work
// that may run long (a row of an operator, a row taken by a sort or a hash
// table, a block of a temporary file) polls thd_cancelled and stops there.
// A poll reads the interrupt word; every THD_CANCEL_POLL_MS or so it also
// asks the session (the net layer's session_gone), and a yes sets the word
// to THD_INT_CANCEL, which rk_raise and the next task clear. Called by the
// thread itself only.
constexpr int64_t THD_CANCEL_POLL_MS = 20;
bool thd_cancelled(Thd* thd);
// Raises ERR_ABORT (level 19) when the calling thread is cancelled.
void check_thd_cancel();

// The list of all service-thread records and the mutex that guards it.
extern Thd thd_list;
extern pthread_mutex_t thd_spin;
// Makes thd_list empty (start-up, before the main thread's record).
void init_thd_mgr();
// Appends a record to thd_list / unlinks it, under thd_spin.
void link_thd(Thd* thd);
void unlink_thd(Thd* thd);

}  // namespace zv::runtime
