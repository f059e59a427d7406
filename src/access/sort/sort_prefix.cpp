// Sorting the slots by a key prefix. Most ORDER BY keys are integers; their
// compare through the row (find the field, test NULL, call the type's
// compare, flip for DESC, next key) costs far more than the sort's own
// work, and each compare reaches two rows at random places in memory. When
// the leading keys are integers compared by their type's own compare, each
// row gets up to 128 bits that order exactly as those keys do: per key a
// NULL bit (NULL after every value) and the value with its sign bit
// flipped, all of it inverted for a descending key. Items get theirs from
// the sort's item_prefix. Two rows whose prefixes differ are ordered by
// them; equal prefixes are equal rows when the prefix covers every key,
// else the full compare decides. The rows are ordered by their prefixes
// through a radix sort, a byte at a time from the lowest, over the bytes
// in which the prefixes differ (a key of a million values moves the rows
// three times), then each group of equal prefixes by the full compare
// where the prefix does not cover every key. The merge compares the same
// prefixes.
#include <cstring>
#include <utility>

#include "access/row/int_prefix.h"
#include "access/row/quick_sort.h"
#include "access/row/row_fmt.h"
#include "access/sort/sort_int.h"
#include "types/type_int.h"

namespace zv::access {

namespace {

struct Keyed {
    unsigned __int128 prefix;
    const uint8_t* row;
};

uint32_t byte_of(const Keyed& k, int b) { return static_cast<uint32_t>(k.prefix >> (8 * b)) & 0xFF; }

// Orders n rows by their prefixes, stably, moving them between rows and
// room; vary has a bit set wherever two prefixes differ. Returns the one
// that ends up holding them.
Keyed* radix_sort(Keyed* rows, Keyed* room, uint32_t n, unsigned __int128 vary) {
    for (int b = 0; b < 16; ++b) {
        if (!(static_cast<uint32_t>(vary >> (8 * b)) & 0xFF)) continue;
        uint32_t at[256] = {};
        for (uint32_t i = 0; i < n; ++i) ++at[byte_of(rows[i], b)];
        uint32_t sum = 0;
        for (uint32_t& a : at) {
            const uint32_t c = a;
            a = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < n; ++i) room[at[byte_of(rows[i], b)]++] = rows[i];
        std::swap(rows, room);
    }
    return rows;
}

}  // namespace

SortPrefix sort_prefix_plan(const Sort* s) {
    SortPrefix p{};
    if (sort_kind(s) == SORT_DATA) {
        p.item = s->item_prefix;
        p.complete = p.item && p.item->complete;
        return p;
    }
    const CmpItem* k = s->keys;
    for (; k; k = k->next) {
        const uint32_t w = int_prefix_width(k->cmp);
        if (!w || p.bits + 1 + 8 * w > 128) break;
        p.keys[p.n] = k;
        p.widths[p.n] = w;
        ++p.n;
        p.bits += 1 + 8 * w;
    }
    p.complete = p.n && !k;
    return p;
}

bool sort_prefix_of(const SortPrefix& p, const uint8_t* row, unsigned __int128* out) {
    if (p.item) return p.item->of(row + 2, static_cast<int>(sort_len_word(row)), out);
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

bool sort_slots_by_prefix(Sort* s, uint32_t from, uint32_t to) {
    if (to - from > SORT_PREFIX_ROWS) return false;
    const SortPrefix p = sort_prefix_plan(s);
    if (!p.usable()) return false;
    const uint32_t n = to - from;
    // The arrays stay with the sort for its next spill: fresh ones of this
    // size cost more in page faults than their sort.
    if (s->keyed_cap < n) {
        sort_free_keyed(s);
        for (void*& k : s->keyed) k = mc_alloc(s->ctx, n * static_cast<uint32_t>(sizeof(Keyed)));
        s->keyed_cap = n;
    }
    auto* rows = static_cast<Keyed*>(s->keyed[0]);
    unsigned __int128 vary = 0;
    for (uint32_t i = 0; i < n; ++i) {
        rows[i].row = sort_slot(s, from + i);
        if (!sort_prefix_of(p, rows[i].row, &rows[i].prefix)) return false;
        vary |= rows[i].prefix ^ rows[0].prefix;
    }
    rows = radix_sort(rows, static_cast<Keyed*>(s->keyed[1]), n, vary);
    if (!p.complete) {
        // Rows of equal prefixes, by the full compare.
        for (uint32_t i = 0, j; i < n; i = j) {
            for (j = i + 1; j < n && rows[j].prefix == rows[i].prefix;) ++j;
            if (j - i < 2) continue;
            int turn = 2;
            quick_sort<Keyed>([rows](int64_t k) -> Keyed& { return rows[k]; }, int64_t{i}, int64_t{j} - 1,
                              [s](const Keyed& a, const Keyed& b) {
                                  // The pivot meets itself: no need to reach the row.
                                  return a.row == b.row ? 0 : sort_cmp(s, a.row, b.row);
                              },
                              &turn);
        }
    }
    for (uint32_t i = 0; i < n; ++i) sort_slot(s, from + i) = rows[i].row;
    return true;
}

}  // namespace zv::access
