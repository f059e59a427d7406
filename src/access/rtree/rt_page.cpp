// Changes of R-tree let pages: the first entry of an empty let, inserts
// with node splits, deletes. An insert descends holding one page X at a
// time, choosing at each level the entry whose rectangle grows least (the
// first that need not grow at all), and widens that rectangle on the way
// down, each widening logged at once: a crash after it leaves a bound
// wider than needed, which only costs a search a page. A full leaf splits
// and the split climbs the descent path while parents are full, a new root
// ending it when the root split. A split changes its pages in memory while
// holding them all X and logs them as one group, ahead of the images of
// the pages as they were before, and only then releases them; should
// anything raise before that, the pages get their images back.
#include <deque>
#include <memory>

#include "access/rtree/rt_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "access/store/store_split.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

// Descent path: (block, entry) pairs, (-1, -1) standing above the root.
struct Path {
    int32_t v[80];
    int32_t count = 0;
    void push(const Store* s, int blk, int i) {
        if (count + 2 > 80) rt_damaged(s, static_cast<uint32_t>(blk));
        v[count++] = blk;
        v[count++] = i;
    }
};

// The entry of a non-leaf page to descend into for rectangle r: least
// growth of area, the earlier on a tie, one that need not grow at once.
uint32_t choose_entry(const uint8_t* page, const Rect& r) {
    const uint32_t n = rt_count(page);
    uint32_t best = 0;
    double best_cost = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Rect e = rt_entry(page, i).r;
        if (rect_holds(e, r)) return i;
        const double cost = rt_area(rt_cover(e, r)) - rt_area(e);
        if (i == 0 || cost < best_cost) {
            best = i;
            best_cost = cost;
        }
    }
    return best;
}

// Divides the candidates between two groups: seeds are the pair that
// wastes most area together; every other candidate, in order, goes where
// it grows the group's rectangle less (ties to B), while the group has
// room for three quarters of a block.
void divide(const std::vector<RtLRow>& c, std::vector<uint32_t>& a, std::vector<uint32_t>& b, Rect& ra, Rect& rb) {
    const uint32_t n = static_cast<uint32_t>(c.size());
    uint32_t sa = 0, sb = 0;
    double worst = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j) {
            const double waste = rt_area(rt_cover(c[i].r, c[j].r)) - rt_area(rt_inter(c[i].r, c[j].r));
            if (waste > worst) {
                worst = waste;
                sa = i;
                sb = j;
            }
        }
    a.assign(1, sa);
    b.clear();
    ra = c[sa].r;
    rb = c[sb].r;
    if (sb != sa) b.push_back(sb);
    int64_t room_a = 3 * static_cast<int64_t>(blk_size()) / 4, room_b = room_a;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == sa || i == sb) continue;
        const Rect ca = rt_cover(ra, c[i].r), cb = rt_cover(rb, c[i].r);
        const double ga = rt_area(ca) - rt_area(ra), gb = rt_area(cb) - rt_area(rb);
        if ((gb > ga && room_a >= RT_ENTRY) || (gb <= ga && room_b < RT_ENTRY)) {
            a.push_back(i);
            ra = ca;
            room_a -= RT_ENTRY;
        } else {
            b.push_back(i);
            rb = cb;
            room_b -= RT_ENTRY;
        }
    }
}

// Splits the full page held X by leaf_g (block p) while placing e, climbing
// path as parents are full. Returns the new root, or -1.
int split_place(Store* s, SplitWork& w, Path& path, BuffGuard& leaf_g, uint16_t p, RtLRow e) {
    const uint32_t sno = s->store_no;
    const uint32_t c = bump_store_lsn(s);
    uint8_t* P = w.adopt(leaf_g);
    for (;;) {
        const uint16_t kind = blk_get16(P, BLK_KIND);
        std::vector<RtLRow> cand;
        for (uint32_t i = 0; i < rt_count(P); ++i) cand.push_back(rt_entry(P, i));
        cand.push_back(e);
        std::vector<uint32_t> ga, gb;
        Rect ra, rb;
        divide(cand, ga, gb, ra, rb);
        ZV_ASSERT(!gb.empty());
        const uint16_t n_blk = rt_take_block(s);
        uint8_t* N = w.hold_new(s, n_blk);
        rt_format(P, kind);
        rt_format(N, kind);
        for (uint32_t i : ga)
            if (!rt_append(P, cand[i])) rt_damaged(s, p);
        for (uint32_t i : gb)
            if (!rt_append(N, cand[i])) rt_damaged(s, n_blk);
        blk_put32(P, BLK_STAMP, c);
        blk_put32(N, BLK_STAMP, c);
        w.recs.push_back(make_rt_split_x(c, sno, p, P));
        w.recs.push_back(make_rt_split_x(c, sno, n_blk, N));
        path.count -= 2;
        const int pp = path.v[path.count], pi = path.v[path.count + 1];
        if (pp < 0) {
            const uint16_t r_blk = rt_take_block(s);
            uint8_t* R = w.hold_new(s, r_blk);
            rt_format(R, RT_NL);
            const RtLRow e0{ra, p}, e1{rb, n_blk};
            rt_append(R, e0);
            rt_append(R, e1);
            blk_put32(R, BLK_STAMP, c);
            w.recs.push_back(make_rt_root_x(c, sno, r_blk, e0, e1));
            return r_blk;
        }
        BuffGuard g;
        rt_lock_page(g, s, static_cast<uint32_t>(pp), BUF_LOCK_X);
        uint8_t* parent = w.adopt(g);
        if (static_cast<uint32_t>(pi) >= rt_count(parent)) rt_damaged(s, static_cast<uint32_t>(pp));
        rt_put_rect(parent, static_cast<uint32_t>(pi), ra);
        blk_put32(parent, BLK_STAMP, c);
        w.recs.push_back(make_rt_bound_x(c, sno, static_cast<uint16_t>(pp), static_cast<uint16_t>(pi), ra));
        e = RtLRow{rb, n_blk};
        if (rt_append(parent, e)) {
            // A number of its own: replay applies a record to a page only
            // when it is newer than the page's, and the bound just written
            // gave the parent c.
            const uint32_t c2 = bump_store_lsn(s);
            blk_put32(parent, BLK_STAMP, c2);
            w.recs.push_back(make_rt_nlinsert_x(c2, sno, static_cast<uint16_t>(pp),
                                                static_cast<uint16_t>(rt_count(parent) - 1), e));
            return -1;
        }
        P = parent;
        p = static_cast<uint16_t>(pp);
    }
}

// The log room of an insert whose split may climb levels levels (0: no
// split), taken before a page is locked: per level the images of the page
// split and its parent, the two page records and the store record of the
// block taken; a new root; the widenings on the way down.
uint64_t insert_room(uint32_t levels) {
    const uint64_t level = 2 * uint64_t{blk_size()} + 1024;
    return blk_change_room(4 + 2 * levels, (levels + 1) * level + 4096, 16 + 6 * levels);
}

}  // namespace

void rt_damaged(const Store* s, uint32_t blk) {
    const std::string what = "store " + std::to_string(s->store_no) + " block " + std::to_string(blk);
    rk_throw(LV_ERROR, ERR_IDX_DAMAGE, what.c_str());
}

void rt_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode) {
    if (blk >= s->blk_num) rt_damaged(s, blk);
    lock_store_page(g, s, blk, mode);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const uint8_t* page = g.page();
    if (!rt_kind_ok(blk_get16(page, BLK_KIND)) || rt_count(page) > rt_page_cap()) rt_damaged(s, blk);
}

uint32_t rt_page_cap() { return (blk_size() - BLK_HDR_SIZE) / RT_ENTRY; }

Rect rt_page_cover(const uint8_t* page) {
    const uint32_t n = rt_count(page);
    if (n == 0) return Rect{0, 0, 0, 0};
    Rect r = rt_entry(page, 0).r;
    for (uint32_t i = 1; i < n; ++i) r = rt_cover(r, rt_entry(page, i).r);
    return r;
}

void rt_format(uint8_t* page, uint16_t kind) {
    std::memset(page, 0, blk_size());
    blk_put16(page, BLK_KIND, kind);
    blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(blk_size() - BLK_HDR_SIZE));
    blk_put16(page, BLK_LINK, BLK_NO_LINK);
}

bool rt_append(uint8_t* page, const RtLRow& e) {
    const uint32_t n = rt_count(page);
    if (n >= rt_page_cap()) return false;
    rt_put_entry(page, n, e);
    blk_put16(page, BLK_SLOT_COUNT, static_cast<uint16_t>(n + 1));
    blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(blk_free_bytes(page) - RT_ENTRY));
    return true;
}

void rt_remove_at(uint8_t* page, uint32_t i) {
    const uint32_t n = rt_count(page);
    if (i >= n) return;
    uint8_t* at = page + BLK_HDR_SIZE + RT_ENTRY * i;
    std::memmove(at, at + RT_ENTRY, RT_ENTRY * (n - 1 - i));
    std::memset(page + BLK_HDR_SIZE + RT_ENTRY * (n - 1), 0, RT_ENTRY);
    blk_put16(page, BLK_SLOT_COUNT, static_cast<uint16_t>(n - 1));
    blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(blk_free_bytes(page) + RT_ENTRY));
}

uint16_t rt_take_block(Store* s) {
    const int next = s->hot_blk_no + 1;
    if (next >= s->blk_num) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    set_store_hot(s, next);
    save_store_ctl(s, true);
    return static_cast<uint16_t>(next);
}

void rt_write_fresh(Store* s, uint16_t blk, const uint8_t* page) {
    XlogRoom room(blk_change_room(1, 0, 0));
    BuffGuard g;
    lock_store_page(g, s, blk, BUF_LOCK_X, true);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    std::memcpy(g.page(), page, blk_size());
    reg_buff_image(g.b);
}

int rtlet_insert(Store* s, const RtLRow* e) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return RT_NOT_PRIMARY;
    // Room for an insert without a split; a split found due takes room for
    // every level it may climb, with no page locked, and descends again:
    // the store lock keeps the let as it was (but for widened bounds).
    for (uint32_t levels = 0;;) {
        XlogRoom room(insert_room(levels), true);
        BuffGuard g;
        if (s->root_blk_no < 0) {
            if (s->hot_blk_no + 1 >= s->blk_num) return RT_FULL;
            const uint16_t blk = rt_take_block(s);
            lock_store_page(g, s, blk, BUF_LOCK_X, true);
            if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            const uint32_t c = bump_store_lsn(s);
            rt_format(g.page(), RT_LEAF);
            rt_append(g.page(), *e);
            blk_put32(g.page(), BLK_STAMP, c);
            const std::vector<uint8_t> rec = make_rt_init_x(c, s->store_no, blk, *e);
            reg_buff_rebuild(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
            g.release();
            set_store_root(s, blk);
            save_store_ctl(s, true);
            return RT_OK;
        }
        Path path;
        path.push(s, -1, -1);
        uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
        rt_lock_page(g, s, blk, BUF_LOCK_X);
        while (!rt_is_leaf(g.page())) {
            uint8_t* page = g.page();
            if (rt_count(page) == 0) rt_damaged(s, blk);
            const uint32_t i = choose_entry(page, e->r);
            path.push(s, static_cast<int>(blk), static_cast<int>(i));
            const RtLRow ent = rt_entry(page, i);
            const Rect wide = rt_cover(ent.r, e->r);
            if (!rt_same(wide, ent.r)) {
                const uint32_t c = bump_store_lsn(s);
                rt_put_rect(page, i, wide);
                blk_put32(page, BLK_STAMP, c);
                const std::vector<uint8_t> rec =
                    make_rt_bound_x(c, s->store_no, static_cast<uint16_t>(blk), static_cast<uint16_t>(i), wide);
                reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
            }
            blk = rt_child(ent);
            rt_lock_page(g, s, blk, BUF_LOCK_X);
        }
        if (blk_free_bytes(g.page()) >= RT_ENTRY) {
            const uint32_t c = bump_store_lsn(s);
            const uint32_t at = rt_count(g.page());
            rt_append(g.page(), *e);
            blk_put32(g.page(), BLK_STAMP, c);
            const std::vector<uint8_t> rec =
                make_rt_insert_x(c, s->store_no, static_cast<uint16_t>(blk), static_cast<uint16_t>(at), *e);
            reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
            return RT_OK;
        }
        // A split takes a block per level and one for a new root: ten left
        // cover a tree of nine levels.
        if (s->hot_blk_no >= static_cast<int>(s->blk_num) - 10) return RT_FULL;
        const uint32_t height = static_cast<uint32_t>(path.count / 2);
        if (levels < height) {
            levels = height;
            continue;
        }
        run_split(s, [&](SplitWork& w) { return split_place(s, w, path, g, static_cast<uint16_t>(blk), *e); });
        return RT_OK;
    }
}

int rtlet_delete(Store* s, const RtLRow* e, bool* found) {
    if (found) *found = false;
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return RT_NOT_PRIMARY;
    if (s->root_blk_no < 0) return RT_OK;
    XlogRoom room(blk_change_room(1, 256, 1), true);
    // Depth first through every entry whose rectangle holds e's: pages are
    // read S one at a time, the children to visit copied out; the leaf that
    // holds the entry is taken again X (the store lock keeps it as read).
    std::vector<uint32_t> todo{static_cast<uint32_t>(s->root_blk_no)};
    BuffGuard g;
    while (!todo.empty()) {
        const uint32_t blk = todo.back();
        todo.pop_back();
        rt_lock_page(g, s, blk, BUF_LOCK_S);
        const uint8_t* page = g.page();
        const uint32_t n = rt_count(page);
        if (!rt_is_leaf(page)) {
            // Later children first off the stack: entries keep their order.
            for (uint32_t i = n; i-- > 0;) {
                const RtLRow c = rt_entry(page, i);
                if (rect_holds(c.r, e->r)) todo.push_back(rt_child(c));
            }
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const RtLRow c = rt_entry(page, i);
            if (c.pos != e->pos || !rt_same(c.r, e->r)) continue;
            rt_lock_page(g, s, blk, BUF_LOCK_X);
            const uint32_t cn = bump_store_lsn(s);
            rt_remove_at(g.page(), i);
            blk_put32(g.page(), BLK_STAMP, cn);
            const std::vector<uint8_t> rec =
                make_rt_del_x(cn, s->store_no, static_cast<uint16_t>(blk), static_cast<uint16_t>(i));
            reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
            if (found) *found = true;
            return RT_OK;
        }
    }
    return RT_OK;
}

}  // namespace zv::access
