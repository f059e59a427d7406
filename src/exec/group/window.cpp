// Window: begin reads the input (pass-through columns packed per row, and
// per group a packed row of the row number and the group's expressions),
// sorts each keyed group's rows, then process_wind_grp walks the sorted
// rows partition by partition, computing each function's frame
// (compute_wind_range) and value (compute_wind_value) into one packed
// result row per input row, stored at its row number so result row i
// belongs to input row i. next copies the values out of the packed rows.
#include "exec/group/window.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/group/agg_slot.h"
#include "exec/sort/rows.h"
#include "runtime/node_list.h"

namespace zv::exec {

// Working data of one window group while the operator runs. Zeroed memory has to serve as two
// empty vectors, because begin takes these structs from mc_alloc0 and runs no constructor.
struct Window::GroupState {
    XVector<uint8_t*> sorted;   // row number, then the group's expressions
    XVector<uint8_t*> results;  // row number, then the functions' values; at the row number
    // First and last position, both inclusive, of the current partition in sorted. They are
    // positions in sort order, not row numbers.
    int32_t part_start;
    int32_t part_end;
};

struct Window::Slice {
    SliceHead head;
    GroupState* groups;
    XVector<uint8_t*> inputs;
    // Rows read so far; during the read it is also the number given to the next row.
    uint32_t count;
    // Row number delivered last, -1 before the first.
    int32_t cur;
};

// A function's run-time workspace: its frame, its running value (kinds
// 1-4; NTILE keeps its rank position in pos) or its aggregate slot.
struct Window::Wksp {
    // Both ends are inclusive positions in sorted; start greater than end means an empty frame.
    int32_t frame_start;
    int32_t frame_end;
    // Result of the previous row of the partition for the ranking kinds; NULL marks the
    // partition's first row.
    ZVVar value;
    int32_t pos;
    AggSlot* slot;
};

namespace {

// Sets cell from field col of a packed row: inline up to 8 bytes, longer
// by reference into the row.
void take_field(const uint8_t* row, uint32_t col, ZVVar* cell) {
    var_release(cell);
    *cell = ZVVar{};
    if (srow_is_null(row, col)) return;
    uint32_t len;
    const uint8_t* p = srow_field(row, col, &len);
    // The long form borrows the row's bytes, so the row must outlive the cell or the cell must be
    // released first.
    if (len > 8) {
        cell->v.ptr = const_cast<uint8_t*>(p);
        cell->len = VAR_NOTNULL | VAR_PTR | len;
    } else {
        std::memcpy(cell->v.bytes, p, len);
        cell->len = VAR_NOTNULL | len;
    }
}

// Bytewise field equality: the same NULL bit, length and bytes.
bool same_field(const uint8_t* a, const uint8_t* b, uint32_t col) {
    const bool na = srow_is_null(a, col);
    if (na != srow_is_null(b, col)) return false;
    if (na) return true;
    uint32_t la, lb;
    const uint8_t* pa = srow_field(a, col, &la);
    const uint8_t* pb = srow_field(b, col, &lb);
    return la == lb && std::memcmp(pa, pb, la) == 0;
}

// The sort's order (NULL above every value, then the key's direction),
// so that a window's order matches the query's ORDER BY.
int window_keys_cmp(const CmpItem* keys, const uint8_t* a, const uint8_t* b) {
    for (const CmpItem* k = keys; k; k = k->next) {
        const auto col = static_cast<uint32_t>(k->col);
        const bool na = srow_is_null(a, col), nb = srow_is_null(b, col);
        int r;
        // A NULL never reaches the type's compare function. Two NULLs tie and leave the decision
        // to the next key; a single NULL ranks above, and the direction flip below then puts it
        // first when descending.
        if (na || nb) {
            if (na && nb) continue;
            r = na ? 1 : -1;
        } else {
            uint32_t la, lb;
            const uint8_t* pa = srow_field(a, col, &la);
            const uint8_t* pb = srow_field(b, col, &lb);
            r = k->cmp(pa, static_cast<int>(la), pb, static_cast<int>(lb));
        }
        if (r) return k->order > 0 ? r : -r;
    }
    return 0;
}

// Field 0 of a sorted row is the int32 that begin stored there. It is copied out bytewise because
// a packed field need not be aligned.
int32_t row_number_of(const uint8_t* row) {
    uint32_t len;
    const uint8_t* p = srow_field(row, 0, &len);
    int32_t rn;
    std::memcpy(&rn, p, sizeof rn);
    return rn;
}

// The caller owns the returned row; free_rows gives it back.
uint8_t* pack(const ZVVar* cells, int32_t n) {
    uint32_t len;
    return make_srow(cells, n, &len);
}

// Null entries are skipped because results is filled with nulls before its rows are computed. The
// vector is left released, so stop can pass one that process_wind_grp has already emptied.
void free_rows(XVector<uint8_t*>& rows) {
    for (uint32_t i = 0; i < rows.size(); ++i)
        if (rows[i]) mc_free_owned(rows[i]);
    rows.release();
}

// The value arrives as 64 bits so that a row position plus a large offset cannot wrap before it is
// limited.
int32_t clamp_offset(int64_t v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::max<int64_t>(lo, std::min<int64_t>(hi, v)));
}

}  // namespace

Window::Window(Scan* child_, Eval** inputs_, int32_t input_count_, WindowGroup* groups_, int32_t group_count_)
    : Scan(SCAN_WINDOW, nullptr, 0, nullptr, 0, 0), child(child_), input_count(input_count_), inputs(inputs_),
      group_count(group_count_), groups(groups_) {
    // One output column per function over all groups, followed by the pass-through columns; next
    // fills the cells in that same order.
    int32_t n = input_count;
    for (int32_t g = 0; g < group_count; ++g) n += groups[g].func_count;
    target_count = n;
    reserve_slice(sizeof(Slice));
}

Window::Slice* Window::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void Window::init(char* state) {
    init_slice(state);
    child->init(state);
}

// Does all the work up front, so next only copies. It returns true even for empty input, and the
// first next then returns false. The row count is not set here: it must be 0 on entry, as stop
// leaves it, since row numbers start from it.
bool Window::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    s->groups = static_cast<GroupState*>(
        mc_alloc0(curr_mem(), static_cast<uint32_t>(group_count) * sizeof(GroupState)));
    // One scratch row serves the inputs and every group, so it takes the widest of them plus a
    // cell for the row number. With 3 inputs and groups of 2 and 5 expressions, width is 5 and 6
    // cells are allocated.
    int32_t width = input_count;
    for (int32_t g = 0; g < group_count; ++g) width = std::max(width, groups[g].expr_count);
    const auto ncells = static_cast<uint32_t>(width + 1);
    auto* work = static_cast<ZVVar*>(mc_alloc0(curr_mem(), ncells * sizeof(ZVVar)));
    if (child->begin(state)) {
        while (child->next(state)) {
            check_cancel(state);
            for (int32_t i = 0; i < input_count; ++i) compute_expr(inputs[i], &work[i], state);
            // The inputs must be packed before the group loop, which overwrites the same cells.
            s->inputs.push_back(pack(work, input_count));
            for (int32_t g = 0; g < group_count; ++g) {
                const WindowGroup& grp = groups[g];
                // Cell 0 may still hold the first pass-through column, so it is released before it
                // takes the row number.
                var_release(&work[0]);
                work[0] = ZVVar{};
                var_set<int32_t>(&work[0], static_cast<int32_t>(s->count));
                for (int32_t i = 0; i < grp.expr_count; ++i) compute_expr(grp.exprs[i], &work[i + 1], state);
                s->groups[g].sorted.push_back(pack(work, grp.expr_count + 1));
            }
            ++s->count;
        }
        child->stop(state);
    }
    for (uint32_t i = 0; i < ncells; ++i) var_release(&work[i]);
    mc_free_owned(work);

    for (int32_t g = 0; g < group_count; ++g) {
        GroupState& gs = s->groups[g];
        gs.part_start = gs.part_end = -1;
        if (groups[g].sort_flag && s->count > 1) {
            // Only the row pointers are sorted, in a temporary vector, and then written back; the
            // packed rows stay where they are.
            std::vector<uint8_t*> rows(s->count);
            for (uint32_t i = 0; i < s->count; ++i) rows[i] = gs.sorted[i];
            const CmpItem* keys = groups[g].keys;
            // Stable, so that rows with equal keys keep their arrival order.
            std::stable_sort(rows.begin(), rows.end(),
                             [keys](const uint8_t* a, const uint8_t* b) { return window_keys_cmp(keys, a, b) < 0; });
            for (uint32_t i = 0; i < s->count; ++i) gs.sorted[i] = rows[i];
        }
        // Results are stored by row number, which after sorting arrive in any order, so every slot
        // must exist beforehand.
        for (uint32_t i = 0; i < s->count; ++i) gs.results.push_back(nullptr);
        process_wind_grp(state, g);
    }
    s->cur = -1;
    return true;
}

// Computes all functions of one group in a single pass over the sorted rows. For each row the
// partition comes first, then the frame, then the value, since each step reads the one before. The
// group's sorted rows are used up and freed at the end.
void Window::process_wind_grp(char* state, int32_t g) {
    Slice* s = slice(state);
    GroupState& gs = s->groups[g];
    const WindowGroup& grp = groups[g];
    const int32_t nf = grp.func_count;
    auto* cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(nf + 1) * sizeof(ZVVar)));
    auto* ws = static_cast<Wksp*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(nf) * sizeof(Wksp)));
    for (int32_t f = 0; f < nf; ++f) {
        const WinFuncDesc& d = grp.funcs[f];
        if (d.kind != WIN_AGGR) continue;
        // The argument number counts fields of the packed row, where field 0 is the row number, so
        // expression 0 is argument 1.
        Eval* arg = grp.exprs[d.arg - 1];
        ws[f].slot = new_agg_slots(1, &d.aggre, &d.distinct, &arg);
        reset_agg_slots(ws[f].slot, 1, &d.aggre);
    }
    for (int32_t r = 0; r < static_cast<int32_t>(s->count); ++r) {
        // part_end starts at -1, so row 0 opens the first partition. If that one covers 0 to 2,
        // row 3 opens the next.
        if (r > gs.part_end) {
            compute_parti_range(state, g, r);
            for (int32_t f = 0; f < nf; ++f) {
                if (ws[f].slot) reset_agg_slots(ws[f].slot, 1, &grp.funcs[f].aggre);
                // Clearing the running value restarts the ranking kinds, because
                // compute_wind_value takes a NULL value as the start of a partition.
                var_release(&ws[f].value);
                ws[f].value = ZVVar{};
                ws[f].pos = 0;
                ws[f].frame_start = ws[f].frame_end = -1;
            }
        }
        const uint8_t* row = gs.sorted[static_cast<uint32_t>(r)];
        take_field(row, 0, &cells[0]);
        for (int32_t f = 0; f < nf; ++f) {
            compute_wind_range(state, g, f, r, &ws[f]);
            compute_wind_value(state, g, f, r, &ws[f], &cells[f + 1]);
        }
        // Puts the result back in input order: if input row 4 sorts first, then r is 0 and the
        // result goes to results[4].
        gs.results[static_cast<uint32_t>(row_number_of(row))] = pack(cells, nf + 1);
    }
    for (int32_t f = 0; f < nf; ++f) {
        var_release(&ws[f].value);
        if (ws[f].slot) free_agg_slots(ws[f].slot, 1, &grp.funcs[f].aggre);
    }
    // These cells may point into the sorted rows, so they are released before the rows are freed.
    for (int32_t f = 0; f <= nf; ++f) var_release(&cells[f]);
    mc_free_owned(ws);
    mc_free_owned(cells);
    free_rows(gs.sorted);
}

// r must be the first row of a partition. The scan runs forward until a row differs from row r in
// one of fields 1 to part_count, which needs equal partition keys to be adjacent. For keys A, A, B
// and r = 0 it stops at i = 1, so the partition is 0 to 1.
void Window::compute_parti_range(char* state, int32_t g, int32_t r) {
    Slice* s = slice(state);
    GroupState& gs = s->groups[g];
    const int32_t last = static_cast<int32_t>(s->count) - 1;
    gs.part_start = r;
    if (groups[g].part_count == 0) {
        gs.part_end = last;
        return;
    }
    const uint8_t* first = gs.sorted[static_cast<uint32_t>(r)];
    int32_t i = r;
    for (; i < last; ++i) {
        const uint8_t* nxt = gs.sorted[static_cast<uint32_t>(i + 1)];
        bool same = true;
        for (int32_t k = 1; k <= groups[g].part_count && same; ++k) same = same_field(first, nxt, static_cast<uint32_t>(k));
        if (!same) break;
    }
    gs.part_end = i;
}

namespace {

// key (+) bound with the bound operator; NULL when either is NULL.
void bound_value(OpFn op, const ZVVar* key, const ZVVar* bound, ZVVar* out) {
    var_release(out);
    *out = ZVVar{};
    // The operator is called with two non-NULL arguments only.
    if (var_is_null(key) || var_is_null(bound)) return;
    ZVVar args[2] = {};
    var_head_copy(&args[0], key);
    var_head_copy(&args[1], bound);
    op(args, out);
}

}  // namespace

// Sets the frame of function f for row r as positions in sorted. A ROWS frame is arithmetic on r;
// a RANGE frame is found by comparing keys outward from r.
void Window::compute_wind_range(char* state, int32_t g, int32_t f, int32_t r, Wksp* ws) {
    Slice* s = slice(state);
    GroupState& gs = s->groups[g];
    const WinFuncDesc& d = groups[g].funcs[f];
    const int32_t ps = gs.part_start, pe = gs.part_end;
    if (!d.has_range) {
        // The start may reach pe + 1 and the end ps - 1, so a frame wholly outside the partition
        // comes out empty instead of catching an edge row. In partition 2 to 5, offsets -3 to -1
        // at r = 2 give start 2 and end 1; offsets 1 to 2 at r = 5 give start 6 and end 5.
        ws->frame_start = d.frame_start == WIN_UNBOUNDED_PRECEDING
                              ? ps
                              : clamp_offset(int64_t{r} + d.frame_start, ps, pe + 1);
        ws->frame_end = d.frame_end == WIN_UNBOUNDED_FOLLOWING ? pe
                                                                : clamp_offset(int64_t{r} + d.frame_end, ps - 1, pe);
        return;
    }
    // RANGE: the bounds are values around the current row's first ORDER BY
    // key; the sort direction decides which side a bound lies on.
    const auto col = static_cast<uint32_t>(d.order_col);
    // keys is indexed as an array here: the partition keys come first, so entry part_count is the
    // first ORDER BY key.
    const bool desc = groups[g].keys && groups[g].keys[groups[g].part_count].order <= 0;
    auto key_at = [&](int32_t i, ZVVar* c) { take_field(gs.sorted[static_cast<uint32_t>(i)], col, c); };
    // Negated for descending order, so that a smaller result means an earlier row in both
    // directions.
    auto cmp = [&](const ZVVar* a, const ZVVar* b) {
        const int c = d.key_cmp(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b)));
        return desc ? -c : c;
    };
    ZVVar key{}, lo{}, hi{}, k{};
    key_at(r, &key);
    bound_value(d.bound_op, &key, &d.range_start, &lo);
    bound_value(d.bound_op, &key, &d.range_end, &hi);
    // A row with a NULL key is in the frame of a row with a NULL key only
    // (NULL keys sort together, at either end of the partition).
    ws->frame_start = ps;
    // Walks back from r and stops at the first row before the lower bound; the sort order makes
    // all earlier rows fail too. For ascending keys 1, 3, 4, 7 at positions 0 to 3, r = 2 and
    // bounds 2 and 6, key 3 passes and key 1 fails, so the frame starts at 1. The forward walk
    // below fails at key 7 and ends it at 2.
    for (int32_t i = r; i >= ps; --i) {
        key_at(i, &k);
        if (var_is_null(&k) == var_is_null(&lo) && (var_is_null(&k) || cmp(&k, &lo) >= 0)) continue;
        ws->frame_start = i + 1;
        break;
    }
    ws->frame_end = pe;
    for (int32_t i = r; i <= pe; ++i) {
        key_at(i, &k);
        if (var_is_null(&k) == var_is_null(&hi) && (var_is_null(&k) || cmp(&k, &hi) <= 0)) continue;
        ws->frame_end = i - 1;
        break;
    }
    var_release(&key);
    var_release(&lo);
    var_release(&hi);
    var_release(&k);
}

// Computes function f for row r into out. The ranking kinds build on the previous row's value in
// ws, so rows must be visited in order from the start of the partition; the other kinds depend
// only on the frame and the row.
void Window::compute_wind_value(char* state, int32_t g, int32_t f, int32_t r, Wksp* ws, ZVVar* out) {
    Slice* s = slice(state);
    GroupState& gs = s->groups[g];
    const WinFuncDesc& d = groups[g].funcs[f];
    const auto arg = static_cast<uint32_t>(d.arg);
    auto row = [&](int32_t i) { return gs.sorted[static_cast<uint32_t>(i)]; };
    // Stores the number twice: in ws for the next row to continue from, and in out as this row's
    // result.
    auto set_int = [&](int32_t v) {
        var_set<int32_t>(&ws->value, v);
        var_release(out);
        *out = ZVVar{};
        var_set<int32_t>(out, v);
    };
    // Whether row r ties with the row before it on the first ORDER BY key.
    auto tied = [&] { return r > gs.part_start && same_field(row(r), row(r - 1), static_cast<uint32_t>(d.order_col)); };
    const bool first = var_is_null(&ws->value);
    const int32_t prev = first ? 0 : var_get<int32_t>(&ws->value);
    const int32_t fs = ws->frame_start, fe = ws->frame_end;
    switch (d.kind) {
    case WIN_ROW_NUMBER: return set_int(first ? 1 : prev + 1);
    // Ties repeat the previous rank, and a new key takes its position in the partition. Keys 10,
    // 10, 20 give ranks 1, 1, 3, whereas the dense rank below adds one to the previous value and
    // gives 1, 1, 2.
    case WIN_RANK: return set_int(first || r == gs.part_start ? 1 : tied() ? prev : r - gs.part_start + 1);
    case WIN_DENSE_RANK: return set_int(first || r == gs.part_start ? 1 : tied() ? prev : prev + 1);
    case WIN_NTILE: {
        // Tied rows share the position of their first row and so land in the same bucket.
        int32_t p = first || r == gs.part_start ? 1 : tied() ? ws->pos : r - gs.part_start + 1;
        ws->pos = p;
        const int32_t n = fe - fs + 1, k = d.buckets;
        // The frame's n rows are split into k buckets, the first m of them one row larger. With n
        // = 10 and k = 3 the sizes are 4, 3, 3; position 5 drops to 1 after the first bucket and
        // to -2 after the second, giving bucket 2.
        const int32_t q = n / k, m = n % k;
        int32_t b = 0;
        while (p >= 1 && b < k) {
            p -= b < m ? q + 1 : q;
            ++b;
        }
        return set_int(b);
    }
    case WIN_LEAD:
    case WIN_LAG: {
        // The target is computed in 64 bits so that a large offset cannot wrap. The frame limits
        // it, and a target outside yields the default value.
        const int64_t i = d.kind == WIN_LEAD ? int64_t{r} + d.offset : int64_t{r} - d.offset;
        if (i >= fs && i <= fe) return take_field(row(static_cast<int32_t>(i)), arg, out);
        var_release(out);
        *out = ZVVar{};
        var_head_copy(out, &d.default_value);
        return;
    }
    case WIN_FIRST_VALUE:
    case WIN_LAST_VALUE:
        // An empty frame gives NULL.
        if (fs <= fe) return take_field(row(d.kind == WIN_FIRST_VALUE ? fs : fe), arg, out);
        var_release(out);
        *out = ZVVar{};
        return;
    case WIN_AGGR: {
        AggSlot* slot = ws->slot;
        // The whole frame is folded again for each row, so nothing has to be removed when the
        // frame moves. The cost is the sum of the frame lengths: a frame from the partition start
        // to the current row takes 1 + 2 + 3 + 4 = 10 folds for 4 rows.
        reset_agg_slots(slot, 1, &d.aggre);
        ZVVar v{};
        for (int32_t i = fs; i <= fe; ++i) {
            take_field(row(i), arg, &v);
            fold_agg_value(slot, d.aggre, &v);
        }
        var_release(&v);
        finish_agg_slots(slot, 1, &d.aggre);
        var_release(out);
        *out = ZVVar{};
        d.aggre->result_fn(slot->area, out);
        return;
    }
    default: return;
    }
}

bool Window::next(char* state) {
    Slice* s = slice(state);
    // Also covers empty input, where cur and count - 1 are both -1. cur does not move, so further
    // calls keep returning false.
    if (s->cur >= static_cast<int32_t>(s->count) - 1) {
        release_cells(state);
        return false;
    }
    const auto i = static_cast<uint32_t>(++s->cur);
    ZVVar* cells = s->head.cells;
    int32_t c = 0;
    for (int32_t g = 0; g < group_count; ++g) {
        const uint8_t* res = s->groups[g].results[i];
        // Field 0 of a result row is the row number, so function values start at field 1; the
        // input rows below carry no number and start at 0.
        for (int32_t f = 0; f < groups[g].func_count; ++f) take_field(res, static_cast<uint32_t>(f + 1), &cells[c++]);
    }
    const uint8_t* in = s->inputs[i];
    for (int32_t k = 0; k < input_count; ++k) take_field(in, static_cast<uint32_t>(k), &cells[c++]);
    return true;
}

void Window::stop(char* state) {
    Slice* s = slice(state);
    // The cells may point into the packed rows, so they are released before any row is freed.
    release_cells(state);
    free_rows(s->inputs);
    if (s->groups) {
        for (int32_t g = 0; g < group_count; ++g) {
            free_rows(s->groups[g].sorted);
            free_rows(s->groups[g].results);
        }
        mc_free_owned(s->groups);
        // The null pointer lets stop run twice, as it does when clean follows it.
        s->groups = nullptr;
    }
    s->count = 0;
    s->cur = -1;
}

// Calls stop itself, so it works whether or not the run was stopped before. The cell array goes
// last because stop still releases the cells in it.
void Window::clean(char* state) {
    child->clean(state);
    stop(state);
    free_cells(state);
}

}  // namespace zv::exec
