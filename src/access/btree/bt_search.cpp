// Reading B-tree lets: searches by key and by key range, the lowest and
// highest key, tuple counts, the existence of an entry and the first row
// of a let. Searches hold the store lock S only until the root is pinned
// and one page at a time below it; a walk along the leaf chain reads the
// next page's number before it lets the page go, so rows a concurrent split
// moves right are met again further along the chain.
#include <algorithm>
#include <optional>

#include "access/btree/bt_int.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// Descends from the root (held S in g, blk) to the leaf where entries not
// below the target can start: in each page the last tuple that lower
// holds for. Returns the leaf's slot.
template <class F>
uint32_t descend(const Store* s, BuffGuard& g, uint32_t blk, F lower) {
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        const uint32_t hdr = bt_hdr(page);
        const uint32_t slot = bt_last_where(page, [&](const uint8_t* t) { return lower(t, hdr); });
        if (kind == BT_LEAF) return slot;
        if (blk_slot_count(page) == 0) bt_damaged(s, blk);
        blk = static_cast<uint32_t>(bt_nl_child(bt_tup(page, slot)));
        bt_lock_page(g, s, blk, BUF_LOCK_S);
    }
}

// Pins the root of a let S into g under the store lock (mode), released
// on return; false for an empty let. Brief: a searching transaction
// seldom holds the store lock (the index sweep does), so its held-lock
// slots would miss on nearly every search; the table answers a hold too.
// In line: every search starts here.
[[gnu::always_inline]] inline bool pin_root(Store* s, BuffGuard& g, LockType mode) {
    TransLockGuard sl(store_lock_id(s->store_no), mode, -1, true, true);
    if (s->root_blk_no < 0) return false;
    bt_lock_page(g, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_S);
    return true;
}

// Moves g to the next page of the leaf chain; false at its end.
bool next_leaf(const Store* s, BuffGuard& g) {
    const uint16_t next = blk_get16(g.page(), BLK_LINK);
    if (next == BLK_NO_LINK) return false;
    bt_lock_page(g, s, next, BUF_LOCK_S);
    return true;
}

// Copies the key of a leaf tuple into cells (emptied first).
void copy_key(const uint8_t* t, ZVVar* out, int key_count) {
    for (int i = 0; i < key_count; ++i) {
        uint32_t len;
        const uint8_t* f = bt_lrow_field(t, key_count, i, &len);
        if (f) SetStrVar(&out[i], f, len);
    }
}

void empty_cells(ZVVar* out, int key_count) {
    for (int i = 0; i < key_count; ++i) {
        var_release(&out[i]);
        var_set_null(&out[i]);
    }
}

}  // namespace

namespace {

// The compare of a search's keys: the general one of prepared keys, or
// the short one of a single native integer field (both ends of that
// width), which needs nothing prepared.
struct CmpPrep {
    int n;
    int operator()(const BtKeyPrep& k, const uint8_t* t, uint32_t hdr) const { return bt_cmp_prep(k, n, t, hdr); }
};
template <int W>
struct CmpInt {
    int operator()(int64_t k, const uint8_t* t, uint32_t hdr) const { return bt_cmp_one<W>(k, t, hdr); }
};

template <class K, class C, class F>
void walk_prepared(Store* s, const K& lo, const K& hi, C cmp, F each) {
    BuffGuard g;
    if (!pin_root(s, g, LOCK_S)) return;
    const auto below_low = [&](const uint8_t* t, uint32_t hdr) { return cmp(lo, t, hdr) > 0; };
    uint32_t slot = descend(s, g, static_cast<uint32_t>(s->root_blk_no), below_low);
    // The search compared the tuple after slot; the one after that ends a
    // point search that finds one entry.
    if (slot + 2 < blk_slot_count(g.page())) __builtin_prefetch(bt_tup(g.page(), slot + 2));
    // The search found the tuple at a slot past 0 below low, and the one
    // after it on the page not below low.
    bool in = slot > 0 && slot + 1 < blk_slot_count(g.page());
    if (slot > 0) ++slot;
    // Keys only rise along the leaves: once one is not below low, none is.
    do {
        const uint8_t* page = g.page();
        for (; slot < blk_slot_count(page); ++slot) {
            const uint8_t* t = bt_tup(page, slot);
            if (!in && (bt_keyless(t, BT_LROW_HDR) || below_low(t, BT_LROW_HDR))) continue;
            in = true;
            if (cmp(hi, t, BT_LROW_HDR) < 0) return;
            const uint64_t pos = bt_tup_rowpos(t);
            if (pos != BT_NO_ROWPOS && pos != 0) each(t);
        }
        slot = 0;
    } while (next_leaf(s, g));
}

// Calls each(tuple) for every live entry between low and high, in key
// order.
template <class F>
void walk_range(Store* s, const Key* low, const Key* high, int key_count, F each) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    int64_t lv = 0, hv = 0;
    if (const int w = bt_key_one_int(low, key_count, &lv)) {
        if (high == low) hv = lv;
        if (high == low || bt_key_one_int(high, key_count, &hv) == w)
            return w == 8 ? walk_prepared(s, lv, hv, CmpInt<8>{}, each) : walk_prepared(s, lv, hv, CmpInt<4>{}, each);
    }
    // A point search prepares its key once.
    const BtKeyPrep lo(low, key_count);
    const std::optional<BtKeyPrep> hi_own = high == low ? std::nullopt : std::make_optional<BtKeyPrep>(high, key_count);
    const BtKeyPrep& hi = hi_own ? *hi_own : lo;
    walk_prepared(s, lo, hi, CmpPrep{key_count}, each);
}

}  // namespace

void btlet_get_rowposs(Store* s, const Key* key, int key_count, std::vector<uint64_t>& out) {
    btlet_get_rowposs(s, key, key, key_count, out);
}

void btlet_get_rowposs(Store* s, const Key* low, const Key* high, int key_count, std::vector<uint64_t>& out) {
    walk_range(s, low, high, key_count, [&](const uint8_t* t) { out.push_back(bt_tup_rowpos(t)); });
}

void btlet_walk(Store* s, const Key* low, const Key* high, int key_count, BtEntryFn each, void* arg) {
    walk_range(s, low, high, key_count, [&](const uint8_t* t) { each(t, arg); });
}

int btlet_cmp_key(const Key* k, int key_count, const uint8_t* tup) { return bt_cmp_key(k, key_count, tup, BT_LROW_HDR); }

void btlet_sort_lrows(std::vector<const uint8_t*>& rows, const uint8_t* key_types, int key_count) {
    const KeyCmp kc(key_types, key_count);
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const uint8_t* a, const uint8_t* b) { return bt_cmp_row(kc, a, b, BT_LROW_HDR) < 0; });
}

void btlet_get_min_val(uint32_t store_no, ZVVar* out, int key_count) {
    empty_cells(out, key_count);
    Store* s = get_store(store_no);
    if (!s || store_state(s) == STA_FREE || store_state(s) == STA_DROPPED) return;
    TransLockGuard sl(store_lock_id(store_no), LOCK_S, -1, true);
    if (s->root_blk_no < 0) return;
    BuffGuard g;
    bt_lock_page(g, s, 0, BUF_LOCK_S);
    const uint8_t* page = g.page();
    const uint32_t n = blk_slot_count(page);
    if (n == 0) return;
    const uint8_t* t = bt_tup(page, 0);
    if (bt_keyless(t, BT_LROW_HDR)) {
        if (n < 2) return;
        t = bt_tup(page, 1);
    }
    if (!bt_keyless(t, BT_LROW_HDR)) copy_key(t, out, key_count);
}

void btlet_get_max_val(uint32_t store_no, ZVVar* out, int key_count) {
    empty_cells(out, key_count);
    Store* s = get_store(store_no);
    if (!s || store_state(s) == STA_FREE || store_state(s) == STA_DROPPED) return;
    TransLockGuard sl(store_lock_id(store_no), LOCK_S, -1, true);
    if (s->root_blk_no < 0) return;
    BuffGuard g;
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    bt_lock_page(g, s, blk, BUF_LOCK_S);
    for (;;) {
        const uint8_t* page = g.page();
        const uint32_t n = blk_slot_count(page);
        if (n == 0) return;
        const uint8_t* t = bt_tup(page, n - 1);
        if (blk_get16(page, BLK_KIND) == BT_LEAF) {
            if (!bt_keyless(t, BT_LROW_HDR)) copy_key(t, out, key_count);
            return;
        }
        blk = static_cast<uint32_t>(bt_nl_child(t));
        bt_lock_page(g, s, blk, BUF_LOCK_S);
    }
}

namespace {

// Walks the leaf chain from block 0 and calls each(page) for each leaf.
template <class F>
void each_leaf(Store* s, F each) {
    BuffGuard g;
    {
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
        if (s->root_blk_no < 0) return;
        bt_lock_page(g, s, 0, BUF_LOCK_S);
    }
    do each(g.page());
    while (next_leaf(s, g));
}

}  // namespace

uint32_t btlet_get_irow_num(Store* s) {
    uint32_t n = 0;
    each_leaf(s, [&](const uint8_t* page) { n += blk_slot_count(page); });
    return n;
}

int btlet_count_irow_num(Store* s) {
    int n = 0;
    each_leaf(s, [&](const uint8_t* page) {
        for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
            const uint8_t* t = bt_tup(page, i);
            if (!bt_keyless(t, BT_LROW_HDR) && bt_tup_rowpos(t) != BT_NO_ROWPOS) ++n;
        }
    });
    return n;
}

int check_irow_exist(Store* s, const BtLRow* row, const uint8_t* key_types, uint8_t key_count) {
    const KeyCmp kc(key_types, key_count);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(row);
    BuffGuard g;
    if (!pin_root(s, g, LOCK_IS)) return 0;
    const auto below = [&](const uint8_t* t, uint32_t hdr) { return bt_cmp_row(kc, r, t, hdr) > 0; };
    uint32_t slot = descend(s, g, static_cast<uint32_t>(s->root_blk_no), below);
    do {
        const uint8_t* page = g.page();
        for (; slot < blk_slot_count(page); ++slot) {
            const uint8_t* t = bt_tup(page, slot);
            const int d = bt_cmp_row(kc, r, t, BT_LROW_HDR);
            if (d > 0) continue;
            if (d < 0) return 0;
            if (bt_tup_rowpos(t) == row->rowpos) return 1;
        }
        slot = 0;
    } while (next_leaf(s, g));
    return 0;
}

void btlet_first_row(Store* s, std::vector<uint8_t>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const auto read = [&] {
        BuffGuard g;
        bt_lock_page(g, s, 0, BUF_LOCK_S);
        if (blk_slot_count(g.page()) == 0) bt_damaged(s, 0);
        const uint8_t* t = bt_tup(g.page(), 0);
        out.assign(t, t + bt_tup_len(t, BT_LROW_HDR));
    };
    {
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
        if (s->root_blk_no >= 0) return read();
    }
    // An empty let is formatted under the store lock X, checked again.
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (s->root_blk_no < 0) btlet_init_root_page(s);
    read();
}

}  // namespace zv::access
