// The hash link. prepare reads the build side (the sub-query input in
// probe mode, the outer input in mark mode) into the table, or both inputs
// into partition files; in mark mode in memory it also runs the marking
// pass. next then probes outer rows (probe mode) or walks the stored outer
// rows bucket by bucket (mark mode), loading the next partition when one
// is done; a partition loaded in mark mode is marked from its probe file
// first.
#include "exec/ex_hlink.h"

#include <cstring>

#include "exec/eval_expr.h"
#include "exec/hash_tab.h"
#include "runtime/error.h"
#include "runtime/mem.h"

namespace {

constexpr uint16_t HROW_MATCHED2 = 0x2000;  // mark mode, UNIQUE: matched a second time
// The partition count init asks of the table; next goes by the table's own parti_count.
constexpr uint32_t LINK_PARTIS = 8;

bool hrow_has(HashRow* r, uint16_t m) { return srow_head(hash_row_srow(r)) & m; }
void hrow_set(HashRow* r, uint16_t m) { srow_set_head(hash_row_srow(r), srow_head(hash_row_srow(r)) | m); }

// The answer for an outer row that no sub-query row matches: nothing exists, ALL holds over an
// empty set, and no row occurs twice.
bool returned_by_default(SubLkT k) { return k == NOT_EXISTS_SUBLINK || k == ALL_SUBLINK || k == UNIQUE_SUBLINK; }

}  // namespace

// The state in the slice at state_off. Both modes share it: the table holds sub-query rows in
// probe mode and outer rows in mark mode.
struct HashLink::State {
    SliceHead head;
    HashTab tab;
    // This operator's own cell array, kept here because next points the head's cells at the outer
    // input's while a row is returned.
    ZVVar* own_cells;
    // The outer key values left by the last key_hash call; keys_match and the NULL tests read
    // them, so key_hash has to run first.
    ZVVar* key_cells;
    ZVVar probe_cell;
    uint64_t sub_rows;    // sub-query rows read
    uint32_t scan_bucket; // mark mode: the bucket of pos
    HashRow* pos;         // mark mode: the stored row returned last
    uint8_t prepared;
    uint8_t outer_begun;
    uint8_t outer_open;
    uint8_t sub_null;     // a sub-query row had a NULL key
    uint8_t walk_started;
};

// Picks the mode from the estimates: mark mode only when the sub-query side is more than 1.5 times
// the outer side. With 100 outer rows, 150 sub-query rows give probe mode and 151 mark mode.
// match_word carries two values: 0x10005 gives match_unique 1 and match_type 5.
HashLink::HashLink(SubLkT kind_, ROp op_, Scan* outer_, Scan* sub_, int32_t cmp_count_, Eval** lefts_,
                   int32_t* col_map_, RawCmpFn* cmps_, int32_t key_count_, Eval** keys_, RawCmpFn* key_cmps_,
                   Eval* key_filter, int32_t match_word)
    : Scan(SCAN_HASH_LINK, nullptr, outer_->target_count, key_filter, 0, 0),
      kind(kind_),
      op(op_),
      outer(outer_),
      sub(sub_),
      cmp_count(cmp_count_),
      lefts(lefts_),
      col_map(col_map_),
      cmps(cmps_),
      key_count(key_count_),
      keys(keys_),
      key_cmps(key_cmps_),
      outer_build(sub_->est_rows > 1.5 * outer_->est_rows ? 1 : 0),
      null_aware(0),
      match_unique((match_word >> 16) > 0 ? 1 : 0),
      match_type(static_cast<uint8_t>(match_word & 0xFF)) {
    est_rows = outer_->est_rows;
    reserve_slice(sizeof(State));
}

HashLink::State* HashLink::st(char* state) const { return reinterpret_cast<State*>(state + state_off); }

void HashLink::init(char* state) {
    init_slice(state);
    State* s = st(state);
    s->own_cells = head(state)->cells;
    s->tab.cur_parti = -1;
    s->tab.parti_want = LINK_PARTIS;
    if (key_count > 0)
        s->key_cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(key_count) * sizeof(ZVVar)));
    outer->init(state);
    sub->init(state);
}

// The hash of the sub-query row's leading key columns; *null when one of
// them is NULL.
uint32_t HashLink::sub_hash(char* state, bool* null) const {
    const ZVVar* c = sub->head(state)->cells;
    // The seed, the key order and the types of the outer keys have to agree with key_hash, or
    // equal keys would not meet in the table.
    uint32_t h = 0;
    *null = false;
    for (int32_t i = 0; i < key_count; ++i) {
        if (var_is_null(&c[i])) *null = true;
        h = value_hash(h, keys[i]->result_type, &c[i]);
    }
    return h;
}

// The outer keys (in the key cells) against the sub-query row's keys, then
// the key filter.
bool HashLink::keys_match(char* state) const {
    const ZVVar* c = sub->head(state)->cells;
    for (int32_t i = 0; i < key_count; ++i) {
        const ZVVar* a = &st(state)->key_cells[i];
        if (var_is_null(a) || var_is_null(&c[i])) return false;
        if (key_cmps[i](var_data(a), static_cast<int>(var_len(a)), var_data(&c[i]), static_cast<int>(var_len(&c[i]))))
            return false;
    }
    return !filter || filter_passes(filter, state);
}

// The left expressions against the mapped sub-query columns; a NULL makes
// it false.
bool HashLink::link_test(char* state) const {
    const ZVVar* c = sub->head(state)->cells;
    // Compares the columns as one row value: the first unequal pair decides. (3, 5) > (3, 4) skips
    // the equal 3s and is true at 5 against 4. Later columns are not read, so (2, NULL) > (1, 7)
    // is true.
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
    // All pairs were equal, also when cmp_count is 0: only the operators that include equality
    // hold.
    return op == ROP_EQ || op == ROP_GE || op == ROP_LE;
}

// Runs once until stop. The build side is read to its end before parti_mode is tested, and both
// inputs are hashed the same way so that equal keys land in the same partition.
void HashLink::prepare(char* state) {
    State* s = st(state);
    HashTab* t = &s->tab;
    outer->head(state)->null_row = 0;
    sub->head(state)->null_row = 0;
    bool null;
    if (!outer_build) {
        if (sub->begin(state)) {
            while (sub->next(state)) {
                ++s->sub_rows;
                const uint32_t h = sub_hash(state, &null);
                // The row can match no outer key, so it is not stored; sub_rows and sub_null still
                // record it for the null-aware answers.
                if (null) s->sub_null = 1;
                else ht_collect(t, sub->head(state)->cells, sub->target_count, h);
            }
            sub->stop(state);
        }
        if (t->parti_mode) {
            ht_release_buffs(t);
            if (outer->begin(state)) {
                while (outer->next(state)) {
                    // Rows with a NULL key are written too: NOT EXISTS, for one, may have to
                    // return them.
                    const uint32_t h = key_hash(keys, key_count, s->key_cells, state);
                    ht_write_probe(t, outer->head(state)->cells, outer->target_count, h);
                }
                outer->stop(state);
            }
            ht_release_buffs(t);
        } else {
            ht_build(t);
        }
    } else if (outer->begin(state)) {
        // Every outer row is stored, with or without a NULL key, since selected decides only after
        // all marks are set.
        while (outer->next(state)) {
            const uint32_t h = key_hash(keys, key_count, s->key_cells, state);
            ht_collect(t, outer->head(state)->cells, outer->target_count, h);
        }
        outer->stop(state);
        if (!t->parti_mode) ht_build(t);
        else ht_release_buffs(t);
        if (sub->begin(state)) {
            while (sub->next(state)) {
                ++s->sub_rows;
                const uint32_t h = sub_hash(state, &null);
                if (null) s->sub_null = 1;
                else if (t->parti_mode) ht_write_probe(t, sub->head(state)->cells, sub->target_count, h);
                else mark_one(state, h);
            }
            sub->stop(state);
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
    const uint32_t h = key_hash(keys, key_count, s->key_cells, state);
    // A NULL key matches nothing, so the default answer holds. Null-aware, NULL NOT IN (...) is
    // true only over an empty sub-query, which is why sub_rows counts rows with NULL keys as well.
    for (int32_t i = 0; i < key_count; ++i)
        if (var_is_null(&s->key_cells[i])) return null_aware ? s->sub_rows == 0 : returned_by_default(kind);
    // One NULL among the sub-query keys leaves x NOT IN (1, NULL) unknown or false for every x, so
    // no row passes.
    if (null_aware && s->sub_null) return false;
    bool res = returned_by_default(kind);
    int count = 0;
    SliceHead* sh = sub->head(state);
    for (HashRow* r = ht_chain(&s->tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        // The stored row goes into the sub-query input's cells, where keys_match and link_test
        // read it as if it had just been fetched.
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
            // One failing row settles it: 5 > ALL (3, 7) passes 3 and ends false at 7. With no
            // match, res stays true.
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

// Mark mode: marks the stored outer rows that the sub-query row in the
// sub-query input's cells matches.
void HashLink::mark_one(char* state, uint32_t hash) {
    State* s = st(state);
    SliceHead* oh = outer->head(state);
    for (HashRow* r = ht_chain(&s->tab, hash); r; r = r->next) {
        if (r->hash != hash) continue;
        unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
        // Called for the key cells it fills, which keys_match reads; the hash itself is already
        // known from the row.
        key_hash(keys, key_count, s->key_cells, state);
        if (!keys_match(state)) continue;
        switch (kind) {
        case EXISTS_SUBLINK:
        case NOT_EXISTS_SUBLINK: hrow_mark(r); break;
        case EXISTS_ONE_SUBLINK:
            // The mark doubles as a count of one: a row already marked has had its match.
            if (hrow_matched(r)) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            hrow_mark(r);
            break;
        case ALL_SUBLINK:
            // Here the mark means a failed comparison, so selected returns the unmarked rows.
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
            // Two bits count to two: the first match sets the matched mark, a further one
            // HROW_MATCHED2, which bars the row.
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
    // The null-aware rules below can only take a row away, never add one.
    if (!res || !null_aware) return res;
    if (s->sub_null) return false;
    // next has unpacked r into the outer cells, so its keys can be computed again; a NULL key
    // passes only over an empty sub-query.
    key_hash(keys, key_count, s->key_cells, state);
    for (int32_t i = 0; i < key_count; ++i)
        if (var_is_null(&s->key_cells[i])) return s->sub_rows == 0;
    return true;
}

void HashLink::load_parti(char* state, uint32_t k) {
    State* s = st(state);
    ht_load_parti(&s->tab, k);
    s->walk_started = 0;
    s->pos = nullptr;
    if (!outer_build) return;
    uint32_t h;
    // All sub-query rows of the partition are applied before the first stored row is returned,
    // since a later one could still change a mark.
    while (ht_read_probe(&s->tab, &s->probe_cell, &h)) {
        unpack_to_cells(reinterpret_cast<const uint8_t*>(var_data(&s->probe_cell)), sub->head(state)->cells,
                        sub->target_count);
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
    // Each begin starts over at partition 0, and in mark mode marks its rows from the probe file.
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
    SliceHead* h = head(state);
    SliceHead* oh = outer->head(state);
    for (;;) {
        if (!outer_build && !s->tab.parti_mode) {
            if (!s->outer_open || !outer->next(state)) {
                s->outer_open = 0;
                break;
            }
            if (decide(state)) {
                // The row is passed by pointing at the outer cells, not copied, so it holds until
                // those cells are next filled.
                h->cells = oh->cells;
                return true;
            }
            continue;
        }
        if (!outer_build) {
            uint32_t hash;
            if (ht_read_probe(&s->tab, &s->probe_cell, &hash)) {
                unpack_to_cells(reinterpret_cast<const uint8_t*>(var_data(&s->probe_cell)), oh->cells,
                                outer->target_count);
                if (decide(state)) {
                    h->cells = oh->cells;
                    return true;
                }
                continue;
            }
        } else {
            HashRow* r = s->walk_started && s->pos ? s->pos->next : nullptr;
            if (!s->walk_started) {
                s->walk_started = 1;
                // One before bucket 0: UINT32_MAX + 1 wraps to 0 in the loop test and in the
                // increment.
                s->scan_bucket = UINT32_MAX;
            }
            while (!r && s->scan_bucket + 1 < s->tab.bucket_count) r = s->tab.buckets[++s->scan_bucket];
            if (r) {
                s->pos = r;
                unpack_to_cells(hash_row_srow(r), oh->cells, outer->target_count);
                if (selected(state, r)) {
                    h->cells = oh->cells;
                    return true;
                }
                continue;
            }
            // Leaves the walk at its end: bucket_count + 1 is not below bucket_count, so a further
            // call finds no row.
            s->scan_bucket = s->tab.bucket_count;
            s->pos = nullptr;
        }
        // With parti_count 8 and cur_parti 7, 8 >= 8 ends the pass; below that the next partition
        // is loaded and the loop runs again.
        if (!s->tab.parti_mode || static_cast<uint32_t>(s->tab.cur_parti + 1) >= s->tab.parti_count) break;
        load_parti(state, static_cast<uint32_t>(s->tab.cur_parti + 1));
    }
    h->cells = s->own_cells;
    return false;
}

void HashLink::pause(char* state) {
    State* s = st(state);
    ht_release_buffs(&s->tab);
    if (s->outer_begun) outer->pause(state);
}

void HashLink::stop(char* state) {
    State* s = st(state);
    if (s->outer_begun) outer->stop(state);
    s->outer_begun = s->outer_open = 0;
    ht_release(&s->tab);
    var_release(&s->probe_cell);
    s->probe_cell = ZVVar{};
    // With prepared cleared, the next begin reads both inputs again; the NULL flag and the row
    // count start from zero with it.
    s->prepared = s->sub_null = s->walk_started = 0;
    s->sub_rows = 0;
    s->pos = nullptr;
    head(state)->cells = s->own_cells;
}

void HashLink::clean(char* state) {
    State* s = st(state);
    outer->clean(state);
    sub->clean(state);
    if (s->key_cells) {
        for (int32_t i = 0; i < key_count; ++i) var_release(&s->key_cells[i]);
        mc_free_owned(s->key_cells);
        s->key_cells = nullptr;
    }
    // Has to come before free_cells, which is to work on this operator's own array and not the
    // outer input's.
    head(state)->cells = s->own_cells;
    free_cells(state);
}
