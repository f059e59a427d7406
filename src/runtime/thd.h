// The thread record. Every thread that does database work carries a Thd,
// reachable through curr_thd(): its identity and state, error frame and error
// state, memory contexts, session and ids, and the stack of mutexes and
// buffer locks it holds (released by error unwinding).
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "runtime/mem.h"

struct ExFrame;
struct DBC;
struct CharSet;
struct TransCtl;
struct ZVParam;
struct ParseErr;

// Thread kinds; the number selects the loop of the common thread entry.
enum ThdKind : uint32_t {
    THD_TCP_LISTEN = 0,
    THD_BUFF_MEM = 2,
    THD_BUFF_MAINT = 3,
    THD_WRITE_BACK = 4,
    THD_LOG_ARCH = 6,
    THD_TASK = 7,
    THD_AUX_TASK = 8,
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
};

// Kinds of entries on the held-resource stack.
enum ResKind : uint32_t { RES_NONE = 0, RES_MUTEX = 1, RES_BUFF_LOCK = 2 };

struct ResEntry {
    uint32_t kind;
    void* obj;
};

constexpr int THD_RES_MAX = 128;
constexpr int ERR_TEXT_SIZE = 256;

// The thread's recorded error (see error.h for the rules).
struct ErrState {
    int32_t level;
    int32_t row;
    int32_t code;
    char text[ERR_TEXT_SIZE];
    ParseErr* parse_errors;  // pending parse errors, in the thread's own context
};

struct Thd {
    uint32_t mark;
    int16_t state;
    uint32_t kind;
    uint32_t tid;
    Thd* prev;
    Thd* next;
    pthread_mutex_t mutex;
    sem_t sem;
    ExFrame* frame;
    uint64_t loop_count;
    // Parser and compiler positions; pos[2] is the one reported with
    // errors: line in the high 16 bits, column in the low 16, from 0.
    uint32_t pos[4];
    MemCtx* mem;       // current context, what curr_mem() returns
    BinMem own_mem;    // the thread's private context
    uint64_t wait_obj;
    TransCtl* own_trans;
    TransCtl* curr_trans;
    DBC* session;
    uint32_t db_id;
    uint32_t user_id;
    uint32_t schema_id;
    const CharSet* charset;
    char* request_text;
    ZVParam* params;
    uint32_t param_count;
    ResEntry res[THD_RES_MAX];
    uint32_t res_count;
    MemLink res_list;  // items released when the current task ends
    uint32_t ex_mode;  // allocating from the emergency pool
    uint32_t interrupt;
    void* plan;        // plan under construction
    ErrState err;
};

// The calling thread's record, null on a thread without one.
Thd* curr_thd();
void set_curr_thd(Thd* thd);

// Prepares a zeroed record for a thread of the given kind: its mutex,
// semaphore and own context (chunk size in bytes). The caller makes it
// current with set_curr_thd.
void init_thd(Thd* thd, uint32_t kind, uint32_t chunk_size);
// Releases what init_thd set up.
void destroy_thd(Thd* thd);

// The held-resource stack: push after taking a mutex or buffer lock, pop
// (the most recent entry naming obj) after releasing it.
void thd_push_res(Thd* thd, ResKind kind, void* obj);
void thd_pop_res(Thd* thd, void* obj);
