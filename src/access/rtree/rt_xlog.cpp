// The redo records of R-tree let pages: their builders and the replay
// functions recovery dispatches on. Bodies (host byte order, offsets from
// the record's start, after the 8-byte header whose sequence is the change
// number the page carries afterwards):
//
//   59 init       8 u32 store, 12 u16 block, 16 the entry                56
//   60 new root   8 u32 store, 12 u16 block, 16 entry 0, 56 entry 1      96
//   61 bound      8 u32 store, 12 u16 block, 14 i16 entry, 16 rectangle  48
//   62 nl insert  8 u32 store, 12 u16 block, 14 i16 entry, 16 the entry  56
//   63 insert     8 u32 store, 12 u16 block, 14 i16 entry, 16 the entry  56
//   64 split page 8 u32 store, 12 u16 block, 14 u16 n, 16 the first n
//                 bytes of the page, then 4 zero bytes                   n + 20
//   65 delete     8 u32 store, 12 u16 block, 14 i16 entry                16
//
// The records of one node split (64 for each page, 61 and 62 or 60 for the
// level above) stand in one log group, so replay applies a split whole or
// not at all. No record has an undo: an entry of a row whose insert was
// rolled back stays and points at a row no snapshot sees; removals run
// only after commit. Replay follows the store's change counter forward,
// applied or not, and applies 61, 62, 63 and 65 only when newer than the
// page; 59, 60 and 64 rebuild their page and always apply.
#include "access/rtree/rt_int.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "runtime/guard.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

using byte_at::get;
using byte_at::put;

std::vector<uint8_t> new_rec(uint8_t type, uint32_t c, uint32_t len, uint32_t store, uint16_t blk) {
    std::vector<uint8_t> r = new_store_rec(type, c, len, store);
    put(r.data(), 12, blk);
    return r;
}

RtLRow entry_at(const uint8_t* rec, uint32_t off) {
    RtLRow e;
    std::memcpy(&e, rec + off, RT_ENTRY);
    return e;
}

// The root goes to the cached record only, marked changed: nothing may be
// logged while the log is replayed. The checkpoint that ends the start-up
// writes the record back.
void set_root(Store* s, uint16_t blk) {
    MutexGuard g(store_op_mutex(s->store_no));
    s->root_blk_no = static_cast<int16_t>(blk);
    if (s->hot_blk_no < static_cast<int16_t>(blk)) s->hot_blk_no = static_cast<int16_t>(blk);
    set_store_flags(s, STO_CHANGED);
}

int redo_init(const uint8_t* rec, uint32_t len) {
    if (len != 56) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    rt_format(r.page(), RT_LEAF);
    rt_append(r.page(), entry_at(rec, 16));
    r.done(seq);
    set_root(r.s, get<uint16_t>(rec, 12));
    return 1;
}

int redo_root(const uint8_t* rec, uint32_t len) {
    if (len != 96) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    rt_format(r.page(), RT_NL);
    rt_append(r.page(), entry_at(rec, 16));
    rt_append(r.page(), entry_at(rec, 56));
    r.done(seq);
    set_root(r.s, get<uint16_t>(rec, 12));
    return 1;
}

int redo_bound(const uint8_t* rec, uint32_t len) {
    if (len != 48) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    const uint32_t i = get<uint16_t>(rec, 14);
    if (!rt_kind_ok(blk_get16(r.page(), BLK_KIND)) || !r.newer(seq)) return 1;
    Rect b;
    std::memcpy(&b, rec + 16, sizeof b);
    if (i < rt_count(r.page())) rt_put_rect(r.page(), i, b);
    r.done(seq);
    return 1;
}

// 62 and 63: the entry at its index; an index at or past the count makes
// the count reach it.
int redo_put(const uint8_t* rec, uint32_t len) {
    if (len != 56) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    const uint32_t i = get<uint16_t>(rec, 14);
    uint8_t* page = r.page();
    if (!rt_kind_ok(blk_get16(page, BLK_KIND)) || !r.newer(seq)) return 1;
    if (i >= rt_page_cap()) return 0;
    rt_put_entry(page, i, entry_at(rec, 16));
    if (i >= rt_count(page)) {
        blk_put16(page, BLK_SLOT_COUNT, static_cast<uint16_t>(i + 1));
        blk_put16(page, BLK_FREE_BYTES, static_cast<uint16_t>(blk_size() - BLK_HDR_SIZE - RT_ENTRY * (i + 1)));
    }
    r.done(seq);
    return 1;
}

int redo_split(const uint8_t* rec, uint32_t len) {
    if (len < 20) return 0;
    const uint32_t n = get<uint16_t>(rec, 14);
    if (len != n + 20 || n < BLK_HDR_SIZE || n > blk_size() || (n - BLK_HDR_SIZE) % RT_ENTRY) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12), true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    std::memset(r.page(), 0, blk_size());
    std::memcpy(r.page(), rec + 16, n);
    return 1;
}

int redo_del(const uint8_t* rec, uint32_t len) {
    if (len != 16) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (!rt_kind_ok(blk_get16(r.page(), BLK_KIND)) || !r.newer(seq)) return 1;
    rt_remove_at(r.page(), get<uint16_t>(rec, 14));
    r.done(seq);
    return 1;
}

}  // namespace

std::vector<uint8_t> make_rt_init_x(uint32_t c, uint32_t store, uint16_t blk, const RtLRow& e) {
    std::vector<uint8_t> r = new_rec(X_RTLET_INIT, c, 56, store, blk);
    std::memcpy(r.data() + 16, &e, RT_ENTRY);
    return r;
}

std::vector<uint8_t> make_rt_root_x(uint32_t c, uint32_t store, uint16_t blk, const RtLRow& e0, const RtLRow& e1) {
    std::vector<uint8_t> r = new_rec(X_RTLET_ROOT, c, 96, store, blk);
    std::memcpy(r.data() + 16, &e0, RT_ENTRY);
    std::memcpy(r.data() + 56, &e1, RT_ENTRY);
    return r;
}

std::vector<uint8_t> make_rt_bound_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i, const Rect& b) {
    std::vector<uint8_t> r = new_rec(X_RTLET_BOUND, c, 48, store, blk);
    put(r.data(), 14, i);
    std::memcpy(r.data() + 16, &b, sizeof b);
    return r;
}

std::vector<uint8_t> make_rt_nlinsert_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i, const RtLRow& e) {
    std::vector<uint8_t> r = new_rec(X_RTLET_NLINSERT, c, 56, store, blk);
    put(r.data(), 14, i);
    std::memcpy(r.data() + 16, &e, RT_ENTRY);
    return r;
}

std::vector<uint8_t> make_rt_insert_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i, const RtLRow& e) {
    std::vector<uint8_t> r = new_rec(X_RTLET_INSERT, c, 56, store, blk);
    put(r.data(), 14, i);
    std::memcpy(r.data() + 16, &e, RT_ENTRY);
    return r;
}

std::vector<uint8_t> make_rt_split_x(uint32_t c, uint32_t store, uint16_t blk, const uint8_t* page) {
    const uint32_t n = BLK_HDR_SIZE + RT_ENTRY * rt_count(page);
    std::vector<uint8_t> r = new_rec(X_RTLET_SPLIT, c, n + 20, store, blk);
    put(r.data(), 14, static_cast<uint16_t>(n));
    std::memcpy(r.data() + 16, page, n);
    return r;
}

std::vector<uint8_t> make_rt_del_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i) {
    std::vector<uint8_t> r = new_rec(X_RTLET_DEL, c, 16, store, blk);
    put(r.data(), 14, i);
    return r;
}

void init_rtree_xlog() {
    register_xlog_type(X_RTLET_INIT, "r-tree let init", redo_init);
    register_xlog_type(X_RTLET_ROOT, "r-tree new root", redo_root);
    register_xlog_type(X_RTLET_BOUND, "r-tree bound widened", redo_bound);
    register_xlog_type(X_RTLET_NLINSERT, "r-tree non-leaf entry insert", redo_put);
    register_xlog_type(X_RTLET_INSERT, "r-tree entry insert", redo_put);
    register_xlog_type(X_RTLET_SPLIT, "r-tree page of a split", redo_split);
    register_xlog_type(X_RTLET_DEL, "r-tree entry delete", redo_del);
}

}  // namespace zv::access
