// The fetch cursor of the index scans: the heap store's fetch by position
// with this cursor's filter, and the output cells.
#include "exec/uidx_scan.h"

#include "access/gstore/gstore_node.h"
#include "access/heap/heap_scan.h"
#include "access/store/store.h"
#include "exec/eval_expr.h"
#include "exec/eval_regs.h"
#include "exec/exec_unsupported.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace {

// What the heap's filter callback needs: the filter, the state and the
// position it is asked about.
struct RowTest {
    const Eval* filter;
    char* state;
    const HeapScan* scan;
};

// A nonzero gsto_no takes precedence, so row positions built for the filter carry that number and
// fall back to store_no only when it is 0.
uint32_t store_id(const Store* st) { return st->gsto_no ? st->gsto_no : st->store_no; }

// srow and stamp come from the row bytes passed in, not from a copy made here, so they must not
// outlive that buffer; stop() clears them for this reason.
void set_row_regs(const uint8_t* row, uint64_t pos) {
    EvalRegs& regs = eval_regs();
    regs.srow = row_srow(row);
    regs.rowid = RowId{pos, 0};
    regs.stamp = row;
}

// Runs inside the heap's fetch, before next() sees the row. The registers are set first so that
// the filter is evaluated against this row and its position.
bool test_row(const uint8_t* row, uint32_t, void* arg) {
    const auto* t = static_cast<const RowTest*>(arg);
    const HeapScan& hs = *t->scan;
    set_row_regs(row, make_rowpos(store_id(hs.store), static_cast<uint16_t>(hs.blk), static_cast<uint16_t>(hs.slot)));
    return filter_passes(t->filter, t->state);
}

}  // namespace

// Per-execution state, kept in the caller's state block at state_off. positions is borrowed from
// set_group()'s caller and must stay valid while next() runs; first and last are both inclusive.
struct UIdxScan::Slice {
    SliceHead h;
    uint16_t node;
    uint32_t store;
    const uint64_t* positions;
    int32_t first;
    int32_t last;
    int32_t at;  // the position last fetched
    RowTest test;
    Held<HeapScan>* scan;
};

UIdxScan::UIdxScan(Eval** targets_, int32_t target_count_, Eval* filter_, bool update_, bool keep_page)
    : Scan(SCAN_UIDX, targets_, target_count_, filter_, 0, 0) {
    update = update_;
    keep_block = keep_page;
    reserve_slice(sizeof(Slice));
}

UIdxScan::Slice* UIdxScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void UIdxScan::set_group(char* state, uint16_t node, uint32_t store, const uint64_t* positions, int32_t first,
                         int32_t last) const {
    Slice* s = slice(state);
    s->node = node;
    s->store = store;
    s->positions = positions;
    s->first = first;
    s->last = last;
    // One before the start, because next() increments before it reads: with first 3 and last 5, at
    // starts at 2, positions 3, 4 and 5 are fetched, and the loop ends once at is 5.
    s->at = first - 1;
}

int32_t UIdxScan::current(char* state) const { return slice(state)->at; }

void UIdxScan::init(char* state) {
    init_slice(state);
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
}

bool UIdxScan::begin(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    h->rows = 0;
    h->eod = 0;
    Thd* thd = curr_thd();
    thd->err.row = NO_ERR;
    thd->err.level = 0;
    thd->err.code = 0;
    // An empty group ends here, before its node or store is looked at.
    if (s->first > s->last) {
        h->eod = 1;
        return false;
    }
    if (s->node != gsto_self()) need_cluster();
    Store* st = get_store(s->store);
    if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // The heap scan is made once and reused by later begin() calls until stop() drops it.
    if (!s->scan) s->scan = Held<HeapScan>::make();
    HeapScan& hs = s->scan->obj;
    // Kept in the slice, not on the stack, because the fetches in next() use it after begin() has
    // returned.
    s->test = RowTest{filter, state, &hs};
    if (heap_scan_begin(hs, st, update != 0, filter ? test_row : nullptr, &s->test) == HEAP_SCAN_MOVED) {
        SetErr(LV_ERROR, ERR_STORE_MOVED);
        h->eod = 1;
        return false;
    }
    // A locking cursor reads the current versions already.
    if (cur_version && !update) hs.all_versions = true;
    return true;
}

bool UIdxScan::next(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    ++h->rows;
    if (h->eod || !s->scan) return false;
    HeapScan& hs = s->scan->obj;
    while (s->at < s->last) {
        const uint64_t p = s->positions[++s->at];
        // A position that yields no row is passed over, so one call may consume several positions.
        if (!heap_scan_fetch(hs, rowpos_blk(p), rowpos_slot(p))) continue;
        // Without a filter test_row never runs, so the registers are set here before the targets
        // are evaluated.
        set_row_regs(hs.row.data(), hs.pos);
        eval_targets(state);
        return true;
    }
    h->eod = 1;
    release_cells(state);
    return false;
}

void UIdxScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->scan) return;
    EvalRegs& regs = eval_regs();
    const RowImage& row = s->scan->obj.row;
    // The registers are shared, so they are cleared only if they still show this scan's row, and
    // before the scan holding that row is dropped.
    if (!row.empty() && regs.srow == row_srow(row.data())) regs.srow = regs.stamp = nullptr;
    s->scan->drop();
    s->scan = nullptr;
}

void UIdxScan::clean(char* state) {
    stop(state);
    free_cells(state);
}
