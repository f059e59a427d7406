// Internal to the INSERT, UPDATE and DELETE drivers: one execution of a
// data change. It owns a memory context (the zero-filled state buffer, the
// RETURNING cells, the working records and whatever the operators and row
// operations allocate) and cleans the source operator it began, so an
// error leaves nothing behind; the command's rollback undoes the rows
// already changed. The context is the plan's run_ctx, made on the plan's
// context at the first execution and reset at the end of each, so that a
// prepared statement run again reuses its memory (and its working block);
// an execution that finds it in use (the plan run inside itself) takes a
// context of its own.
//
// RETURNING without INTO (no stored code binds it) is sent to a client as
// a result: the column description when the statement starts, one row per
// changed row.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "access/row/row_fmt.h"
#include "runtime/error.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct DBC; }
namespace zv::txn { struct TransCtl; }
namespace zv::exec { struct Eval; }

namespace zv::sql {

struct Target;
struct IntoSink;

// Fields every planned data change starts with (pl_stmt.h).
struct DmlHead {
    uint32_t tag;
    uint32_t state_size;
    int32_t target_count;
    int32_t into_count;
    MemCtx* plan_ctx;
    Target* targets;
    MemCtx* run_ctx;
    void* run_block;
    uint32_t run_block_len;
    uint8_t shared;
};

// Marks a plan that stored code caches for every session (a data change's;
// other plans are left as they are): its runs then take and give back the
// kept context under a lock.
void mark_shared_plan(void* plan);

// The context of one execution: taken from the plan while it runs, given
// back reset (also when the execution raises). The working block goes back
// with it when it is all the context holds, and the next execution zeroes
// it instead of allocating one.
struct RunMem {
    DmlHead* head;
    MemCtx* ctx;
    void* block = nullptr;
    uint32_t block_len = 0;
    explicit RunMem(DmlHead* h);
    // A zeroed block of len bytes in ctx.
    void* take_block(uint32_t len);
    ~RunMem();
    RunMem(const RunMem&) = delete;
    RunMem& operator=(const RunMem&) = delete;
};

class DmlRun {
public:
    // Refuses to run while the thread evaluates a function; the session's
    // row count is set to 0. A wait for a row lock is bounded by the
    // session's lock time-out (seconds; 0 waits without limit). With
    // record_width 0 or more, record(0) to record(records - 1) are zeroed
    // records of that many cells.
    DmlRun(DmlHead* head, bool send, int16_t record_width = -1, int records = 1);
    ~DmlRun();
    DmlRun(const DmlRun&) = delete;
    DmlRun& operator=(const DmlRun&) = delete;

    MemCtx* ctx() const { return mem_.ctx; }
    char* state() const { return state_; }
    Record* record(int i = 0) const { return reinterpret_cast<Record*>(records_ + size_t{record_len_} * i); }
    DBC* session() const { return session_; }
    // Whether the count messages go to the client.
    bool send() const { return send_; }
    // Initialises root and cleans it when the execution ends.
    void start(Scan* root);
    // Computes the RETURNING values of the current row and sends them.
    void returning();
    // The session's row count and row-found flag.
    void finish(int64_t rows) {
        if (!session_) return;
        session_->row_count = rows;
        session_->row_found = rows > 0;
    }

private:
    const DmlHead* head_;
    RunMem mem_;  // first: released last, and also when the constructor raises
    char* state_;
    ZVVar* cells_;
    char* records_ = nullptr;
    uint32_t record_len_ = 0;
    Scan* root_ = nullptr;
    DBC* session_;
    TransCtl* trans_ = nullptr;  // whose lock wait the execution bounds
    bool send_;
    bool send_rows_;
    IntoSink* into_;  // stored code's RETURNING ... INTO takes the rows
    int32_t saved_lock_wait_;
};

// Releases every cell of r and clears it (marks included) for the next row.
void clear_record(Record* r);

// The ROWID value of a row to change; err (for UPDATE or DELETE) when the
// value is NULL, not a row id, or the empty position.
RowId changed_row_id(const Eval* reader, char* state, ErrRowOf<> err);

// Computes the old-value readers into OLD (NULL where none) for n columns.
void build_old(Record* old, Eval* const* readers, int32_t n, char* state);

// Whether a count reply ('U', 'D') goes to this session's client: clients
// before VERSION 200 do not read counts of changed rows.
inline bool count_reply_wanted(const DmlRun& run) { return run.send() && run.session()->client_version > 199; }

}  // namespace zv::sql
