// The operator framework: slice reservation, the steps every operator
// shares, and SubQry.
#include "exec/exec_scan.h"

#include <cstring>

#include "exec/eval/expr.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace zv::exec {

namespace {

// Gives each operator a place in the per-execution state buffer and implements the shared steps on
// it. While a plan tree is built, reserve_slice hands out offsets from the thread's counter, and
// at run time init_slice clears that range and allocates the output cells. SubQry keeps no rows of
// its own: it pulls from its sub-plan, counts rows against OFFSET and LIMIT, evaluates its targets
// and then tests its filter.
constexpr uint32_t align8(uint32_t n) { return (n + 7) & ~7u; }

}  // namespace

uint32_t start_plan_state() {
    Thd* thd = curr_thd();
    const uint32_t saved = thd->plan_state_size;
    thd->plan_state_size = 0;
    return saved;
}

uint32_t end_plan_state(uint32_t saved) {
    Thd* thd = curr_thd();
    const uint32_t size = thd->plan_state_size;
    thd->plan_state_size = saved;
    return size;
}

Scan::Scan(uint32_t tag_, Eval** targets_, int32_t target_count_, Eval* filter_, uint16_t step_, uint8_t side_)
    : tag(tag_), target_count(target_count_), step(step_), side(side_), targets(targets_), filter(filter_) {}

// Rounding keeps the counter a multiple of 8, so the next slice starts aligned too: with the
// counter at 24, a size of 20 takes 24 bytes at offset 24 and leaves the counter at 48.
void Scan::reserve_slice(uint32_t size) {
    Thd* thd = curr_thd();
    slice_size = align8(size);
    state_off = static_cast<int32_t>(thd->plan_state_size);
    thd->plan_state_size += slice_size;
}

// The memset also overwrites the cells pointer, so cells from an earlier init must have gone
// through free_cells first. With no targets the pointer stays null, which release_cells and
// free_cells test for.
void Scan::init_slice(char* state) {
    std::memset(state + state_off, 0, slice_size);
    if (target_count > 0)
        head(state)->cells =
            static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(target_count) * sizeof(ZVVar)));
}

bool Scan::const_filter_blocks(char* state) {
    if (filter_passes(filter, state)) return false;
    head(state)->eod = 1;
    return true;
}

void Scan::check_cancel(char* state) {
    if (!thd_cancelled(curr_thd())) return;
    // The raise does not return, so the operator's own stop has to run before it.
    stop(state);
    rk_throw(LV_ABORT, ERR_ABORT);
}

void Scan::release_cells(char* state) {
    ZVVar* cells = head(state)->cells;
    if (!cells) return;
    for (int32_t i = 0; i < target_count; ++i) {
        var_release(&cells[i]);
        // An emptied cell can be released again or refilled, because the array itself stays in
        // place.
        cells[i] = ZVVar{};
    }
}

void Scan::free_cells(char* state) {
    SliceHead* h = head(state);
    if (!h->cells) return;
    release_cells(state);
    mc_free_owned(h->cells);
    h->cells = nullptr;
}

namespace {

// The slice of a SubQry: sub-plan rows passed over for OFFSET and taken
// within LIMIT since begin.
struct SubQrySlice {
    SliceHead head;
    int64_t skipped;
    int64_t taken;
};

}  // namespace

SubQry::SubQry(Scan* sub_, Eval** targets_, int32_t target_count_, Eval* filter_)
    : Scan(SCAN_SUBQRY, targets_, target_count_, filter_, 0, 0), sub(sub_) {
    est_rows = sub_->est_rows;
    reserve_slice(sizeof(SubQrySlice));
}

void SubQry::init(char* state) {
    sub->init(state);
    init_slice(state);
}

bool SubQry::begin(char* state) {
    auto* s = reinterpret_cast<SubQrySlice*>(head(state));
    s->skipped = 0;
    s->taken = 0;
    return sub->begin(state);
}

// The next sub-plan row within OFFSET and LIMIT.
bool SubQry::next_sub_row(char* state) {
    auto* s = reinterpret_cast<SubQrySlice*>(head(state));
    for (;;) {
        // The limit is tested before the sub-plan is asked, so LIMIT 0 reads nothing. With offset
        // 1 and limit 2 over A, B, C, D, A is skipped, B and C are returned, and the next call
        // answers false without fetching D.
        if (limit >= 0 && s->taken >= limit) return false;
        if (!sub->next(state)) return false;
        if (s->skipped < offset) {
            ++s->skipped;
            continue;
        }
        ++s->taken;
        return true;
    }
}

bool SubQry::next(char* state) {
    ++head(state)->rows;
    while (next_sub_row(state)) {
        eval_targets(state);
        // Rows the filter rejects have already been counted in taken, so they use up the LIMIT.
        if (!filter || filter_passes(filter, state)) return true;
    }
    return false;
}

void SubQry::pause(char* state) { sub->pause(state); }
void SubQry::stop(char* state) { sub->stop(state); }

void SubQry::clean(char* state) {
    free_cells(state);
    sub->clean(state);
}

}  // namespace zv::exec
