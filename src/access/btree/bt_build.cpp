// Filling an empty let from tuples in key order: the receiving end of a let
// split and of a bulk build. Leaves are packed left to right from block 0
// and chained; each is logged as a whole image once it is full, so replay
// needs nothing of what the blocks held before. The levels above are built
// last (btlet_rebuild_nlblks), and only then is the let's root set.
#include "access/btree/bt_int.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

// Writes the leaf being filled, when there is one, linked to the next one
// (BLK_NO_LINK: none), and starts a fresh leaf for block next.
void next_leaf(BtLetBuild& b, uint16_t next) {
    if (!b.leaf.empty()) {
        blk_put16(b.leaf.data(), BLK_LINK, next);
        bt_write_fresh(b.s, b.blk, b.leaf.data());
    }
    b.leaf.assign(blk_size(), 0);
    b.blk = next;
    bt_format_page(b.leaf.data(), BT_LEAF, BLK_NO_LINK);
    blk_put32(b.leaf.data(), BLK_STAMP, bump_store_lsn(b.s));
}

}  // namespace

void open_btlet_build(BtLetBuild& b, uint16_t node, uint32_t store) {
    // A copy on another node is filled through the cluster's let build
    // stream, which does not exist yet.
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    b.s = s;
    b.leaf.clear();
    // Every page written from here on is logged whole, so the change
    // counter may start again: no older stamp of these blocks is read.
    set_store_hot(s, -1);
    set_store_root(s, -1);
    std::atomic_ref<uint32_t>(s->lsn).store(1);
    save_store_ctl(s, true);
    next_leaf(b, bt_take_block(s));
}

void add_btlet_build(BtLetBuild& b, const uint8_t* tup, uint32_t len) {
    if (len > BT_IROW_MAX || len < BT_LROW_HDR + 2) rk_throw(LV_ERROR, ERR_IDX_DATA);
    uint8_t* page = b.leaf.data();
    if (blk_free_bytes(page) < blk_size() / 5) next_leaf(b, bt_take_block(b.s));
    if (!bt_insert_at(b.leaf.data(), blk_slot_count(b.leaf.data()), tup, len)) {
        // A nearly full leaf (only possible with a tiny block): a fresh one
        // holds any row.
        next_leaf(b, bt_take_block(b.s));
        if (!bt_insert_at(b.leaf.data(), 0, tup, len)) rk_throw(LV_ERROR, ERR_IDX_DATA);
    }
}

void close_btlet_build(BtLetBuild& b, int key_count) {
    if (b.leaf.empty()) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    bt_write_fresh(b.s, b.blk, b.leaf.data());
    b.leaf.clear();
    btlet_rebuild_nlblks(b.s, key_count);
}

}  // namespace zv::access
