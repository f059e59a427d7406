// Internal to the R-tree let code: pages as bytes, areas, the page changes
// that run time and replay share, and the record builders.
#pragma once

#include <cstring>
#include <vector>

#include "access/rtree/rtree.h"
#include "access/store/store.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"

namespace zv::access {

constexpr uint32_t RT_ENTRY = 40;

inline uint32_t rt_count(const uint8_t* page) { return blk_slot_count(page); }
inline RtLRow rt_entry(const uint8_t* page, uint32_t i) {
    RtLRow e;
    std::memcpy(&e, page + BLK_HDR_SIZE + RT_ENTRY * i, RT_ENTRY);
    return e;
}
inline void rt_put_entry(uint8_t* page, uint32_t i, const RtLRow& e) {
    std::memcpy(page + BLK_HDR_SIZE + RT_ENTRY * i, &e, RT_ENTRY);
}
inline void rt_put_rect(uint8_t* page, uint32_t i, const Rect& r) {
    std::memcpy(page + BLK_HDR_SIZE + RT_ENTRY * i, &r, sizeof(Rect));
}
inline bool rt_is_leaf(const uint8_t* page) { return blk_get16(page, BLK_KIND) == RT_LEAF; }
inline bool rt_kind_ok(uint16_t k) { return k == RT_LEAF || k == RT_NL; }
inline uint16_t rt_child(const RtLRow& e) { return static_cast<uint16_t>(e.pos & 0xFFFF); }

// Area of a rectangle, 0 when it is flat on an axis.
inline double rt_area(const Rect& r) {
    return r.maxx > r.minx && r.maxy > r.miny ? (r.maxx - r.minx) * (r.maxy - r.miny) : 0.0;
}
inline Rect rt_cover(const Rect& a, const Rect& b) {
    return Rect{a.minx < b.minx ? a.minx : b.minx, a.miny < b.miny ? a.miny : b.miny,
                a.maxx > b.maxx ? a.maxx : b.maxx, a.maxy > b.maxy ? a.maxy : b.maxy};
}
inline Rect rt_inter(const Rect& a, const Rect& b) {
    return Rect{a.minx > b.minx ? a.minx : b.minx, a.miny > b.miny ? a.miny : b.miny,
                a.maxx < b.maxx ? a.maxx : b.maxx, a.maxy < b.maxy ? a.maxy : b.maxy};
}
inline bool rt_same(const Rect& a, const Rect& b) { return std::memcmp(&a, &b, sizeof(Rect)) == 0; }
// The rectangle covering every entry of a page (zeros for an empty page).
Rect rt_page_cover(const uint8_t* page);

// Page changes (the caller holds the page X and stamps it).
void rt_format(uint8_t* page, uint16_t kind);
// Appends an entry; false when the page is full.
bool rt_append(uint8_t* page, const RtLRow& e);
// Removes entry i, later ones moving down, the freed place cleared.
void rt_remove_at(uint8_t* page, uint32_t i);

// Raises ERR_IDX_DAMAGE naming the store and block.
[[noreturn]] void rt_damaged(const Store* s, uint32_t blk);
// Locks block blk of the let in mode into g, checking it is an R-tree page.
void rt_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode);
// The next block of the store (its append block saved with its log
// record); ERR_DISK_SPACE past the store's end.
uint16_t rt_take_block(Store* s);
// Writes a page built apart into block blk, taken fresh, logged whole.
void rt_write_fresh(Store* s, uint16_t blk, const uint8_t* page);

// Record builders (rt_xlog.cpp); c the change number.
std::vector<uint8_t> make_rt_init_x(uint32_t c, uint32_t store, uint16_t blk, const RtLRow& e);
std::vector<uint8_t> make_rt_root_x(uint32_t c, uint32_t store, uint16_t blk, const RtLRow& e0, const RtLRow& e1);
std::vector<uint8_t> make_rt_bound_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i, const Rect& r);
std::vector<uint8_t> make_rt_nlinsert_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i, const RtLRow& e);
std::vector<uint8_t> make_rt_insert_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i, const RtLRow& e);
std::vector<uint8_t> make_rt_split_x(uint32_t c, uint32_t store, uint16_t blk, const uint8_t* page);
std::vector<uint8_t> make_rt_del_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t i);

// A deferred entry removal of the index level, in the transaction's
// memory until its commit.
struct BtIndex;
struct RtDelayDel {
    BtIndex* idx;
    int32_t parti;
    RtLRow e;
};

}  // namespace zv::access
