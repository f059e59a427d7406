// Duplicate removal: the key chain both forms match by, and the hashing
// operator. Distinct's prepare evaluates and hashes each row, looks for a
// match in its chain while the table is in memory, and otherwise lets the
// hash table place it (in memory or, after the switch, in its partition's
// file); a loaded partition is cleaned chain by chain, keeping each chain
// to its distinct rows. next walks the buckets and then the partitions.
#include "exec/set/distinct.h"

#include "exec/set/match.h"
#include "exec/sort/rows.h"
#include "runtime/error.h"
#include "storage/temp/vfile.h"
#include "types/type_table.h"

namespace zv::exec {

namespace {

constexpr uint32_t MIN_BUCKETS = 200;
constexpr uint32_t MAX_BUCKETS = 1048576;

}  // namespace

CmpItem* make_distinct_keys(MemCtx* ctx, const CmpItem* keys, Eval* const* exprs, int32_t n) {
    int32_t given = 0;
    for (const CmpItem* k = keys; k; k = k->next) ++given;
    auto* out = static_cast<CmpItem*>(mc_alloc0(ctx, static_cast<uint32_t>(given + n) * sizeof(CmpItem)));
    int32_t m = 0;
    for (const CmpItem* k = keys; k; k = k->next) out[m++] = *k;
    for (int32_t col = 0; col < n; ++col) {
        bool named = false;
        for (int32_t i = 0; i < given; ++i) named = named || out[i].col == col;
        if (named) continue;
        const auto type = static_cast<TypeID>(exprs[col]->result_type);
        const TType* t = type_by_id(type);
        if (!t || !t->cmp) rk_raise(LV_ERROR, ERR_NO_COMP_FUNC, t ? t->name : "?");
        out[m++] = CmpItem{nullptr, col, 1, static_cast<int32_t>(type), t->cmp};
    }
    for (int32_t i = 0; i + 1 < m; ++i) out[i].next = &out[i + 1];
    if (m) out[m - 1].next = nullptr;
    return m ? out : nullptr;
}

Scan* new_distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, uint32_t rows) {
    return new_scan<Distinct>(ctx, ctx, child, exprs, n, rows);
}

struct Distinct::Slice {
    SliceHead head;
    HashTab ht;
    ZVVar* vals;      // the row being added
    HashRow* cur;     // the row delivered last
    uint32_t bucket;  // the next bucket to walk
    bool prepared;
};

Distinct::Distinct(MemCtx* ctx, Scan* child_, Eval** exprs, int32_t n, uint32_t rows, uint16_t step_, uint8_t side_)
    : Scan(SCAN_DISTINCT, exprs, n, nullptr, step_, side_), child(child_),
      buckets(rows < MIN_BUCKETS ? MIN_BUCKETS : rows > MAX_BUCKETS ? MAX_BUCKETS : rows),
      match(make_distinct_keys(ctx, nullptr, exprs, n)) {
    est_rows = child_->est_rows;
    reserve_slice(sizeof(Slice));
}

Distinct::Slice* Distinct::slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }

void Distinct::init(char* state) {
    init_slice(state);
    slice(state)->ht.cur_parti = -1;
    child->init(state);
}

bool Distinct::prepare(char* state) {
    Slice* s = slice(state);
    HashTab* t = &s->ht;
    ht_make_buckets(t, buckets);
    if (!child->begin(state)) {
        child->stop(state);
        return false;
    }
    if (!s->vals) s->vals = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(target_count) * sizeof(ZVVar)));
    while (child->next(state)) {
        const uint32_t hash = key_hash(targets, target_count, s->vals, state);
        bool dup = false;
        if (!t->parti_mode)
            for (HashRow* r = ht_chain(t, hash); r && !dup; r = r->next)
                dup = r->hash == hash && cells_match(match, s->vals, hash_row_srow(r));
        if (!dup) ht_collect(t, s->vals, target_count, hash);
    }
    child->stop(state);
    for (int32_t i = 0; i < target_count; ++i) var_release(&s->vals[i]);
    if (t->parti_mode) {
        ht_release_buffs(t);
        parti_distinct(state, 0);
    }
    s->cur = nullptr;
    s->bucket = 0;
    s->prepared = true;
    return true;
}

void Distinct::parti_distinct(char* state, uint32_t k) {
    Slice* s = slice(state);
    HashTab* t = &s->ht;
    ht_load_parti(t, k);
    // Each chain keeps its first row of every kind: the kept rows are
    // compared with, so a chain of one repeated row costs one pass.
    for (uint32_t b = 0; b < t->bucket_count; ++b) {
        HashRow* kept = nullptr;
        HashRow** tail = &kept;
        for (HashRow* r = t->buckets[b]; r;) {
            HashRow* next = r->next;
            bool dup = false;
            for (HashRow* q = kept; q && !dup; q = q->next)
                dup = q->hash == r->hash && srow_keys_match(match, hash_row_srow(q), hash_row_srow(r), 0);
            if (!dup) {
                r->next = nullptr;
                *tail = r;
                tail = &r->next;
            }
            r = next;
        }
        t->buckets[b] = kept;
    }
    s->cur = nullptr;
    s->bucket = 0;
}

bool Distinct::begin(char* state) {
    Slice* s = slice(state);
    s->head.rows = 0;
    return s->prepared ? true : prepare(state);
}

bool Distinct::next(char* state) {
    Slice* s = slice(state);
    ++s->head.rows;
    check_cancel(state);
    if (!s->prepared) return false;
    HashTab* t = &s->ht;
    if (s->cur) s->cur = s->cur->next;
    while (!s->cur) {
        if (s->bucket < t->bucket_count) {
            s->cur = t->buckets[s->bucket++];
            continue;
        }
        if (!t->parti_mode || static_cast<uint32_t>(t->cur_parti + 1) >= t->parti_count) return false;
        parti_distinct(state, static_cast<uint32_t>(t->cur_parti + 1));
    }
    unpack_srow(hash_row_srow(s->cur), s->head.cells, target_count);
    return true;
}

void Distinct::pause(char* state) {
    HashTab* t = &slice(state)->ht;
    if (t->parti_mode) ht_release_buffs(t);
}

void Distinct::stop(char* state) {
    Slice* s = slice(state);
    ht_release(&s->ht);
    s->cur = nullptr;
    s->bucket = 0;
    s->prepared = false;
}

void Distinct::clean(char* state) {
    Slice* s = slice(state);
    child->clean(state);
    stop(state);
    if (s->vals) mc_free_owned(s->vals);
    s->vals = nullptr;
    free_cells(state);
}

}  // namespace zv::exec
