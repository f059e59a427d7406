// Filling an empty let from tuples in key order: the receiving end of a let
// split and of a bulk build. Leaves are packed left to right from block 0
// and chained; each is logged as a whole image once it is full, so replay
// needs nothing of what the blocks held before. The levels above are built
// last (btlet_rebuild_nlblks), and only then is the let's root set.
#include "access/btree/bt_int.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/log/xlog_image.h"

namespace {

// A new leaf in b.g, chained from none; the previous one (when held) is
// linked to it, logged and released.
void next_leaf(BtLetBuild& b) {
    const uint16_t blk = bt_take_block(b.s);
    if (b.g.b) {
        blk_put16(b.g.page(), BLK_LINK, blk);
        reg_buff_image(b.g.b);
    }
    bt_lock_fresh(b.g, b.s, blk);
    bt_format_page(b.g.page(), BT_LEAF, BLK_NO_LINK);
    blk_put32(b.g.page(), BLK_STAMP, bump_store_lsn(b.s));
}

}  // namespace

void open_btlet_build(BtLetBuild& b, uint16_t node, uint32_t store) {
    // A copy on another node is filled through the cluster's let build
    // stream, which does not exist yet.
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    b.s = s;
    b.rows = b.bytes = 0;
    // Every page written from here on is logged whole, so the change
    // counter may start again: no older stamp of these blocks is read.
    s->hot_blk_no = -1;
    s->root_blk_no = -1;
    s->lsn = 1;
    save_store_ctl(s, true);
    next_leaf(b);
}

void add_btlet_build(BtLetBuild& b, const uint8_t* tup, uint32_t len) {
    if (len > BT_IROW_MAX || len < BT_LROW_HDR + 2) rk_throw(LV_ERROR, ERR_IDX_DATA);
    if (blk_free_bytes(b.g.page()) < blk_size() / 5) next_leaf(b);
    if (!bt_insert_at(b.g.page(), blk_slot_count(b.g.page()), tup, len)) {
        // A nearly full leaf (only possible with a tiny block): a fresh one
        // holds any row.
        next_leaf(b);
        if (!bt_insert_at(b.g.page(), 0, tup, len)) rk_throw(LV_ERROR, ERR_IDX_DATA);
    }
    ++b.rows;
    b.bytes += len;
}

void close_btlet_build(BtLetBuild& b, int key_count) {
    if (!b.g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    reg_buff_image(b.g.b);
    b.g.release();
    btlet_rebuild_nlblks(b.s, key_count);
}
