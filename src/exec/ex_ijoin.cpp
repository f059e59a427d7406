// The index join. begin prepares once (the outer input into the hash
// table), then starts the index scan with the keys of every stored row.
// step_rows walks phase 0, in which each index row probes the table, and
// for JOIN_RIGHT phase 1, which emits the stored rows no index row matched.
#include "exec/ex_ijoin.h"

#include "exec/bt_idx_scan.h"
#include "exec/eval_expr.h"
#include "exec/ex_ijoin_keys.h"
#include "exec/hash_tab.h"
#include "runtime/mem.h"

// The outer input fills the table, the index scan supplies the probing rows; phase, scan_bucket
// and pos hold where step_rows goes on after each emitted row.
struct IndexJoin::State {
    SliceHead head;
    HashTab tab;
    // 0 probes with index rows, 1 emits the unmatched stored rows of JOIN_RIGHT, 2 is the end.
    uint32_t phase;
    uint32_t scan_bucket;
    uint32_t probe_hash;
    HashRow* pos;  // phase 0: next chain row to try; phase 1: the row emitted last
    ZVVar* key_cells;
    uint8_t prepared;
    uint8_t index_open;  // phase 0 reads the index scan
};

IndexJoin::IndexJoin(MemCtx* ctx, int32_t target_count_, Eval** targets_, BtIdxScan* index_scan_, Scan* outer_,
                     int32_t ikey_count_, Eval** ikeys_, int32_t key_count_, Eval** inner_keys_, Eval** outer_keys_,
                     Eval* join_cond_, Eval* filter_, JType kind_, uint16_t step_, uint8_t side_)
    : Scan(SCAN_INDEX_JOIN, targets_, target_count_, filter_, step_, side_),
      kind(kind_),
      index_scan(index_scan_),
      outer(outer_),
      ikey_count(ikey_count_),
      key_count(key_count_),
      ikeys(ikeys_),
      ikey_highs(nullptr),
      inner_keys(inner_keys_),
      outer_keys(outer_keys_) {
    (void)ctx;
    join_cond = join_cond_;
    reserve_slice(sizeof(State));
}

IndexJoin::State* IndexJoin::st(char* state) const { return reinterpret_cast<State*>(state + state_off); }

void IndexJoin::init(char* state) {
    init_slice(state);
    State* s = st(state);
    if (key_count > 0)
        s->key_cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(key_count) * sizeof(ZVVar)));
    outer->init(state);
    index_scan->init(state);
}

void IndexJoin::prepare(char* state) {
    State* s = st(state);
    HashTab* t = &s->tab;
    outer->head(state)->null_row = 0;
    if (outer->begin(state)) {
        while (outer->next(state)) {
            // Rows with a NULL key are stored too: JOIN_RIGHT still has to emit them as unmatched.
            const uint32_t h = key_hash(outer_keys, key_count, s->key_cells, state);
            ht_add(t, outer->head(state)->cells, outer->target_count, h);
        }
        outer->stop(state);
    }
    ht_build(t);
    s->prepared = 1;
}

// One search key (or key range) per stored row, all in one begin. A row
// whose key holds a NULL gives none: it can join nothing.
bool IndexJoin::start_index(char* state) {
    State* s = st(state);
    SliceHead* oh = outer->head(state);
    oh->null_row = 0;
    KeyBatch keys(ikey_count);
    for (uint32_t b = 0; b < s->tab.bucket_count; ++b)
        for (HashRow* r = s->tab.buckets[b]; r; r = r->next) {
            unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
            if (ikey_highs) keys.add_range(ikeys, ikey_highs, state);
            else keys.add(ikeys, state);
        }
    // No key, no scan: the index side then gives no row, and begin leaves index_open 0.
    if (keys.list().empty()) return false;
    if (ikey_highs) index_scan->begin(state, keys.list(), keys.highs());
    else index_scan->begin(state, keys.list());
    return true;
}

bool IndexJoin::begin(char* state) {
    State* s = st(state);
    head(state)->eod = 0;
    if (begin_blocked(state)) return false;
    // A constant join condition that fails rules out every inner row before the outer input is
    // read. JOIN_RIGHT goes on, as its rows come out even unmatched.
    if (kind == JOIN_INNER && join_cond && eval_tag(join_cond) == EV_CONST && !filter_passes(join_cond, state))
        return false;
    if (!s->prepared) prepare(state);
    // Both kinds emit only rows built on a stored row, so an empty table ends it.
    if (s->tab.row_count == 0) return false;
    // A new pass starts without the marks of an earlier one.
    for (uint32_t b = 0; b < s->tab.bucket_count; ++b)
        for (HashRow* r = s->tab.buckets[b]; r; r = r->next) hrow_unmark(r);
    s->phase = 0;
    // Has to be cleared, or the pass would first try the rest of an old chain.
    s->pos = nullptr;
    s->probe_hash = 0;
    s->index_open = start_index(state) ? 1 : 0;
    // JOIN_RIGHT runs even without an index scan, since phase 1 then goes through all stored rows.
    return s->index_open || kind == JOIN_RIGHT;
}

bool IndexJoin::step_rows(char* state) {
    State* s = st(state);
    SliceHead* ih = index_scan->head(state);
    SliceHead* oh = outer->head(state);
    const bool kept = kind == JOIN_RIGHT;
    for (;;) {
        if (s->phase == 0) {
            ih->null_row = 0;
            oh->null_row = 0;
            while (HashRow* r = s->pos) {
                // Moved on before the tests, so the next call resumes behind this row whether or
                // not it is emitted.
                s->pos = r->next;
                if (r->hash != s->probe_hash) continue;
                unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
                // The condition reads both rows: the index row still in its cells and the stored
                // row just unpacked.
                if (join_cond && !filter_passes(join_cond, state)) continue;
                if (!kept) return true;
                // Marked before the filter is tested: a row that joined but fails the filter has
                // had its match and must not come back in phase 1 as unmatched.
                hrow_mark(r);
                if (!filter || filter_passes(filter, state)) return true;
            }
            if (s->index_open && index_scan->next(state)) {
                // Hashes the index row's keys to pick the chain; the loop above then tries its
                // rows.
                s->probe_hash = key_hash(inner_keys, key_count, s->key_cells, state);
                s->pos = ht_chain(&s->tab, s->probe_hash);
                continue;
            }
            s->index_open = 0;
            if (!kept) return false;
            s->phase = 1;
            // The first increment wraps UINT32_MAX to 0, so the walk begins at bucket 0.
            s->scan_bucket = UINT32_MAX;
            s->pos = nullptr;
        }
        if (s->phase != 1) return false;
        HashRow* r = s->pos ? s->pos->next : nullptr;
        while (!r) {
            if (++s->scan_bucket >= s->tab.bucket_count) {
                s->phase = 2;
                return false;
            }
            r = s->tab.buckets[s->scan_bucket];
        }
        s->pos = r;
        // pos is set already, so a skipped row still moves the walk on.
        if (hrow_matched(r)) continue;
        unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
        oh->null_row = 0;
        // The index side counts as a row of NULLs for the filter and the targets; phase 0 clears
        // the flag again in a new pass.
        ih->null_row = 1;
        if (!filter || filter_passes(filter, state)) return true;
    }
}

bool IndexJoin::next(char* state) {
    if (next_ended(state)) return false;
    check_cancel(state);
    if (kind != JOIN_INNER && kind != JOIN_RIGHT) return false;
    if (step_rows(state)) {
        eval_targets(state);
        return true;
    }
    State* s = st(state);
    s->pos = nullptr;
    s->probe_hash = 0;
    release_cells(state);
    return false;
}

void IndexJoin::pause(char* state) { index_scan->pause(state); }

void IndexJoin::stop(char* state) {
    State* s = st(state);
    index_scan->stop(state);
    // Phase 1 may have left it set.
    index_scan->head(state)->null_row = 0;
    ht_release(&s->tab);
    // The table is gone, so the next begin has to read the outer input again.
    s->prepared = s->index_open = 0;
    s->phase = 0;
    s->pos = nullptr;
    s->probe_hash = 0;
}

void IndexJoin::clean(char* state) {
    State* s = st(state);
    outer->clean(state);
    index_scan->clean(state);
    if (s->key_cells) {
        for (int32_t i = 0; i < key_count; ++i) var_release(&s->key_cells[i]);
        mc_free_owned(s->key_cells);
        s->key_cells = nullptr;
    }
    free_cells(state);
}
