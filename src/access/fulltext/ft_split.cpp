// Splitting a full full-text let into two, as a bitmap let is split
// (bmp_split.cpp, whose crash safety and reader rules hold here alike): the
// master step makes fresh copies for the lower half under the let's own
// gstore number and a new gstore for the upper half; the worker streams the
// old let's leaf rows into them, each new let built from block 0 with its
// pages written whole; then the gstore records and the let list switch
// together, and the old copy becomes a mirror (changes reaching it answer
// BT_NOT_PRIMARY) queued for its delayed drop.
//
// A word equal to a let's lowest word routes to the let before it, and a
// search reads both, so the cut may fall inside one word's rows: it falls
// where a word ends after half the rows when one does. The upper let
// starts with a fence, its first row's word without items, which its
// descriptor is made from.

#include <algorithm>

#include "access/btree/bt_int.h"
#include "access/fulltext/ft_int.h"
#include "access/fulltext/ftidx.h"
#include "access/gstore/gstore.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// Fills an empty let from leaf rows in order: leaves packed left to right
// from block 0 until less than a third of a block is free, each written
// whole, then the levels above.
struct FtLetBuild {
    Store* s = nullptr;
    std::vector<uint8_t> page;
    uint16_t blk = 0;

    explicit FtLetBuild(uint32_t store) : s(get_store(store)) {
        if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        // Every page written from here on is logged whole, so the change
        // counter may start again.
        set_store_hot(s, -1);
        set_store_root(s, -1);
        std::atomic_ref<uint32_t>(s->lsn).store(1);
        save_store_ctl(s, true);
        next(bt_take_block(s));
    }
    void next(uint16_t blk_next) {
        if (!page.empty()) {
            blk_put16(page.data(), BLK_LINK, blk_next);
            bt_write_fresh(s, blk, page.data());
        }
        page.assign(blk_size(), 0);
        blk = blk_next;
        bt_format_page(page.data(), FT_LEAF, BLK_NO_LINK);
        blk_put32(page.data(), BLK_STAMP, bump_store_lsn(s));
    }
    void add(const uint8_t* row) {
        const uint32_t len = ft_lrow_len(row);
        if (blk_free_bytes(page.data()) < blk_size() / 3) next(bt_take_block(s));
        if (!bt_insert_at(page.data(), blk_slot_count(page.data()), row, len)) {
            next(bt_take_block(s));
            if (!bt_insert_at(page.data(), 0, row, len)) rk_throw(LV_ERROR, ERR_IDX_DATA);
        }
    }
    void close() {
        bt_write_fresh(s, blk, page.data());
        page.clear();
        rebuild_levels();
    }

    // The non-leaf levels over the leaves chained from block 0, each parent
    // filled apart and written whole, a tenth of a block kept free.
    void rebuild_levels() {
        uint32_t first = 0;
        std::vector<uint8_t> parent(blk_size());
        for (;;) {
            BuffGuard child;
            ft_lock_page(child, s, first, BUF_LOCK_S);
            if (blk_get16(child.page(), BLK_LINK) == BLK_NO_LINK) break;
            const bool leaf = blk_get16(child.page(), BLK_KIND) == FT_LEAF;
            const uint16_t kind = leaf ? FT_NL : FT_NL_UP;
            uint16_t parent_blk = bt_take_block(s);
            const uint32_t level_first = parent_blk;
            bt_format_page(parent.data(), kind, BLK_NO_LINK);
            for (uint32_t b = first;;) {
                if (blk_slot_count(child.page()) == 0) ft_damaged(s, b);
                std::vector<uint8_t> t = ft_parent_row(bt_tup(child.page(), 0), leaf, static_cast<uint16_t>(b));
                // The first child of each level leads with the empty word,
                // as a new root's.
                if (b == first) {
                    t.assign(16, 0);
                    ft_nl_sentinel(t.data(), static_cast<uint16_t>(b));
                }
                if (blk_free_bytes(parent.data()) < t.size() + blk_size() / 10) {
                    const uint16_t nb = bt_take_block(s);
                    blk_put16(parent.data(), BLK_LINK, nb);
                    bt_write_fresh(s, parent_blk, parent.data());
                    bt_format_page(parent.data(), kind, BLK_NO_LINK);
                    parent_blk = nb;
                }
                if (!bt_insert_at(parent.data(), blk_slot_count(parent.data()), t.data(),
                                  static_cast<uint32_t>(t.size())))
                    ft_damaged(s, parent_blk);
                const uint16_t nx = blk_get16(child.page(), BLK_LINK);
                if (nx == BLK_NO_LINK) break;
                b = nx;
                ft_lock_page(child, s, b, BUF_LOCK_S);
            }
            bt_write_fresh(s, parent_blk, parent.data());
            first = level_first;
        }
        set_store_root(s, static_cast<int>(first));
        bump_store_lsn(s);
        save_store_ctl(s, true);
    }
};

// The usable local copy of g (one node: one copy).
uint32_t ft_copy_store(const GStore& g) {
    for (int i = 0; i < gsto_store_num(g); ++i) {
        if (g.node_id[i] == 0 || gsto_slot_state(g, i) == COPY_INVALID || g.store_no[i] == 0) continue;
        if (g.node_id[i] != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        return g.store_no[i];
    }
    rk_throw(LV_ERROR, ERR_STORE_CREATE);
}

void ft_drop_new_copies(const GStore& g) {
    for (int i = 0; i < 3; ++i)
        if (g.node_id[i] == store_node_id && g.store_no[i] != 0) ex_run([&] { drop_store(g.store_no[i]); });
}

// The worker: the old let's rows (its store lock X held by the caller)
// into lower and, behind the fence, upper; the upper let's descriptor.
std::vector<uint8_t> split_ftlet(Store* old, const GStore& lower, const GStore& upper) {
    const uint32_t rows = ftlet_get_irow_num(old);
    if (rows < 3) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    std::vector<std::vector<uint8_t>> all;
    all.reserve(rows);
    BuffGuard g;
    ft_lock_page(g, old, 0, BUF_LOCK_S);
    for (;;) {
        for (uint32_t i = 0; i < blk_slot_count(g.page()); ++i) {
            const uint8_t* t = bt_tup(g.page(), i);
            all.emplace_back(t, t + ft_lrow_len(t));
        }
        const uint16_t next = blk_get16(g.page(), BLK_LINK);
        if (static_cast<int16_t>(next) < 1) break;
        ft_lock_page(g, old, next, BUF_LOCK_S);
    }
    g.release();
    if (all.size() < 3) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    // The first row past the half whose word differs from the row before
    // it; none: the first row past the half. Row 0 stays below.
    size_t cut = all.size() / 2;
    for (size_t i = cut; i < all.size(); ++i)
        if (ft_word(all[i].data()) != ft_word(all[i - 1].data())) {
            cut = i;
            break;
        }
    cut = std::max<size_t>(cut, 1);
    FtLetBuild lo(ft_copy_store(lower));
    for (size_t i = 0; i < cut; ++i) lo.add(all[i].data());
    lo.close();
    const std::string_view fence_word = ft_word(all[cut].data());
    const std::vector<uint8_t> fence = ft_make_lrow(fence_word, {});
    FtLetBuild up(ft_copy_store(upper));
    up.add(fence.data());
    for (size_t i = cut; i < all.size(); ++i) up.add(all[i].data());
    up.close();
    return make_ftlet(fence_word, upper.gsto_no);
}

}  // namespace

void sys_split_ftlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    BtParti* p = &idx->partis[parti];
    TransLockGuard gl(gstore_lock_id(gstore), LOCK_X, -1, true);
    GStore g;
    if (!sys_get_gstore(gstore, &g) || gsto_store_num(g) == 0 || static_cast<uint32_t>(gsto_split_num(g)) != split_num)
        return;
    uint16_t node;
    uint32_t store;
    get_major_info(gstore, &node, &store);
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* old = get_store(store);
    if (!old) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    TransLockGuard sl(store_lock_id(store), LOCK_X, -1, true);
    if (store_state(old) != STA_PRIMARY) return;

    const uint32_t head = gsto_is_head(g) ? g.gsto_no : g.head_no;
    GStore lower = g, upper{};
    gsto_set_split_num(lower, (gsto_split_num(g) + 1) & 15);
    std::memset(lower.store_no, 0, sizeof lower.store_no);
    lower.node_id[1] = lower.node_id[2] = 0;
    std::vector<uint8_t> let;
    try {
        create_gstore_copys(lower, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g));
        sys_create_gstore(g.node_id[0], g.obj_id, head, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g), &upper);
        let = split_ftlet(old, lower, upper);
    } catch (const RkError&) {
        ft_drop_new_copies(lower);
        if (upper.gsto_no) sys_drop_gstores(upper.gsto_no);
        throw;
    }
    {
        TransLockGuard ll(bt_list_lock_id(p), LOCK_X, -1, true);
        const bool was_last = g.next_no == 0;
        upper.next_no = g.next_no;
        ++upper.lsn;
        sys_save_gstore(upper);
        lower.next_no = upper.gsto_no;
        lower.lsn = g.lsn + 1;
        if (gsto_is_head(lower) && was_last) lower.head_no = upper.gsto_no;
        sys_save_gstore(lower);
        if (!gsto_is_head(g) && was_last) fix_btlet_chain_hint(head, upper.gsto_no);
        add_new_split_btlet(idx, parti, gstore, let);
    }
    set_store_state(store, STA_MIRROR);
    delay_drop_gstore_copys(g);
}

}  // namespace zv::access
