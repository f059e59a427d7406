// The nested-loop join. step_rows yields one joined row per call: phase 0
// pairs the current outer row with each row of its inner pass, phase 1
// (full joins) emits the inner rows no pair matched, phase 2 is the end.
// An inner begin that answers false makes that pass empty: the inner
// child's next is not called in it.
#include "exec/join/nest_join.h"

#include "exec/eval/expr.h"

namespace zv::exec {

struct NestJoin::State : BinSlice {
    uint32_t phase;
    uint8_t pending;    // the current outer row has produced no row yet
    uint8_t pass_open;  // the inner pass of the current outer row has rows left
};

NestJoin::NestJoin(Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_, Eval* join_cond_,
                   Eval* filter_, JType kind_, uint16_t step_, uint8_t side_)
    : JoinScan(SCAN_NEST_JOIN, targets_, target_count_, kind_ == JOIN_RIGHT ? inner_ : outer_,
               kind_ == JOIN_RIGHT ? outer_ : inner_, 0, join_cond_, filter_, kind_ == JOIN_RIGHT ? JOIN_LEFT : kind_,
               KINDS_INNER_LEFT_FULL, step_, side_) {
    reserve_slice(sizeof(State));
}

NestJoin::State* NestJoin::st(char* state) const { return static_cast<State*>(bin(state)); }

void NestJoin::begin_pass(char* state) {
    State* s = st(state);
    s->pass_open = inner->begin(state) ? 1 : 0;
    s->inner_begun |= s->pass_open;
}

bool NestJoin::begin(char* state) {
    State* s = st(state);
    s->phase = 0;
    if (!begin_join(state)) return false;
    s->outer_begun = outer->begin(state) ? 1 : 0;
    if (s->outer_begun && outer->next(state)) {
        begin_pass(state);
        s->pending = 1;
        return true;
    }
    if (kind == JOIN_FULL && inner->begin(state)) {
        s->inner_begun = 1;
        s->pass_open = 1;
        s->phase = 1;
        return true;
    }
    stop_children(state);
    s->pass_open = 0;
    return false;
}

bool NestJoin::step_rows(char* state) {
    State* s = st(state);
    SliceHead* ih = inner->head(state);
    SliceHead* oh = outer->head(state);
    while (s->phase == 0) {
        ih->null_row = 0;
        oh->null_row = 0;
        if (s->pass_open && inner->next(state)) {
            if (join_cond && !filter_passes(join_cond, state)) continue;
            if (kind == JOIN_INNER) return true;
            s->pending = 0;
            if (kind == JOIN_FULL) inner->mark(state);
            if (!filter || filter_passes(filter, state)) return true;
            continue;
        }
        s->pass_open = 0;
        if (s->pending && kind != JOIN_INNER) {
            s->pending = 0;
            if (null_extended(state, outer, inner)) return true;
        }
        s->pending = 0;
        if (outer->next(state)) {
            s->pending = 1;
            begin_pass(state);
            continue;
        }
        if (kind != JOIN_FULL) {
            s->phase = 2;
            return false;
        }
        begin_pass(state);
        s->phase = 1;
    }
    if (s->phase == 1 && next_unmarked_inner(state, s->pass_open)) return true;
    s->phase = 2;
    return false;
}

void NestJoin::pause(char* state) { pause_children(state); }

void NestJoin::stop(char* state) {
    State* s = st(state);
    stop_children(state);
    s->pass_open = 0;
    s->phase = 2;
}

}  // namespace zv::exec
