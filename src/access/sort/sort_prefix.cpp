// Sorting the slots by a key prefix. Most ORDER BY keys are integers; their
// compare through the row (find the field, test NULL, call the type's
// compare, flip for DESC, next key) costs far more than the sort's own
// work. When the leading keys are integers compared by their type's own
// compare, each row gets up to 128 bits that order exactly as those keys
// do: per key a NULL bit (NULL after every value) and the value with its
// sign bit flipped, all of it inverted for a descending key. Two rows whose
// prefixes differ are ordered by them; equal prefixes are equal rows when
// the prefix covers every key, else the full compare decides.
#include <cstring>

#include "access/row/int_prefix.h"
#include "access/row/quick_sort.h"
#include "access/row/row_fmt.h"
#include "access/sort/sort_int.h"
#include "types/type_int.h"

namespace zv::access {

namespace {

// Rows above this are sorted by the full compare alone: the prefix array
// must stay well inside the largest single allocation.
constexpr uint32_t PREFIX_MAX_ROWS = 1u << 21;

struct Keyed {
    unsigned __int128 prefix;
    const uint8_t* row;
};

// The keys the prefix covers: n of them, and whether that is every key.
struct PrefixPlan {
    const CmpItem* keys[128 / 9];
    uint32_t widths[128 / 9];
    int n;
    uint32_t bits;
    bool complete;
};

PrefixPlan plan_prefix(const CmpItem* k) {
    PrefixPlan p{};
    for (; k; k = k->next) {
        const uint32_t w = int_prefix_width(k->cmp);
        if (!w || p.bits + 1 + 8 * w > 128) break;
        p.keys[p.n] = k;
        p.widths[p.n] = w;
        ++p.n;
        p.bits += 1 + 8 * w;
    }
    p.complete = !k;
    return p;
}

// The prefix of a row; false when a key field is not of its type's width
// (the full compare alone can order such a row).
bool make_prefix(const PrefixPlan& p, const uint8_t* row, unsigned __int128* out) {
    unsigned __int128 x = 0;
    for (int i = 0; i < p.n; ++i) {
        const auto col = static_cast<uint32_t>(p.keys[i]->col);
        const uint32_t w = p.widths[i];
        const uint32_t bits = 8 * w;
        const uint8_t* f = nullptr;
        if (!srow_is_null(row, col)) {
            uint32_t len;
            f = srow_field(row, col, &len);
            if (len != w) return false;
        }
        unsigned __int128 key = int_prefix_bits(f, w);
        if (p.keys[i]->order <= 0) key = ~key & ((static_cast<unsigned __int128>(1) << (bits + 1)) - 1);
        x = x << (bits + 1) | key;
    }
    *out = p.bits ? x << (128 - p.bits) : x;
    return true;
}

}  // namespace

bool sort_slots_by_prefix(Sort* s) {
    if (sort_kind(s) != SORT_SROW || s->mem_rows > PREFIX_MAX_ROWS) return false;
    const PrefixPlan p = plan_prefix(s->keys);
    if (!p.n) return false;
    const uint32_t n = s->mem_rows;
    auto* rows = static_cast<Keyed*>(mc_alloc(s->ctx, n * static_cast<uint32_t>(sizeof(Keyed))));
    for (uint32_t i = 0; i < n; ++i) {
        rows[i].row = sort_slot(s, i);
        if (!make_prefix(p, rows[i].row, &rows[i].prefix)) {
            mc_free(s->ctx, rows);
            return false;
        }
    }
    int turn = 2;
    quick_sort<Keyed>([rows](int64_t i) -> Keyed& { return rows[i]; }, 0, int64_t{n} - 1,
                      [s, &p](const Keyed& a, const Keyed& b) {
                          if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
                          return p.complete ? 0 : sort_cmp(s, a.row, b.row);
                      },
                      &turn);
    for (uint32_t i = 0; i < n; ++i) sort_slot(s, i) = rows[i].row;
    mc_free(s->ctx, rows);
    return true;
}

}  // namespace zv::access
