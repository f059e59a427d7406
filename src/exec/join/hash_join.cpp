// The hash join. begin prepares once (the inner side into the table, or
// both sides into partition files) and starts a pass: in memory over the
// outer child, partitioned over partition 0's probe file. step_pass walks
// one pass: phase 0 probes outer rows, phase 1 emits the inner rows no
// outer row matched (full and right joins), phase 2 is the pass's end.
// step_rows moves to the following partition when a partition's pass ends.
#include "exec/join/hash_join.h"

#include "exec/eval/expr.h"
#include "exec/hash_tab.h"
#include "runtime/mem.h"

namespace zv::exec {

struct HashJoin::State : BinSlice {
    HashTab tab;
    uint32_t phase;
    uint32_t scan_bucket;
    uint32_t probe_hash;
    HashRow* pos;        // phase 0: next chain row to try; phase 1: the row emitted last
    ZVVar probe_cell;    // an outer row read back from a probe file
    uint8_t prepared;
    uint8_t have_outer;  // phase 0: an outer row is current
};

HashJoin::HashJoin(Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_, int32_t key_count_,
                   Eval** outer_keys_, Eval** inner_keys_, Eval* join_cond_, Eval* filter_, JType kind_,
                   uint16_t step_, uint8_t side_)
    : JoinScan(SCAN_HASH_JOIN, targets_, target_count_, outer_, inner_, key_count_, join_cond_, filter_, kind_,
               KINDS_ALL_OUTER, step_, side_),
      outer_keys(outer_keys_),
      inner_keys(inner_keys_) {
    reserve_slice(sizeof(State));
}

HashJoin::State* HashJoin::st(char* state) const { return static_cast<State*>(bin(state)); }

void HashJoin::init(char* state) {
    init_bin(state);
    st(state)->tab.cur_parti = -1;
}

bool HashJoin::begin(char* state) {
    State* s = st(state);
    if (!begin_join(state)) return false;
    if (!s->prepared) prepare(state);
    if (s->tab.parti_mode) {
        ht_load_parti(&s->tab, 0);
    } else {
        // A new pass starts without the marks of an earlier one.
        ht_unmark_all(&s->tab);
        if (s->outer_begun) outer->stop(state);
        s->outer_begun = s->outer_open = outer->begin(state) ? 1 : 0;
    }
    restart_pass(state);
    return true;
}

void HashJoin::restart_pass(char* state) {
    State* s = st(state);
    s->phase = 0;
    s->pos = nullptr;
    s->probe_hash = 0;
    s->have_outer = 0;
    s->matched = 0;
}

void HashJoin::prepare(char* state) {
    State* s = st(state);
    HashTab* t = &s->tab;
    // The keys read the children's cells, which an earlier pass may have
    // left flagged as NULL-extended.
    inner->head(state)->null_row = 0;
    outer->head(state)->null_row = 0;
    if (inner->begin(state)) {
        // A child may point its cells elsewhere at each row.
        while (inner->next(state)) {
            const uint32_t h = key_hash(inner_keys, key_count, s->key_cells, state);
            ht_collect(t, inner->head(state)->cells, inner->target_count, h);
        }
        inner->stop(state);
    }
    finish_build(state, t, outer_keys);
    s->prepared = 1;
}

bool HashJoin::take_outer(char* state) {
    State* s = st(state);
    if (s->tab.parti_mode) {
        uint32_t h;
        if (!ht_read_probe(&s->tab, &s->probe_cell, &h)) return false;
        unpack_to_cells(reinterpret_cast<const uint8_t*>(var_data(&s->probe_cell)), outer->head(state)->cells,
                        outer->target_count);
        s->probe_hash = h;
    } else {
        if (!s->outer_open) return false;
        if (!outer->next(state)) {
            s->outer_open = 0;
            return false;
        }
        s->probe_hash = key_hash(outer_keys, key_count, s->key_cells, state);
    }
    s->pos = ht_chain(&s->tab, s->probe_hash);
    return true;
}

bool HashJoin::step_pass(char* state) {
    State* s = st(state);
    const bool outer_kept = kind == JOIN_LEFT || kind == JOIN_FULL;
    const bool inner_kept = kind == JOIN_FULL || kind == JOIN_RIGHT;
    while (s->phase == 0) {
        outer->head(state)->null_row = 0;
        while (HashRow* r = next_chain_match(state, &s->pos, s->probe_hash, inner)) {
            s->matched = 1;
            if (inner_kept) hrow_mark(r);
            if (kind == JOIN_INNER || !filter || filter_passes(filter, state)) return true;
        }
        if (s->have_outer && outer_kept && !s->matched) {
            s->have_outer = 0;
            if (null_extended(state, outer, inner)) return true;
        }
        s->have_outer = 0;
        if (take_outer(state)) {
            s->have_outer = 1;
            s->matched = 0;
            continue;
        }
        if (!inner_kept) {
            s->phase = 2;
            return false;
        }
        s->phase = 1;
        s->scan_bucket = UINT32_MAX;
        s->pos = nullptr;
    }
    if (s->phase == 1 && next_unmarked_stored(state, &s->tab, &s->scan_bucket, &s->pos, inner, outer)) return true;
    s->phase = 2;
    return false;
}

bool HashJoin::step_rows(char* state) {
    State* s = st(state);
    for (;;) {
        if (step_pass(state)) return true;
        if (!s->tab.parti_mode || static_cast<uint32_t>(s->tab.cur_parti + 1) >= s->tab.parti_count) break;
        ht_load_parti(&s->tab, static_cast<uint32_t>(s->tab.cur_parti + 1));
        restart_pass(state);
    }
    return false;
}

void HashJoin::pause(char* state) {
    pause_children(state);
    ht_release_buffs(&st(state)->tab);
}

void HashJoin::stop(char* state) {
    State* s = st(state);
    stop_children(state);
    ht_release(&s->tab);
    var_release(&s->probe_cell);
    s->probe_cell = ZVVar{};
    s->prepared = 0;
    restart_pass(state);
}

}  // namespace zv::exec
