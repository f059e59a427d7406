// Set operations. UNION ALL hands on the inputs' own output cells. The
// hashing kinds store each row as its columns followed by two BIGINT
// counts (left, right): add_row counts a left row (and a UNION's right
// row) into its stored twin or stores it, count_right counts an
// INTERSECT's or EXCEPT's right row into the twin it matches. After the
// switch to partition files the rows go there uncounted against each
// other; load_parti merges the twins of a loaded partition, summing their
// counts, and then counts that partition's right rows. next walks the
// buckets (then the partitions) and repeats each row as copies says.
#include "exec/set/setop.h"

#include <cstring>

#include "exec/set/distinct.h"
#include "exec/set/match.h"
#include "exec/sort/rows.h"
#include "runtime/error.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

constexpr uint32_t SETOP_BUCKETS = 100000;

// The counts of a stored row are its fields n (left) and n + 1 (right),
// eight bytes each; a row in the table may be counted in place.
int64_t get_count(const uint8_t* row, int32_t field) {
    uint32_t len;
    const uint8_t* p = srow_field(row, static_cast<uint32_t>(field), &len);
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void add_count(uint8_t* row, int32_t field, int64_t by) {
    uint32_t len;
    uint8_t* p = const_cast<uint8_t*>(srow_field(row, static_cast<uint32_t>(field), &len));
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    v += by;
    std::memcpy(p, &v, sizeof v);
}

HashRow* find_twin(const HashTab* t, const CmpItem* match, const ZVVar* cells, uint32_t hash) {
    for (HashRow* r = ht_chain(t, hash); r; r = r->next)
        if (r->hash == hash && cells_match(match, cells, hash_row_srow(r))) return r;
    return nullptr;
}

}  // namespace

Scan* new_set_oper(MemCtx* ctx, Scan* left, Scan* right, const TypeID* types, uint32_t kind, bool all) {
    return new_scan<SetOper>(ctx, ctx, left, right, types, kind, all);
}

struct SetOper::Slice {
    SliceHead head;
    HashTab ht;
    ZVVar* own;         // the operator's own output cells
    ZVVar* vals;        // a row being added: the columns and the two counts
    ZVVar probe_cell;   // a right row read back from a probe file
    HashRow* cur;       // the row being delivered
    int64_t repeats;    // further copies of cur still to deliver
    uint32_t bucket;    // the next bucket to walk
    uint8_t phase;      // UNION ALL: 1 reading the left input, 2 the right one, 0 neither
    uint8_t built;      // the table holds the result
};

namespace {

Eval** input_columns(MemCtx* ctx, Scan* input, const TypeID* types, int32_t n) {
    Eval** cols = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
    for (int32_t i = 0; i < n; ++i) cols[i] = make_scan_data(ctx, input, i, types[i]);
    return cols;
}

}  // namespace

SetOper::SetOper(MemCtx* ctx, Scan* left_, Scan* right_, const TypeID* types, uint32_t kind_, bool all_,
                 uint16_t step_, uint8_t side_)
    : Scan(SCAN_SETOP, input_columns(ctx, left_, types, left_->target_count), left_->target_count, nullptr, step_,
           side_),
      left(left_), right(right_), kind(kind_), all(all_),
      right_cols(input_columns(ctx, right_, types, left_->target_count)),
      match(kind_ == SETOP_KIND_UNION && all_ ? nullptr : make_distinct_keys(ctx, nullptr, targets, target_count)) {
    const double l = left_->est_rows, r = right_->est_rows;
    est_rows = kind_ == SETOP_KIND_UNION ? l + r : l;
    cost = left_->cost + right_->cost;
    reserve_slice(sizeof(Slice));
}

SetOper::Slice* SetOper::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void SetOper::init(char* state) {
    init_slice(state);
    Slice* s = slice(state);
    s->own = s->head.cells;
    s->ht.cur_parti = -1;
    left->init(state);
    right->init(state);
}

bool SetOper::begin_union_all(char* state) {
    Slice* s = slice(state);
    if (left->begin(state)) {
        s->phase = 1;
        return true;
    }
    left->stop(state);
    s->phase = 2;
    if (right->begin(state)) return true;
    right->stop(state);
    s->phase = 0;
    return false;
}

void SetOper::add_row(char* state, Eval* const* cols, bool from_left) {
    Slice* s = slice(state);
    HashTab* t = &s->ht;
    const uint32_t hash = key_hash(cols, target_count, s->vals, state);
    if (!t->parti_mode)
        if (HashRow* twin = find_twin(t, match, s->vals, hash)) {
            add_count(hash_row_srow(twin), target_count + (from_left ? 0 : 1), 1);
            return;
        }
    var_set<int64_t>(&s->vals[target_count], from_left ? 1 : 0);
    var_set<int64_t>(&s->vals[target_count + 1], from_left ? 0 : 1);
    ht_collect(t, s->vals, target_count + 2, hash);
}

void SetOper::count_right(char* state) {
    Slice* s = slice(state);
    HashTab* t = &s->ht;
    const uint32_t hash = key_hash(right_cols, target_count, s->vals, state);
    if (t->parti_mode) {
        ht_write_probe(t, s->vals, target_count, hash);
        return;
    }
    if (HashRow* twin = find_twin(t, match, s->vals, hash)) add_count(hash_row_srow(twin), target_count + 1, 1);
}

void SetOper::load_parti(char* state, uint32_t k) {
    Slice* s = slice(state);
    HashTab* t = &s->ht;
    ht_load_parti(t, k);
    // Each chain keeps the first row of every kind, with the counts of its
    // twins added.
    for (uint32_t b = 0; b < t->bucket_count; ++b) {
        HashRow* kept = nullptr;
        HashRow** tail = &kept;
        for (HashRow* r = t->buckets[b]; r;) {
            HashRow* next = r->next;
            HashRow* twin = nullptr;
            for (HashRow* q = kept; q && !twin; q = q->next)
                if (q->hash == r->hash && srow_keys_match(match, hash_row_srow(q), hash_row_srow(r), 0)) twin = q;
            if (twin) {
                add_count(hash_row_srow(twin), target_count, get_count(hash_row_srow(r), target_count));
                add_count(hash_row_srow(twin), target_count + 1, get_count(hash_row_srow(r), target_count + 1));
            } else {
                r->next = nullptr;
                *tail = r;
                tail = &r->next;
            }
            r = next;
        }
        t->buckets[b] = kept;
    }
    if (kind != SETOP_KIND_UNION) {
        uint32_t hash;
        while (ht_read_probe(t, &s->probe_cell, &hash)) {
            const auto* row = reinterpret_cast<const uint8_t*>(var_data(&s->probe_cell));
            for (HashRow* r = ht_chain(t, hash); r; r = r->next)
                if (r->hash == hash && srow_keys_match(match, hash_row_srow(r), row, 0)) {
                    add_count(hash_row_srow(r), target_count + 1, 1);
                    break;
                }
        }
        ht_release_buffs(t);
    }
    s->cur = nullptr;
    s->repeats = 0;
    s->bucket = 0;
}

int64_t SetOper::copies(const uint8_t* row) const {
    const int64_t l = get_count(row, target_count), r = get_count(row, target_count + 1);
    switch (kind) {
    case SETOP_KIND_UNION: return 1;
    case SETOP_KIND_INTERSECT: return all ? (l < r ? l : r) : (l > 0 && r > 0 ? 1 : 0);
    default: return all ? (l > r ? l - r : 0) : (r == 0 ? 1 : 0);
    }
}

bool SetOper::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    if (kind == SETOP_KIND_UNION && all) return begin_union_all(state);
    if (s->built) stop(state);
    HashTab* t = &s->ht;
    ht_make_buckets(t, SETOP_BUCKETS);
    if (!s->vals)
        s->vals = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(target_count + 2) * sizeof(ZVVar)));
    if (left->begin(state))
        while (left->next(state)) add_row(state, targets, true);
    left->stop(state);
    if (kind == SETOP_KIND_UNION) {
        if (right->begin(state))
            while (right->next(state)) add_row(state, right_cols, false);
        right->stop(state);
    }
    if (t->row_count == 0) {
        for (int32_t i = 0; i < target_count + 2; ++i) var_release(&s->vals[i]);
        return false;
    }
    if (t->parti_mode) ht_release_buffs(t);
    if (kind != SETOP_KIND_UNION) {
        if (right->begin(state))
            while (right->next(state)) count_right(state);
        right->stop(state);
    }
    for (int32_t i = 0; i < target_count + 2; ++i) var_release(&s->vals[i]);
    if (t->parti_mode) {
        ht_release_buffs(t);
        load_parti(state, 0);
    }
    s->cur = nullptr;
    s->repeats = 0;
    s->bucket = 0;
    s->built = 1;
    return true;
}

bool SetOper::next_union_all(char* state) {
    Slice* s = slice(state);
    if (s->phase == 1) {
        if (left->next(state)) {
            s->head.cells = left->head(state)->cells;
            return true;
        }
        left->stop(state);
        s->phase = 2;
        if (!right->begin(state)) {
            right->stop(state);
            s->phase = 0;
        }
    }
    if (s->phase == 2) {
        if (right->next(state)) {
            s->head.cells = right->head(state)->cells;
            return true;
        }
        right->stop(state);
        s->phase = 0;
    }
    s->head.cells = s->own;
    set_cells_null(s->own, target_count);
    return false;
}

bool SetOper::next(char* state) {
    Slice* s = slice(state);
    ++s->head.rows;
    check_cancel(state);
    if (kind == SETOP_KIND_UNION && all) return next_union_all(state);
    if (!s->built) return false;
    if (s->repeats > 0) {
        --s->repeats;
        return true;
    }
    HashTab* t = &s->ht;
    for (;;) {
        if (s->cur) s->cur = s->cur->next;
        while (!s->cur) {
            if (s->bucket < t->bucket_count) {
                s->cur = t->buckets[s->bucket++];
                continue;
            }
            if (!t->parti_mode || static_cast<uint32_t>(t->cur_parti + 1) >= t->parti_count) {
                set_cells_null(s->own, target_count);
                return false;
            }
            load_parti(state, static_cast<uint32_t>(t->cur_parti + 1));
        }
        const int64_t n = copies(hash_row_srow(s->cur));
        if (n <= 0) continue;
        unpack_srow(hash_row_srow(s->cur), s->own, target_count);
        s->repeats = n - 1;
        return true;
    }
}

void SetOper::pause(char* state) {
    Slice* s = slice(state);
    if (s->phase == 1) left->pause(state);
    else if (s->phase == 2) right->pause(state);
    else if (s->ht.parti_mode) ht_release_buffs(&s->ht);
}

void SetOper::stop(char* state) {
    Slice* s = slice(state);
    if (s->phase == 1) left->stop(state);
    else if (s->phase == 2) right->stop(state);
    s->phase = 0;
    s->head.cells = s->own;
    ht_release(&s->ht);
    var_release(&s->probe_cell);
    s->probe_cell = ZVVar{};
    s->cur = nullptr;
    s->repeats = 0;
    s->bucket = 0;
    s->built = 0;
}

void SetOper::clean(char* state) {
    Slice* s = slice(state);
    stop(state);
    left->clean(state);
    right->clean(state);
    if (s->vals) mc_free_owned(s->vals);
    s->vals = nullptr;
    free_cells(state);
}

}  // namespace zv::exec
