// Changes of B-tree let pages: formatting an empty let, inserting with page
// splits, deleting. An insert descends holding one page at a time (non-leaf
// pages S, the leaf X); a leaf without room splits, and each split climbs
// the descent path as far as parents lack room, a new root ending it when
// the root split. A split changes its pages in memory while holding them
// all X, then logs its records as one group ahead of the images of the
// pages it changed (as they were before), and only then releases them: a
// crash leaves the split whole or not at all. Should anything raise before
// the group is placed, the pages get their images back.
#include <deque>
#include <memory>

#include "access/btree/bt_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "access/store/store_split.h"
#include "runtime/error.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

int16_t nl_child(const uint8_t* page, uint32_t slot) { return bt_nl_child(bt_tup(page, slot)); }

uint16_t take_block(Store* s) { return bt_take_block(s); }

std::vector<uint8_t> fill_bt_root(uint8_t* R, uint32_t store, uint16_t r, uint16_t child, bool leaf,
                                  const std::vector<uint8_t>& sep, uint32_t c) {
    return bt_fill_root(R, store, r, leaf ? BT_NL_LEAF : BT_NL, child, sep, c);
}

const SepClimb BT_CLIMB{bt_lock_page, fill_bt_root, false};

void lock_fresh(BuffGuard& g, Store* s, uint16_t blk) { bt_lock_fresh(g, s, blk); }

// Block 0, the root of an empty let: the leftmost leaf, which the first row
// and every walk of the leaves are read from. An empty let has no page in
// use whatever its append block says: a crash may keep the logged move of
// the append block and lose the root's record after it, and a root taken
// past block 0 would leave block 0 to be read unformatted.
uint16_t take_first_block(Store* s) {
    if (s->blk_num < 1) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    set_store_hot(s, 0);
    save_store_ctl(s, true);
    return 0;
}

// The non-leaf tuple pointing to child from the child's first tuple (of
// the leaf layout when leaf, else a non-leaf tuple whose child is
// replaced).
std::vector<uint8_t> parent_tuple(const uint8_t* first, bool leaf, uint16_t child) {
    std::vector<uint8_t> out;
    if (!leaf) {
        out.assign(first, first + bt_tup_len(first, BT_NLROW_HDR));
    } else if (bt_keyless(first, BT_LROW_HDR)) {
        out.assign(6, 0);
        out[2] = 6;
    } else {
        // The first offset tells the key count (the key starts after the
        // offsets); every offset moves back by the six bytes the header
        // loses.
        int16_t o0;
        std::memcpy(&o0, first + BT_LROW_HDR, 2);
        const uint32_t n = (static_cast<uint32_t>(o0 < 0 ? -o0 : o0) - BT_LROW_HDR) / 2;
        const uint32_t len = bt_tup_len(first, BT_LROW_HDR) - 6u;
        out.resize(len);
        const uint16_t l16 = static_cast<uint16_t>(len);
        std::memcpy(out.data() + 2, &l16, 2);
        std::memcpy(out.data() + BT_NLROW_HDR, first + BT_LROW_HDR, len - BT_NLROW_HDR);
        for (uint32_t i = 0; i < n; ++i) {
            int16_t o;
            std::memcpy(&o, out.data() + BT_NLROW_HDR + 2 * i, 2);
            o = static_cast<int16_t>(o < 0 ? o + 6 : o - 6);
            std::memcpy(out.data() + BT_NLROW_HDR + 2 * i, &o, 2);
        }
    }
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out.data(), &c, 2);
    return out;
}

// The cut point: tuples before it stay, the rest move.
uint32_t cut_point(const uint8_t* page) {
    const uint32_t half = (blk_size() - BLK_HDR_SIZE) / 2;
    const uint32_t n = blk_slot_count(page);
    const uint32_t hdr = bt_hdr(page);
    if (n == 0 || bt_tup_len(bt_tup(page, 0), hdr) + 4u >= half) return 0;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        sum += bt_tup_len(bt_tup(page, k), hdr) + 4u;
        if (sum >= half) return k;
    }
    return n;
}

// Splits the full page P (held X by leaf_g, at block p) and inserts tuple
// at slot, climbing path as far as needed. Returns the new root, or -1.
int split_insert(Store* s, SplitWork& w, VStack& path, BuffGuard& leaf_g, uint16_t p, uint32_t slot,
                 std::vector<uint8_t> tuple) {
    const uint32_t sno = s->store_no;
    uint32_t c = bump_store_lsn(s);
    uint8_t* P = w.adopt(leaf_g);
    for (;;) {
        const uint16_t kind = blk_get16(P, BLK_KIND);
        const uint32_t hdr = bt_hdr(P);
        const uint16_t n_blk = take_block(s);
        uint8_t* N = w.hold_new(s, n_blk);
        bt_format_page(N, kind, blk_get16(P, BLK_LINK));
        const uint32_t k = cut_point(P);
        const uint32_t count = blk_slot_count(P);
        for (uint32_t i = k; i < count; ++i) {
            const uint8_t* t = bt_tup(P, i);
            if (!bt_insert_at(N, i - k, t, bt_tup_len(t, hdr))) bt_damaged(s, p);
        }
        bt_keep_first(P, k, n_blk);
        blk_put32(P, BLK_STAMP, c);
        w.recs.push_back(make_btlet_split_x(c, sno, p, n_blk, k));
        blk_put32(N, BLK_STAMP, c);
        w.recs.push_back(make_btlet_split1_x(c, sno, n_blk, N));
        c = bump_store_lsn(s);
        uint8_t* into = slot < k ? P : N;
        const uint16_t into_blk = slot < k ? p : n_blk;
        const uint32_t into_slot = slot < k ? slot : slot - k;
        if (!bt_insert_at(into, into_slot, tuple.data(), static_cast<uint32_t>(tuple.size())))
            rk_throw(LV_ERROR, ERR_ROW_SIZE, static_cast<int>(tuple.size()), static_cast<int>(blk_free_bytes(into)));
        blk_put32(into, BLK_STAMP, c);
        w.recs.push_back(make_btlet_insert_x(c, sno, into_blk, static_cast<uint16_t>(into_slot), tuple.data(),
                                             static_cast<uint32_t>(tuple.size())));
        if (blk_slot_count(N) == 0) bt_damaged(s, n_blk);
        std::vector<uint8_t> sep = parent_tuple(bt_tup(N, 0), kind == BT_LEAF, n_blk);
        const int r = bt_push_sep(s, w, path, BT_CLIMB, kind == BT_LEAF, c, sep, P, p, slot);
        if (r != BT_SEP_CLIMBS) return r;
        tuple = std::move(sep);
    }
}

void push_path(VStack& path, int page, int slot) {
    if (path.count + 2 > 80) rk_throw(LV_ERROR, ERR_IDX_DAMAGE, "descent deeper than 39 levels");
    path.v[path.count++] = page;
    path.v[path.count++] = slot;
}

// The descent of an insert: the leaf the row goes to, held X in g, and
// the path; the row's slot is the last pair's slot + 1.
void find_insert_page(Store* s, const uint8_t* row, const KeyCmp& kc, VStack& path, BuffGuard& g) {
    path.count = 0;
    push_path(path, -1, -1);
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    bt_lock_page(g, s, blk, BUF_LOCK_S);
    // Writers are kept out by the store lock: the leaf is the same after
    // the lock is taken again X.
    if (blk_get16(g.page(), BLK_KIND) == BT_LEAF) bt_lock_page(g, s, blk, BUF_LOCK_X);
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        const uint32_t hdr = bt_hdr(page);
        const uint32_t lo =
            bt_last_where(page, [&](const uint8_t* t) { return bt_cmp_row(kc, row, t, hdr) >= 0; });
        push_path(path, static_cast<int>(blk), static_cast<int>(lo));
        if (kind == BT_LEAF) return;
        if (blk_slot_count(page) == 0) bt_damaged(s, blk);
        blk = static_cast<uint32_t>(nl_child(page, lo));
        bt_lock_page(g, s, blk, kind == BT_NL ? BUF_LOCK_S : BUF_LOCK_X);
        if ((kind == BT_NL) == (blk_get16(g.page(), BLK_KIND) == BT_LEAF)) bt_damaged(s, blk);
    }
}

// The log room of an insert whose split may climb levels levels (0: no
// split), taken before a page is locked (XlogRoom): a locked page waits for
// nothing that only a checkpoint frees, since the checkpoint flushes it.
// The first page and the store record of an empty let, the leaf's record;
// per level the image of the page split, its records (the new page whole)
// and the store record of the page taken; a new root and its record.
uint64_t insert_room(uint32_t levels) {
    const uint64_t level = blk_size() + 3 * (BT_IROW_MAX + 64) + 1024;
    return blk_change_room(4 + 2 * levels, (levels + 1) * level + 2048, 6 + 5 * levels);
}

void log_insert(BuffGuard& g, Store* s, uint16_t blk, uint32_t slot, const BtLRow* row) {
    const uint32_t c = bump_store_lsn(s);
    if (!bt_insert_at(g.page(), slot, row, row->len)) bt_damaged(s, blk);
    blk_put32(g.page(), BLK_STAMP, c);
    const std::vector<uint8_t> rec = make_btlet_insert_x(c, s->store_no, blk, static_cast<uint16_t>(slot), row, row->len);
    reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
}

}  // namespace

uint16_t bt_take_block(Store* s) {
    const int next = s->hot_blk_no + 1;
    if (next >= s->blk_num) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    set_store_hot(s, next);
    save_store_ctl(s, true);
    return static_cast<uint16_t>(next);
}

std::vector<uint8_t> bt_fill_root(uint8_t* R, uint32_t store, uint16_t r, uint16_t kind, uint16_t child,
                                  const std::vector<uint8_t>& sep, uint32_t c) {
    bt_format_page(R, kind, BLK_NO_LINK);
    uint8_t t0[6] = {};
    const int16_t ch = static_cast<int16_t>(child);
    std::memcpy(t0, &ch, 2);
    t0[2] = 6;
    bt_insert_at(R, 0, t0, 6);
    bt_insert_at(R, 1, sep.data(), static_cast<uint32_t>(sep.size()));
    return make_btlet_root_x(c, store, r, kind, t0, 6, sep.data(), static_cast<uint32_t>(sep.size()));
}

int bt_push_sep(Store* s, SplitWork& w, VStack& path, const SepClimb& how, bool leaf, uint32_t c,
                const std::vector<uint8_t>& sep, uint8_t*& P, uint16_t& p, uint32_t& slot) {
    const uint32_t sno = s->store_no;
    path.count -= 2;
    const int pp = path.v[path.count], ps = path.v[path.count + 1];
    if (pp < 0) {
        const uint32_t rc = how.own_lsn ? bump_store_lsn(s) : c;
        const uint16_t r_blk = bt_take_block(s);
        uint8_t* R = w.hold_new(s, r_blk);
        std::vector<uint8_t> rec = how.make_root(R, sno, r_blk, p, leaf, sep, rc);
        blk_put32(R, BLK_STAMP, rc);
        w.recs.push_back(std::move(rec));
        return r_blk;
    }
    BuffGuard g;
    how.lock_page(g, s, static_cast<uint32_t>(pp), BUF_LOCK_X);
    uint8_t* parent = w.adopt(g);
    const uint32_t at = static_cast<uint32_t>(ps) + 1;
    if (blk_free_bytes(parent) > sep.size() + 4) {
        const uint32_t ic = how.own_lsn ? bump_store_lsn(s) : c;
        bt_insert_at(parent, at, sep.data(), static_cast<uint32_t>(sep.size()));
        blk_put32(parent, BLK_STAMP, ic);
        w.recs.push_back(make_btlet_insert_x(ic, sno, static_cast<uint16_t>(pp), static_cast<uint16_t>(at),
                                             sep.data(), static_cast<uint32_t>(sep.size())));
        return -1;
    }
    P = parent;
    p = static_cast<uint16_t>(pp);
    slot = at;
    return BT_SEP_CLIMBS;
}

void bt_lock_fresh(BuffGuard& g, Store* s, uint16_t blk) {
    lock_store_page(g, s, blk, BUF_LOCK_X, true);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
}

void bt_write_fresh(Store* s, uint16_t blk, const uint8_t* page) {
    XlogRoom room(blk_change_room(1, 0, 0));
    BuffGuard g;
    bt_lock_fresh(g, s, blk);
    std::memcpy(g.page(), page, blk_size());
    reg_buff_image(g.b);
}

void btlet_init_root_page(Store* s) {
    const uint16_t blk = take_first_block(s);
    BuffGuard g;
    lock_fresh(g, s, blk);
    const uint32_t c = bump_store_lsn(s);
    bt_format_page(g.page(), BT_LEAF, BLK_NO_LINK);
    bt_put_sentinel(g.page());
    blk_put32(g.page(), BLK_STAMP, c);
    const std::vector<uint8_t> rec = make_btlet_init_x(c, s->store_no, blk);
    reg_buff_rebuild(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
    g.release();
    set_store_root(s, blk);
    save_store_ctl(s, true);
}

int btlet_insert(Store* s, const BtLRow* row, const uint8_t* key_types, uint8_t key_count) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return BT_NOT_PRIMARY;
    const KeyCmp kc(key_types, key_count);
    // Log room for an insert without a split; a split found due takes room
    // for every level it may climb, with no page locked, and descends
    // again: the store lock keeps the let as it was.
    for (uint32_t levels = 0;;) {
        XlogRoom room(insert_room(levels), true);
        BuffGuard g;
        if (s->root_blk_no < 0) {
            btlet_init_root_page(s);
            const uint16_t root = static_cast<uint16_t>(s->root_blk_no);
            bt_lock_page(g, s, root, BUF_LOCK_X);
            log_insert(g, s, root, 1, row);
            return BT_OK;
        }
        VStack path;
        find_insert_page(s, reinterpret_cast<const uint8_t*>(row), kc, path, g);
        path.count -= 2;
        const uint16_t leaf = static_cast<uint16_t>(path.v[path.count]);
        const uint32_t slot = static_cast<uint32_t>(path.v[path.count + 1]) + 1;
        if (blk_free_bytes(g.page()) > row->len + 4u) {
            log_insert(g, s, leaf, slot, row);
            return BT_OK;
        }
        if (s->hot_blk_no >= s->blk_num - 10) return BT_FULL;
        // The leaf and each page above it may split.
        const uint32_t height = static_cast<uint32_t>(path.count / 2);
        if (levels < height) {
            levels = height;
            continue;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(row);
        run_split(s, [&](SplitWork& w) {
            return split_insert(s, w, path, g, leaf, slot, std::vector<uint8_t>(bytes, bytes + row->len));
        });
        return BT_OK;
    }
}

int btlet_delete(Store* s, const BtLRow* row, const uint8_t* key_types, uint8_t key_count, bool* found) {
    if (found) *found = false;
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return BT_NOT_PRIMARY;
    // Released on return, as by an insert: deletes run in commit callbacks,
    // and a lock held to the end of the commit would let two transactions
    // that delete in two lets in opposite orders wait for each other. The
    // removal is logged and never undone, so nothing needs the lock after.
    if (s->root_blk_no < 0) return BT_OK;
    const KeyCmp kc(key_types, key_count);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(row);
    XlogRoom room(blk_change_room(1, 256, 1), true);
    BuffGuard g;
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    bt_lock_page(g, s, blk, BUF_LOCK_S);
    if (blk_get16(g.page(), BLK_KIND) == BT_LEAF) bt_lock_page(g, s, blk, BUF_LOCK_X);
    uint32_t slot;
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        const uint32_t hdr = bt_hdr(page);
        slot = bt_last_where(page, [&](const uint8_t* t) { return bt_cmp_row(kc, r, t, hdr) > 0; });
        if (kind == BT_LEAF) break;
        if (blk_slot_count(page) == 0) bt_damaged(s, blk);
        blk = static_cast<uint32_t>(nl_child(page, slot));
        bt_lock_page(g, s, blk, kind == BT_NL ? BUF_LOCK_S : BUF_LOCK_X);
    }
    for (;;) {
        const uint8_t* page = g.page();
        for (; slot < blk_slot_count(page); ++slot) {
            const uint8_t* t = bt_tup(page, slot);
            const int d = bt_cmp_row(kc, r, t, BT_LROW_HDR);
            if (d > 0) continue;
            if (d < 0) return BT_OK;
            if (bt_tup_rowpos(t) != row->rowpos) continue;
            const uint32_t c = bump_store_lsn(s);
            bt_remove_at(g.page(), slot);
            blk_put32(g.page(), BLK_STAMP, c);
            const std::vector<uint8_t> rec = make_btlet_del_x(c, s->store_no, static_cast<uint16_t>(blk),
                                                              static_cast<uint16_t>(slot));
            reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
            if (found) *found = true;
            return BT_OK;
        }
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) return BT_OK;
        blk = next;
        slot = 0;
        bt_lock_page(g, s, blk, BUF_LOCK_X);
    }
}

// Parent tuples are made from their children's bytes: the key count is
// not needed.
void btlet_rebuild_nlblks(Store* s, int /*key_count*/) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    uint32_t first = 0;
    // Each parent is filled apart and written once full (bt_write_fresh):
    // only a child is held, shared, meanwhile.
    std::vector<uint8_t> parent(blk_size());
    for (;;) {
        BuffGuard child;
        bt_lock_page(child, s, first, BUF_LOCK_S);
        if (blk_get16(child.page(), BLK_LINK) == BLK_NO_LINK) break;
        const bool leaf = blk_get16(child.page(), BLK_KIND) == BT_LEAF;
        const uint16_t kind = leaf ? BT_NL_LEAF : BT_NL;
        uint16_t parent_blk = take_block(s);
        const uint32_t level_first = parent_blk;
        bt_format_page(parent.data(), kind, BLK_NO_LINK);
        for (uint32_t blk = first;;) {
            if (blk_slot_count(child.page()) == 0) bt_damaged(s, blk);
            const std::vector<uint8_t> t = parent_tuple(bt_tup(child.page(), 0), leaf, static_cast<uint16_t>(blk));
            // Built parents keep a tenth of a block free for later inserts.
            if (blk_free_bytes(parent.data()) < t.size() + blk_size() / 10) {
                const uint16_t next = take_block(s);
                blk_put16(parent.data(), BLK_LINK, next);
                bt_write_fresh(s, parent_blk, parent.data());
                bt_format_page(parent.data(), kind, BLK_NO_LINK);
                parent_blk = next;
            }
            if (!bt_insert_at(parent.data(), blk_slot_count(parent.data()), t.data(), static_cast<uint32_t>(t.size())))
                bt_damaged(s, parent_blk);
            const uint16_t next = blk_get16(child.page(), BLK_LINK);
            if (next == BLK_NO_LINK) break;
            blk = next;
            bt_lock_page(child, s, blk, BUF_LOCK_S);
        }
        bt_write_fresh(s, parent_blk, parent.data());
        first = level_first;
    }
    set_store_root(s, first);
    bump_store_lsn(s);
    save_store_ctl(s, true);
}

}  // namespace zv::access
