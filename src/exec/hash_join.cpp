// The hash join. begin prepares once (the inner side into the table, or
// both sides into partition files) and starts a pass: in memory over the
// outer child, partitioned over partition 0's probe file. step_rows walks
// one pass: phase 0 probes outer rows, phase 1 emits the inner rows no
// outer row matched (full and right joins), phase 2 is the pass's end.
// next moves to the following partition when a partition's pass ends.
#include "exec/hash_join.h"

#include <cstring>

#include "exec/eval_expr.h"
#include "exec/hash_tab.h"
#include "runtime/mem.h"

struct HashJoin::State {
    SliceHead head;
    HashTab tab;
    uint32_t phase;
    uint32_t scan_bucket;
    uint32_t probe_hash;
    HashRow* pos;        // phase 0: next chain row to try; phase 1: the row emitted last
    ZVVar probe_cell;    // an outer row read back from a probe file
    ZVVar* key_cells;
    uint8_t prepared;
    uint8_t outer_begun; // in memory: the outer child's begin answered true
    uint8_t outer_open;  // ... and it is not exhausted
    uint8_t have_outer;  // phase 0: an outer row is current
    uint8_t matched;     // the current outer row had a candidate
};

HashJoin::HashJoin(Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_, int32_t key_count_,
                   Eval** outer_keys_, Eval** inner_keys_, Eval* join_cond_, Eval* filter_, JType kind_,
                   uint16_t step_, uint8_t side_)
    : Scan(SCAN_HASH_JOIN, targets_, target_count_, filter_, step_, side_),
      kind(kind_),
      outer(outer_),
      inner(inner_),
      outer_keys(outer_keys_),
      inner_keys(inner_keys_),
      key_count(key_count_) {
    join_cond = join_cond_;
    reserve_slice(sizeof(State));
}

HashJoin::State* HashJoin::st(char* state) const { return reinterpret_cast<State*>(state + state_off); }

void HashJoin::init(char* state) {
    init_slice(state);
    State* s = st(state);
    s->tab.cur_parti = -1;
    if (key_count > 0)
        s->key_cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(key_count) * sizeof(ZVVar)));
    inner->init(state);
    outer->init(state);
}

bool HashJoin::begin(char* state) {
    State* s = st(state);
    head(state)->eod = 0;
    if (begin_blocked(state)) return false;
    if (kind == JOIN_INNER && join_cond && eval_tag(join_cond) == EV_CONST && !filter_passes(join_cond, state))
        return false;
    if (!s->prepared) prepare(state);
    if (s->tab.parti_mode) {
        ht_load_parti(&s->tab, 0);
    } else {
        // A new pass starts without the marks of an earlier one.
        for (uint32_t b = 0; b < s->tab.bucket_count; ++b)
            for (HashRow* r = s->tab.buckets[b]; r; r = r->next) hrow_unmark(r);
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
    if (t->parti_mode) {
        ht_release_buffs(t);
        if (outer->begin(state)) {
            while (outer->next(state)) {
                const uint32_t h = key_hash(outer_keys, key_count, s->key_cells, state);
                ht_write_probe(t, outer->head(state)->cells, outer->target_count, h);
            }
            outer->stop(state);
        }
        ht_release_buffs(t);
    } else {
        ht_build(t);
    }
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

bool HashJoin::step_rows(char* state) {
    State* s = st(state);
    SliceHead* ih = inner->head(state);
    SliceHead* oh = outer->head(state);
    const bool outer_kept = kind == JOIN_LEFT || kind == JOIN_FULL;
    const bool inner_kept = kind == JOIN_FULL || kind == JOIN_RIGHT;
    for (;;) {
        if (s->phase == 0) {
            oh->null_row = 0;
            while (HashRow* r = s->pos) {
                s->pos = r->next;
                if (r->hash != s->probe_hash) continue;
                unpack_to_cells(hash_row_srow(r), ih->cells, inner->target_count);
                ih->null_row = 0;
                if (join_cond && !filter_passes(join_cond, state)) continue;
                s->matched = 1;
                if (inner_kept) hrow_mark(r);
                if (kind == JOIN_INNER || !filter || filter_passes(filter, state)) return true;
            }
            if (s->have_outer && outer_kept && !s->matched) {
                s->have_outer = 0;
                ih->null_row = 1;
                if (!filter || filter_passes(filter, state)) return true;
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
        if (hrow_matched(r)) continue;
        unpack_to_cells(hash_row_srow(r), ih->cells, inner->target_count);
        ih->null_row = 0;
        oh->null_row = 1;
        if (!filter || filter_passes(filter, state)) return true;
    }
}

bool HashJoin::next(char* state) {
    if (next_ended(state)) return false;
    check_cancel(state);
    if (kind != JOIN_INNER && kind != JOIN_LEFT && kind != JOIN_FULL && kind != JOIN_RIGHT) return false;
    State* s = st(state);
    for (;;) {
        if (step_rows(state)) {
            eval_targets(state);
            return true;
        }
        if (!s->tab.parti_mode || static_cast<uint32_t>(s->tab.cur_parti + 1) >= s->tab.parti_count) break;
        ht_load_parti(&s->tab, static_cast<uint32_t>(s->tab.cur_parti + 1));
        restart_pass(state);
    }
    s->pos = nullptr;
    s->probe_hash = 0;
    release_cells(state);
    return false;
}

void HashJoin::pause(char* state) {
    State* s = st(state);
    if (s->outer_begun) outer->pause(state);
    ht_release_buffs(&s->tab);
}

void HashJoin::stop(char* state) {
    State* s = st(state);
    if (s->outer_begun) outer->stop(state);
    s->outer_begun = s->outer_open = 0;
    ht_release(&s->tab);
    var_release(&s->probe_cell);
    s->probe_cell = ZVVar{};
    s->prepared = 0;
    restart_pass(state);
}

void HashJoin::clean(char* state) {
    State* s = st(state);
    outer->clean(state);
    inner->clean(state);
    if (s->key_cells) {
        for (int32_t i = 0; i < key_count; ++i) var_release(&s->key_cells[i]);
        mc_free_owned(s->key_cells);
        s->key_cells = nullptr;
    }
    free_cells(state);
}
