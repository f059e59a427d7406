// The index join. begin prepares once (the outer input into the hash
// table), then starts the index scan with the keys of every stored row.
// step_rows walks phase 0, in which each index row probes the table, and
// for JOIN_RIGHT phase 1, which emits the stored rows no index row matched.
#include "exec/join/ijoin.h"

#include "exec/scan/bt_idx_scan.h"
#include "exec/eval/expr.h"
#include "exec/join/ijoin_keys.h"
#include "exec/hash_tab.h"
#include "runtime/mem.h"

namespace zv::exec {

struct IndexJoin::State : BinSlice {
    HashTab tab;
    uint32_t phase;
    uint32_t scan_bucket;
    uint32_t probe_hash;
    HashRow* pos;  // phase 0: next chain row to try; phase 1: the row emitted last
    uint8_t prepared;
    uint8_t index_open;  // phase 0 reads the index scan
};

IndexJoin::IndexJoin(MemCtx* ctx, int32_t target_count_, Eval** targets_, BtIdxScan* index_scan_, Scan* outer_,
                     int32_t ikey_count_, Eval** ikeys_, int32_t key_count_, Eval** inner_keys_, Eval** outer_keys_,
                     Eval* join_cond_, Eval* filter_, JType kind_, uint16_t step_, uint8_t side_)
    : JoinScan(SCAN_INDEX_JOIN, targets_, target_count_, outer_, index_scan_, key_count_, join_cond_, filter_, kind_,
               KINDS_INNER_RIGHT, step_, side_),
      ikey_count(ikey_count_),
      ikeys(ikeys_),
      ikey_highs(nullptr),
      inner_keys(inner_keys_),
      outer_keys(outer_keys_) {
    (void)ctx;
    // The join condition holds the conditions the search keys come from.
    index_scan_->probes_tested = true;
    reserve_slice(sizeof(State));
}

IndexJoin::State* IndexJoin::st(char* state) const { return static_cast<State*>(bin(state)); }

void IndexJoin::prepare(char* state) {
    State* s = st(state);
    HashTab* t = &s->tab;
    outer->head(state)->null_row = 0;
    if (outer->begin(state)) {
        while (outer->next(state)) {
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
    uint32_t b = UINT32_MAX;
    for (HashRow* r = nullptr; (r = ht_next_row(&s->tab, &b, r));) {
        unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
        if (ikey_highs) keys.add_range(ikeys, ikey_highs, state);
        else keys.add(ikeys, state);
    }
    if (keys.list().empty()) return false;
    auto* idx = static_cast<BtIdxScan*>(inner);
    if (ikey_highs) idx->begin(state, keys.list(), keys.highs());
    else idx->begin(state, keys.list());
    return true;
}

bool IndexJoin::begin(char* state) {
    State* s = st(state);
    if (!begin_join(state)) return false;
    if (!s->prepared) prepare(state);
    if (s->tab.row_count == 0) return false;
    // A new pass starts without the marks of an earlier one.
    ht_unmark_all(&s->tab);
    s->phase = 0;
    s->pos = nullptr;
    s->probe_hash = 0;
    s->index_open = start_index(state) ? 1 : 0;
    return s->index_open || kind == JOIN_RIGHT;
}

bool IndexJoin::step_rows(char* state) {
    State* s = st(state);
    const bool kept = kind == JOIN_RIGHT;
    while (s->phase == 0) {
        inner->head(state)->null_row = 0;
        outer->head(state)->null_row = 0;
        while (HashRow* r = next_chain_match(state, &s->pos, s->probe_hash, outer)) {
            if (!kept) return true;
            hrow_mark(r);
            if (!filter || filter_passes(filter, state)) return true;
        }
        if (s->index_open && inner->next(state)) {
            s->probe_hash = key_hash(inner_keys, key_count, s->key_cells, state);
            s->pos = ht_chain(&s->tab, s->probe_hash);
            continue;
        }
        s->index_open = 0;
        if (!kept) return false;
        s->phase = 1;
        s->scan_bucket = UINT32_MAX;
        s->pos = nullptr;
    }
    if (s->phase == 1 && next_unmarked_stored(state, &s->tab, &s->scan_bucket, &s->pos, outer, inner)) return true;
    s->phase = 2;
    return false;
}

void IndexJoin::pause(char* state) { inner->pause(state); }

void IndexJoin::stop(char* state) {
    State* s = st(state);
    inner->stop(state);
    inner->head(state)->null_row = 0;
    ht_release(&s->tab);
    s->prepared = s->index_open = 0;
    s->phase = 0;
    s->pos = nullptr;
    s->probe_hash = 0;
}

}  // namespace zv::exec
