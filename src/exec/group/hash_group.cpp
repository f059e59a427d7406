// Hash grouping. A group entry, carved from work blocks:
//   Entry head (chain link, key hash)
//   key_count + 1 u16 offsets from the entry's start: key k's bytes lie
//             between offsets k and k + 1, the last is the end of the keys
//   (key_count + 7) / 8 bytes: bit k set when key k is NULL
//   the key bytes, then the aggregate states from the next 8-byte
//   boundary, each at an 8-aligned offset.
#include "exec/group/hash_group.h"

#include <cstring>

#include "access/row/row_fmt.h"
#include "exec/eval/expr.h"
#include "exec/hash_tab.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sga.h"

namespace zv::exec {

namespace {

// Groups the child's rows in a chained hash table and then walks the table bucket by bucket. The
// first begin runs prepare, which evaluates each row's keys and arguments into work cells, looks
// the keys up with find, adds an entry when none matches, and steps the entry's states. After the
// last row each state is finalised once, and next turns one entry at a time into output cells and
// tests having. Longer keys in the output point into the entries, so a row is valid only until
// stop frees the blocks.
constexpr uint32_t align8(uint32_t n) { return (n + 7) & ~7u; }

}  // namespace

// The pointer and the hash, padded to 8-byte alignment, take 16 bytes, the distance that offsets
// and add count on.
struct HashGroup::Entry {
    Entry* next;
    uint32_t hash;
};

struct HashGroup::State {
    SliceHead head;
    SgaBlock* blocks;
    SgaBlock* cur_block;
    // Bytes already used in cur_block.
    uint32_t fill;
    uint32_t bucket;    // iteration: the bucket of cur (UINT32_MAX before the first)
    Entry* cur;
    Entry** buckets;
    ZVVar* cells;       // the current input row's keys and arguments
    uint8_t built;
};

HashGroup::HashGroup(Scan* child_, int32_t key_count_, int32_t agg_count_, Eval** exprs_, RawCmpFn* cmps_,
                     const Aggre* const* aggs_, double groups)
    : Scan(SCAN_HASH_GROUP, nullptr, key_count_ + agg_count_, nullptr, 0, 0),
      child(child_),
      key_count(key_count_),
      agg_count(agg_count_),
      exprs(exprs_),
      cmps(cmps_),
      aggs(aggs_),
      having(nullptr) {
    state_bytes = 0;
    // Each state is rounded up separately, as agg_state does when it walks them: sizes 12 and 8
    // take 16 + 8 = 24 bytes.
    for (int32_t j = 0; j < agg_count; ++j) state_bytes += align8(static_cast<uint32_t>(aggs[j]->state_size));
    const double cap = g_max_hash_size / 10 > 0 ? g_max_hash_size / 10 : 1;
    double n = groups > 100 ? groups : 100;
    // The cap is applied after the floor of 100 and wins over it: an estimate of 20 gives 100
    // buckets under a cap of 500 but 50 under a cap of 50. The count does not limit the groups,
    // since chains grow freely.
    if (n > cap) n = cap;
    bucket_count = static_cast<uint32_t>(n);
    est_rows = groups;
    reserve_slice(sizeof(State));
}

HashGroup::State* HashGroup::st(char* state) const { return reinterpret_cast<State*>(state + state_off); }

void HashGroup::init(char* state) {
    init_slice(state);
    const auto n = static_cast<uint32_t>(key_count + agg_count);
    // These cells hold the input row and are separate from the output cells, so building a result
    // never disturbs them.
    if (n) st(state)->cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), n * sizeof(ZVVar)));
    child->init(state);
}

namespace {

inline uint16_t* offsets(void* e) { return reinterpret_cast<uint16_t*>(static_cast<char*>(e) + 16); }

}  // namespace

void* HashGroup::agg_state(Entry* e, int32_t j) const {
    // The states begin at the first 8-byte boundary after the keys. With keys ending at 29 and
    // state sizes 12 and 8, state 0 lies at 32 and state 1 at 48.
    uint32_t at = align8(offsets(e)[key_count]);
    for (int32_t i = 0; i < j; ++i) at += align8(static_cast<uint32_t>(aggs[i]->state_size));
    return reinterpret_cast<char*>(e) + at;
}

HashGroup::Entry* HashGroup::find(State* s, uint32_t hash) const {
    const ZVVar* c = s->cells;
    for (Entry* e = s->buckets[hash % bucket_count]; e; e = e->next) {
        // The stored hash is compared first, so keys are examined only for likely matches. Values
        // that the type's comparison calls equal thus share a group only if value_hash gives them
        // the same hash.
        if (e->hash != hash) continue;
        const uint16_t* off = offsets(e);
        const auto* nulls = reinterpret_cast<const uint8_t*>(off + key_count + 1);
        bool same = true;
        for (int32_t k = 0; k < key_count && same; ++k) {
            const bool null = nulls[k / 8] >> (k % 8) & 1;
            if (null || var_is_null(&c[k])) {
                // Two NULLs count as equal, so rows with a NULL key form one group; NULL against a
                // value ends the loop with no match.
                same = null && var_is_null(&c[k]);
                continue;
            }
            const char* bytes = reinterpret_cast<const char*>(e) + off[k];
            const int len = off[k + 1] - off[k];
            const int clen = static_cast<int>(var_len(&c[k]));
            // A type's own comparison can treat different bytes as equal; without one, length and
            // bytes must both agree.
            same = cmps && cmps[k] ? cmps[k](var_data(&c[k]), clen, bytes, len) == 0
                                   : clen == len && std::memcmp(var_data(&c[k]), bytes, static_cast<size_t>(len)) == 0;
        }
        if (same) return e;
    }
    return nullptr;
}

HashGroup::Entry* HashGroup::add(State* s, uint32_t hash) {
    const ZVVar* c = s->cells;
    // Two keys give 16 + 6 + 1 = 23. With key lengths 4 and 5 the offsets are then 23, 27 and 32,
    // and the states start at 32.
    const uint32_t head = 16 + 2 * static_cast<uint32_t>(key_count + 1) + static_cast<uint32_t>(key_count + 7) / 8;
    uint32_t keys = 0;
    for (int32_t k = 0; k < key_count; ++k)
        if (!var_is_null(&c[k])) keys += var_len(&c[k]);
    const uint64_t size = align8(head + keys) + uint64_t{state_bytes};
    // Key offsets are stored in 16 bits, so a larger entry is refused before anything is written.
    if (head + keys > 65535 || size > 65535) rk_throw(LV_ERROR, ERR_REC_LEN);
    const auto need = static_cast<uint32_t>(size);
    // An entry never spans two blocks; the rest of a block that is too full stays unused.
    if (!s->cur_block || s->fill + need > SGA_BLOCK_SIZE) {
        SgaBlock* b = alloc_sga_mem();
        if (!b) rk_throw(LV_ERROR, ERR_SGA_ALLOC);
        // Every block is linked into the chain, which is how stop finds them all.
        b->chain[0] = s->blocks;
        s->blocks = b;
        s->cur_block = b;
        s->fill = 0;
    }
    auto* e = reinterpret_cast<Entry*>(sga_space(s->cur_block) + s->fill);
    s->fill += need;
    // The null bits are only ever set below, and init expects a zeroed state, so the space must be
    // cleared first.
    std::memset(e, 0, need);
    uint16_t* off = offsets(e);
    auto* nulls = reinterpret_cast<uint8_t*>(off + key_count + 1);
    uint32_t at = head;
    for (int32_t k = 0; k < key_count; ++k) {
        // A NULL key records its offset without advancing, so its length comes out as 0.
        off[k] = static_cast<uint16_t>(at);
        if (var_is_null(&c[k])) {
            nulls[k / 8] = static_cast<uint8_t>(nulls[k / 8] | 1u << (k % 8));
            continue;
        }
        std::memcpy(reinterpret_cast<char*>(e) + at, var_data(&c[k]), var_len(&c[k]));
        at += var_len(&c[k]);
    }
    off[key_count] = static_cast<uint16_t>(at);
    for (int32_t j = 0; j < agg_count; ++j) aggs[j]->init(agg_state(e, j));
    e->hash = hash;
    Entry** chain = &s->buckets[hash % bucket_count];
    // The entry joins its chain at the front, after its keys and states are complete.
    e->next = *chain;
    *chain = e;
    return e;
}

void HashGroup::prepare(char* state) {
    State* s = st(state);
    s->buckets = static_cast<Entry**>(mc_alloc0(curr_mem(), bucket_count * static_cast<uint32_t>(sizeof(Entry*))));
    if (child->begin(state)) {
        while (child->next(state)) {
            uint32_t h = 0;
            for (int32_t i = 0; i < key_count + agg_count; ++i) {
                compute_expr(exprs[i], &s->cells[i], state);
                // Only the keys enter the hash, each continuing from the previous one's result.
                // Without keys it stays 0 and all rows fall into one group, but an empty input
                // still yields no group.
                if (i < key_count) h = value_hash(h, exprs[i]->result_type, &s->cells[i]);
            }
            Entry* e = find(s, h);
            if (!e) e = add(s, h);
            for (int32_t j = 0; j < agg_count; ++j) {
                ZVVar* arg = &s->cells[key_count + j];
                // NULL arguments are passed over, yet their row has already created its group, so
                // a group with only NULLs still appears.
                if (!var_is_null(arg)) aggs[j]->step(agg_state(e, j), arg);
            }
        }
        child->stop(state);
    }
    for (uint32_t b = 0; b < bucket_count; ++b)
        for (Entry* e = s->buckets[b]; e; e = e->next)
            for (int32_t j = 0; j < agg_count; ++j) aggs[j]->final(agg_state(e, j));
}

bool HashGroup::begin(char* state) {
    State* s = st(state);
    head(state)->rows = 0;
    // A second begin without a stop walks the finished table again and does not read the child.
    if (!s->built) {
        prepare(state);
        s->built = 1;
    }
    // Adding 1 to this value wraps to 0, so the walk in next starts at bucket 0.
    s->bucket = UINT32_MAX;
    s->cur = nullptr;
    return true;
}

void HashGroup::fill_row(char* state, Entry* e) {
    SliceHead* h = head(state);
    ZVVar* out = h->cells;
    const uint16_t* off = offsets(e);
    const auto* nulls = reinterpret_cast<const uint8_t*>(off + key_count + 1);
    for (int32_t k = 0; k < key_count; ++k) {
        ZVVar* c = &out[k];
        var_release_obj(c);
        // Everything in the length word except VAR_PL_MARK is cleared, which leaves the cell NULL
        // unless a branch below sets VAR_NOTNULL.
        c->len &= VAR_PL_MARK;
        c->v.u64 = 0;
        if (h->null_row || (nulls[k / 8] >> (k % 8) & 1)) continue;
        const uint32_t len = off[k + 1] - off[k];
        char* bytes = reinterpret_cast<char*>(e) + off[k];
        if (len <= 8) {
            std::memcpy(c->v.bytes, bytes, len);
            c->len |= VAR_NOTNULL | len;
        } else {
            // A key longer than 8 bytes is not copied; the cell refers to the entry's own bytes.
            c->v.ptr = bytes;
            c->len |= VAR_NOTNULL | VAR_PTR | len;
        }
    }
    for (int32_t j = 0; j < agg_count; ++j) {
        ZVVar* c = &out[key_count + j];
        if (h->null_row) var_set_null(c);
        else aggs[j]->result_fn(agg_state(e, j), c);
    }
}

bool HashGroup::next(char* state) {
    State* s = st(state);
    ++head(state)->rows;
    check_cancel(state);
    // stop sets the bucket array to null, so a call after it answers false.
    if (!s->buckets) return false;
    for (;;) {
        // The rest of the current chain comes first, then the next bucket that is not empty. At
        // the end bucket stays at the last one and cur is null, so further calls answer false
        // again.
        Entry* e = s->cur ? s->cur->next : nullptr;
        while (!e && s->bucket + 1 < bucket_count) e = s->buckets[++s->bucket];
        s->cur = e;
        if (!e) {
            ZVVar* out = head(state)->cells;
            // The cells are set to NULL so that the parent does not go on reading the last group's
            // row.
            for (int32_t i = 0; i < target_count; ++i) var_set_null(&out[i]);
            return false;
        }
        fill_row(state, e);
        if (!having || filter_passes(having, state)) return true;
    }
}

void HashGroup::stop(char* state) {
    State* s = st(state);
    if (s->buckets) mc_free_owned(s->buckets);
    s->buckets = nullptr;
    while (SgaBlock* b = s->blocks) {
        // The link lies inside the block, so it has to be read before the block is freed.
        s->blocks = b->chain[0];
        free_sga_mem(b);
    }
    s->cur_block = nullptr;
    s->cur = nullptr;
    s->fill = 0;
    // The next begin will read the child and build the table anew.
    s->built = 0;
}

// Only the cells are released here; the bucket array and the blocks belong to stop, which has to
// run first.
void HashGroup::clean(char* state) {
    State* s = st(state);
    child->clean(state);
    if (s->cells) {
        for (int32_t i = 0; i < key_count + agg_count; ++i) var_release(&s->cells[i]);
        mc_free_owned(s->cells);
        s->cells = nullptr;
    }
    free_cells(state);
}

}  // namespace zv::exec
