// R-tree lets: one piece of one partition of an R-tree index, an R-tree of
// fixed 40-byte entries held in the pages of one store (rt_page.cpp), its
// searches (rt_search.cpp), its redo records (rt_xlog.cpp), filling it from
// packed leaves (rt_build.cpp) and the let's own check.
//
// A page is a block whose header keeps the change number (BLK_STAMP), the
// kind (RT_LEAF or RT_NL), the free bytes and the entry count; entries
// follow the 20-byte header packed, in insertion order, without slots. A
// leaf entry is a rectangle and the row position of the indexed row; a
// non-leaf entry a rectangle covering every rectangle below it and the
// child's block number. Every leaf stands at the same depth; the store's
// root_blk_no names the root (-1 while the let is empty), hot_blk_no the
// highest block in use.
//
// Locks: the store lock (class 6) is taken X by an insert, a delete and a
// build (each released before returning), S by a search for its whole
// walk. Pages are held one at a time on the way down; a split holds every
// page it changes until its records are placed. Every caller runs in a
// transaction (the store lock is a transaction lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/ns.h"

namespace zv::access {

struct Store;

// An axis-parallel rectangle: min x, min y, max x, max y.
struct Rect {
    double minx, miny, maxx, maxy;
};
// One entry: the rectangle, then a leaf's row position or a non-leaf's
// child block (low 16 bits).
struct RtLRow {
    Rect r;
    uint64_t pos;
};
static_assert(sizeof(RtLRow) == 40, "an R-tree entry is 40 bytes");

constexpr uint16_t RT_LEAF = 8;
constexpr uint16_t RT_NL = 9;

// Answers of the let-level changes (as the B-tree's).
constexpr int RT_OK = 0;
constexpr int RT_FULL = 47;
constexpr int RT_NOT_PRIMARY = 1132;

// Whether two rectangles meet (edges touching count).
inline bool rects_meet(const Rect& a, const Rect& b) {
    return a.maxx >= b.minx && a.maxy >= b.miny && b.maxx >= a.minx && b.maxy >= a.miny;
}
// Whether a holds b.
inline bool rect_holds(const Rect& a, const Rect& b) {
    return a.minx <= b.minx && a.miny <= b.miny && a.maxx >= b.maxx && a.maxy >= b.maxy;
}

// --- Let-level operations ----------------------------------------------

// Inserts one entry: RT_OK, RT_FULL when a full leaf would have to split
// with fewer than ten blocks of the store left (nothing changed),
// RT_NOT_PRIMARY when the store is not the usable copy.
int rtlet_insert(Store* s, const RtLRow* e);
// Removes one entry with e's rectangle and row position: RT_OK (also when
// there is none; found, when given, tells which), RT_NOT_PRIMARY. Bounds
// above it are left as they are and a page left empty stays.
int rtlet_delete(Store* s, const RtLRow* e, bool* found = nullptr);
// Appends the row positions of the leaf entries meeting any of the n
// rectangles, in tree order. A null store raises ERR_STORE_CREATE.
void rtlet_get_rowposs(Store* s, const Rect* q, int n, std::vector<uint64_t>& out);
// Every leaf entry of the let, in tree order.
void rtlet_get_entries(Store* s, std::vector<RtLRow>& out);
// The let's own check: every non-leaf rectangle covers its child's
// entries, leaves at one depth, counts and free bytes consistent. Returns
// "" or the first fault found; entries counts the leaf entries. Takes the
// store lock S.
std::string rtlet_check(Store* s, uint64_t* entries = nullptr);

// Fills an empty let (the caller keeps everyone else away from the store:
// a fresh copy, or the let of an index being built) with leaves given
// whole, each of 1 to rt_page_cap() entries, then builds the levels above
// (rt_build.cpp). Every page is logged as a whole image.
struct RtLetBuild {
    Store* s = nullptr;
    uint32_t leaves = 0;
};
void open_rtlet_build(RtLetBuild& b, Store* s);
void add_rtlet_leaf(RtLetBuild& b, const RtLRow* e, int n);
void close_rtlet_build(RtLetBuild& b);
// Entries a page holds: (block size - 20) / 40.
uint32_t rt_page_cap();

// Registers the replay of records 59-65 (start-up, before recovery).
void init_rtree_xlog();

}  // namespace zv::access
