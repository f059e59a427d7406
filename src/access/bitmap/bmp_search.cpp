// Reading bitmap lets: the row positions of a key range, row counts, the
// first row of a let and the let's own check. Searches hold the store lock
// S only until the root is pinned and one page at a time below it; a walk
// along the leaf chain reads the next page's number before it lets the
// page go, so rows a concurrent split moves right are met further along.
#include <string>

#include "access/bitmap/bmp_int.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

bool pin_root(Store* s, BuffGuard& g) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true, true);
    if (s->root_blk_no < 0) return false;
    bmp_lock_page(g, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_S);
    return true;
}

bool next_leaf(const Store* s, BuffGuard& g) {
    const uint16_t next = blk_get16(g.page(), BLK_LINK);
    if (static_cast<int16_t>(next) < 1) return false;
    bmp_lock_page(g, s, next, BUF_LOCK_S);
    return true;
}

void append_bits(const uint8_t* t, std::vector<uint64_t>& out) {
    const uint64_t base = bmp_base(t);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t b = t[8 + i];
        for (uint32_t j = 0; b >> j; ++j)
            if (b >> j & 1) out.push_back(base + 8 * i + j);
    }
}

}  // namespace

void bmplet_get_rowposs(Store* s, const Key* low, const Key* high, int key_count, std::vector<uint64_t>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    BuffGuard g;
    if (!pin_root(s, g)) return;
    // Down to the leaf where rows not below low can start: in each page the
    // last row that has no key or whose key lies below low (a Key of no
    // fields is below every key).
    const auto below_low = [&](const uint8_t* t, uint32_t hdr) {
        return bt_keyless(t, hdr) || (low->count > 0 && bt_cmp_key(low, key_count, t, hdr) > 0);
    };
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    uint32_t slot;
    for (;;) {
        const uint8_t* page = g.page();
        const uint32_t hdr = bmp_hdr(page);
        slot = bt_last_where(page, [&](const uint8_t* t) { return below_low(t, hdr); });
        if (blk_get16(page, BLK_KIND) == BMP_LEAF) break;
        if (blk_slot_count(page) == 0) bmp_damaged(s, blk);
        blk = static_cast<uint32_t>(bmp_nl_child(bt_tup(page, slot)));
        bmp_lock_page(g, s, blk, BUF_LOCK_S);
    }
    do {
        const uint8_t* page = g.page();
        for (; slot < blk_slot_count(page); ++slot) {
            const uint8_t* t = bt_tup(page, slot);
            if (below_low(t, BMP_LROW_HDR)) continue;
            if (high->count > 0 && bt_cmp_key(high, key_count, t, BMP_LROW_HDR) < 0) return;
            append_bits(t, out);
        }
        slot = 0;
    } while (next_leaf(s, g));
}

uint32_t bmplet_get_irow_num(Store* s) {
    uint32_t n = 0;
    BuffGuard g;
    {
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
        if (s->root_blk_no < 0) return 0;
        bmp_lock_page(g, s, 0, BUF_LOCK_S);
    }
    do n += blk_slot_count(g.page());
    while (next_leaf(s, g));
    return n;
}

void bmplet_first_row(Store* s, std::vector<uint8_t>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const auto read = [&] {
        BuffGuard g;
        bmp_lock_page(g, s, 0, BUF_LOCK_S);
        if (blk_slot_count(g.page()) == 0) bmp_damaged(s, 0);
        const uint8_t* t = bt_tup(g.page(), 0);
        out.assign(t, t + bt_tup_len(t, BMP_LROW_HDR));
    };
    {
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
        if (s->root_blk_no >= 0) return read();
    }
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (s->root_blk_no < 0) bmplet_init_root_page(s);
    read();
}

namespace {

struct Checker {
    Store* s;
    KeyCmp kc;
    std::string fault;
    int leaf_depth = -1;

    bool fail(uint32_t blk, const char* what) {
        if (fault.empty()) fault = "block " + std::to_string(blk) + ": " + what;
        return false;
    }
    // An ordered pair of rows a (layout ha) and b (hb); strict: also
    // distinct.
    int cmp(const uint8_t* a, uint32_t ha, const uint8_t* b, uint32_t hb) {
        // Compare through a leaf-layout copy of a.
        std::vector<uint8_t> r;
        if (ha == BMP_LROW_HDR) {
            r.assign(a, a + bt_tup_len(a, ha));
        } else {
            const uint32_t len = bt_tup_len(a, ha) + 6u;
            r.assign(len, 0);
            std::memcpy(r.data(), a, 8);
            const uint16_t l16 = static_cast<uint16_t>(len);
            std::memcpy(r.data() + 16, &l16, 2);
            std::memcpy(r.data() + BMP_LROW_HDR, a + BMP_NLROW_HDR, len - BMP_LROW_HDR);
            for (int i = 0; !bt_keyless(r.data(), BMP_LROW_HDR) && i < kc.n; ++i) {
                int16_t o;
                std::memcpy(&o, r.data() + BMP_LROW_HDR + 2 * i, 2);
                o = static_cast<int16_t>(o < 0 ? o - 6 : o + 6);
                std::memcpy(r.data() + BMP_LROW_HDR + 2 * i, &o, 2);
            }
        }
        return bmp_cmp_row(kc, r.data(), b, hb);
    }
    // Checks the subtree of blk, whose rows are at least low (null: none);
    // the first row of the page is returned in first.
    bool page(uint32_t blk, int depth, const uint8_t* low, uint32_t low_hdr) {
        BuffGuard g;
        bmp_lock_page(g, s, blk, BUF_LOCK_S);
        const uint8_t* p = g.page();
        const uint16_t kind = blk_get16(p, BLK_KIND);
        const uint32_t hdr = bmp_hdr(p);
        const uint32_t n = blk_slot_count(p);
        uint32_t used = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t off = blk_slot(p, i) & SLOT_OFF_MASK;
            if (off < BLK_HDR_SIZE || off + hdr > blk_size()) return fail(blk, "slot out of the page");
            const uint8_t* t = p + off;
            used += bt_tup_len(t, hdr) + 4u;
            if (i > 0 && cmp(bt_tup(p, i - 1), hdr, t, hdr) >= 0) return fail(blk, "rows out of order");
            if (low && i == 0 && !bt_keyless(t, hdr) && cmp(low, low_hdr, t, hdr) > 0)
                return fail(blk, "row below its parent's");
        }
        if (used + blk_free_bytes(p) + BLK_HDR_SIZE > blk_size()) return fail(blk, "free bytes inconsistent");
        if (kind == BMP_LEAF) {
            if (leaf_depth < 0) leaf_depth = depth;
            return leaf_depth == depth || fail(blk, "leaves at different depths");
        }
        std::vector<std::vector<uint8_t>> rows;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* t = bt_tup(p, i);
            rows.emplace_back(t, t + bt_tup_len(t, hdr));
        }
        g.release();
        for (const std::vector<uint8_t>& r : rows)
            if (!page(static_cast<uint32_t>(bmp_nl_child(r.data())), depth + 1, r.data(), BMP_NLROW_HDR)) return false;
        return true;
    }
};

}  // namespace

std::string bmplet_check(Store* s, const uint8_t* key_types, uint8_t key_count) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
    if (s->root_blk_no < 0) return "";
    Checker c{s, KeyCmp(key_types, key_count), {}};
    if (!c.page(static_cast<uint32_t>(s->root_blk_no), 0, nullptr, 0)) return c.fault;
    // The leaf chain from block 0: rows rise across pages.
    BuffGuard g;
    bmp_lock_page(g, s, 0, BUF_LOCK_S);
    std::vector<uint8_t> last;
    do {
        const uint8_t* p = g.page();
        if (blk_get16(p, BLK_KIND) != BMP_LEAF) return "the leaf chain reaches a non-leaf page";
        for (uint32_t i = 0; i < blk_slot_count(p); ++i) {
            const uint8_t* t = bt_tup(p, i);
            if (!last.empty() && c.cmp(last.data(), BMP_LROW_HDR, t, BMP_LROW_HDR) >= 0)
                return "leaf rows out of order across pages";
            last.assign(t, t + bt_tup_len(t, BMP_LROW_HDR));
        }
    } while (next_leaf(s, g));
    return "";
}

}  // namespace zv::access
