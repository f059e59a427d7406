// The packed members: page lookup through the sorted directory (the entry
// last found and the one after it are tried first, then the page's own
// number for the dense directory of a nested table, then a binary search),
// member reads and writes, and the bit scans of FIRST, LAST, NEXT and PRIOR.
#include "pl/run/pl_coll_pack.h"

#include <cstring>

#include "pl/run/pl_coll_mem.h"
#include "runtime/error.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// Splits a signed 64-bit index into a page number and an offset within the page, and keeps the
// pages in a directory sorted by number. Lookups, writes and scans go through find_page, whose
// answer doubles as the insertion point that add_page takes and the starting entry of a scan. The
// pack's hint is shared by them all and moves even on reads, so a lookup changes the pack. A page
// enters the directory just before its first member is set and leaves with its last one, which
// lets scans expect a member in every page.
constexpr int32_t FIRST_SLOTS = 16;
// A sparse index-by table keeps this many pages at least, and then a
// page for every PACK_SPARSE members.
constexpr int64_t PACK_MIN_PAGES = 16;
constexpr int64_t PACK_SPARSE = 32;

uint32_t page_bytes(const PlsPack* p) {
    return static_cast<uint32_t>(sizeof(PackPage)) + static_cast<uint32_t>(PACK_PAGE * p->width);
}

// The shift rounds down, also for negative indexes: -1 gives page -1 with offset 255, and -1 * 256
// + 255 is -1 again. A division would round toward zero and put -1 on page 0.
int64_t page_no(int64_t k) { return k >> PACK_SHIFT; }

// The first bit at or above i that is on; -1 when none.
int32_t bit_above(const uint64_t* w, int32_t i) {
    int32_t n = i >> 6;
    // Only the first word is masked, to hide the bits below i; later words are taken whole. For i
    // = 70 that is word 1 from its bit 6.
    uint64_t x = w[n] & (~uint64_t{0} << (i & 63));
    while (!x) {
        if (++n == PACK_WORDS) return -1;
        x = w[n];
    }
    return n * 64 + __builtin_ctzll(x);
}

// The last bit at or below i that is on; -1 when none.
int32_t bit_below(const uint64_t* w, int32_t i) {
    int32_t n = i >> 6;
    const int32_t s = i & 63;
    // Shifting a 64-bit value by 64 is undefined, so s = 63 takes the full mask by itself. For s =
    // 5 the mask is 0x3f, bits 0 to 5.
    uint64_t x = w[n] & (s == 63 ? ~uint64_t{0} : (uint64_t{1} << (s + 1)) - 1);
    while (!x) {
        if (--n < 0) return -1;
        x = w[n];
    }
    // x is nonzero here, as the count of leading zeros requires. With bit 5 the highest in word 1,
    // the count is 58 and the result 64 + 63 - 58 = 69.
    return n * 64 + 63 - __builtin_clzll(x);
}

// The directory entry of page no (found), or where it would go.
int32_t find_page(PlsPack* p, int64_t no, bool* found) {
    *found = true;
    const int32_t h = p->hint;
    // The bounds test is needed because the hint is 0 even when the pack has no pages.
    if (h < p->pages && p->dir[h]->no == no) return h;
    if (h + 1 < p->pages && p->dir[h + 1]->no == no) return p->hint = h + 1;
    if (no >= 0 && no < p->pages && p->dir[no]->no == no) return p->hint = static_cast<int32_t>(no);
    *found = false;
    // Past this test some entry is at or above no, so the search ends on the first such entry.
    // With pages 0, 3 and 7, looking for 5 ends at entry 2, where page 5 would be inserted.
    if (p->pages == 0 || p->dir[p->pages - 1]->no < no) return p->pages;
    int32_t lo = 0, hi = p->pages - 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (p->dir[mid]->no < no) lo = mid + 1;
        else hi = mid;
    }
    if (p->dir[lo]->no == no) {
        *found = true;
        p->hint = lo;
    }
    return lo;
}

PackPage* page_of(PlsPack* p, int64_t k) {
    bool found;
    const int32_t e = find_page(p, page_no(k), &found);
    return found ? p->dir[e] : nullptr;
}

// A new empty page no at directory entry e.
PackPage* add_page(PlsPack* p, int32_t e, int64_t no) {
    coll_grow(page_bytes(p));
    if (p->pages == p->slots) {
        // Keeps the doubled directory's size in bytes within INT32_MAX.
        if (p->slots > INT32_MAX / 2 / static_cast<int32_t>(sizeof(void*))) rk_throw(LV_ERROR, ERR_DATA_LEN);
        const int32_t slots = p->slots * 2;
        p->dir = static_cast<PackPage**>(mc_realloc(p->ctx, p->dir, static_cast<uint32_t>(sizeof(void*)) * static_cast<uint32_t>(slots)));
        p->slots = slots;
    }
    // Allocated before the entries shift, so a throw here leaves no gap in the directory.
    auto* g = static_cast<PackPage*>(mc_alloc(p->ctx, page_bytes(p)));
    // Only the header and bitmaps are cleared. The values stay uninitialised, which is harmless
    // while readers check the set bit first.
    std::memset(g, 0, sizeof(PackPage));
    g->no = no;
    std::memmove(&p->dir[e + 1], &p->dir[e], sizeof(void*) * static_cast<size_t>(p->pages - e));
    p->dir[e] = g;
    ++p->pages;
    p->hint = e;
    return g;
}

void drop_page(PlsPack* p, int32_t e) {
    mc_free_owned(p->dir[e]);
    std::memmove(&p->dir[e], &p->dir[e + 1], sizeof(void*) * static_cast<size_t>(p->pages - e - 1));
    --p->pages;
    // The page after the dropped one has slid into entry e, so a forward walk finds it at the hint
    // or right after it.
    p->hint = e > 0 ? e - 1 : 0;
}

}  // namespace

int32_t pack_width(int32_t type_id) {
    // The scalar types whose values live in the cell itself.
    const bool inline_type = (type_id >= 2 && type_id <= 6) || (type_id >= 8 && type_id <= 11) || type_id == 13 ||
                             (type_id >= 15 && type_id <= 27);
    if (!inline_type) return 0;
    const TType* t = type_by_id(static_cast<TypeID>(type_id));
    if (!t) return 0;
    const int n = t->fix_len;
    // Other sizes are refused because the value copies handle just these four widths.
    return n == 1 || n == 2 || n == 4 || n == 8 ? n : 0;
}

PlsPack* pack_new(MemCtx* ctx, int32_t width) {
    auto* p = static_cast<PlsPack*>(mc_alloc0(ctx, sizeof(PlsPack)));
    p->width = width;
    p->ctx = ctx;
    try {
        p->dir = static_cast<PackPage**>(mc_alloc0(ctx, static_cast<uint32_t>(sizeof(void*)) * FIRST_SLOTS));
    } catch (...) {
        mc_free_owned(p);
        throw;
    }
    p->slots = FIRST_SLOTS;
    return p;
}

void pack_free(PlsPack* p) {
    if (!p) return;
    pack_clear(p);
    mc_free_owned(p->dir);
    mc_free_owned(p);
}

PlsPack* pack_clone(MemCtx* ctx, const PlsPack* s) {
    coll_grow(uint64_t{page_bytes(s)} * static_cast<uint64_t>(s->pages));
    PlsPack* p = pack_new(ctx, s->width);
    try {
        if (s->pages > p->slots) {
            p->dir = static_cast<PackPage**>(mc_realloc(ctx, p->dir, static_cast<uint32_t>(sizeof(void*)) * static_cast<uint32_t>(s->pages)));
            p->slots = s->pages;
        }
        const uint32_t bytes = page_bytes(s);
        for (int32_t e = 0; e < s->pages; ++e) {
            p->dir[e] = static_cast<PackPage*>(mc_alloc(ctx, bytes));
            std::memcpy(p->dir[e], s->dir[e], bytes);
            // Counted page by page, so that pack_free in the handler releases exactly the pages
            // copied so far.
            p->pages = e + 1;
        }
    } catch (...) {
        pack_free(p);
        throw;
    }
    return p;
}

bool pack_live(PlsPack* p, int64_t k) {
    const PackPage* g = page_of(p, k);
    return g && pack_bit(g->live, pack_offset(k));
}

bool pack_read(PlsPack* p, int64_t k, ZVVar* out) {
    PackPage* g = page_of(p, k);
    const int32_t o = pack_offset(k);
    if (!g || !pack_bit(g->live, o)) return false;
    pack_member(p, g, o, out);
    return true;
}

bool pack_put(PlsPack* p, int64_t k, const ZVVar* v) {
    ZV_ASSERT(pack_fits(p, v));
    bool found;
    const int64_t no = page_no(k);
    const int32_t e = find_page(p, no, &found);
    PackPage* g = found ? p->dir[e] : add_page(p, e, no);
    return pack_set_member(p, g, pack_offset(k), v);
}

bool pack_kill(PlsPack* p, int64_t k) {
    bool found;
    const int32_t e = find_page(p, page_no(k), &found);
    if (!found) return false;
    PackPage* g = p->dir[e];
    const int32_t o = pack_offset(k);
    if (!pack_bit(g->live, o)) return false;
    pack_bit_off(g->live, o);
    pack_bit_off(g->set, o);
    // Must come last, since dropping the page frees g.
    if (--g->live_count == 0) drop_page(p, e);
    return true;
}

void pack_clear(PlsPack* p) {
    for (int32_t e = 0; e < p->pages; ++e) mc_free_owned(p->dir[e]);
    // The directory and its slots are kept for reuse.
    p->pages = 0;
    p->hint = 0;
}

bool pack_room(PlsPack* p, int64_t k, int64_t count) {
    if (page_of(p, k)) return true;
    // With 3200 members the limit is 16 + 100 = 116, so a new page is allowed while the pack has
    // fewer than that.
    return p->pages < PACK_MIN_PAGES + count / PACK_SPARSE;
}

bool pack_above(PlsPack* p, int64_t k, bool inclusive, int64_t* out) {
    if (!inclusive) {
        if (k == INT64_MAX) return false;
        ++k;
    }
    bool found;
    const int64_t no = page_no(k);
    for (int32_t e = find_page(p, no, &found); e < p->pages; ++e) {
        PackPage* g = p->dir[e];
        // The offset applies only to k's own page; a later page is scanned from its start.
        const int32_t b = bit_above(g->live, g->no == no ? pack_offset(k) : 0);
        if (b >= 0) {
            p->hint = e;
            *out = g->no * PACK_PAGE + b;
            return true;
        }
    }
    return false;
}

bool pack_below(PlsPack* p, int64_t k, bool inclusive, int64_t* out) {
    if (!inclusive) {
        if (k == INT64_MIN) return false;
        --k;
    }
    bool found;
    const int64_t no = page_no(k);
    int32_t e = find_page(p, no, &found);
    // When k's page is absent, e is the first page above it, so the scan starts one entry lower,
    // possibly at -1, which ends it at once.
    if (!found) --e;
    for (; e >= 0; --e) {
        PackPage* g = p->dir[e];
        const int32_t b = bit_below(g->live, g->no == no ? pack_offset(k) : PACK_PAGE - 1);
        if (b >= 0) {
            p->hint = e;
            *out = g->no * PACK_PAGE + b;
            return true;
        }
    }
    return false;
}

}  // namespace zv::pl
