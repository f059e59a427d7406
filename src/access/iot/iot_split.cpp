// Splitting a full index-organized let into two, as the B-tree let splits
// (bt_split.cpp): the master step makes fresh copies for the lower half
// under the let's own gstore number and a new gstore for the upper half;
// the worker copies whole leaf pages of the old copy into them, the lower
// half first, then builds the levels above; then the gstore records and
// the let list switch together, and the old copy is marked a mirror (let
// changes reaching it answer IOT_NOT_PRIMARY) and queued for its delayed
// drop.
//
// Rows are copied as they stand, stamps and delete marks included: a
// row's versions live in the undo records its stamp names, which stay in
// the log, so snapshots read the same versions from the new copies, and a
// rollback finds its rows there by record id (iot_xlog.cpp). The let's
// changes wait on the store lock X the split holds.
//
// Crash safety is the B-tree split's: nothing names the new copies or the
// new gstore until the one save of the old gstore's record that links the
// new one into the chain.
#include <deque>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/iot/iot_int.h"
#include "access/iot/iot_table.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

void (*iot_split_step_hook)(int step) = nullptr;

namespace {

void iot_step(int n) {
    if (iot_split_step_hook) iot_split_step_hook(n);
}

// One copy being filled: the leaf being packed apart, for block blk.
struct IotBuild {
    Store* s = nullptr;
    std::vector<uint8_t> leaf;
    uint16_t blk = 0;
};

void iot_next_leaf(IotBuild& b, uint16_t next) {
    if (!b.leaf.empty()) {
        blk_put16(b.leaf.data(), BLK_LINK, next);
        bt_write_fresh(b.s, b.blk, b.leaf.data());
    }
    b.leaf.assign(blk_size(), 0);
    b.blk = next;
    bt_format_page(b.leaf.data(), IOT_LEAF, BLK_NO_LINK);
    blk_put32(b.leaf.data(), BLK_STAMP, bump_store_lsn(b.s));
}

void iot_open_copies(std::deque<IotBuild>& out, const GStore& g) {
    for (int i = 0; i < gsto_store_num(g); ++i) {
        if (g.node_id[i] == 0 || gsto_slot_state(g, i) == COPY_INVALID || g.store_no[i] == 0) continue;
        // A copy on another node is filled through the cluster's let build
        // stream, which does not exist yet.
        if (g.node_id[i] != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        Store* s = get_store(g.store_no[i]);
        if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        out.emplace_back();
        IotBuild& b = out.back();
        b.s = s;
        // Every page written from here on is logged whole.
        set_store_hot(s, -1);
        set_store_root(s, -1);
        std::atomic_ref<uint32_t>(s->lsn).store(1);
        save_store_ctl(s, true);
        iot_next_leaf(b, bt_take_block(s));
    }
}

// Leaves keep a third of a block free for the inserts to come.
void iot_send(std::deque<IotBuild>& to, const uint8_t* t, uint32_t len) {
    for (IotBuild& b : to) {
        if (blk_free_bytes(b.leaf.data()) < blk_size() / 3 && blk_slot_count(b.leaf.data()))
            iot_next_leaf(b, bt_take_block(b.s));
        if (!bt_insert_at(b.leaf.data(), blk_slot_count(b.leaf.data()), t, len)) {
            iot_next_leaf(b, bt_take_block(b.s));
            if (!bt_insert_at(b.leaf.data(), 0, t, len)) rk_throw(LV_ERROR, CLU_REC_OVERSIZE);
        }
    }
}

void iot_close_all(std::deque<IotBuild>& bs, const IotKeyDef& kd);

void iot_drop_new_copies(const GStore& g) {
    for (int i = 0; i < 3; ++i)
        if (g.node_id[i] == store_node_id && g.store_no[i] != 0) ex_run([&] { drop_store(g.store_no[i]); });
}

// Builds the non-leaf levels over the leaves chained from block 0, each
// page written and logged whole, parents keeping a tenth of a block free,
// and makes the top page the root.
void iot_rebuild_nlblks(Store* s, const IotKeyDef& kd) {
    uint32_t first = 0;
    std::vector<uint8_t> parent(blk_size());
    for (;;) {
        BuffGuard child;
        iot_lock_page(child, s, first, BUF_LOCK_S);
        if (blk_get16(child.page(), BLK_LINK) == BLK_NO_LINK) break;
        const bool leaf = blk_get16(child.page(), BLK_KIND) == IOT_LEAF;
        const uint16_t kind = leaf ? IOT_NL_LEAF : IOT_NL;
        uint16_t parent_blk = bt_take_block(s);
        const uint32_t level_first = parent_blk;
        bt_format_page(parent.data(), kind, BLK_NO_LINK);
        for (uint32_t blk = first;;) {
            if (blk_slot_count(child.page()) == 0) bt_damaged(s, blk);
            uint32_t len;
            const uint8_t* t0 = iot_tup(child.page(), 0, &len);
            const std::vector<uint8_t> t = leaf ? iot_parent_entry(kd, t0, static_cast<uint16_t>(blk))
                                                : iot_parent_copy(t0, static_cast<uint16_t>(blk));
            if (blk_free_bytes(parent.data()) < t.size() + blk_size() / 10) {
                const uint16_t next = bt_take_block(s);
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
            iot_lock_page(child, s, blk, BUF_LOCK_S);
        }
        bt_write_fresh(s, parent_blk, parent.data());
        first = level_first;
    }
    set_store_root(s, static_cast<int>(first));
    bump_store_lsn(s);
    save_store_ctl(s, true);
}

void iot_close_all(std::deque<IotBuild>& bs, const IotKeyDef& kd) {
    for (IotBuild& b : bs) {
        bt_write_fresh(b.s, b.blk, b.leaf.data());
        b.leaf.clear();
        iot_rebuild_nlblks(b.s, kd);
    }
}

// The worker: copies the leaves of the old copy, whose store lock X the
// caller holds, into the copies of lower (whole leaves, at least half of
// the tuples, never the last leaf) and upper (the rest), and makes the
// upper let's descriptor from its first row.
void iot_split_iotlet(Store* old, const GStore& lower, const GStore& upper, const IotKeyDef& kd,
                  std::vector<uint8_t>& upper_let) {
    if (old->root_blk_no < 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    const uint32_t half = iotlet_get_irow_num(old) / 2;
    std::deque<IotBuild> lo, up;
    iot_open_copies(lo, lower);
    BuffGuard g;
    uint32_t blk = 0, sent = 0;
    iot_lock_page(g, old, blk, BUF_LOCK_S);
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t next = blk_get16(page, BLK_LINK);
        // The last leaf always goes up; a let of one leaf cannot be cut.
        if (next == BLK_NO_LINK && blk == 0) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        if (blk != 0 && (next == BLK_NO_LINK || sent >= half)) break;
        for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
            uint32_t len;
            const uint8_t* t = iot_tup(page, i, &len);
            iot_send(lo, t, brow_len(t));
        }
        sent += blk_slot_count(page);
        blk = next;
        iot_lock_page(g, old, blk, BUF_LOCK_S);
    }
    iot_close_all(lo, kd);

    iot_open_copies(up, upper);
    {
        uint32_t len;
        const uint8_t* first = iot_tup(g.page(), 0, &len);
        std::vector<uint8_t> key;
        iot_key_of(kd, first, key);
        make_btlet(key.data(), upper.gsto_no, kd.count, upper_let);
    }
    for (;;) {
        const uint8_t* page = g.page();
        for (uint32_t i = 0; i < blk_slot_count(page); ++i) {
            uint32_t len;
            const uint8_t* t = iot_tup(page, i, &len);
            iot_send(up, t, brow_len(t));
        }
        const uint16_t next = blk_get16(page, BLK_LINK);
        if (next == BLK_NO_LINK) break;
        iot_lock_page(g, old, next, BUF_LOCK_S);
    }
    g.release();
    iot_close_all(up, kd);
}

}  // namespace

void sys_split_iotlet(BtIndex* idx, const IotKeyDef& kd, int parti, uint32_t gstore, uint32_t split_num) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    TransLockGuard gl(gstore_lock_id(gstore), LOCK_X, -1, true);
    GStore g;
    // Split meanwhile by another caller, or gone: the caller routes again.
    if (!sys_get_gstore(gstore, &g) || gsto_store_num(g) == 0 || static_cast<uint32_t>(gsto_split_num(g)) != split_num)
        return;
    uint16_t node;
    uint32_t store;
    get_major_info(gstore, &node, &store);
    // The worker runs where the usable copy lives; on another node through
    // the cluster's remote split call, which does not exist yet.
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* old = get_store(store);
    if (!old) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // Held until the old copy is marked: no change reaches it between the
    // copying and the switch.
    TransLockGuard sl(store_lock_id(store), LOCK_X, -1, true);
    if (store_state(old) != STA_PRIMARY) return;
    iot_step(1);

    const uint32_t head = gsto_is_head(g) ? g.gsto_no : g.head_no;
    GStore lower = g, upper{};
    gsto_set_split_num(lower, (gsto_split_num(g) + 1) & 15);
    std::memset(lower.store_no, 0, sizeof lower.store_no);
    lower.node_id[1] = lower.node_id[2] = 0;
    std::vector<uint8_t> let;
    try {
        create_gstore_copys(lower, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g));
        iot_step(2);
        sys_create_gstore(g.node_id[0], g.obj_id, head, gsto_store_num(g), idx->chunk_size, gsto_copy_type(g), &upper);
        iot_step(3);
        iot_split_iotlet(old, lower, upper, kd, let);
        iot_step(4);
    } catch (const RkError&) {
        iot_drop_new_copies(lower);
        if (upper.gsto_no) sys_drop_gstores(upper.gsto_no);
        throw;
    }

    {
        TransLockGuard ll(bt_list_lock_id(&idx->partis[parti]), LOCK_X, -1, true);
        const bool was_last = g.next_no == 0;
        upper.next_no = g.next_no;
        ++upper.lsn;
        sys_save_gstore(upper);
        iot_step(5);
        lower.next_no = upper.gsto_no;
        lower.lsn = g.lsn + 1;
        if (gsto_is_head(lower) && was_last) lower.head_no = upper.gsto_no;
        sys_save_gstore(lower);
        iot_step(6);
        if (!gsto_is_head(g) && was_last) fix_btlet_chain_hint(head, upper.gsto_no);
        add_new_split_btlet(idx, parti, gstore, let);
        iot_step(7);
    }
    set_store_state(store, STA_MIRROR);
    delay_drop_gstore_copys(g);
    iot_step(8);
}

}  // namespace zv::access
