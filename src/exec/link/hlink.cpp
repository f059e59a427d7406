// The hash link. prepare reads the build side (the sub-query input in
// probe mode, the outer input in mark mode) into the table, or both inputs
// into partition files; in mark mode in memory it also runs the marking
// pass. next then probes outer rows (probe mode) or walks the stored outer
// rows bucket by bucket (mark mode), loading the next partition when one
// is done; a partition loaded in mark mode is marked from its probe file
// first.
#include "exec/link/hlink.h"

#include <cstring>

#include "exec/eval/expr.h"
#include "exec/hash_tab.h"
#include "runtime/error.h"
#include "runtime/mem.h"

namespace zv::exec {

namespace {

constexpr uint16_t HROW_MATCHED2 = 0x2000;  // mark mode, UNIQUE: matched a second time
constexpr uint32_t LINK_PARTIS = 8;

bool hrow_has(HashRow* r, uint16_t m) { return srow_head(hash_row_srow(r)) & m; }
void hrow_set(HashRow* r, uint16_t m) { srow_set_head(hash_row_srow(r), srow_head(hash_row_srow(r)) | m); }

}  // namespace

struct HashLink::State : LinkScanSlice {
    HashTab tab;
    ZVVar probe_cell;
    uint64_t sub_rows;    // sub-query rows read
    uint32_t scan_bucket; // mark mode: the bucket of pos
    HashRow* pos;         // mark mode: the stored row returned last
    uint8_t prepared;
    uint8_t sub_null;     // a sub-query row had a NULL key
};

HashLink::HashLink(SubLkT kind_, ROp op_, Scan* outer_, Scan* sub_, int32_t cmp_count_, Eval** lefts_,
                   int32_t* col_map_, RawCmpFn* cmps_, int32_t key_count_, Eval** keys_, RawCmpFn* key_cmps_,
                   Eval* key_filter, int32_t match_word)
    : LinkScan(SCAN_HASH_LINK, kind_, op_, outer_, sub_, cmp_count_, lefts_, col_map_, cmps_, key_count_, keys_,
               key_cmps_, key_filter, match_word),
      outer_build(sub_->est_rows > 1.5 * outer_->est_rows ? 1 : 0),
      null_aware(0) {
    reserve_slice(sizeof(State));
}

HashLink::State* HashLink::st(char* state) const { return static_cast<State*>(link(state)); }

void HashLink::init(char* state) {
    init_link(state);
    State* s = st(state);
    s->scan_bucket = UINT32_MAX;
    s->tab.cur_parti = -1;
    s->tab.parti_want = LINK_PARTIS;
}

void HashLink::prepare(char* state) {
    State* s = st(state);
    HashTab* t = &s->tab;
    outer->head(state)->null_row = 0;
    inner->head(state)->null_row = 0;
    bool null;
    if (!outer_build) {
        if (inner->begin(state)) {
            while (inner->next(state)) {
                ++s->sub_rows;
                const uint32_t h = sub_key_hash(state, &null);
                if (null) s->sub_null = 1;
                else ht_collect(t, inner->head(state)->cells, inner->target_count, h);
            }
            inner->stop(state);
        }
        finish_build(state, t, keys);
    } else if (outer->begin(state)) {
        while (outer->next(state)) {
            const uint32_t h = key_hash(keys, key_count, s->key_cells, state);
            ht_collect(t, outer->head(state)->cells, outer->target_count, h);
        }
        outer->stop(state);
        if (!t->parti_mode) ht_build(t);
        else ht_release_buffs(t);
        if (inner->begin(state)) {
            while (inner->next(state)) {
                ++s->sub_rows;
                const uint32_t h = sub_key_hash(state, &null);
                if (null) s->sub_null = 1;
                else if (t->parti_mode) ht_write_probe(t, inner->head(state)->cells, inner->target_count, h);
                else mark_one(state, h);
            }
            inner->stop(state);
        }
        if (t->parti_mode) ht_release_buffs(t);
    } else {
        ht_build(t);
    }
    s->prepared = 1;
}

// Probe mode: whether the outer row in the outer input's cells is
// returned.
bool HashLink::decide(char* state) {
    State* s = st(state);
    bool null;
    const uint32_t h = outer_key_hash(state, &null);
    if (null) return null_aware ? s->sub_rows == 0 : returned_by_default();
    if (null_aware && s->sub_null) return false;
    return judge(state, &s->tab, h);
}

// Mark mode: marks the stored outer rows that the sub-query row in the
// sub-query input's cells matches.
void HashLink::mark_one(char* state, uint32_t hash) {
    State* s = st(state);
    SliceHead* oh = outer->head(state);
    for (HashRow* r = ht_chain(&s->tab, hash); r; r = r->next) {
        if (r->hash != hash) continue;
        unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
        key_hash(keys, key_count, s->key_cells, state);
        if (!keys_match(state)) continue;
        switch (kind) {
        case EXISTS_SUBLINK:
        case NOT_EXISTS_SUBLINK: hrow_mark(r); break;
        case EXISTS_ONE_SUBLINK:
            if (hrow_matched(r)) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            hrow_mark(r);
            break;
        case ALL_SUBLINK:
            if (!link_test(state)) hrow_mark(r);
            break;
        case ANY_SUBLINK:
            if (link_test(state)) hrow_mark(r);
            break;
        case SINGLE_CMP_SUBLINK:
            if (link_test(state)) {
                if (hrow_matched(r)) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
                hrow_mark(r);
            }
            break;
        case ROW_CMP_SUBLINK:
            if (hrow_matched(r)) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            if (link_test(state)) hrow_mark(r);
            break;
        case UNIQUE_SUBLINK:
            if (!hrow_matched(r)) hrow_mark(r);
            else hrow_set(r, HROW_MATCHED2);
            break;
        default: break;
        }
    }
}

// Mark mode: whether a stored outer row, placed in the outer input's
// cells, is returned.
bool HashLink::selected(char* state, HashRow* r) {
    State* s = st(state);
    bool res;
    switch (kind) {
    case EXISTS_SUBLINK:
    case EXISTS_ONE_SUBLINK:
    case ANY_SUBLINK:
    case SINGLE_CMP_SUBLINK:
    case ROW_CMP_SUBLINK: res = hrow_matched(r); break;
    case NOT_EXISTS_SUBLINK:
    case ALL_SUBLINK: res = !hrow_matched(r); break;
    case UNIQUE_SUBLINK: res = !hrow_has(r, HROW_MATCHED2); break;
    default: res = false;
    }
    if (!res || !null_aware) return res;
    if (s->sub_null) return false;
    bool null;
    outer_key_hash(state, &null);
    return !null || s->sub_rows == 0;
}

void HashLink::load_parti(char* state, uint32_t k) {
    State* s = st(state);
    ht_load_parti(&s->tab, k);
    s->scan_bucket = UINT32_MAX;
    s->pos = nullptr;
    if (!outer_build) return;
    uint32_t h;
    while (ht_read_probe(&s->tab, &s->probe_cell, &h)) {
        unpack_to_cells(reinterpret_cast<const uint8_t*>(var_data(&s->probe_cell)), inner->head(state)->cells,
                        inner->target_count);
        mark_one(state, h);
    }
    ht_release_buffs(&s->tab);
}

bool HashLink::begin(char* state) {
    State* s = st(state);
    SliceHead* h = head(state);
    h->rows = 0;
    h->eod = 0;
    if (!s->prepared) prepare(state);
    if (s->tab.parti_mode) {
        load_parti(state, 0);
        return true;
    }
    if (outer_build) return true;
    if (s->outer_begun) outer->stop(state);
    s->outer_begun = s->outer_open = outer->begin(state) ? 1 : 0;
    return s->outer_open;
}

bool HashLink::next(char* state) {
    if (next_ended(state)) return false;
    check_cancel(state);
    State* s = st(state);
    SliceHead* oh = outer->head(state);
    for (;;) {
        if (!outer_build && !s->tab.parti_mode) {
            if (!s->outer_open || !outer->next(state)) {
                s->outer_open = 0;
                break;
            }
            if (decide(state)) return give_outer(state);
            continue;
        }
        if (!outer_build) {
            uint32_t hash;
            if (ht_read_probe(&s->tab, &s->probe_cell, &hash)) {
                unpack_to_cells(reinterpret_cast<const uint8_t*>(var_data(&s->probe_cell)), oh->cells,
                                outer->target_count);
                if (decide(state)) return give_outer(state);
                continue;
            }
        } else if (HashRow* r = ht_next_row(&s->tab, &s->scan_bucket, s->pos)) {
            s->pos = r;
            unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
            if (selected(state, r)) return give_outer(state);
            continue;
        }
        if (!s->tab.parti_mode || static_cast<uint32_t>(s->tab.cur_parti + 1) >= s->tab.parti_count) break;
        load_parti(state, static_cast<uint32_t>(s->tab.cur_parti + 1));
    }
    return end_outer(state);
}

void HashLink::pause(char* state) {
    ht_release_buffs(&st(state)->tab);
    pause_children(state);
}

void HashLink::stop(char* state) {
    State* s = st(state);
    stop_children(state);
    ht_release(&s->tab);
    var_release(&s->probe_cell);
    s->probe_cell = ZVVar{};
    s->prepared = s->sub_null = 0;
    s->sub_rows = 0;
    s->scan_bucket = UINT32_MAX;
    s->pos = nullptr;
    end_outer(state);
}

}  // namespace zv::exec
