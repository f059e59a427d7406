#include "sql/stmt/stmt_dml_run.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "exec/eval/expr.h"
#include "exec/exec_scan.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_into.h"
#include "sql/stmt/stmt_result.h"
#include "txn/trans/trans.h"

namespace zv::sql {

namespace {

// A chunk holds what a row of a few columns needs; larger rows take blocks
// of their own.
constexpr uint32_t RUN_CHUNK = 8192;

// A NULL cell, as a reader of a row that reads as NULL returns it.
constexpr ZVVar NULL_CELL{};

// The cell a reader of a column of the source's current row reads, in
// place, as the evaluator would copy it (NULL_CELL when the row or the
// column reads as NULL); null for any other reader. The row id and the old
// values of an UPDATE or DELETE are such readers, one of each for every
// changed row.
const ZVVar* source_cell(const Eval* reader, char* state) {
    if (eval_tag(reader) != EV_SCAN_DATA) return nullptr;
    const ZVVar* c = scan_data_cell(static_cast<const ScanData*>(reader), state);
    return c ? c : &NULL_CELL;
}

// Whether c holds the id of a row (not the empty position), copied to *id.
bool row_id_in(const ZVVar* c, RowId* id) {
    if (var_is_null(c) || var_len(c) != sizeof(RowId)) return false;
    std::memcpy(id, var_data(c), sizeof *id);
    return id->pos != ~RowPos{0};
}

}  // namespace

// Guards the kept context of the plans stored code caches: they run on
// several sessions at once (their plan contexts are locked ones). A
// session's own plan runs on its thread alone and hands over unguarded.
namespace {
std::mutex run_mem_mutex;

// Takes the kept context out of h, if it holds one.
void take_kept(DmlHead* h, MemCtx** ctx, void** block, uint32_t* len) {
    *ctx = h->run_ctx;
    if (!*ctx) return;
    *block = h->run_block;
    *len = h->run_block_len;
    h->run_ctx = nullptr;
    h->run_block = nullptr;
}

// Keeps ctx in h unless h holds one already (another run gave its back
// first); false when ctx was not kept.
bool keep_ctx(DmlHead* h, MemCtx* ctx, void* block, uint32_t len) {
    if (h->run_ctx) return false;
    h->run_ctx = ctx;
    h->run_block = block;
    h->run_block_len = block ? len : 0;
    return true;
}
}  // namespace

inline RunMem::RunMem(DmlHead* h) : head(h), ctx(nullptr) {
    if (h->shared) {
        std::lock_guard<std::mutex> g(run_mem_mutex);
        take_kept(h, &ctx, &block, &block_len);
    } else {
        take_kept(h, &ctx, &block, &block_len);
    }
    if (!ctx) ctx = as_ctx(create_bin_mem(h->plan_ctx ? h->plan_ctx : curr_mem(), RUN_CHUNK, false));
}

inline RunMem::~RunMem() {
    if (head->plan_ctx) {
        void* const kept = mem_reset_but(ctx, block) ? block : nullptr;
        if (head->shared) {
            std::lock_guard<std::mutex> g(run_mem_mutex);
            if (keep_ctx(head, ctx, kept, block_len)) return;
        } else if (keep_ctx(head, ctx, kept, block_len)) {
            return;
        }
    }
    destroy_mem(ctx);
}

void mark_shared_plan(void* plan) {
    auto* h = static_cast<DmlHead*>(plan);
    if (h->tag == NODE_INSERT || h->tag == NODE_UPDATE || h->tag == NODE_DELETE) h->shared = 1;
}

inline void* RunMem::take_block(uint32_t len) {
    if (block && block_len == len) {
        std::memset(block, 0, len);
        return block;
    }
    block = mc_alloc0(ctx, len);
    block_len = len;
    return block;
}

DmlRun::DmlRun(DmlHead* head, bool send, int16_t record_width, int records)
    : head_(head), mem_(head) {
    const Thd* thd = curr_thd();
    session_ = thd->session;
    if (thd->in_func) rk_throw(LV_ERROR, ERR_DML_IN_FUNC);
    if (session_) session_->row_count = 0;
    send_ = send && session_;
    into_ = curr_into_sink();
    send_rows_ = send_ && head->target_count > 0 && head->into_count == 0 && !into_;
    // One zeroed block: the state, the RETURNING cells and the records, each
    // at a 16-byte boundary.
    const auto round = [](uint64_t n) { return (n + 15) & ~uint64_t{15}; };
    const uint64_t state_len = round(uint64_t{head->state_size} + 8);
    const uint64_t cells_len =
        round(sizeof(ZVVar) * (static_cast<uint64_t>(std::max(head->target_count, 0)) + 1));
    const uint64_t record_len = record_width < 0 ? 0 : round(sizeof(Record) + sizeof(ZVVar) * uint64_t(record_width));
    const uint64_t len = state_len + cells_len + record_len * static_cast<uint64_t>(records);
    if (len > UINT32_MAX) MemError();
    state_ = static_cast<char*>(mem_.take_block(static_cast<uint32_t>(len)));
    cells_ = reinterpret_cast<ZVVar*>(state_ + state_len);
    if (record_width >= 0) {
        records_ = state_ + state_len + cells_len;
        record_len_ = static_cast<uint32_t>(record_len);
        for (int i = 0; i < records; ++i) record(i)->count = record_width;
    }
    if (send_rows_) send_field_descri(head->targets, head->target_count);
    // Last: nothing below raises, so the destructor always restores it.
    TransCtl* t = trans_ = curr_trans();
    saved_lock_wait_ = t->row_lock_wait_ms;
    // LOCK_TIMEOUT is in milliseconds, as for the waits for a table.
    t->row_lock_wait_ms = session_ && session_->lock_timeout > 0 ? session_->lock_timeout : 0;
}

DmlRun::~DmlRun() {
    trans_->row_lock_wait_ms = saved_lock_wait_;
    if (root_) root_->clean(state_);
    for (int32_t i = 0; i < head_->target_count; ++i) var_release(&cells_[i]);
}

void DmlRun::start(Scan* root) {
    root->init(state_);
    root_ = root;
}

void DmlRun::returning() {
    for (int32_t i = 0; i < head_->target_count; ++i) {
        var_release(&cells_[i]);
        compute_expr(head_->targets[i].value, &cells_[i], state_);
    }
    if (into_) into_->row(into_, head_->targets, head_->target_count, cells_);
    else if (send_rows_) send_row(session_, head_->targets, head_->target_count, cells_);
}

namespace {

// row_id_in of a reader that is no column of the source's row, computed;
// apart, so that the usual read keeps no frame for its cell.
[[gnu::noinline]] bool computed_row_id(const Eval* reader, char* state, RowId* id) {
    ZVVar v{};
    compute_expr(reader, &v, state);
    const bool ok = row_id_in(&v, id);
    var_release(&v);
    return ok;
}

}  // namespace

RowId changed_row_id(const Eval* reader, char* state, ErrRowOf<> err) {
    RowId id{};
    const ZVVar* c = source_cell(reader, state);
    if (!(c ? row_id_in(c, &id) : computed_row_id(reader, state, &id))) rk_throw(LV_ERROR, err);
    return id;
}

void build_old(Record* old, Eval* const* readers, int32_t n, char* state) {
    old->count = static_cast<int16_t>(n);
    for (ZVVar *c = record_cells(old), *end = c + n; c < end; ++c, ++readers) {
        var_release(c);
        std::memset(c, 0, sizeof(ZVVar));
        if (!*readers) continue;
        if (const ZVVar* s = source_cell(*readers, state)) var_head_copy(c, s);
        else compute_expr(*readers, c, state);
    }
}

void clear_record(Record* r) {
    for (ZVVar *c = record_cells(r), *end = c + r->count; c < end; ++c) {
        var_release(c);
        std::memset(c, 0, sizeof(ZVVar));
    }
}

#define ZV_SAME_HEAD(Node)                                                                                    \
    static_assert(offsetof(Node, state_size) == offsetof(DmlHead, state_size) &&                              \
                  offsetof(Node, target_count) == offsetof(DmlHead, target_count) &&                          \
                  offsetof(Node, into_count) == offsetof(DmlHead, into_count) &&                              \
                  offsetof(Node, plan_ctx) == offsetof(DmlHead, plan_ctx) &&                                  \
                  offsetof(Node, targets) == offsetof(DmlHead, targets) &&                                    \
                  offsetof(Node, run_ctx) == offsetof(DmlHead, run_ctx) &&                                    \
                  offsetof(Node, run_block) == offsetof(DmlHead, run_block) &&                                \
                  offsetof(Node, run_block_len) == offsetof(DmlHead, run_block_len))
ZV_SAME_HEAD(InsertNode);
ZV_SAME_HEAD(UpdateNode);
ZV_SAME_HEAD(DeleteNode);
#undef ZV_SAME_HEAD

}  // namespace zv::sql
