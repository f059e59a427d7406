// Aggr: begin reads the child to its end and finishes the states; next
// hands out the one result row.
#include "exec/group/aggr.h"

#include "exec/eval/expr.h"
#include "exec/sort/rows.h"
#include "access/table/table_count.h"

namespace zv::exec {

// Computes all aggregates in begin and leaves next only the delivery of one row. The slots created
// in begin carry the states from prepare to next and live until stop, clean or another begin frees
// them. When the table's stored count is exact, prepare neither starts nor reads the child, and
// next delivers that count instead of a state.
struct Aggr::Slice {
    SliceHead head;
    AggSlot* slots;
    int32_t emitted;  // -1 until the row has been delivered
    uint8_t counted;  // the count came from the table's stores
    int64_t count;
};

Aggr::Aggr(MemCtx* ctx, Scan* child_, Eval** args_, int32_t n, const Aggre** aggs_, bool* distinct_)
    : Scan(SCAN_AGGR, nullptr, n, nullptr, 0, 0), child(child_), agg_count(n), args(args_), aggs(aggs_),
      distinct(distinct_) {
    (void)ctx;
    est_rows = 1;
    reserve_slice(sizeof(Slice));
}

Aggr::Slice* Aggr::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void Aggr::init(char* state) {
    init_slice(state);
    child->init(state);
}

bool Aggr::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    s->emitted = -1;
    // Slots left by an earlier begin are freed here; on the first begin the zeroed slice holds
    // null and the call does nothing.
    free_agg_slots(s->slots, agg_count, aggs);
    s->slots = new_agg_slots(agg_count, aggs, distinct, args);
    // This must precede prepare, whose fold_agg_arg calls choose their path by int_arg.
    use_int_sums(s->slots, agg_count, aggs, distinct, args);
    prepare(state);
    return true;
}

void Aggr::prepare(char* state) {
    Slice* s = slice(state);
    s->emitted = -1;
    reset_agg_slots(s->slots, agg_count, aggs);
    s->counted = count_table && exact_table_rows(count_table, &s->count) ? 1 : 0;
    if (s->counted) return;
    // An empty input leaves the states as initialised: final is not run.
    if (!child->begin(state)) return;
    // One cell per aggregate is reused for each input row and released once after the loop.
    ZVVar* v = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(agg_count) * sizeof(ZVVar)));
    while (child->next(state)) {
        for (int32_t i = 0; i < agg_count; ++i) fold_agg_arg(&s->slots[i], aggs[i], args[i], &v[i], state);
    }
    child->stop(state);
    for (int32_t i = 0; i < agg_count; ++i) var_release(&v[i]);
    mc_free_owned(v);
    finish_agg_slots(s->slots, agg_count, aggs);
}

bool Aggr::next(char* state) {
    Slice* s = slice(state);
    ++s->head.rows;
    // The first call moves emitted from -1 to 0, so the second answers false. After stop the slots
    // are null and no row is delivered either.
    if (s->emitted >= 0 || !s->slots) return false;
    s->emitted = 0;
    ZVVar* cells = s->head.cells;
    if (s->head.null_row) {
        set_cells_null(cells, agg_count);
        return true;
    }
    if (s->counted) {
        var_release(&cells[0]);
        cells[0] = ZVVar{};
        // Only cell 0 is written, so this path serves a plan whose single aggregate is the count.
        var_set(&cells[0], s->count);
        return true;
    }
    for (int32_t i = 0; i < agg_count; ++i) {
        // What the cell holds from an earlier execution is released before result_fn writes to it.
        var_release(&cells[i]);
        cells[i] = ZVVar{};
        aggs[i]->result_fn(s->slots[i].area, &cells[i]);
    }
    return true;
}

// The child is not stopped here, because prepare stops it as soon as its rows are read.
void Aggr::stop(char* state) { free_agg_slots(slice(state)->slots, agg_count, aggs); }

void Aggr::clean(char* state) {
    Slice* s = slice(state);
    child->clean(state);
    free_agg_slots(s->slots, agg_count, aggs);
    free_cells(state);
}

}  // namespace zv::exec
