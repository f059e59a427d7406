// The index link. begin prepares once: in direction 0 the sub-query rows
// into the hash table; in direction 1 the outer rows into the kept array,
// then the sub-query rows the index finds for them into the table. The
// index scan is started with its batch of keys at every begin in direction
// 0, once per preparation in direction 1. next decides outer rows as the
// hash link's probe mode does.
#include "exec/ex_ilink.h"

#include <cstring>

#include "exec/bt_idx_scan.h"
#include "exec/eval_expr.h"
#include "exec/ex_ijoin_keys.h"
#include "exec/hash_tab.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"

namespace {

bool returned_by_default(SubLkT k) { return k == NOT_EXISTS_SUBLINK || k == ALL_SUBLINK || k == UNIQUE_SUBLINK; }

}  // namespace

struct IndexLink::State {
    SliceHead head;
    HashTab tab;
    ZVVar* own_cells;
    ZVVar* key_cells;
    HashRow** kept;  // direction 1: the outer rows, in the order read
    uint32_t kept_count;
    uint32_t kept_cap;
    int32_t cursor;  // direction 1: the kept row decided last
    uint8_t prepared;
    uint8_t outer_open;  // direction 0: the index scan has rows to give
};

IndexLink::IndexLink(SubLkT kind_, ROp op_, Scan* outer_, Scan* sub_, int32_t ikey_count_, Eval** ikeys_,
                     int32_t cmp_count_, Eval** lefts_, int32_t* col_map_, RawCmpFn* cmps_, int32_t key_count_,
                     Eval** keys_, RawCmpFn* key_cmps_, Eval* key_filter, int32_t match_word, int32_t direction_)
    : Scan(SCAN_INDEX_LINK, nullptr, outer_->target_count, key_filter, 0, 0),
      kind(kind_),
      op(op_),
      outer(outer_),
      sub(sub_),
      ikey_count(ikey_count_),
      ikeys(ikeys_),
      cmp_count(cmp_count_),
      lefts(lefts_),
      col_map(col_map_),
      cmps(cmps_),
      key_count(key_count_),
      keys(keys_),
      key_cmps(key_cmps_),
      direction(direction_),
      match_unique((match_word >> 16) > 0 ? 1 : 0),
      match_type(static_cast<uint8_t>(match_word & 0xFF)) {
    ZV_ASSERT(direction == 1 || (direction == 0 && !returned_by_default(kind)));
    ZV_ASSERT(direction == 0 ? outer->tag == SCAN_BTIDX
                             : sub->tag == SCAN_SUBQRY && static_cast<SubQry*>(sub)->sub->tag == SCAN_BTIDX);
    est_rows = outer_->est_rows;
    reserve_slice(sizeof(State));
}

IndexLink::State* IndexLink::st(char* state) const { return reinterpret_cast<State*>(state + state_off); }

void IndexLink::init(char* state) {
    init_slice(state);
    State* s = st(state);
    s->own_cells = head(state)->cells;
    if (key_count > 0)
        s->key_cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(key_count) * sizeof(ZVVar)));
    outer->init(state);
    sub->init(state);
}

// Reads the sub-query input into the table, hashed on its leading key
// columns; a row with a NULL key matches nothing and is left out. begun:
// the input was started by the index scan's key-list begin (direction 1).
void IndexLink::prepare_sub_rows(char* state, bool begun) {
    State* s = st(state);
    sub->head(state)->null_row = 0;
    if (begun || sub->begin(state)) {
        while (sub->next(state)) {
            const ZVVar* c = sub->head(state)->cells;
            uint32_t h = 0;
            bool null = false;
            for (int32_t i = 0; i < key_count; ++i) {
                null = null || var_is_null(&c[i]);
                h = value_hash(h, keys[i]->result_type, &c[i]);
            }
            if (!null) ht_add(&s->tab, c, sub->target_count, h);
        }
    }
    sub->stop(state);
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
        SliceHead* sh = sub->head(state);
        for (uint32_t b = 0; b < s->tab.bucket_count; ++b)
            for (HashRow* r = s->tab.buckets[b]; r; r = r->next) {
                unpack_to_cells(hash_row_srow(r), sh->cells, sub->target_count);
                add_key(batch, state);
            }
    } else {
        idx = static_cast<BtIdxScan*>(static_cast<SubQry*>(sub)->sub);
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

// The outer keys (in the key cells) against the sub-query row's keys, then
// the key filter.
bool IndexLink::keys_match(char* state) const {
    const ZVVar* c = sub->head(state)->cells;
    for (int32_t i = 0; i < key_count; ++i) {
        const ZVVar* a = &st(state)->key_cells[i];
        if (var_is_null(a) || var_is_null(&c[i])) return false;
        if (key_cmps[i](var_data(a), static_cast<int>(var_len(a)), var_data(&c[i]), static_cast<int>(var_len(&c[i]))))
            return false;
    }
    return !filter || filter_passes(filter, state);
}

// The left expressions against the mapped sub-query columns, two-valued as
// the hash link tests them: a NULL makes it false.
bool IndexLink::link_test(char* state) const {
    const ZVVar* c = sub->head(state)->cells;
    for (int32_t i = 0; i < cmp_count; ++i) {
        ZVVar l{};
        compute_expr(lefts[i], &l, state);
        const ZVVar* r = &c[col_map[i]];
        if (var_is_null(&l) || var_is_null(r)) {
            var_release(&l);
            return false;
        }
        const int d = cmps[i](var_data(&l), static_cast<int>(var_len(&l)), var_data(r), static_cast<int>(var_len(r)));
        var_release(&l);
        if (d == 0) continue;
        switch (op) {
        case ROP_EQ: return false;
        case ROP_NE: return true;
        case ROP_GT:
        case ROP_GE: return d > 0;
        case ROP_LT:
        case ROP_LE: return d < 0;
        default: return false;
        }
    }
    return op == ROP_EQ || op == ROP_GE || op == ROP_LE;
}

// Whether the outer row in the outer input's cells is returned.
bool IndexLink::decide(char* state) {
    State* s = st(state);
    const uint32_t h = key_hash(keys, key_count, s->key_cells, state);
    for (int32_t i = 0; i < key_count; ++i)
        if (var_is_null(&s->key_cells[i])) return returned_by_default(kind);
    bool res = returned_by_default(kind);
    int count = 0;
    SliceHead* sh = sub->head(state);
    for (HashRow* r = ht_chain(&s->tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        unpack_to_cells(hash_row_srow(r), sh->cells, sub->target_count);
        if (!keys_match(state)) continue;
        switch (kind) {
        case EXISTS_SUBLINK: return true;
        case NOT_EXISTS_SUBLINK: return false;
        case EXISTS_ONE_SUBLINK:
            if (count++) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            res = true;
            break;
        case ALL_SUBLINK:
            if (!link_test(state)) return false;
            break;
        case ANY_SUBLINK:
            if (link_test(state)) return true;
            break;
        case SINGLE_CMP_SUBLINK:
            if (link_test(state)) {
                if (count++) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
                res = true;
            }
            break;
        case ROW_CMP_SUBLINK:
            if (count++) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            res = link_test(state);
            break;
        case UNIQUE_SUBLINK:
            if (count++) return false;
            break;
        default: return false;
        }
    }
    return res;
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
    SliceHead* h = head(state);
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
        if (decide(state)) {
            h->cells = oh->cells;
            return true;
        }
    }
    h->cells = s->own_cells;
    return false;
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
    head(state)->cells = s->own_cells;
}

void IndexLink::clean(char* state) {
    State* s = st(state);
    outer->clean(state);
    sub->clean(state);
    if (s->key_cells) {
        for (int32_t i = 0; i < key_count; ++i) var_release(&s->key_cells[i]);
        mc_free_owned(s->key_cells);
        s->key_cells = nullptr;
    }
    head(state)->cells = s->own_cells;
    free_cells(state);
}
