// The index link. begin prepares once: in direction 0 the sub-query rows
// into the hash table; in direction 1 the outer rows into the kept array,
// then the sub-query rows the index finds for them into the table. The
// index scan is started with its batch of keys at every begin in direction
// 0, once per preparation in direction 1. next decides outer rows as the
// hash link's probe mode does.
#include "exec/link/ilink.h"

#include <cstring>

#include "exec/scan/bt_idx_scan.h"
#include "exec/join/ijoin_keys.h"
#include "exec/hash_tab.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"

namespace zv::exec {

struct IndexLink::State : LinkScanSlice {
    HashTab tab;
    HashRow** kept;  // direction 1: the outer rows, in the order read
    uint32_t kept_count;
    uint32_t kept_cap;
    int32_t cursor;  // direction 1: the kept row decided last
    uint8_t prepared;
};

IndexLink::IndexLink(SubLkT kind_, ROp op_, Scan* outer_, Scan* sub_, int32_t ikey_count_, Eval** ikeys_,
                     int32_t cmp_count_, Eval** lefts_, int32_t* col_map_, RawCmpFn* cmps_, int32_t key_count_,
                     Eval** keys_, RawCmpFn* key_cmps_, Eval* key_filter, int32_t match_word, int32_t direction_)
    : LinkScan(SCAN_INDEX_LINK, kind_, op_, outer_, sub_, cmp_count_, lefts_, col_map_, cmps_, key_count_, keys_,
               key_cmps_, key_filter, match_word),
      ikey_count(ikey_count_),
      ikeys(ikeys_),
      direction(direction_) {
    ZV_ASSERT(direction == 1 || (direction == 0 && !returned_by_default()));
    ZV_ASSERT(direction == 0 ? outer->tag == SCAN_BTIDX
                             : inner->tag == SCAN_SUBQRY && static_cast<SubQry*>(inner)->sub->tag == SCAN_BTIDX);
    reserve_slice(sizeof(State));
}

IndexLink::State* IndexLink::st(char* state) const { return static_cast<State*>(link(state)); }

// Reads the sub-query input into the table, hashed on its leading key
// columns; a row with a NULL key matches nothing and is left out. begun:
// the input was started by the index scan's key-list begin (direction 1).
void IndexLink::prepare_sub_rows(char* state, bool begun) {
    State* s = st(state);
    inner->head(state)->null_row = 0;
    if (begun || inner->begin(state)) {
        while (inner->next(state)) {
            bool null;
            const uint32_t h = sub_key_hash(state, &null);
            if (!null) ht_add(&s->tab, inner->head(state)->cells, inner->target_count, h);
        }
    }
    inner->stop(state);
    ht_build(&s->tab);
    s->prepared = 1;
}

void IndexLink::prepare_main_rows(char* state) {
    State* s = st(state);
    outer->head(state)->null_row = 0;
    if (!outer->begin(state)) return;
    while (outer->next(state)) {
        HashRow* r = ht_add(&s->tab, outer->head(state)->cells, outer->target_count, 0, false);
        if (s->kept_count == s->kept_cap) {
            const uint32_t cap = s->kept_cap ? 2 * s->kept_cap : 64;
            auto* a = static_cast<HashRow**>(mc_alloc(curr_mem(), cap * static_cast<uint32_t>(sizeof(HashRow*))));
            if (s->kept_count) std::memcpy(a, s->kept, s->kept_count * sizeof(HashRow*));
            if (s->kept) mc_free_owned(s->kept);
            s->kept = a;
            s->kept_cap = cap;
        }
        s->kept[s->kept_count++] = r;
    }
    outer->stop(state);
}

void IndexLink::add_key(KeyBatch& batch, char* state) const {
    if (ikey_highs) batch.add_range(ikeys, ikey_highs, state);
    else batch.add(ikeys, state);
}

// Starts the index side with the keys of the other side's rows; false
// when no row gave a key (the index side then has no row to give).
bool IndexLink::begin_index_scan(char* state) {
    State* s = st(state);
    KeyBatch batch(ikey_count);
    BtIdxScan* idx;
    if (direction == 0) {
        idx = static_cast<BtIdxScan*>(outer);
        SliceHead* sh = inner->head(state);
        uint32_t b = UINT32_MAX;
        for (HashRow* r = nullptr; (r = ht_next_row(&s->tab, &b, r));) {
            unpack_to_cells(hash_row_srow(r), sh->cells, inner->target_count);
            add_key(batch, state);
        }
    } else {
        idx = static_cast<BtIdxScan*>(static_cast<SubQry*>(inner)->sub);
        SliceHead* oh = outer->head(state);
        for (uint32_t k = 0; k < s->kept_count; ++k) {
            unpack_to_cells(hash_row_srow(s->kept[k]), oh->cells, outer->target_count);
            add_key(batch, state);
        }
    }
    if (batch.list().empty()) return false;
    if (ikey_highs) idx->begin(state, batch.list(), batch.highs());
    else idx->begin(state, batch.list());
    return true;
}

// Whether the outer row in the outer input's cells is returned.
bool IndexLink::decide(char* state) {
    bool null;
    const uint32_t h = outer_key_hash(state, &null);
    return null ? returned_by_default() : judge(state, &st(state)->tab, h);
}

bool IndexLink::begin(char* state) {
    State* s = st(state);
    SliceHead* h = head(state);
    h->rows = 0;
    h->eod = 0;
    s->cursor = -1;
    if (!s->prepared) {
        if (direction == 1) {
            prepare_main_rows(state);
            const bool begun = begin_index_scan(state);
            if (begun) prepare_sub_rows(state, true);
            else {
                ht_build(&s->tab);
                s->prepared = 1;
            }
        } else {
            prepare_sub_rows(state, false);
        }
    }
    if (direction == 0) s->outer_open = begin_index_scan(state) ? 1 : 0;
    return true;
}

bool IndexLink::next(char* state) {
    if (next_ended(state)) return false;
    check_cancel(state);
    State* s = st(state);
    SliceHead* oh = outer->head(state);
    for (;;) {
        if (direction == 1) {
            if (s->cursor + 1 >= static_cast<int32_t>(s->kept_count)) break;
            ++s->cursor;
            unpack_to_cells(hash_row_srow(s->kept[s->cursor]), oh->cells, outer->target_count);
        } else if (!s->outer_open || !outer->next(state)) {
            s->outer_open = 0;
            break;
        }
        if (decide(state)) return give_outer(state);
    }
    return end_outer(state);
}

void IndexLink::pause(char* state) {
    if (direction == 0) outer->pause(state);
}

void IndexLink::stop(char* state) {
    State* s = st(state);
    if (direction == 0) outer->stop(state);
    if (s->kept) mc_free_owned(s->kept);
    s->kept = nullptr;
    s->kept_count = s->kept_cap = 0;
    ht_release(&s->tab);
    s->prepared = s->outer_open = 0;
    end_outer(state);
}

}  // namespace zv::exec
