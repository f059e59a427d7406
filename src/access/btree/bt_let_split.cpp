// The let builder and master step shared by the bitmap and full-text let
// splits (bt_let_split.h). Crash safety and reader rules are those of a
// B-tree let split (bt_split.cpp): the new copies are complete before the
// gstore records switch, and changes reaching the old copy once it is a
// mirror answer BT_NOT_PRIMARY.

#include "access/btree/bt_let_split.h"

#include <atomic>
#include <cstring>

#include "access/btree/btidx.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

// With the append block set back to -1, the first bt_take_block gives block 0, which is where
// rebuild_levels starts walking the leaves. The root stays -1 until that walk is done.
LetBuild::LetBuild(const LetPageKinds& kinds, uint32_t store) : k(&kinds), s(get_store(store)) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // Every page written from here on is logged whole, so the change
    // counter may start again.
    set_store_hot(s, -1);
    set_store_root(s, -1);
    std::atomic_ref<uint32_t>(s->lsn).store(1);
    save_store_ctl(s, true);
    next(bt_take_block(s));
}

// Writes the current page, linked to blk_next, and starts an empty leaf there. The caller must
// already have taken blk_next. On the constructor's call page is still empty, so nothing is
// written.
void LetBuild::next(uint16_t blk_next) {
    if (!page.empty()) {
        blk_put16(page.data(), BLK_LINK, blk_next);
        bt_write_fresh(s, blk, page.data());
    }
    page.assign(blk_size(), 0);
    blk = blk_next;
    bt_format_page(page.data(), k->leaf, BLK_NO_LINK);
    blk_put32(page.data(), BLK_STAMP, bump_store_lsn(s));
}

// Rows must come in key order, since each is appended after the last slot. With 8192-byte blocks
// and a leaf_free_div of 10, a leaf with under 819 bytes free is closed before the row is tried.
void LetBuild::add(const uint8_t* row) {
    const uint32_t len = k->lrow_len(row);
    if (blk_free_bytes(page.data()) < blk_size() / k->leaf_free_div) next(bt_take_block(s));
    // A row longer than the space left can still fail here, so it gets one more try on an empty
    // page.
    if (!bt_insert_at(page.data(), blk_slot_count(page.data()), row, len)) {
        next(bt_take_block(s));
        if (!bt_insert_at(page.data(), 0, row, len)) rk_throw(LV_ERROR, ERR_IDX_DATA);
    }
}

// Must follow the last add: the page being filled exists only in memory until now. It keeps
// BLK_NO_LINK, which ends the leaf chain.
void LetBuild::close() {
    bt_write_fresh(s, blk, page.data());
    page.clear();
    rebuild_levels();
}

// The non-leaf levels over the leaves chained from block 0, each parent
// filled apart and written whole, a tenth of a block kept free.
void LetBuild::rebuild_levels() {
    // Each pass builds one level over the chain starting at first, until a level is a single page,
    // which becomes the root. If a parent held 100 children, 250 leaves would give 3 parents, then
    // 1 root; a lone leaf is itself the root.
    uint32_t first = 0;
    std::vector<uint8_t> parent(blk_size());
    for (;;) {
        BuffGuard child;
        k->lock_page(child, s, first, BUF_LOCK_S);
        if (blk_get16(child.page(), BLK_LINK) == BLK_NO_LINK) break;
        const bool leaf = blk_get16(child.page(), BLK_KIND) == k->leaf;
        const uint16_t kind = leaf ? k->nl_over_leaf : k->nl_over_nl;
        uint16_t parent_blk = bt_take_block(s);
        const uint32_t level_first = parent_blk;
        bt_format_page(parent.data(), kind, BLK_NO_LINK);
        for (uint32_t b = first;;) {
            if (blk_slot_count(child.page()) == 0) bt_damaged(s, b);
            std::vector<uint8_t> t = k->parent_row(bt_tup(child.page(), 0), leaf, static_cast<uint16_t>(b));
            // The first child of each level leads with the empty key, as a
            // new root's.
            if (b == first) {
                t.assign(16, 0);
                k->nl_sentinel(t.data(), static_cast<uint16_t>(b));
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
                bt_damaged(s, parent_blk);
            const uint16_t nx = blk_get16(child.page(), BLK_LINK);
            if (nx == BLK_NO_LINK) break;
            b = nx;
            k->lock_page(child, s, b, BUF_LOCK_S);
        }
        bt_write_fresh(s, parent_blk, parent.data());
        first = level_first;
    }
    set_store_root(s, static_cast<int>(first));
    bump_store_lsn(s);
    save_store_ctl(s, true);
}

// Takes the first slot that is filled and not invalid. If that copy is on another node it raises,
// without trying later slots.
uint32_t let_copy_store(const GStore& g) {
    for (int i = 0; i < gsto_store_num(g); ++i) {
        if (g.node_id[i] == 0 || gsto_slot_state(g, i) == COPY_INVALID || g.store_no[i] == 0) continue;
        if (g.node_id[i] != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        return g.store_no[i];
    }
    rk_throw(LV_ERROR, ERR_STORE_CREATE);
}

namespace {

void drop_new_let_copies(const GStore& g) {
    for (int i = 0; i < 3; ++i)
        if (g.node_id[i] == store_node_id && g.store_no[i] != 0) ex_run([&] { drop_store(g.store_no[i]); });
}

}  // namespace

// Locks are taken in the order gstore, old store, let list. Returning without a split is no error:
// the insert loop routes its row again.
void run_let_split(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num, const LetSplitWorker& work) {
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
    // The split number wraps within four bits, so 15 is followed by 0.
    gsto_set_split_num(lower, (gsto_split_num(g) + 1) & 15);
    // Cleared so that drop_new_let_copies, after a failure, finds only stores made for this split
    // and not the old copies still in use.
    std::memset(lower.store_no, 0, sizeof lower.store_no);
    lower.node_id[1] = lower.node_id[2] = 0;
    std::vector<uint8_t> let;
    try {
        create_gstore_copys(lower, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g));
        sys_create_gstore(g.node_id[0], g.obj_id, head, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g), &upper);
        let = work(old, lower, upper);
    } catch (const RkError&) {
        drop_new_let_copies(lower);
        if (upper.gsto_no) sys_drop_gstores(upper.gsto_no);
        throw;
    }
    {
        // Routing reads the list and the gstore records under this lock in S, so it meets both
        // lets or neither. A chain A, C becomes A, B, C.
        TransLockGuard ll(bt_list_lock_id(p), LOCK_X, -1, true);
        const bool was_last = g.next_no == 0;
        upper.next_no = g.next_no;
        ++upper.lsn;
        sys_save_gstore(upper);
        lower.next_no = upper.gsto_no;
        lower.lsn = g.lsn + 1;
        // The head's head_no names the last member of the chain, so it changes only when the split
        // let was last.
        if (gsto_is_head(lower) && was_last) lower.head_no = upper.gsto_no;
        sys_save_gstore(lower);
        if (!gsto_is_head(g) && was_last) fix_btlet_chain_hint(head, upper.gsto_no);
        add_new_split_btlet(idx, parti, gstore, let);
    }
    set_store_state(store, STA_MIRROR);
    // g still holds the record as read before the switch, and so names the old copies.
    delay_drop_gstore_copys(g);
}

}  // namespace zv::access
