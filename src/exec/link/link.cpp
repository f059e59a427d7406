// Sub-query link evaluation. The file runs: the slice and its rows (kept
// rows are HashRows, allocated one by one from the context for the first
// HT_SINGLE_ROWS, then carved from work blocks), the row tests (three-valued
// comparison of the left values with a row), reading the sub-query once
// (prepared and hashed modes), then the three modes of evaluation and the
// entry points.
#include "exec/link/link.h"

#include <cstring>

#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_scan.h"
#include "exec/exec_unsupported.h"
#include "exec/hash_tab.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/thd.h"

namespace zv::exec {

namespace {

constexpr uint32_t BLOCK_ROOM = 0x3FFFF;

struct LinkSlice {
    HashRow* null_rows;  // rows kept apart for a NULL, in reading order
    HashRow* null_tail;
    const uint8_t* cur;  // the current row's SRow
    SgaBlock* blocks;
    SgaBlock* cur_block;
    uint32_t fill;
    uint8_t prepared;
    int32_t truth;  // 0 undecided, 1 TRUE, -1 FALSE
    HashRow** buckets;
    uint32_t bucket_count;
    HashRow* collected;
    uint32_t row_count;
    void* singles;  // rows from the context, chained by their first word
};

LinkSlice* slice(const SubLk* lk, char* state) { return reinterpret_cast<LinkSlice*>(state + lk->state_off); }

// A few cells that release what they own when they go.
struct Cells {
    ZVVar local[8];
    ZVVar* c;
    int n;
    explicit Cells(int n_) : local{}, c(local), n(n_) {
        if (n > 8) c = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n) * sizeof(ZVVar)));
    }
    ~Cells() {
        for (int i = 0; i < n; ++i) var_release(&c[i]);
        if (c != local) mc_free_owned(c);
    }
    Cells(const Cells&) = delete;
    Cells& operator=(const Cells&) = delete;
};

// The sub-plan's rows as the sub-query gives them: its OFFSET rows skipped
// and no more than its LIMIT, which the plan itself does not apply.
struct Reader {
    const SubLk* lk;
    char* state;
    int64_t seen = 0;
    bool next() {
        for (;;) {
            if (lk->limit >= 0 && seen >= lk->offset + lk->limit) return false;
            if (!lk->plan->next(state)) return false;
            if (seen++ >= lk->offset) return true;
        }
    }
};

// --- Kept rows ---------------------------------------------------------------

HashRow* alloc_row(LinkSlice* s, uint32_t size, bool counted) {
    if (!counted || s->row_count <= HT_SINGLE_ROWS) {
        auto* p = static_cast<void**>(mc_alloc0(curr_mem(), size + 8));
        *p = s->singles;
        s->singles = p;
        return reinterpret_cast<HashRow*>(p + 1);
    }
    if (!s->cur_block || s->fill + size > BLOCK_ROOM) {
        SgaBlock* b = alloc_sga_mem();
        if (!b) rk_throw(LV_ERROR, ERR_SGA_ALLOC);
        b->chain[0] = s->blocks;
        s->blocks = b;
        s->cur_block = b;
        s->fill = 0;
    }
    auto* r = reinterpret_cast<HashRow*>(sga_space(s->cur_block) + s->fill);
    std::memset(r, 0, size);
    s->fill += (size + 7) & ~7u;
    return r;
}

// Packs n cells into a kept row; counted rows (those of a hash table) take
// work blocks after the first HT_SINGLE_ROWS.
HashRow* keep_row(LinkSlice* s, const ZVVar* cells, int n, bool counted) {
    uint32_t len;
    uint8_t* packed = make_srow(cells, n, &len);
    if (counted) ++s->row_count;
    HashRow* r = alloc_row(s, static_cast<uint32_t>(sizeof(HashRow)) + len, counted);
    std::memcpy(hash_row_srow(r), packed, len);
    mc_free_owned(packed);
    return r;
}

void push_null_row(LinkSlice* s, HashRow* r) {
    r->next = nullptr;
    if (s->null_tail) s->null_tail->next = r;
    else s->null_rows = r;
    s->null_tail = r;
}

void release_slice(LinkSlice* s) {
    while (SgaBlock* b = s->blocks) {
        s->blocks = b->chain[0];
        free_sga_mem(b);
    }
    while (void* p = s->singles) {
        s->singles = *static_cast<void**>(p);
        mc_free_owned(p);
    }
    if (s->buckets) mc_free_owned(s->buckets);
    std::memset(s, 0, sizeof *s);
}

// Field col of a stored row into a cell: NULL, inline up to 8 bytes, else
// by reference into the row.
void field_to_cell(const uint8_t* srow, int32_t col, ZVVar* c) {
    var_release_obj(c);
    c->len &= VAR_PL_MARK;
    c->v.u64 = 0;
    if (srow_is_null(srow, static_cast<uint32_t>(col))) return;
    uint32_t len;
    const uint8_t* p = srow_field(srow, static_cast<uint32_t>(col), &len);
    if (len <= 8) {
        std::memcpy(c->v.bytes, p, len);
        c->len |= VAR_NOTNULL | len;
    } else {
        c->v.ptr = const_cast<uint8_t*>(p);
        c->len |= VAR_NOTNULL | VAR_PTR | len;
    }
}

int cmp_cells(RawCmpFn f, const ZVVar* a, const ZVVar* b) {
    return f(var_data(a), static_cast<int>(var_len(a)), var_data(b), static_cast<int>(var_len(b)));
}

// --- Row tests ---------------------------------------------------------------

// The three-valued comparison of n left values with n right values.
Truth cmp_rows(ROp op, const RawCmpFn* cmps, const ZVVar* l, const ZVVar* r, int n) {
    bool had_null = false;
    for (int i = 0; i < n; ++i) {
        const bool null = var_is_null(&l[i]) || var_is_null(&r[i]);
        if (null) {
            if (op != ROP_EQ && op != ROP_NE) {
                if (op == ROP_NONE) return Truth::False;
                return Truth::Unknown;
            }
            had_null = true;
            continue;
        }
        const int c = cmp_cells(cmps[i], &l[i], &r[i]);
        if (c == 0) continue;
        switch (op) {
        case ROP_EQ: return Truth::False;
        case ROP_NE: return Truth::True;
        case ROP_GT:
        case ROP_GE: return c > 0 ? Truth::True : Truth::False;
        case ROP_LT:
        case ROP_LE: return c < 0 ? Truth::True : Truth::False;
        default: return Truth::False;
        }
    }
    switch (op) {
    case ROP_EQ: return had_null ? Truth::Unknown : Truth::True;
    case ROP_NE: return had_null ? Truth::Unknown : Truth::False;
    case ROP_GE:
    case ROP_LE: return Truth::True;
    default: return Truth::False;
    }
}

void eval_lefts(const SubLk* lk, Cells& l, char* state) {
    for (int i = 0; i < lk->cmp_count; ++i) compute_expr(lk->lefts[i], &l.c[i], state);
}

// The left values against a stored row's columns (column map).
Truth test_stored(const SubLk* lk, const Cells& l, const uint8_t* srow) {
    Cells r(lk->cmp_count);
    for (int i = 0; i < lk->cmp_count; ++i) field_to_cell(srow, lk->col_map[i], &r.c[i]);
    return cmp_rows(lk->op, lk->cmps, l.c, r.c, lk->cmp_count);
}

// The left values against the targets on the sub-plan's current row.
Truth test_current(const SubLk* lk, const Cells& l, char* state) {
    Cells r(lk->cmp_count);
    for (int i = 0; i < lk->cmp_count; ++i) compute_expr(lk->targets[i], &r.c[i], state);
    return cmp_rows(lk->op, lk->cmps, l.c, r.c, lk->cmp_count);
}

bool any_null(const ZVVar* c, int n) {
    for (int i = 0; i < n; ++i)
        if (var_is_null(&c[i])) return true;
    return false;
}

// The hash of a stored row's columns cols[0..n) (null: 0..n), each by the
// type of the expression that produced it.
uint32_t cells_hash(const ZVVar* cells, int n, const int32_t* cols, Eval* const* typed) {
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) h = value_hash(h, typed[i]->result_type, &cells[cols ? cols[i] : i]);
    return h;
}

void build_buckets(LinkSlice* s) {
    const uint32_t r = s->row_count;
    uint32_t n = r + 10;
    if (r >= 10000) {
        n = r / 4 + 10;
        const auto cap = static_cast<uint32_t>(g_max_hash_size > 0 ? g_max_hash_size : 1);
        if (n > cap) n = cap;
    }
    if (n < 10) n = 10;
    s->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), n * static_cast<uint32_t>(sizeof(HashRow*))));
    s->bucket_count = n;
    while (HashRow* row = s->collected) {
        s->collected = row->next;
        HashRow** head = &s->buckets[row->hash % n];
        row->next = *head;
        *head = row;
    }
}

// --- Reading the sub-query once ---------------------------------------------

// The kept row's target cells against another row's, column by column up
// to the first unequal one.
int cmp_with_kept(const SubLk* lk, const ZVVar* cells, const uint8_t* kept) {
    ZVVar k{};
    for (int i = 0; i < lk->cmp_count; ++i) {
        const int32_t col = lk->col_map[i];
        field_to_cell(kept, col, &k);
        const int c = cmp_cells(lk->cmps[i], &cells[col], &k);
        if (c) return c;
    }
    return 0;
}

void read_ordered(const SubLk* lk, LinkSlice* s, ZVVar* cells, char* state) {
    Reader rd{lk, state};
    while (rd.next()) {
        for (int i = 0; i < lk->target_count; ++i) compute_expr(lk->targets[i], &cells[i], state);
        if (any_null(cells, lk->target_count)) {
            push_null_row(s, keep_row(s, cells, lk->target_count, false));
            continue;
        }
        if (!s->cur) {
            s->cur = hash_row_srow(keep_row(s, cells, lk->target_count, false));
            continue;
        }
        const int c = cmp_with_kept(lk, cells, s->cur);
        if (c == 0) continue;
        switch (lk->prep) {
        case PREP_MIN:
        case PREP_MAX:
            if ((lk->prep == PREP_MIN) == (c < 0)) s->cur = hash_row_srow(keep_row(s, cells, lk->target_count, false));
            break;
        case PREP_ALL_EQUAL: s->truth = -1; return;
        default: s->truth = 1; return;  // PREP_ANY_DIFFER
        }
    }
}

void read_hashed(const SubLk* lk, LinkSlice* s, ZVVar* cells, char* state) {
    const bool keyed = lk->prep == PREP_HASH_KEYS;
    const int nkeys = keyed ? lk->key_count : lk->cmp_count;
    const int32_t* cols = keyed ? nullptr : lk->col_map;
    Eval* const* typed = keyed ? lk->keys : lk->targets;
    Reader rd{lk, state};
    while (rd.next()) {
        bool null = false;
        for (int i = 0; i < lk->target_count; ++i) compute_expr(lk->targets[i], &cells[i], state);
        for (int i = 0; i < nkeys && !null; ++i) null = var_is_null(&cells[cols ? cols[i] : i]);
        if (null) {
            push_null_row(s, keep_row(s, cells, lk->target_count, false));
            continue;
        }
        const uint32_t h = cells_hash(cells, nkeys, cols, typed);
        HashRow* r = keep_row(s, cells, lk->target_count, true);
        r->hash = h;
        r->next = s->collected;
        s->collected = r;
    }
    build_buckets(s);
}

void read_once(const SubLk* lk, LinkSlice* s, char* state) {
    Cells cells(lk->target_count);
    lk->plan->init(state);
    Reader rd{lk, state};
    if (lk->plan->begin(state)) {
        switch (lk->prep) {
        case PREP_PLAIN:
        case PREP_ONE_ROW:
            if (lk->prep == PREP_PLAIN && (lk->kind <= NOT_EXISTS_SUBLINK || lk->kind == UNIQUE_SUBLINK)) {
                const bool first = rd.next();
                if (lk->kind == UNIQUE_SUBLINK) {
                    s->truth = first && rd.next() ? -1 : 1;
                } else {
                    if (first && lk->kind == EXISTS_ONE_SUBLINK && rd.next())
                        rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
                    s->truth = first == (lk->kind != NOT_EXISTS_SUBLINK) ? 1 : -1;
                }
                break;
            }
            if (rd.next()) {
                for (int i = 0; i < lk->target_count; ++i) compute_expr(lk->targets[i], &cells.c[i], state);
                s->cur = hash_row_srow(keep_row(s, cells.c, lk->target_count, false));
                if (rd.next()) {
                    if (lk->prep == PREP_ONE_ROW) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
                    rk_throw(LV_ERROR, ERR_SUBQ_MANY_ROWS);
                }
            }
            break;
        case PREP_MIN:
        case PREP_MAX:
        case PREP_ALL_EQUAL:
        case PREP_ANY_DIFFER: read_ordered(lk, s, cells.c, state); break;
        case PREP_HASH:
        case PREP_HASH_KEYS: read_hashed(lk, s, cells.c, state); break;
        }
    } else if (lk->kind == NOT_EXISTS_SUBLINK || lk->kind == UNIQUE_SUBLINK) {
        s->truth = 1;
    } else if (lk->kind <= NOT_EXISTS_SUBLINK) {
        s->truth = -1;
    } else if (lk->prep == PREP_HASH || lk->prep == PREP_HASH_KEYS) {
        build_buckets(s);
    }
    lk->plan->stop(state);
}

// Reads the sub-query result once per execution.
void check_prepared(const SubLk* lk, LinkSlice* s, char* state) {
    if (s->prepared) return;
    if (lk->plan) {
        read_once(lk, s, state);
    } else {
        Cells cells(lk->target_count);
        for (int i = 0; i < lk->target_count; ++i) compute_expr(lk->targets[i], &cells.c[i], state);
        s->cur = hash_row_srow(keep_row(s, cells.c, lk->target_count, false));
    }
    s->prepared = 1;
}

// --- The value of kind 7 -----------------------------------------------------

void set_null_value(const SubLk* lk, ZVVar* r) {
    var_release_obj(r);
    r->len = 0;
    r->v.u64 = 0;
    if (lk->count_flag) var_set<int64_t>(r, 0);
}

// The value of a stored row's first result column.
void stored_value(const SubLk* lk, const uint8_t* srow, ZVVar* r) {
    if (!srow || srow_is_null(srow, static_cast<uint32_t>(lk->col_map[0]))) return set_null_value(lk, r);
    field_to_cell(srow, lk->col_map[0], r);
}

// --- Prepared mode -----------------------------------------------------------

// Folds one test into a quantified result: ALL stops at FALSE, ANY at TRUE;
// UNKNOWN sticks unless a later row decides.
bool fold(Truth t, bool all, Truth* res) {
    if (t == (all ? Truth::False : Truth::True)) {
        *res = t;
        return true;
    }
    if (t == Truth::Unknown) *res = Truth::Unknown;
    return false;
}

// Probes the hash table of the compared columns with the left values: 1 a
// row equal to them, -1 a row that a NULL among them keeps undecided, 0
// none. A left row with a NULL cannot be hashed; it is then tested against
// every row, so the answer never depends on where a hash would land.
int probe_compared(const SubLk* lk, LinkSlice* s, const Cells& l) {
    if (!s->bucket_count) return 0;
    if (any_null(l.c, lk->cmp_count)) {
        int found = 0;
        for (uint32_t b = 0; b < s->bucket_count; ++b)
            for (HashRow* row = s->buckets[b]; row; row = row->next) {
                const Truth t = test_stored(lk, l, hash_row_srow(row));
                const Truth eq = lk->op == ROP_NE ? (t == Truth::True ? Truth::False : t == Truth::False ? Truth::True : t) : t;
                if (eq == Truth::True) return 1;
                if (eq == Truth::Unknown) found = -1;
            }
        return found;
    }
    const uint32_t h = cells_hash(l.c, lk->cmp_count, nullptr, lk->targets);
    for (HashRow* row = s->buckets[h % s->bucket_count]; row; row = row->next) {
        if (row->hash != h) continue;
        Cells r(lk->cmp_count);
        for (int i = 0; i < lk->cmp_count; ++i) field_to_cell(hash_row_srow(row), lk->col_map[i], &r.c[i]);
        bool equal = true;
        for (int i = 0; i < lk->cmp_count && equal; ++i) equal = cmp_cells(lk->cmps[i], &l.c[i], &r.c[i]) == 0;
        if (equal) return 1;
    }
    return 0;
}

Truth quantified(const SubLk* lk, LinkSlice* s, char* state) {
    const bool all = lk->kind == ALL_SUBLINK;
    Cells l(lk->cmp_count);
    eval_lefts(lk, l, state);
    if (s->truth) {
        // Two different rows decided "=" ALL or "<>" ANY; a NULL left value
        // still makes every comparison unknown.
        if (lk->cmp_count == 1 && any_null(l.c, 1)) return Truth::Unknown;
        return s->truth > 0 ? Truth::True : Truth::False;
    }
    Truth res = all ? Truth::True : Truth::False;
    if (lk->prep == PREP_HASH) {
        const int found = probe_compared(lk, s, l);
        if (found > 0) return all ? Truth::False : Truth::True;
        if (found < 0) res = Truth::Unknown;
    }
    for (HashRow* r = s->null_rows; r; r = r->next)
        if (fold(test_stored(lk, l, hash_row_srow(r)), all, &res)) return res;
    if (s->cur && fold(test_stored(lk, l, s->cur), all, &res)) return res;
    return res;
}

void eval_prepared(const SubLk* lk, ZVVar* result, char* state) {
    LinkSlice* s = slice(lk, state);
    check_prepared(lk, s, state);
    Truth t = Truth::False;
    switch (lk->kind) {
    case EXISTS_SUBLINK:
    case EXISTS_ONE_SUBLINK: t = s->truth == 1 || (s->truth == 0 && s->cur) ? Truth::True : Truth::False; break;
    case NOT_EXISTS_SUBLINK: t = s->truth == 1 || (s->truth == 0 && !s->cur) ? Truth::True : Truth::False; break;
    case ALL_SUBLINK:
    case ANY_SUBLINK: t = quantified(lk, s, state); break;
    case SINGLE_CMP_SUBLINK:
    case ROW_CMP_SUBLINK:
        if (s->truth) {
            t = s->truth > 0 ? Truth::True : Truth::False;
        } else if (!s->cur) {
            t = lk->kind == ROW_CMP_SUBLINK ? Truth::Unknown : Truth::False;
        } else {
            Cells l(lk->cmp_count);
            eval_lefts(lk, l, state);
            t = test_stored(lk, l, s->cur);
        }
        break;
    case EXPR_SUBLINK: return stored_value(lk, s->cur, result);
    case UNIQUE_SUBLINK: t = s->truth == 1 ? Truth::True : Truth::False; break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    set_truth(result, t);
}

// --- Hashed mode -------------------------------------------------------------

Truth kind_default(SubLkT k) {
    return k == NOT_EXISTS_SUBLINK || k == ALL_SUBLINK || k == UNIQUE_SUBLINK ? Truth::True : Truth::False;
}

// Probes with the outer row's keys. An outer key that is NULL equals no
// stored key, so the sub-query counts as empty for that row.
Truth probe_keys(const SubLk* lk, LinkSlice* s, ZVVar* value, char* state) {
    Truth res = kind_default(lk->kind);
    if (!s->bucket_count) return res;
    Cells keys(lk->key_count);
    for (int i = 0; i < lk->key_count; ++i) compute_expr(lk->keys[i], &keys.c[i], state);
    if (any_null(keys.c, lk->key_count)) return res;
    const uint32_t h = cells_hash(keys.c, lk->key_count, nullptr, lk->keys);
    Cells l(lk->cmp_count);
    bool lefts_done = false;
    int count = 0;
    ZVVar k{};
    for (HashRow* row = s->buckets[h % s->bucket_count]; row; row = row->next) {
        if (row->hash != h) continue;
        const uint8_t* srow = hash_row_srow(row);
        bool match = true;
        for (int i = 0; i < lk->key_count && match; ++i) {
            field_to_cell(srow, i, &k);
            match = !var_is_null(&k) && cmp_cells(lk->key_cmps[i], &keys.c[i], &k) == 0;
        }
        if (!match) continue;
        s->cur = srow;
        if (lk->key_filter && !filter_passes(lk->key_filter, state)) continue;
        if (!lefts_done && lk->cmp_count) {
            eval_lefts(lk, l, state);
            lefts_done = true;
        }
        switch (lk->kind) {
        case EXISTS_SUBLINK: return Truth::True;
        case NOT_EXISTS_SUBLINK: return Truth::False;
        case EXISTS_ONE_SUBLINK:
            if (count++) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            res = Truth::True;
            break;
        case ALL_SUBLINK:
        case ANY_SUBLINK:
            if (fold(test_stored(lk, l, srow), lk->kind == ALL_SUBLINK, &res)) return res;
            break;
        case SINGLE_CMP_SUBLINK: {
            const Truth t = test_stored(lk, l, srow);
            if (t == Truth::True) {
                if (count++) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
                res = Truth::True;
            } else if (t == Truth::Unknown && res != Truth::True) {
                res = Truth::Unknown;
            }
            break;
        }
        case ROW_CMP_SUBLINK:
            if (count++) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            res = test_stored(lk, l, srow);
            break;
        case EXPR_SUBLINK:
            if (count++) {
                set_null_value(lk, value);
                rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            }
            stored_value(lk, srow, value);
            res = Truth::True;
            break;
        case UNIQUE_SUBLINK:
            if (count++) return Truth::False;
            break;
        default: break;
        }
    }
    // A row comparison with no row compares with NULLs.
    if (lk->kind == ROW_CMP_SUBLINK && !count) res = Truth::Unknown;
    return res;
}

void eval_hashed(const SubLk* lk, ZVVar* result, char* state) {
    LinkSlice* s = slice(lk, state);
    check_prepared(lk, s, state);
    if (lk->kind == MATCH_SUBLINK) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (lk->kind == EXPR_SUBLINK) {
        set_null_value(lk, result);
        probe_keys(lk, s, result, state);
        return;
    }
    set_truth(result, probe_keys(lk, s, nullptr, state));
}

// --- Re-evaluated mode -------------------------------------------------------

// Runs the sub-plan from the start; kind 7's value is left in tmp, whose
// long bytes live in the run's context.
Truth run_once(const SubLk* lk, ZVVar* tmp, bool* has_value, char* state) {
    Scan* p = lk->plan;
    if (lk->sub_hi > lk->sub_lo) std::memset(state + lk->sub_lo, 0, lk->sub_hi - lk->sub_lo);
    p->init(state);
    const bool began = p->begin(state);
    Reader rd{lk, state};
    Truth res = Truth::False;
    switch (lk->kind) {
    case EXISTS_SUBLINK:
    case EXISTS_ONE_SUBLINK:
        if (began && rd.next()) {
            res = Truth::True;
            if (lk->kind == EXISTS_ONE_SUBLINK && rd.next()) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
        }
        break;
    case NOT_EXISTS_SUBLINK: res = began && rd.next() ? Truth::False : Truth::True; break;
    case ALL_SUBLINK:
    case ANY_SUBLINK: {
        const bool all = lk->kind == ALL_SUBLINK;
        res = all ? Truth::True : Truth::False;
        if (!began) break;
        Cells l(lk->cmp_count);
        eval_lefts(lk, l, state);
        while (rd.next())
            if (fold(test_current(lk, l, state), all, &res)) break;
        break;
    }
    case SINGLE_CMP_SUBLINK:
    case ROW_CMP_SUBLINK:
        if (began && rd.next()) {
            Cells l(lk->cmp_count);
            eval_lefts(lk, l, state);
            res = test_current(lk, l, state);
            if (rd.next()) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
        } else if (lk->kind == ROW_CMP_SUBLINK) {
            res = Truth::Unknown;  // a row compared with no row compares with NULLs
        }
        break;
    case EXPR_SUBLINK:
        if (began && rd.next()) {
            compute_expr(lk->targets[0], tmp, state);
            if (rd.next()) rk_throw(LV_ERROR, ERR_SUBQ_MANY_VALUES);
            *has_value = true;
        }
        break;
    case UNIQUE_SUBLINK: res = began && rd.next() && rd.next() ? Truth::False : Truth::True; break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    p->stop(state);
    return res;
}

void fill_params(const SubLk* lk, char* state) {
    if (!lk->params) return;
    if (!lk->params->head(state)->cells) lk->params->init(state);
    lk->params->eval_targets(state);
}

void eval_again(const SubLk* lk, ZVVar* result, char* state) {
    fill_params(lk, state);
    if (!lk->plan) {
        // The targets are the only row: read it afresh.
        release_slice(slice(lk, state));
        return eval_prepared(lk, result, state);
    }
    MemCtx* saved = curr_mem();
    BinMem* fresh = create_bin_mem(saved, 4096, false);
    ZVVar tmp{};
    bool has_value = false;
    Truth t;
    {
        // An error leaves the fresh context to its parent, which goes with
        // the statement.
        MemSwitch in(as_ctx(fresh));
        t = run_once(lk, &tmp, &has_value, state);
    }
    if (lk->kind == EXPR_SUBLINK) {
        if (!has_value || var_is_null(&tmp)) {
            set_null_value(lk, result);
        } else if (tmp.len & VAR_OBJ) {
            need_pl_runtime();
        } else {
            var_release_obj(result);
            SetStrVar(result, var_data(&tmp), var_len(&tmp));
        }
    } else {
        set_truth(result, t);
    }
    {
        // The sub-plan's cells live in the fresh context: released with it,
        // so that no later clean of the plan reaches freed values.
        MemSwitch in(as_ctx(fresh));
        lk->plan->clean(state);
    }
    destroy_mem(as_ctx(fresh));
}

}  // namespace

SubLk* make_sublink(MemCtx* ctx, SubLkT kind, ROp op, Eval** lefts, Eval** targets, RawCmpFn* cmps, int32_t cmp_count,
                    int32_t target_count, Scan* plan, bool reeval, int32_t match_word, PrepMode prep) {
    auto* lk = static_cast<SubLk*>(mc_alloc0(ctx, sizeof(SubLk)));
    lk->type = static_cast<NodeTag>(EV_SUBLINK);
    lk->link = lk;
    lk->kind = kind;
    lk->result_type = kind == EXPR_SUBLINK && target_count > 0 ? targets[0]->result_type : type_num(TypeID::Bool);
    lk->op = op;
    lk->lefts = lefts;
    lk->targets = targets;
    lk->cmps = cmps;
    lk->cmp_count = cmp_count;
    lk->target_count = target_count;
    lk->plan = plan;
    lk->reeval = reeval ? 1 : 0;
    lk->match_unique = (match_word >> 16) > 0 ? 1 : 0;
    lk->match_type = static_cast<uint8_t>(match_word & 0xFF);
    lk->prep = prep;
    lk->limit = -1;
    lk->col_count = target_count;
    lk->col_map = static_cast<int32_t*>(mc_alloc0(ctx, static_cast<uint32_t>(target_count + 1) * sizeof(int32_t)));
    for (int32_t i = 0; i < target_count; ++i) lk->col_map[i] = i;
    Thd* thd = curr_thd();
    lk->sub_lo = lk->sub_hi = thd->plan_state_size;
    lk->state_off = thd->plan_state_size;
    thd->plan_state_size += (sizeof(LinkSlice) + 7) & ~size_t{7};
    return lk;
}

LinkParams::LinkParams(Eval** outer_values, int32_t n) : Scan(SCAN_VTAB, outer_values, n, nullptr, 0, 0) {
    reserve_slice(sizeof(SliceHead));
}

void LinkParams::init(char* state) { init_slice(state); }
void LinkParams::clean(char* state) { free_cells(state); }

void sublk_eval(const SubLk* lk, ZVVar* result, char* state) {
    // The sub-plan's scans move the registers the outer row's columns
    // are read through.
    struct RegsGuard {
        EvalRegs saved = eval_regs();
        ~RegsGuard() { eval_regs() = saved; }
    } regs;
    if (!lk->reeval) return eval_prepared(lk, result, state);
    if (lk->prep == PREP_HASH_KEYS) return eval_hashed(lk, result, state);
    eval_again(lk, result, state);
}

void sublk_ref_eval(const SubLinkRef* ref, ZVVar* result, char* state) {
    const auto* lk = static_cast<const SubLk*>(ref->link);
    const uint8_t* cur = slice(lk, state)->cur;
    if (!cur) {
        var_release_obj(result);
        result->len = 0;
        result->v.u64 = 0;
        return;
    }
    field_to_cell(cur, ref->col, result);
}

void sublk_release(const SubLk* lk, char* state) { release_slice(slice(lk, state)); }

PrepMode sublk_prep_mode(SubLkT kind, ROp op, int32_t cmp_count) {
    const bool any = kind == ANY_SUBLINK;
    if (kind == SINGLE_CMP_SUBLINK) return PREP_ONE_ROW;
    if (kind == MATCH_SUBLINK) return PREP_HASH;
    if (!any && kind != ALL_SUBLINK) return PREP_PLAIN;
    switch (op) {
    case ROP_EQ: return any ? PREP_HASH : cmp_count == 1 ? PREP_ALL_EQUAL : PREP_PLAIN;
    case ROP_NE: return any ? (cmp_count == 1 ? PREP_ANY_DIFFER : PREP_PLAIN) : PREP_HASH;
    case ROP_GT:
    case ROP_GE: return any ? PREP_MIN : PREP_MAX;
    default: return any ? PREP_MAX : PREP_MIN;
    }
}

}  // namespace zv::exec
