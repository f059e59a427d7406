// The row-id scan and the virtual-table scan.
#include "exec/scan/tid_scan.h"

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_read.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "runtime/error.h"


// --- TidScan -----------------------------------------------------------------

namespace zv::exec {

// The state of one execution, kept in the caller's state buffer at state_off; the scan object
// itself holds only the plan's fields.
struct TidScan::Slice {
    SliceHead h;
    // Both ends are inclusive indexes into positions, so last + 1 is where the next run begins.
    int32_t first;  // the current run of positions (one global store)
    int32_t last;
    int32_t at;     // the position last fetched
    Store* store;   // the run's store
    Held<RowImage>* row;
    RowId rowid;    // the current row's, which the registers point at
};

TidScan::TidScan(MemCtx* ctx, const Table* t, Eval** targets_, int32_t target_count_, const RowId* ids, int32_t n,
                 Eval* filter_, Eval* post_filter_, bool update_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_TID, targets_, target_count_, filter_, step_, side_),
      table_id(t->id),
      positions{},
      post_filter(post_filter_) {
    update = update_;
    keep_block = !update_;
    {
        // The list grows where the plan lives.
        MemSwitch m(ctx);
        for (int32_t i = 0; i < n; ++i) positions.push_back(static_cast<int64_t>(ids[i].pos));
        // Sorting comes first because start_run finds a run only among neighbours. ROWIDs at
        // positions 7, 3, 7 become 3, 7, so a row named twice is returned once.
        sort_rowpos_tab(&positions);
        distinct_rowpos_tab(&positions);
    }
    reserve_slice(sizeof(Slice));
}

TidScan::Slice* TidScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void TidScan::init(char* state) { init_slice(state); }

// Extends the run while the following positions lie in the same global store, then locates that
// store once for all of them. With positions in stores 4, 4, 9, first = 0 gives the run 0..1 and
// first = 2 gives 2..2.
void TidScan::start_run(char* state, uint32_t first) {
    Slice* s = slice(state);
    const uint32_t g = rowpos_store(static_cast<RowPos>(positions[first]));
    uint32_t last = first;
    while (last + 1 < positions.size() && rowpos_store(static_cast<RowPos>(positions[last + 1])) == g) ++last;
    s->first = static_cast<int32_t>(first);
    s->last = static_cast<int32_t>(last);
    // One before the run, since next increments before it fetches.
    s->at = static_cast<int32_t>(first) - 1;
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(g, &node, &store);
    if (node != gsto_self()) need_cluster();
    s->store = get_store(store);
    // A store that cannot be found raises: its rows are not "none".
    if (!s->store) rk_throw(LV_ERROR, ERR_STORE_CREATE);
}

bool TidScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    if (update) need_index_cursor();
    Slice* s = slice(state);
    head(state)->eod = 0;
    // An empty run before position 0: with no positions at all, next sees at >= last and last + 1
    // == 0 == size, and ends without looking for a store.
    s->first = 0;
    s->last = -1;
    s->at = -1;
    // A begin repeated without a stop reuses the row image already held.
    if (!s->row) s->row = Held<RowImage>::make();
    if (positions.size()) start_run(state, 0);
    return true;
}

// Walks the runs in order and loops past positions that give no row or fail a filter, so one call
// may cross several stores.
bool TidScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    RowImage& img = s->row->obj;
    EvalRegs& regs = eval_regs();
    for (;;) {
        if (s->at >= s->last) {
            if (s->last + 1 >= static_cast<int32_t>(positions.size())) {
                head(state)->eod = 1;
                return false;
            }
            start_run(state, static_cast<uint32_t>(s->last + 1));
        }
        // The position is consumed before the fetch, so each continue below moves on to the next
        // one.
        const RowPos pos = static_cast<RowPos>(positions[static_cast<uint32_t>(++s->at)]);
        copy_vi_row(s->store, static_cast<int16_t>(rowpos_blk(pos)), static_cast<int16_t>(rowpos_slot(pos)), img);
        if (img.empty()) continue;
        // The registers point into the held image and the slice, not at copies: they are good only
        // until the next fetch overwrites the image or stop drops it.
        regs.srow = row_srow(img.data());
        s->rowid = RowId{pos, 0};
        regs.rowid = &s->rowid;
        regs.stamp = img.data();
        // The filter runs before the targets, so a rejected row costs no target evaluation; the
        // post filter runs once the targets have been evaluated.
        if (filter && !filter_passes(filter, state)) continue;
        eval_targets(state);
        if (!post_filter || filter_passes(post_filter, state)) return true;
    }
}

void TidScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->row) return;
    EvalRegs& regs = eval_regs();
    // Registers are cleared only if they still point at this scan's row, as another scan may have
    // set them since. This must precede the drop, because the comparison reads the image.
    if (!s->row->obj.empty() && regs.srow == row_srow(s->row->obj.data())) regs.srow = regs.stamp = nullptr;
    if (regs.rowid == &s->rowid) regs.rowid = nullptr;
    s->row->drop();
    s->row = nullptr;
}

void TidScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

// --- VTScan ------------------------------------------------------------------

struct VTScan::Slice {
    SliceHead h;
    // Owns the list and its rows; destroying it frees them together.
    LinkMem* mem;
    TmpRow* list;
    // The row delivered last, or the list's head before the first.
    TmpRow* cur;
};

VTScan::VTScan(const VTable* vt_, Eval** targets_, int32_t target_count_, Eval* filter_, uint16_t step_, uint8_t side_)
    : Scan(SCAN_VTAB, targets_, target_count_, filter_, step_, side_), vt(vt_) {
    reserve_slice(sizeof(Slice));
}

VTScan::Slice* VTScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void VTScan::init(char* state) { init_slice(state); }

bool VTScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    // A begin repeated without a stop only rewinds to the head; the rows are not made again.
    if (!s->list) {
        if (!s->mem) s->mem = create_link_mem(curr_mem(), false);
        s->list = vt->make_rows(as_ctx(s->mem), vt);
    }
    s->cur = s->list;
    return s->list != nullptr;
}

// The end of the rows: the output cells are released with them.
bool VTScan::end_rows(char* state) {
    head(state)->eod = 1;
    release_cells(state);
    return false;
}

bool VTScan::next(char* state) {
    if (next_ended(state)) return end_rows(state);
    check_cancel(state);
    Slice* s = slice(state);
    if (!s->list) return end_rows(state);
    for (;;) {
        // Stepping first skips the head, which holds no row, and arriving back at it is the end:
        // head, A, B yields A, then B, then false.
        s->cur = s->cur->next;
        if (s->cur == s->list) return end_rows(state);
        // A virtual row has no version stamp.
        eval_regs().srow = tmp_row_srow(s->cur);
        eval_regs().stamp = nullptr;
        if (filter && !filter_passes(filter, state)) continue;
        eval_targets(state);
        return true;
    }
}

void VTScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->mem) return;
    EvalRegs& regs = eval_regs();
    // Cleared before the memory goes, since srow may point at a row inside it.
    regs.srow = regs.stamp = nullptr;
    destroy_mem(as_ctx(s->mem));
    s->mem = nullptr;
    // With the list null, the next begin makes the rows afresh.
    s->list = nullptr;
    s->cur = nullptr;
}

void VTScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
