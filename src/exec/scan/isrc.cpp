// The index-source scan: the store-level cursor (one heap store), then
// ISrcScan over the table's chains, then the row-by-row build over it.
#include "exec/scan/isrc.h"

#include <string>
#include <vector>

#include "access/bitmap/bmpidx.h"
#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap_src.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

// --- UISrcScan ---------------------------------------------------------------

namespace zv::exec {

// The cursor's part of the plan state. locate sets node and store and begin reads them, so locate
// comes first; scan is made at the first begin and held until stop drops it.
struct UISrcScan::Slice {
    SliceHead h;
    uint16_t node;
    uint32_t store;
    SrcVersion version;
    Held<HeapSrcScan>* scan;
    RowId rowid;  // the current row's, which the registers point at
};

UISrcScan::UISrcScan(Eval** keys, int32_t count, Eval* filter_) : Scan(SCAN_UISRC, keys, count, filter_, 0, 0) {
    reserve_slice(sizeof(Slice));
}

UISrcScan::Slice* UISrcScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void UISrcScan::locate(char* state, uint16_t node, uint32_t store) const {
    slice(state)->node = node;
    slice(state)->store = store;
}

// Describes the row the last successful next gave; a row the filter passes over leaves it as it
// was.
const SrcVersion& UISrcScan::version(char* state) const { return slice(state)->version; }

void UISrcScan::init(char* state) {
    init_slice(state);
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
}

// Starts on the store named by the last locate, reusing a scan that is still held. A store that is
// not found raises, so a return is true.
bool UISrcScan::begin(char* state) {
    Slice* s = slice(state);
    head(state)->rows = 0;
    head(state)->eod = 0;
    if (s->node != gsto_self()) need_cluster();
    Store* st = get_store(s->store);
    if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (!s->scan) s->scan = Held<HeapSrcScan>::make();
    heap_src_begin(s->scan->obj, st);
    return true;
}

bool UISrcScan::next(char* state) {
    Slice* s = slice(state);
    SliceHead* h = head(state);
    // Counts calls, not rows read: the call that finds the end is counted too, and rows the filter
    // drops are not. Three rows read to the end leave 4.
    ++h->rows;
    if (h->eod || !s->scan) return false;
    HeapSrcScan& hs = s->scan->obj;
    for (;;) {
        if (!heap_src_next(hs)) {
            h->eod = 1;
            release_cells(state);
            return false;
        }
        // Before the filter and the targets, since both are evaluated against the row in the
        // registers.
        set_row_regs(hs.row.data(), hs.pos, s->rowid);
        if (filter && !filter_passes(filter, state)) continue;
        s->version = SrcVersion{hs.writer, hs.current, hs.deleted};
        eval_targets(state);
        return true;
    }
}

// Does nothing when no scan is held, so clean may call it after an earlier stop.
void UISrcScan::stop(char* state) {
    Slice* s = slice(state);
    if (!s->scan) return;
    // The registers point into the scan's row image and must let go of it before drop frees it.
    forget_row_regs(s->scan->obj.row, s->rowid);
    s->scan->drop();
    s->scan = nullptr;
}

void UISrcScan::clean(char* state) {
    stop(state);
    free_cells(state);
}

// --- ISrcScan ----------------------------------------------------------------

struct ISrcScan::Slice {
    SliceHead h;
    // The walk's place: gstore is the store being read, in the chain of (parti, subparti). A parti
    // of -1 means that no pair has been visited yet.
    const Table* table;
    int32_t parti;
    int32_t subparti;
    uint32_t gstore;
};

namespace {

// The columns an index's entries are made from: its key columns, or with
// function keys every column they read; after them the columns that place
// an entry in its partition: the index's own partition key, else the
// table's partition and subpartition keys (an entry of a local index goes
// to the piece of its row).
int32_t source_count(const Index* idx) { return idx->exprs ? idx->read_num : idx->key_num; }
const int32_t* source_cols(const Index* idx) { return idx->exprs ? idx->reads : idx->keys; }
int32_t place_count(const Table* t, const Index* idx) {
    if (idx->own_key_num) return idx->own_key_num;
    if (!t->parti_type) return 0;
    return t->parti_key_num + (t->subparti_type ? t->subparti_key_num : 0);
}
// Partition keys come first, then sub-partition keys: with one of each, i = 0 gives parti_keys[0]
// and i = 1 gives subparti_keys[0].
int32_t place_col(const Table* t, const Index* idx, int32_t i) {
    if (idx->own_key_num) return idx->own_keys[i];
    return i < t->parti_key_num ? t->parti_keys[i] : t->subparti_keys[i - t->parti_key_num];
}

// Slot 0 is the row position, slots 1 to n the source columns, and the placing columns follow.
// With two source columns and one placing column that is four slots, the last at n + 1 = 3.
// version_entry reads the cells by this layout, so the two must change together. A column that is
// both source and placing column takes two slots.
Eval** index_targets(MemCtx* ctx, const Table* t, const Index* idx) {
    const int32_t n = source_count(idx);
    const int32_t places = place_count(t, idx);
    auto** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<size_t>(n + 1 + places) * sizeof(Eval*)));
    out[0] = make_field_val(ctx, t, COL_ROWPOS, 0, 0);
    for (int32_t i = 0; i < n; ++i) out[i + 1] = make_field_val(ctx, t, source_cols(idx)[i], 0, 0);
    for (int32_t i = 0; i < places; ++i) out[n + 1 + i] = make_field_val(ctx, t, place_col(t, idx, i), 0, 0);
    return out;
}

}  // namespace

// The count passed on must equal the number of slots index_targets fills.
ISrcScan::ISrcScan(MemCtx* ctx, const Table* t, const Index* idx, int32_t partition)
    : ISrcScan(t, index_targets(ctx, t, idx), source_count(idx) + 1 + place_count(t, idx), partition) {}

ISrcScan::ISrcScan(const Table* t, Eval** targets_, int32_t target_count_, int32_t partition)
    : TabScan(SCAN_ISRC, targets_, target_count_, nullptr, 0, 0),
      table(t),
      parti(partition),
      cur(targets_, target_count_, nullptr) {
    reserve_slice(sizeof(Slice));
}

ISrcScan::Slice* ISrcScan::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void ISrcScan::init(char* state) {
    // Leaves the cells pointer null: the targets are evaluated into the inner cursor's cells, and
    // next only borrows them.
    std::memset(state + state_off, 0, slice_size);
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    cur.init(state);
    if (!table) need_catalog();
    slice(state)->table = table;
}

// Looks up the node and store behind the slice's gstore and points the cursor there. The result of
// cur.begin is not tested because it returns true or raises.
void ISrcScan::start_store(char* state) {
    Slice* s = slice(state);
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(s->gstore, &node, &store);
    cur.locate(state, node, store);
    cur.begin(state);
}

// The head of the next (partition, sub-partition) pair's chain into the
// slice; false past the last pair (of the one partition, when one is
// named).
bool ISrcScan::next_chain(char* state) {
    Slice* s = slice(state);
    const Table* t = s->table;
    for (;;) {
        // First call after begin: starts at the named partition, or at 0. With two partitions of
        // two sub-partitions the pairs go (0,0), (0,1), (1,0), (1,1); with partition 1 named, only
        // (1,0) and (1,1).
        if (s->parti < 0) {
            s->parti = parti < 0 ? 0 : parti;
            s->subparti = 0;
            if (s->parti >= parti_count(t)) return false;
        } else if (s->subparti + 1 < subparti_count(t)) {
            ++s->subparti;
        } else if (parti < 0 && s->parti + 1 < parti_count(t)) {
            ++s->parti;
            s->subparti = 0;
        } else {
            return false;
        }
        // A pair without a chain gives 0, and the loop goes on to the next pair.
        s->gstore = chain_head(t, s->parti, s->subparti);
        if (s->gstore) return true;
    }
}

bool ISrcScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    // Makes next_chain start over, so a second begin walks the table from its first pair again.
    s->parti = -1;
    s->gstore = 0;
    if (!s->table->first_gstores || !next_chain(state)) {
        head(state)->eod = 1;
        return false;
    }
    start_store(state);
    return true;
}

bool ISrcScan::next(char* state) {
    if (next_ended(state)) return false;
    Slice* s = slice(state);
    SliceHead* h = head(state);
    // A loop, so that a run of empty stores is passed over within one call.
    for (;;) {
        if (cur.next(state)) {
            // Borrowed from the cursor, which owns and frees them; they hold this row until the
            // next call.
            h->cells = cur.head(state)->cells;
            return true;
        }
        // Lets go of the finished store's scan and registers before the cursor is pointed at
        // another one.
        cur.stop(state);
        s->gstore = get_next_gstore(s->gstore, nullptr);
        // The chain is followed to its end first; only then does the walk move to the next pair.
        if (!s->gstore && !next_chain(state)) {
            h->eod = 1;
            h->cells = nullptr;
            return false;
        }
        start_store(state);
    }
}

void ISrcScan::stop(char* state) { cur.stop(state); }

void ISrcScan::clean(char* state) {
    cur.clean(state);
    // cur.clean has freed the cells this pointer borrowed, so it is cleared here and not freed
    // again.
    head(state)->cells = nullptr;
    slice(state)->table = nullptr;
}

// --- The row-by-row build ----------------------------------------------------

namespace {

// The entry of the version in cells (position, then the source columns)
// into entry, its row in rec (memory m); false when it makes none.
bool version_entry(MemCtx* m, const Table* t, const Index* idx, const ZVVar* cells, Record*& rec,
                   std::vector<uint8_t>& entry) {
    MemSwitch in(m);
    // The record has a place for each table column, but only the source and placing columns are
    // filled, each at its own table column number. NULL cells are skipped.
    rec = new_record(m, static_cast<int16_t>(t->field_num));
    for (int32_t i = 0; i < source_count(idx); ++i) {
        const ZVVar* v = &cells[i + 1];
        if (!var_is_null(v)) SetStrVar(&record_cells(rec)[source_cols(idx)[i]], var_data(v), var_len(v));
    }
    for (int32_t i = 0; i < place_count(t, idx); ++i) {
        const ZVVar* v = &cells[source_count(idx) + 1 + i];
        if (!var_is_null(v)) SetStrVar(&record_cells(rec)[place_col(t, idx, i)], var_data(v), var_len(v));
    }
    return make_bt_irow(idx, rec, static_cast<RowPos>(var_get<int64_t>(&cells[0])), entry);
}

// Adds the entry of a version's row, in memory m; with check, refuses a
// key (no NULL in it) another live row already holds.
void add_version(MemCtx* m, const Index* idx, Record* rec, const ZVVar* cells, bool check) {
    MemSwitch in(m);
    if (check) {
        int found = 0;
        if (idx->exprs) {
            found = btidx_check_unique(idx, rec);
        } else {
            bool has_null = false;
            // One NULL among the key columns turns the check off, so two rows with the key (1,
            // NULL) both go in. With function keys the test is left to btidx_check_unique, as the
            // cells hold the columns read and not the key values.
            for (int32_t i = 0; i < idx->key_num; ++i) has_null = has_null || var_is_null(&cells[i + 1]);
            const auto* keys = reinterpret_cast<const int*>(idx->keys);
            if (!has_null) found = btidx_check_unique(idx, rec, keys, keys, idx->key_num);
        }
        // Raised before the insert, so the refused entry is not added.
        if (found > 0) rk_throw(LV_ERROR, ERR_DUP_VAL_ON_INDEX);
    }
    const RowPos pos = static_cast<RowPos>(var_get<int64_t>(&cells[0]));
    if (idx->kind == IDX_BITMAP) insert_bmpidx(idx, rec, pos);
    else insert_btidx(idx, rec, pos);
}

}  // namespace

void fill_index_rows(const Table* t, const Index* idx, bool check_unique) {
    if (!t->first_gstores) return;
    MemCtx* plan = as_ctx(create_link_mem(curr_mem(), false));
    // Holds one version's record and is reset after each; it is made under plan, the one context
    // destroyed at the end.
    MemCtx* rows = as_ctx(create_link_mem(plan, false));
    ISrcScan* sc = nullptr;
    std::vector<char> state;
    try {
        MemSwitch in(plan);
        // The scan is built between start and end so that the slices it and its inner cursor
        // reserve are counted; end_plan_state gives the size of the state buffer.
        const uint32_t saved = start_plan_state();
        sc = new_scan<ISrcScan>(plan, plan, t, idx, -1);
        state.assign(end_plan_state(saved), 0);
        sc->init(state.data());
        int64_t last_pos = -1;
        std::vector<std::vector<uint8_t>> keys;  // the entries' keys made for the row at last_pos
        std::vector<uint8_t> entry;
        if (sc->begin(state.data())) {
            while (sc->next(state.data())) {
                const ZVVar* cells = sc->head(state.data())->cells;
                const int64_t pos = var_get<int64_t>(&cells[0]);
                // Versions of one row are expected one after another, so a new position starts a
                // new list. If a row gives the entries A, B, A, the third is found in the list and
                // only two are inserted.
                if (pos != last_pos) keys.clear();
                last_pos = pos;
                Record* rec = nullptr;
                if (version_entry(rows, t, idx, cells, rec, entry)) {
                    bool seen = false;
                    for (const std::vector<uint8_t>& e : keys) seen = seen || e == entry;
                    if (!seen) {
                        keys.push_back(entry);
                        const SrcVersion& v = sc->version(state.data());
                        // Only a current version that is not deleted is checked for uniqueness;
                        // older versions still get their entries, but their keys may since have
                        // passed to another row.
                        add_version(rows, idx, rec, cells, check_unique && v.current && !v.deleted);
                    }
                }
                // Frees rec, whether or not an entry was made; the entries kept for comparison are
                // in vectors of their own and survive.
                rows->reset(rows);
            }
        }
        sc->stop(state.data());
        sc->clean(state.data());
    } catch (...) {
        // Comes before destroy_mem, because the scan object itself lives in plan. clean also stops
        // the cursor, which drops its held scan and clears the registers.
        if (sc) sc->clean(state.data());
        destroy_mem(plan);
        throw;
    }
    destroy_mem(plan);
}

}  // namespace zv::exec
