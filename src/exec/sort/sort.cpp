// OrderBy: begin feeds the sort, next walks it, applying DISTINCT, the
// offset, the limit and WITH TIES in that order to each row the sort
// gives.
#include "exec/sort/sort.h"

#include <cstring>

#include "exec/sort/rows.h"

namespace zv::exec {

struct OrderBy::Slice {
    SliceHead head;
    Sort* sort;
    // label fills this position and the two counts below together, and rewind restores them
    // together; otherwise offset and limit would be counted from the wrong row.
    SortPos label_pos;
    int64_t label_delivered;
    int64_t label_skipped;
    // One bit per sorted row, addressed by the sort's row index; null unless the marks flag is set
    // and begin has sorted.
    uint8_t* marks;
    uint8_t* prev;        // the row delivered (or skipped) last: DISTINCT, ties
    const uint8_t* cur;   // the current row, in the sort
    int64_t delivered;
    int64_t skipped;
    // Set once the input is sorted and cleared by stop; while it is set, begin reuses the sorted
    // rows.
    bool sorted;
};

OrderBy::OrderBy(MemCtx* ctx, Scan* child_, int32_t n, Eval** exprs, const CmpItem* keys_, int32_t ties_,
                 bool distinct_, bool marks_, uint16_t step_, uint8_t side_)
    : Scan(SCAN_ORDER_BY, exprs, n, nullptr, step_, side_), child(child_), keys(keys_), ties(ties_),
      distinct(distinct_), marks(marks_) {
    (void)ctx;
    // The child's estimate is taken whole: DISTINCT, offset, limit and ties do not lower it.
    est_rows = child_->est_rows;
    reserve_slice(sizeof(Slice));
}

OrderBy::Slice* OrderBy::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

// Any negative limit becomes -1, no limit, while 0 stays a real limit that delivers nothing.
void OrderBy::set_limit(int64_t limit_, int64_t offset_) {
    limit = limit_ < 0 ? -1 : limit_;
    offset = offset_ < 0 ? 0 : offset_;
}

void OrderBy::init(char* state) {
    init_slice(state);
    Slice* s = slice(state);
    s->sort = create_sort(curr_mem(), SORT_SROW);
    s->sort->keys = keys;
    child->init(state);
}

bool OrderBy::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    s->head.eod = 0;
    s->delivered = s->skipped = 0;
    s->cur = nullptr;
    // Without this, the first row of a new pass would be compared with the last row of the pass
    // before.
    free_srow_copy(s->prev);
    // The rows and their marks survive a repeated begin; only the position, the counts and the end
    // flag start over.
    if (s->sorted) {
        sort_begin(s->sort);
        return true;
    }
    if (!child->begin(state)) {
        child->stop(state);
        return false;
    }
    RowPacker packer{};
    while (child->next(state)) sort_add_srow(s->sort, packer.pack(targets, target_count, state));
    // The child is finished with as soon as its rows are in the sort, which is why stop does not
    // touch it.
    child->stop(state);
    packer.release(target_count);
    do_sort(s->sort);
    s->sorted = true;
    if (marks) {
        if (s->marks) mc_free_owned(s->marks);
        // Allocated only after do_sort because the size depends on the row count: 16 rows take 16
        // / 8 + 1 = 3 bytes.
        s->marks = static_cast<uint8_t*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(s->sort->rows / 8 + 1)));
    }
    sort_begin(s->sort);
    return true;
}

// cur is cleared before eval_targets so that the output cells become NULL. The eod flag makes each
// later next end here again without asking the sort for a row.
bool OrderBy::finish(char* state) {
    Slice* s = slice(state);
    s->cur = nullptr;
    s->head.eod = 1;
    eval_targets(state);
    return false;
}

// Example with DISTINCT, offset 1 and limit 1 over 1, 1, 2, 3: the first 1 is skipped and
// remembered, the second 1 is dropped as its duplicate, 2 is delivered, and on the next call 3
// meets the limit and ends the scan.
bool OrderBy::next(char* state) {
    Slice* s = slice(state);
    ++s->head.rows;
    check_cancel(state);
    if (s->head.eod) return finish(state);
    for (;;) {
        const uint8_t* row = sort_next_row(s->sort);
        if (!row) return finish(state);
        if (distinct && s->prev && srow_keys_match(keys, row, s->prev, static_cast<uint32_t>(target_count))) continue;
        const bool keep_prev = distinct || ties;
        if (s->skipped < offset) {
            ++s->skipped;
            // Skipped rows are remembered too, or a duplicate of the last skipped row would be
            // delivered after the offset.
            if (keep_prev) {
                free_srow_copy(s->prev);
                s->prev = copy_srow(curr_mem(), row);
            }
            continue;
        }
        if (limit >= 0 && s->delivered >= limit) return finish(state);
        // With ties 2 and keys 5, 7, 7, 8 the third row is delivered because it equals the
        // previous 7, and 8 ends the scan. prev is set here, as at least one row was delivered
        // before.
        if (ties && s->delivered >= ties && srow_keys_cmp(keys, row, s->prev) != 0) return finish(state);
        if (keep_prev) {
            free_srow_copy(s->prev);
            s->prev = copy_srow(curr_mem(), row);
        }
        ++s->delivered;
        s->cur = row;
        eval_targets(state);
        return true;
    }
}

// Depends only on cur, so it can be called again for the same row.
void OrderBy::eval_targets(char* state) {
    Slice* s = slice(state);
    if (!s->cur) return set_cells_null(s->head.cells, target_count);
    unpack_srow(s->cur, s->head.cells, target_count);
}

void OrderBy::label(char* state) {
    Slice* s = slice(state);
    s->label_pos = sort_get_scan_pos(s->sort);
    s->label_delivered = s->delivered;
    s->label_skipped = s->skipped;
}

// Moves back to the labelled row without refilling the output cells; eval_targets does that from
// the restored cur.
void OrderBy::rewind(char* state) {
    Slice* s = slice(state);
    s->cur = sort_set_scan_pos(s->sort, s->label_pos);
    s->delivered = s->label_delivered;
    s->skipped = s->label_skipped;
    // The scan may have run to its end since label, and next would otherwise refuse to go on.
    s->head.eod = 0;
    free_srow_copy(s->prev);
    // The labelled row is the one delivered last: duplicates of it and its
    // ties are judged against it again.
    if (s->cur && (distinct || ties)) s->prev = copy_srow(curr_mem(), s->cur);
}

void OrderBy::mark(char* state) {
    Slice* s = slice(state);
    const int64_t i = s->sort->index;
    if (!s->marks || !s->cur || i < 0 || i >= s->sort->rows) return;
    // Row 10 is bit 2 of byte 1.
    s->marks[i / 8] = static_cast<uint8_t>(s->marks[i / 8] | 1u << (i % 8));
}

bool OrderBy::marked(char* state) {
    Slice* s = slice(state);
    const int64_t i = s->sort->index;
    if (!s->marks || !s->cur || i < 0 || i >= s->sort->rows) return false;
    return s->marks[i / 8] >> (i % 8) & 1;
}

// Empties the sort but keeps the object, so a later begin can read the child again and fill it
// anew; clean is what deletes it.
void OrderBy::stop(char* state) {
    Slice* s = slice(state);
    free_srow_copy(s->prev);
    if (s->marks) mc_free_owned(s->marks);
    s->marks = nullptr;
    s->cur = nullptr;
    if (s->sort) cleanup_sort(s->sort);
    s->sorted = false;
}

void OrderBy::clean(char* state) {
    Slice* s = slice(state);
    child->clean(state);
    free_srow_copy(s->prev);
    if (s->marks) mc_free_owned(s->marks);
    s->marks = nullptr;
    if (s->sort) delete_sort(s->sort);
    s->sort = nullptr;
    free_cells(state);
}

}  // namespace zv::exec
