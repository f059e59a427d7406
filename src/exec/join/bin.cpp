// The frame of the two-input operators: BinScan's child management first,
// then the joins' shared steps, then the links' matching and verdicts.
#include "exec/join/bin.h"

#include "exec/eval/expr.h"
#include "exec/hash_tab.h"
#include "runtime/error.h"
#include "runtime/mem.h"

namespace zv::exec {

BinScan::BinScan(uint32_t tag_, Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_,
                 int32_t key_count_, Eval* filter_, uint16_t step_, uint8_t side_)
    : Scan(tag_, targets_, target_count_, filter_, step_, side_), outer(outer_), inner(inner_), key_count(key_count_) {}

void BinScan::init_bin(char* state) {
    init_slice(state);
    // init_slice has zeroed the slice, so with no keys key_cells stays null, and clean_bin uses
    // that to skip the release.
    if (key_count > 0)
        bin(state)->key_cells =
            static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(key_count) * sizeof(ZVVar)));
    inner->init(state);
    outer->init(state);
}

void BinScan::clean_bin(char* state) {
    BinSlice* b = bin(state);
    outer->clean(state);
    inner->clean(state);
    if (b->key_cells) {
        // Each value is released before the array that holds it is freed; the null pointer then
        // lets a second clean pass over this block.
        for (int32_t i = 0; i < key_count; ++i) var_release(&b->key_cells[i]);
        mc_free_owned(b->key_cells);
        b->key_cells = nullptr;
    }
    free_cells(state);
}

void BinScan::finish_build(char* state, HashTab* t, Eval** outer_keys) {
    if (!t->parti_mode) {
        ht_build(t);
        return;
    }
    ht_release_buffs(t);
    if (outer->begin(state)) {
        while (outer->next(state)) {
            // The hash goes to the file with the row: the hash join's take_outer gets it back from
            // ht_read_probe and does not evaluate the keys again.
            const uint32_t h = key_hash(outer_keys, key_count, bin(state)->key_cells, state);
            ht_write_probe(t, outer->head(state)->cells, outer->target_count, h);
        }
        outer->stop(state);
    }
    ht_release_buffs(t);
}

void BinScan::pause_children(char* state) {
    BinSlice* b = bin(state);
    if (b->inner_begun) inner->pause(state);
    if (b->outer_begun) outer->pause(state);
}

void BinScan::stop_children(char* state) {
    BinSlice* b = bin(state);
    if (b->outer_begun) outer->stop(state);
    if (b->inner_begun) inner->stop(state);
    // With the flags cleared, a second stop or a pause leaves the children alone until one is
    // begun again.
    b->outer_begun = b->inner_begun = b->outer_open = 0;
}

// --- Joins -------------------------------------------------------------------

JoinScan::JoinScan(uint32_t tag_, Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_,
                   int32_t key_count_, Eval* join_cond_, Eval* filter_, JType kind_, uint8_t kinds_, uint16_t step_,
                   uint8_t side_)
    : BinScan(tag_, targets_, target_count_, outer_, inner_, key_count_, filter_, step_, side_),
      kind(kind_),
      kinds(kinds_) {
    // join_cond is inherited, and an initializer list can name only the class's own members and
    // bases, so it is assigned here.
    join_cond = join_cond_;
}

bool JoinScan::begin_join(char* state) {
    head(state)->eod = 0;
    if (begin_blocked(state)) return false;
    // Only an inner join may end on a constant condition. A left, right or full join with the same
    // condition still owes its unmatched rows with the other side NULL, so it has to run.
    return !(kind == JOIN_INNER && join_cond && eval_tag(join_cond) == EV_CONST && !filter_passes(join_cond, state));
}

bool JoinScan::next(char* state) {
    if (next_ended(state)) return false;
    check_cancel(state);
    // An index join passes KINDS_INNER_RIGHT, so with kind JOIN_LEFT the bit is clear and
    // step_rows is not called.
    if (!(kinds & (1u << kind))) return false;
    if (step_rows(state)) {
        eval_targets(state);
        return true;
    }
    release_cells(state);
    return false;
}

bool JoinScan::null_extended(char* state, Scan* kept, Scan* other) {
    // Both flags are set because an earlier call may have had the sides swapped: a full hash join
    // extends outer rows in phase 0 and inner rows in phase 1. The filter reads both sides, so it
    // runs after this.
    kept->head(state)->null_row = 0;
    other->head(state)->null_row = 1;
    return !filter || filter_passes(filter, state);
}

bool JoinScan::next_unmarked_inner(char* state, bool open) {
    while (open && inner->next(state)) {
        if (inner->marked(state)) continue;
        if (null_extended(state, inner, outer)) return true;
    }
    return false;
}

HashRow* JoinScan::next_chain_match(char* state, HashRow** pos, uint32_t hash, Scan* stored) {
    SliceHead* sh = stored->head(state);
    // The cursor moves on before the row is tested, so after a match the next call resumes behind
    // it instead of returning the same row again.
    while (HashRow* r = *pos) {
        *pos = r->next;
        if (r->hash != hash) continue;
        unpack_to_cells(hash_row_srow(r), sh->cells, stored->target_count);
        // An earlier null_extended may have left this flag set, and the join condition has to see
        // the unpacked columns. The condition is still needed after the hash test, since different
        // keys can have equal hashes.
        sh->null_row = 0;
        if (join_cond && !filter_passes(join_cond, state)) continue;
        return r;
    }
    return nullptr;
}

bool JoinScan::next_unmarked_stored(char* state, HashTab* t, uint32_t* bucket, HashRow** pos, Scan* stored,
                                    Scan* other) {
    // Here *pos is the row visited last, not the one to try next as in next_chain_match. It is
    // stored before the tests, so marked and rejected rows are passed only once.
    while (HashRow* r = ht_next_row(t, bucket, *pos)) {
        *pos = r;
        if (hrow_matched(r)) continue;
        unpack_to_cells(hash_row_srow(r), stored->head(state)->cells, stored->target_count);
        if (null_extended(state, stored, other)) return true;
    }
    return false;
}

// --- Links -------------------------------------------------------------------

LinkScan::LinkScan(uint32_t tag_, SubLkT kind_, ROp op_, Scan* outer_, Scan* sub_, int32_t cmp_count_,
                   Eval** lefts_, int32_t* col_map_, RawCmpFn* cmps_, int32_t key_count_, Eval** keys_,
                   RawCmpFn* key_cmps_, Eval* key_filter, int32_t match_word)
    : BinScan(tag_, nullptr, outer_->target_count, outer_, sub_, key_count_, key_filter, 0, 0),
      kind(kind_),
      op(op_),
      cmp_count(cmp_count_),
      lefts(lefts_),
      col_map(col_map_),
      cmps(cmps_),
      keys(keys_),
      key_cmps(key_cmps_),
      match_unique((match_word >> 16) > 0 ? 1 : 0),
      match_type(static_cast<uint8_t>(match_word & 0xFF)) {
    est_rows = outer_->est_rows;
}

void LinkScan::init_link(char* state) {
    init_bin(state);
    // Saved once init_bin has made the cells, because give_outer overwrites the head's pointer
    // with the outer input's array.
    link(state)->own_cells = head(state)->cells;
}

void LinkScan::clean_link(char* state) {
    // This has to come first: clean_bin frees the output cells, and after give_outer the head
    // still points at cells that belong to the outer input.
    end_outer(state);
    clean_bin(state);
}

bool LinkScan::give_outer(char* state) {
    head(state)->cells = outer->head(state)->cells;
    return true;
}

bool LinkScan::end_outer(char* state) {
    head(state)->cells = link(state)->own_cells;
    return false;
}

// Over an empty set NOT EXISTS, ALL and UNIQUE hold, while the other kinds need a row. judge
// starts from this answer.
bool LinkScan::returned_by_default() const {
    return kind == NOT_EXISTS_SUBLINK || kind == ALL_SUBLINK || kind == UNIQUE_SUBLINK;
}

uint32_t LinkScan::outer_key_hash(char* state, bool* null) const {
    ZVVar* cells = bin(state)->key_cells;
    // key_hash leaves the values in the key cells, where keys_match reads them later. The hash is
    // returned even when a key is NULL, so the caller has to look at *null.
    const uint32_t h = key_hash(keys, key_count, cells, state);
    *null = false;
    for (int32_t i = 0; i < key_count; ++i)
        if (var_is_null(&cells[i])) *null = true;
    return h;
}

uint32_t LinkScan::sub_key_hash(char* state, bool* null) const {
    const ZVVar* c = inner->head(state)->cells;
    uint32_t h = 0;
    *null = false;
    for (int32_t i = 0; i < key_count; ++i) {
        if (var_is_null(&c[i])) *null = true;
        // Equal keys must get equal hashes on both sides to meet in one chain, so the column is
        // hashed under the outer key expression's type.
        h = value_hash(h, keys[i]->result_type, &c[i]);
    }
    return h;
}

bool LinkScan::keys_match(char* state) const {
    const ZVVar* c = inner->head(state)->cells;
    const ZVVar* k = bin(state)->key_cells;
    for (int32_t i = 0; i < key_count; ++i) {
        const ZVVar* a = &k[i];
        // A NULL on either side matches nothing, not even another NULL.
        if (var_is_null(a) || var_is_null(&c[i])) return false;
        if (key_cmps[i](var_data(a), static_cast<int>(var_len(a)), var_data(&c[i]), static_cast<int>(var_len(&c[i]))))
            return false;
    }
    return !filter || filter_passes(filter, state);
}

// Pairs are compared left to right and the first unequal one decides. For ROP_LT, (1, 5) against
// (1, 7) ties on the first pair, then 5 < 7 gives true. A NULL reached before that gives false,
// even for ROP_NE; one behind the deciding pair is not looked at.
bool LinkScan::link_test(char* state) const {
    const ZVVar* c = inner->head(state)->cells;
    for (int32_t i = 0; i < cmp_count; ++i) {
        ZVVar l{};
        compute_expr(lefts[i], &l, state);
        const ZVVar* r = &c[col_map[i]];
        if (var_is_null(&l) || var_is_null(r)) {
            var_release(&l);
            return false;
        }
        const int d = cmps[i](var_data(&l), static_cast<int>(var_len(&l)), var_data(r), static_cast<int>(var_len(r)));
        // Released before the switch, so its returns leave no value behind.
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
    // All pairs were equal, which satisfies only the operators that admit equality.
    return op == ROP_EQ || op == ROP_GE || op == ROP_LE;
}

bool LinkScan::judge(char* state, HashTab* t, uint32_t h) {
    bool res = returned_by_default();
    int count = 0;
    SliceHead* sh = inner->head(state);
    for (HashRow* r = ht_chain(t, h); r; r = r->next) {
        if (r->hash != h) continue;
        // keys_match and link_test read the inner child's cells, so the stored row is unpacked
        // there first.
        unpack_to_cells(hash_row_srow(r), sh->cells, inner->target_count);
        if (!keys_match(state)) continue;
        switch (kind) {
        case EXISTS_SUBLINK: return true;
        case NOT_EXISTS_SUBLINK: return false;
        case EXISTS_ONE_SUBLINK:
            // count++ yields 0 for the first matching row and 1 for the second, which raises. The
            // walk therefore goes on after a match, to find a second one.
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
            // Only rows that pass the comparison count here, while ROW_CMP_SUBLINK counts every
            // row whose keys match. With two such rows testing false and then true, this kind
            // returns true and ROW_CMP_SUBLINK raises.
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

}  // namespace zv::exec
