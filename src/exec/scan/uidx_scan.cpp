// The fetch cursor of the index scans: the heap store's fetch by position
// with this cursor's filter, and the output cells.
#include "exec/scan/uidx_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_scan.h"
#include "access/store/store.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "runtime/error.h"
#include "storage/page/blk.h"

namespace zv::exec {

struct UIdxScan::Slice {
    SliceHead h;
    uint16_t node;
    uint32_t store;
    const uint64_t* positions;
    int32_t first;
    int32_t last;
    int32_t at;  // the position last fetched
    int32_t loaded;  // the last position whose block was read ahead
    bool filled;  // the output cells may hold a row's values
    RowTest test;
    Held<HeapScan>* scan;
};

UIdxScan::UIdxScan(Eval** targets_, int32_t target_count_, Eval* filter_, bool update_, bool keep_page)
    : Scan(SCAN_UIDX, targets_, target_count_, filter_, 0, 0) {
    update = update_;
    keep_block = keep_page;
    // The output cells follow the slice: an execution allocates none.
    static_assert(sizeof(Slice) % alignof(ZVVar) == 0);
    reserve_slice(static_cast<uint32_t>(sizeof(Slice) + static_cast<size_t>(target_count) * sizeof(ZVVar)));
}

void UIdxScan::set_group(char* state, uint16_t node, uint32_t store, const uint64_t* positions, int32_t first,
                         int32_t last) const {
    Slice* s = slice(state);
    s->node = node;
    s->store = store;
    s->positions = positions;
    s->first = first;
    s->last = last;
    s->at = first - 1;
    s->loaded = first - 1;
}

int32_t UIdxScan::current(char* state) const { return slice(state)->at; }

void UIdxScan::init(char* state) {
    std::memset(state + state_off, 0, slice_size);
    if (target_count > 0) head(state)->cells = reinterpret_cast<ZVVar*>(slice(state) + 1);
}

bool UIdxScan::begin(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    h->rows = 0;
    h->eod = 0;
    clear_pending_error();
    if (s->first > s->last) {
        h->eod = 1;
        return false;
    }
    return begin_heap_cursor(s->scan, s->test, s->node, s->store, filter, state, update != 0, cur_version != 0, h);
}

bool UIdxScan::next(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    ++h->rows;
    if (h->eod || !s->scan) return false;
    HeapScan& hs = s->scan->obj;
    while (s->at < s->last) {
        if (s->at == s->loaded) load_ahead(s, hs);
        const uint64_t p = s->positions[++s->at];
        if (!heap_scan_fetch(hs, rowpos_blk(p), rowpos_slot(p))) continue;
        set_row_regs(hs.row.data(), hs.pos, s->test.rowid);
        s->filled = true;
        eval_targets(state);
        return true;
    }
    h->eod = 1;
    empty_cells(state);
    return false;
}

// Reads ahead the blocks of the positions that follow the last fetched,
// those within a megabyte of blocks of the first: the fetch then finds them
// cached, and neighbouring blocks come in one read, as a sequential scan
// reads its store. A last position is left to the fetch, which reads its
// one block as well: a lookup by key pays nothing for the read-ahead.
void UIdxScan::load_ahead(Slice* s, const HeapScan& hs) {
    if (s->at + 1 == s->last) {
        s->loaded = s->last;
        return;
    }
    constexpr uint32_t WINDOW_BYTES = 1024 * 1024;
    const uint32_t window = std::max<uint32_t>(1, WINDOW_BYTES / storage::blk_size());
    const uint32_t first = rowpos_blk(s->positions[s->at + 1]);
    uint16_t blks[1024];
    size_t n = 0;
    int32_t i = s->at + 1;
    for (; i <= s->last && n < std::size(blks); ++i) {
        const uint16_t b = rowpos_blk(s->positions[i]);
        if (b - first >= window) break;
        if (n == 0 || blks[n - 1] != b) blks[n++] = b;
    }
    s->loaded = i - 1;
    heap_scan_load(hs, blks, n);
}

// Released cells are released once: the end of the rows and the clean that
// follows it both come to this.
void UIdxScan::empty_cells(char* state) {
    Slice* s = slice(state);
    if (!s->filled) return;
    release_cells(state);
    s->filled = false;
}

void UIdxScan::stop(char* state) {
    if (slice(state)->scan) give_scan(state);
}

void UIdxScan::give_scan(char* state) {
    Slice* s = slice(state);
    EvalRegs& regs = eval_regs();
    const RowImage& row = s->scan->obj.row;
    if (!row.empty() && regs.srow == row_srow(row.data())) regs.srow = regs.stamp = nullptr;
    if (regs.rowid == &s->test.rowid) regs.rowid = nullptr;
    // Kept for the thread's next lookup with its row's room (at most a
    // row's size): the next begin starts it afresh.
    s->scan->give(true);
    s->scan = nullptr;
}

void UIdxScan::clean(char* state) {
    stop(state);
    empty_cells(state);
    head(state)->cells = nullptr;
}

namespace {

// A store copy that is migrating is asked again this often, this long apart.
constexpr int RUN_MOVED_RETRIES = 1000;
constexpr useconds_t RUN_MOVED_WAIT_US = 100 * 1000;

}  // namespace

bool UIdxScan::begin_run(char* state, const std::vector<uint64_t>& positions, size_t first, size_t* last) {
    if (first >= positions.size()) return false;
    const uint32_t g = rowpos_store(positions[first]);
    size_t end = first;
    while (end + 1 < positions.size() && rowpos_store(positions[end + 1]) == g) ++end;
    *last = end;
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(g, &node, &store);
    for (int tries = 0;; ++tries) {
        set_group(state, node, store, positions.data(), static_cast<int32_t>(first), static_cast<int32_t>(end));
        if (begin(state)) return true;
        if (curr_thd()->err.row != ERR_STORE_MOVED) {
            if (curr_thd()->err.row != NO_ERR) rk_raise(LV_RERAISE, NO_ERR);
            rk_throw(LV_ERROR, ERR_STORE_CREATE);
        }
        if (tries == RUN_MOVED_RETRIES) rk_throw(LV_ERROR, ERR_STORE_MOVED);
        clear_pending_error();
        ::usleep(RUN_MOVED_WAIT_US);
        reget_major_info(g, &node, &store);
    }
}

}  // namespace zv::exec
