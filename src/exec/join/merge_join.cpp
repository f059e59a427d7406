// The merge join. step_rows yields one row per call. Phase 0 merges: a new
// outer row either repeats the saved keys of the last run (the inner child
// is rewound to the run's labelled first row) or seeks forward on the inner
// side; inside a run each inner row is paired with the outer row, and the
// run ends at the first inner row with other keys, which stays current for
// the next seek. Phase 1 (full joins) reads the inner child again for the
// rows nothing marked; phase 2 is the end.
#include "exec/join/merge_join.h"

#include "exec/eval/expr.h"
#include "runtime/mem.h"

namespace zv::exec {

struct MergeJoin::State : BinSlice {
    ZVVar* saved;   // the outer keys of the last run, deep copies (the current ones are in key_cells)
    ZVVar* ikeys;
    uint32_t phase;
    uint8_t inner_cur;   // the inner child has a current row, its keys in ikeys
    uint8_t need_outer;  // the next step takes a new outer row
    uint8_t in_run;      // the current inner row is paired with the outer row
    uint8_t step_inner;  // the run's current row was used: move on first
    uint8_t run_valid;   // saved and the label describe a run
};

MergeJoin::MergeJoin(Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_, int32_t key_count_,
                     Eval** outer_keys_, Eval** inner_keys_, RawCmpFn* cmps_, Eval* join_cond_, Eval* filter_,
                     JType kind_)
    : JoinScan(SCAN_MERGE_JOIN, targets_, target_count_, outer_, inner_, key_count_, join_cond_, filter_, kind_,
               KINDS_INNER_LEFT_FULL, 0, 0),
      outer_keys(outer_keys_),
      inner_keys(inner_keys_),
      cmps(cmps_) {
    reserve_slice(sizeof(State));
}

MergeJoin::State* MergeJoin::st(char* state) const { return static_cast<State*>(bin(state)); }

void MergeJoin::init(char* state) {
    init_bin(state);
    State* s = st(state);
    const uint32_t n = static_cast<uint32_t>(key_count > 0 ? key_count : 1) * sizeof(ZVVar);
    s->saved = static_cast<ZVVar*>(mc_alloc0(curr_mem(), n));
    s->ikeys = static_cast<ZVVar*>(mc_alloc0(curr_mem(), n));
}

// Inner against outer: a NULL inner key sorts first (it is passed over), a
// NULL outer key last, so that neither ever equals anything.
int MergeJoin::join_key_cmp(const ZVVar* in, const ZVVar* out) const {
    for (int32_t i = 0; i < key_count; ++i) {
        if (var_is_null(&in[i])) return -1;
        if (var_is_null(&out[i])) return 1;
        const int r = cmps[i](var_data(&in[i]), static_cast<int>(var_len(&in[i])), var_data(&out[i]),
                              static_cast<int>(var_len(&out[i])));
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

void MergeJoin::iscan_next(char* state) {
    State* s = st(state);
    s->inner_cur = s->inner_begun && inner->next(state) ? 1 : 0;
    if (s->inner_cur)
        for (int32_t i = 0; i < key_count; ++i) compute_expr(inner_keys[i], &s->ikeys[i], state);
}

bool MergeJoin::oscan_next(char* state) {
    State* s = st(state);
    if (!s->outer_begun || !outer->next(state)) return false;
    for (int32_t i = 0; i < key_count; ++i) compute_expr(outer_keys[i], &s->key_cells[i], state);
    return true;
}

void MergeJoin::save_okeys(char* state) {
    State* s = st(state);
    for (int32_t i = 0; i < key_count; ++i) {
        if (var_is_null(&s->key_cells[i])) var_set_null(&s->saved[i]);
        else SetStrVar(&s->saved[i], var_data(&s->key_cells[i]), var_len(&s->key_cells[i]));
    }
}

bool MergeJoin::begin(char* state) {
    State* s = st(state);
    if (!begin_join(state)) return false;
    s->outer_begun = outer->begin(state) ? 1 : 0;
    s->inner_begun = inner->begin(state) ? 1 : 0;
    s->phase = 0;
    s->need_outer = 1;
    s->in_run = s->step_inner = s->run_valid = s->matched = 0;
    // An earlier pass may have left the children flagged NULL-extended.
    inner->head(state)->null_row = 0;
    outer->head(state)->null_row = 0;
    iscan_next(state);
    return true;
}

bool MergeJoin::step_rows(char* state) {
    State* s = st(state);
    SliceHead* ih = inner->head(state);
    SliceHead* oh = outer->head(state);
    const bool outer_kept = kind != JOIN_INNER;
    while (s->phase == 0) {
        ih->null_row = 0;
        oh->null_row = 0;
        if (s->need_outer) {
            if (!oscan_next(state)) {
                if (kind != JOIN_FULL) break;
                s->inner_cur = 0;
                if (s->inner_begun) s->inner_begun = inner->begin(state) ? 1 : 0;
                s->phase = 1;
                break;
            }
            s->need_outer = 0;
            s->matched = 0;
            s->step_inner = 0;
            if (s->run_valid && join_key_cmp(s->saved, s->key_cells) == 0) {
                inner->rewind(state);
                for (int32_t i = 0; i < key_count; ++i) compute_expr(inner_keys[i], &s->ikeys[i], state);
                s->inner_cur = 1;
                s->in_run = 1;
            } else {
                s->run_valid = 0;
                int c = 1;
                while (s->inner_cur && (c = join_key_cmp(s->ikeys, s->key_cells)) < 0) iscan_next(state);
                s->in_run = s->inner_cur && c == 0;
                if (s->in_run) {
                    save_okeys(state);
                    inner->label(state);
                    s->run_valid = 1;
                }
            }
        } else if (s->in_run && s->step_inner) {
            s->step_inner = 0;
            iscan_next(state);
            if (!s->inner_cur || join_key_cmp(s->ikeys, s->saved) != 0) s->in_run = 0;
        }
        if (!s->in_run) {
            // The outer row's pairs are done.
            s->need_outer = 1;
            if (!s->matched && outer_kept && null_extended(state, outer, inner)) return true;
            continue;
        }
        s->step_inner = 1;
        if (join_cond && !filter_passes(join_cond, state)) continue;
        s->matched = 1;
        if (kind == JOIN_FULL) inner->mark(state);
        if (kind == JOIN_INNER || !filter || filter_passes(filter, state)) return true;
    }
    if (s->phase == 1 && next_unmarked_inner(state, s->inner_begun)) return true;
    s->phase = 2;
    return false;
}

void MergeJoin::pause(char* state) { pause_children(state); }

void MergeJoin::stop(char* state) {
    State* s = st(state);
    stop_children(state);
    s->inner_cur = 0;
    s->phase = 2;
    for (int32_t i = 0; i < key_count; ++i) {
        var_release(&s->saved[i]);
        var_release(&s->key_cells[i]);
        var_release(&s->ikeys[i]);
        s->saved[i] = s->key_cells[i] = s->ikeys[i] = ZVVar{};
    }
}

void MergeJoin::clean(char* state) {
    State* s = st(state);
    for (ZVVar* a : {s->saved, s->ikeys})
        if (a) mc_free_owned(a);
    s->saved = s->ikeys = nullptr;
    clean_bin(state);
}

}  // namespace zv::exec
