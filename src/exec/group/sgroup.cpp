// SortGroup: prepare feeds the sort; next takes the group's first row (the
// look-ahead row of the previous group, or the sort's next), folds the
// rows that match it, keeps the first row that does not as the next
// group's look-ahead, and builds the output from a copy of the first row
// and the finished states.
#include "exec/group/sgroup.h"

#include <cstring>

#include "exec/eval/expr.h"
#include "exec/sort/rows.h"
#include "storage/temp/vfile.h"

namespace zv::exec {

struct SortGroup::Slice {
    SliceHead head;
    Sort* sort;
    AggSlot* slots;
    const uint8_t* ahead;  // the next group's first row, in the sort
    uint8_t* first;        // a copy of the current group's first row
    ZVVar* vals;           // aggregate arguments taken from a row
    bool prepared;
};

SortGroup::SortGroup(MemCtx* ctx, Scan* child_, int32_t nkeys, int32_t naggs, Eval** exprs_, const CmpItem* keys_,
                     const Aggre** aggs_, bool* distinct_, double rows, Eval* having_)
    : Scan(SCAN_SORT_GROUP, exprs_, nkeys + naggs, nullptr, 0, 0), child(child_), key_count(nkeys),
      agg_count(naggs), exprs(exprs_), keys(keys_), aggs(aggs_), distinct(distinct_), having(having_) {
    (void)ctx;
    est_rows = rows;
    reserve_slice(sizeof(Slice));
}

SortGroup::Slice* SortGroup::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void SortGroup::init(char* state) {
    init_slice(state);
    Slice* s = slice(state);
    s->sort = create_sort(curr_mem(), SORT_SROW | SORT_ONCE);
    s->sort->keys = keys;
    child->init(state);
}

int64_t SortGroup::prepare(char* state) {
    Slice* s = slice(state);
    int64_t n = 0;
    if (child->begin(state)) {
        RowPacker packer{};
        while (child->next(state)) {
            sort_add_srow(s->sort, packer.pack(exprs, target_count, state));
            ++n;
        }
        packer.release(target_count);
        child->stop(state);
        if (n) do_sort(s->sort);
    }
    s->prepared = true;
    return n;
}

bool SortGroup::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    free_agg_slots(s->slots, agg_count, aggs);
    s->slots = new_agg_slots(agg_count, aggs, distinct, exprs + key_count);
    free_srow_copy(s->first);
    s->ahead = nullptr;
    if (!s->prepared && prepare(state) > 0) {
        sort_begin(s->sort);
        return true;
    }
    // No rows, or a second begin without stop: nothing to deliver.
    free_agg_slots(s->slots, agg_count, aggs);
    return false;
}

void SortGroup::do_aggrs(char* state, const uint8_t* row) {
    Slice* s = slice(state);
    if (!s->vals) s->vals = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(agg_count) * sizeof(ZVVar)));
    for (int32_t j = 0; j < agg_count; ++j) {
        ZVVar* v = &s->vals[j];
        const auto field = static_cast<uint32_t>(key_count + j);
        if (srow_is_null(row, field)) {
            v->len = 0;
            v->v.u64 = 0;
        } else {
            uint32_t len;
            const uint8_t* p = srow_field(row, field, &len);
            if (len > 8) {
                v->v.ptr = const_cast<uint8_t*>(p);
                v->len = VAR_NOTNULL | VAR_PTR | len;
            } else {
                v->v.u64 = 0;
                std::memcpy(v->v.bytes, p, len);
                v->len = VAR_NOTNULL | len;
            }
        }
        fold_agg_value(&s->slots[j], aggs[j], v);
    }
}

bool SortGroup::next(char* state) {
    Slice* s = slice(state);
    ++s->head.rows;
    check_cancel(state);
    if (!s->slots) return false;
    ZVVar* cells = s->head.cells;
    for (;;) {
        free_srow_copy(s->first);
        const uint8_t* row = s->ahead ? s->ahead : sort_next_row(s->sort);
        s->ahead = nullptr;
        if (!row) {
            set_cells_null(cells, target_count);
            return false;
        }
        // The sort may reuse the row's bytes on the next read.
        s->first = copy_srow(curr_mem(), row);
        reset_agg_slots(s->slots, agg_count, aggs);
        do_aggrs(state, s->first);
        while (const uint8_t* more = sort_next_row(s->sort)) {
            if (!srow_keys_match(keys, more, s->first, static_cast<uint32_t>(key_count))) {
                s->ahead = more;
                break;
            }
            do_aggrs(state, more);
        }
        finish_agg_slots(s->slots, agg_count, aggs);
        unpack_srow(s->first, cells, key_count);
        for (int32_t j = 0; j < agg_count; ++j) {
            ZVVar* c = &cells[key_count + j];
            var_release(c);
            *c = ZVVar{};
            aggs[j]->result_fn(s->slots[j].area, c);
        }
        if (!having || filter_passes(having, state)) return true;
    }
}

void SortGroup::pause(char* state) {
    Slice* s = slice(state);
    if (s->sort && s->sort->files[0]) vf_release_buff(s->sort->files[0]);
}

void SortGroup::stop(char* state) {
    Slice* s = slice(state);
    free_srow_copy(s->first);
    free_agg_slots(s->slots, agg_count, aggs);
    if (s->vals) mc_free_owned(s->vals);
    s->vals = nullptr;
    s->ahead = nullptr;
    s->prepared = false;
    if (s->sort) cleanup_sort(s->sort);
}

void SortGroup::clean(char* state) {
    Slice* s = slice(state);
    child->clean(state);
    stop(state);
    if (s->sort) delete_sort(s->sort);
    s->sort = nullptr;
    free_cells(state);
}

}  // namespace zv::exec
