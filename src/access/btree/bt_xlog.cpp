// The redo records of B-tree let pages: their builders and the replay
// functions recovery dispatches on. Bodies (little-endian, offsets from the
// record's start, after the 8-byte header whose sequence is the change
// number the page carries afterwards):
//
//   47 init     8 u32 store, 12 u16 page                                 16
//   48 new root 8 u32 store, 12 u16 page, 16 u32 page kind, 20 u16 L0,
//               22 u16 L1, 24 tuple 0, then tuple 1, then 4 zero bytes    L0 + L1 + 28
//   49 insert   8 u32 store, 12 u16 page, 14 u16 slot, 16 u16 L,
//               18 the tuple, then 6 zero bytes                          L + 24
//   50 split    8 u32 store, 12 u16 page, 14 u16 new next page,
//               16 u16 tuples kept                                       20
//   51 new page 8 u32 store, 12 u16 page, 14 u16 H, 16 u16 S, 18 the
//               first H bytes of the page, then its last S bytes (the
//               slot array), then 6 zero bytes                           H + S + 24
//   52 delete   8 u32 store, 12 u16 page, 14 u16 slot                    16
//
// Records 48, 50 and 51, and the records 49 of a split, stand in one log
// group per split, so that replay applies a split whole or not at all. No
// record has an undo: an entry of a row whose insert was rolled back stays
// and points at a row no snapshot sees; deletes run only at commit.
// Replay follows the store's change counter forward, applied or not, and
// applies a record only when it is newer than the page (47, 48 and 51
// rebuild their page and always apply).
#include "access/btree/bt_int.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

using byte_at::get;
using byte_at::put;

std::vector<uint8_t> new_rec(uint8_t type, uint32_t c, uint32_t len, uint32_t store, uint16_t page) {
    std::vector<uint8_t> r = new_store_rec(type, c, len, store);
    put(r.data(), 12, page);
    return r;
}

// Records 49 of any index kind land on these page kinds: the B-tree's
// 2-4 and those of the index-organized (5-7), bitmap (11-13) and full-text
// (14-16) lets, which reuse the B-tree's insert and split records.
bool index_page_kind(uint16_t k) { return (k >= 2 && k <= 7) || (k >= 11 && k <= 16); }

int redo_init(const uint8_t* rec, uint32_t len) {
    if (len != 16) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    bt_format_page(r.page(), BT_LEAF, BLK_NO_LINK);
    bt_put_sentinel(r.page());
    r.done(seq);
    set_replayed_root(r.s, get<uint16_t>(rec, 12));
    return 1;
}

int redo_root(const uint8_t* rec, uint32_t len) {
    if (len < 28) return 0;
    const uint32_t l0 = get<uint16_t>(rec, 20), l1 = get<uint16_t>(rec, 22);
    const uint32_t kind = get<uint32_t>(rec, 16);
    if (len != l0 + l1 + 28 || !index_page_kind(static_cast<uint16_t>(kind))) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    bt_format_page(r.page(), static_cast<uint16_t>(kind), BLK_NO_LINK);
    if (!bt_insert_at(r.page(), 0, rec + 24, l0) || !bt_insert_at(r.page(), 1, rec + 24 + l0, l1)) return 0;
    r.done(seq);
    set_replayed_root(r.s, get<uint16_t>(rec, 12));
    return 1;
}

int redo_insert(const uint8_t* rec, uint32_t len) {
    if (len < 24 || len != get<uint16_t>(rec, 16) + 24u) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!index_page_kind(blk_get16(r.page(), BLK_KIND)) || !r.newer(seq)) return 1;
    // A tuple that no longer fits is left out; the page still takes the
    // record's number.
    bt_insert_at(r.page(), get<uint16_t>(rec, 14), rec + 18, get<uint16_t>(rec, 16));
    r.done(seq);
    return 1;
}

int redo_split(const uint8_t* rec, uint32_t len) {
    if (len != 20) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!index_page_kind(blk_get16(r.page(), BLK_KIND)) || !r.newer(seq)) return 1;
    bt_keep_first(r.page(), get<uint16_t>(rec, 16), get<uint16_t>(rec, 14));
    r.done(seq);
    return 1;
}

int redo_split1(const uint8_t* rec, uint32_t len) {
    if (len < 24) return 0;
    const uint32_t h = get<uint16_t>(rec, 14), sl = get<uint16_t>(rec, 16);
    if (len != h + sl + 24 || h < BLK_HDR_SIZE || h + sl > blk_size() || sl % 4) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    std::memset(r.page(), 0, blk_size());
    std::memcpy(r.page(), rec + 18, h);
    std::memcpy(r.page() + blk_size() - sl, rec + 18 + h, sl);
    r.done(seq);
    return 1;
}

int redo_del(const uint8_t* rec, uint32_t len) {
    if (len != 16) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    const uint32_t slot = get<uint16_t>(rec, 14);
    if (!bt_page_kind_ok(blk_get16(r.page(), BLK_KIND)) || !r.newer(seq)) return 1;
    if (slot < blk_slot_count(r.page())) bt_remove_at(r.page(), slot);
    r.done(seq);
    return 1;
}

}  // namespace

std::vector<uint8_t> make_btlet_init_x(uint32_t c, uint32_t store, uint16_t page) {
    return new_rec(X_BTLET_INIT, c, 16, store, page);
}

std::vector<uint8_t> make_btlet_root_x(uint32_t c, uint32_t store, uint16_t page, uint16_t kind, const void* t0,
                                       uint32_t l0, const void* t1, uint32_t l1) {
    std::vector<uint8_t> r = new_rec(X_BTLET_ROOT, c, l0 + l1 + 28, store, page);
    put(r.data(), 16, uint32_t{kind});
    put(r.data(), 20, static_cast<uint16_t>(l0));
    put(r.data(), 22, static_cast<uint16_t>(l1));
    std::memcpy(r.data() + 24, t0, l0);
    std::memcpy(r.data() + 24 + l0, t1, l1);
    return r;
}

std::vector<uint8_t> make_btlet_insert_x(uint32_t c, uint32_t store, uint16_t page, uint16_t slot, const void* t,
                                         uint32_t len) {
    std::vector<uint8_t> r = new_rec(X_BTLET_INSERT, c, len + 24, store, page);
    put(r.data(), 14, slot);
    put(r.data(), 16, static_cast<uint16_t>(len));
    std::memcpy(r.data() + 18, t, len);
    return r;
}

std::vector<uint8_t> make_btlet_split_x(uint32_t c, uint32_t store, uint16_t page, uint16_t new_page, uint32_t kept) {
    std::vector<uint8_t> r = new_rec(X_BTLET_SPLIT, c, 20, store, page);
    put(r.data(), 14, new_page);
    put(r.data(), 16, static_cast<uint16_t>(kept));
    return r;
}

std::vector<uint8_t> make_btlet_split1_x(uint32_t c, uint32_t store, uint16_t new_page, const uint8_t* page) {
    const uint32_t sl = 4 * blk_slot_count(page);
    const uint32_t h = blk_size() - sl - blk_free_bytes(page);
    std::vector<uint8_t> r = new_rec(X_BTLET_SPLIT1, c, h + sl + 24, store, new_page);
    put(r.data(), 14, static_cast<uint16_t>(h));
    put(r.data(), 16, static_cast<uint16_t>(sl));
    std::memcpy(r.data() + 18, page, h);
    std::memcpy(r.data() + 18 + h, page + blk_size() - sl, sl);
    return r;
}

std::vector<uint8_t> make_btlet_del_x(uint32_t c, uint32_t store, uint16_t page, uint16_t slot) {
    std::vector<uint8_t> r = new_rec(X_BTLET_DEL, c, 16, store, page);
    put(r.data(), 14, slot);
    return r;
}

void init_btree_xlog() {
    register_xlog_type(X_BTLET_INIT, "b-tree let init", redo_init);
    register_xlog_type(X_BTLET_ROOT, "b-tree new root", redo_root);
    register_xlog_type(X_BTLET_INSERT, "b-tree index row insert", redo_insert);
    register_xlog_type(X_BTLET_SPLIT, "b-tree page split", redo_split);
    register_xlog_type(X_BTLET_SPLIT1, "b-tree new page of a split", redo_split1);
    register_xlog_type(X_BTLET_DEL, "b-tree index row delete", redo_del);
}

}  // namespace zv::access
