// The nested-loop join. step_rows yields one joined row per call: phase 0
// pairs the current outer row with each row of its inner pass, phase 1
// (full joins) emits the inner rows no pair matched, phase 2 is the end.
// An inner begin that answers false makes that pass empty: the inner
// child's next is not called in it.
#include "exec/nest_join.h"

#include "exec/eval_expr.h"

struct NestJoin::State {
    SliceHead head;
    uint32_t phase;
    uint8_t pending;      // the current outer row has produced no row yet
    uint8_t pass_open;    // the inner pass of the current outer row has rows left
    uint8_t outer_begun;
    // Set once an inner pass has had rows and kept through later empty passes, so pause and stop
    // still reach the inner child.
    uint8_t inner_begun;
};

// A right join is built as a left join with its children swapped: A RIGHT JOIN B runs with B as
// outer and A as inner, so step_rows handles inner, left and full joins only.
NestJoin::NestJoin(Eval** targets_, int32_t target_count_, Scan* outer_, Scan* inner_, Eval* join_cond_,
                   Eval* filter_, JType kind_, uint16_t step_, uint8_t side_)
    : Scan(SCAN_NEST_JOIN, targets_, target_count_, filter_, step_, side_),
      kind(kind_ == JOIN_RIGHT ? JOIN_LEFT : kind_),
      outer(kind_ == JOIN_RIGHT ? inner_ : outer_),
      inner(kind_ == JOIN_RIGHT ? outer_ : inner_) {
    join_cond = join_cond_;
    reserve_slice(sizeof(State));
}

NestJoin::State* NestJoin::st(char* state) const { return reinterpret_cast<State*>(state + state_off); }

void NestJoin::init(char* state) {
    init_slice(state);
    inner->init(state);
    outer->init(state);
}

bool NestJoin::begin(char* state) {
    State* s = st(state);
    head(state)->eod = 0;
    s->phase = 0;
    if (begin_blocked(state)) return false;
    // A constant condition needs no row, so an inner join whose condition is constantly false ends
    // before either child begins. Left and full joins cannot stop here, as they still owe their
    // unmatched rows.
    if (kind == JOIN_INNER && join_cond && eval_tag(join_cond) == EV_CONST && !filter_passes(join_cond, state))
        return false;
    s->outer_begun = outer->begin(state) ? 1 : 0;
    if (s->outer_begun && outer->next(state)) {
        s->pass_open = inner->begin(state) ? 1 : 0;
        s->inner_begun |= s->pass_open;
        s->pending = 1;
        return true;
    }
    // With no outer row nothing can match, so a full join goes straight to phase 1 and emits the
    // inner rows.
    if (kind == JOIN_FULL && inner->begin(state)) {
        s->inner_begun = 1;
        s->pass_open = 1;
        s->phase = 1;
        return true;
    }
    stop_children(state);
    return false;
}

bool NestJoin::step_rows(char* state) {
    State* s = st(state);
    SliceHead* ih = inner->head(state);
    SliceHead* oh = outer->head(state);
    while (s->phase == 0) {
        // The previous call may have returned with the inner side set to NULL, so both flags are
        // cleared before the conditions read the next pair.
        ih->null_row = 0;
        oh->null_row = 0;
        if (s->pass_open && inner->next(state)) {
            if (join_cond && !filter_passes(join_cond, state)) continue;
            if (kind == JOIN_INNER) return true;
            // The match counts before the filter is tested: an outer row whose only partner fails
            // the filter yields nothing, not a NULL-extended row.
            s->pending = 0;
            if (kind == JOIN_FULL) inner->mark(state);
            if (!filter || filter_passes(filter, state)) return true;
            continue;
        }
        s->pass_open = 0;
        // pending still set means that no inner row met the join condition. Clearing it first lets
        // the NULL-extended row come out once at most.
        if (s->pending && kind != JOIN_INNER) {
            s->pending = 0;
            ih->null_row = 1;
            if (!filter || filter_passes(filter, state)) return true;
        }
        s->pending = 0;
        if (outer->next(state)) {
            s->pending = 1;
            s->pass_open = inner->begin(state) ? 1 : 0;
            s->inner_begun |= s->pass_open;
            continue;
        }
        if (kind != JOIN_FULL) {
            s->phase = 2;
            return false;
        }
        // The inner side is read once more from its start; phase 1 relies on the marks set in
        // phase 0 surviving this begin.
        s->pass_open = inner->begin(state) ? 1 : 0;
        s->inner_begun |= s->pass_open;
        s->phase = 1;
    }
    while (s->phase == 1) {
        if (!s->pass_open || !inner->next(state)) break;
        if (inner->marked(state)) continue;
        ih->null_row = 0;
        oh->null_row = 1;
        if (!filter || filter_passes(filter, state)) return true;
    }
    s->phase = 2;
    return false;
}

bool NestJoin::next(char* state) {
    if (next_ended(state)) return false;
    check_cancel(state);
    if (kind != JOIN_INNER && kind != JOIN_LEFT && kind != JOIN_FULL) return false;
    if (step_rows(state)) {
        eval_targets(state);
        return true;
    }
    release_cells(state);
    return false;
}

void NestJoin::pause(char* state) {
    State* s = st(state);
    if (s->inner_begun) inner->pause(state);
    if (s->outer_begun) outer->pause(state);
}

void NestJoin::stop_children(char* state) {
    State* s = st(state);
    if (s->outer_begun) outer->stop(state);
    if (s->inner_begun) inner->stop(state);
    s->outer_begun = s->inner_begun = s->pass_open = 0;
}

// Phase 2 skips both loops of step_rows, so a stopped join yields no row until the next begin.
void NestJoin::stop(char* state) {
    stop_children(state);
    st(state)->phase = 2;
}

void NestJoin::clean(char* state) {
    inner->clean(state);
    outer->clean(state);
    free_cells(state);
}
