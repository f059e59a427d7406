// R-tree indexes over lets: the let lists every node keeps per partition
// (rt_let.cpp), splitting a full let (rt_split.cpp), the index level that
// keeps a table's R-tree indexes in step with its rows and builds them
// (rt_idx.cpp, deferred removals in rt_idx_delay.cpp), and the rectangle
// lists of a scan's conditions (rt_rects.cpp).
//
// An R-tree index has one key item, a spatial column; an entry holds the
// bounding box of the row's value (a POINT as a box of one point) and the
// row's position. A NULL value, or one with a coordinate that is not a
// number, makes no entry: no spatial search condition holds for it.
//
// A partition's lets are the members of its gstore chain. The catalog's
// BtIndex describes the index and BtParti holds each partition's list of
// 40-byte descriptors: u32 gstore, the rectangle covering the let's
// entries, a byte set when it has one (not for an empty let), three zero
// bytes. The rectangle is read from the let's root when the list is
// loaded, set from the halves of a split, and widened by each insert
// before the entry's row can be seen by others; deletes leave it. A new
// entry goes to the let whose rectangle grows least to hold it (the first
// on a tie); a search asks the lets whose rectangle meets its own. Let-level operations run where the let's usable
// copy lives, which in this build is this node: another raises
// ERR_NO_SUPPORT.
//
// Locks: a partition's let list is guarded by a node-local lock of class 2
// on the list's address (S routing and picking, X loading and splitting).
// Every function runs in a transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/btidx.h"
#include "access/rtree/rtree.h"

namespace zv::access {

constexpr uint32_t RTLET_SIZE = 40;

// --- Let lists (rt_let.cpp) --------------------------------------------

// The descriptor of the let held in a store of this node (gstore number
// first, no rectangle). ERR_STORE_CREATE when the store is not in use.
void get_rtlet_info(uint32_t store, uint8_t out[RTLET_SIZE]);
// (Re)builds the let list of a partition from its gstore chain (0: empty).
void open_rtidx_parti(BtIndex* idx, int parti, uint32_t first_gstore);
// The lets of the partition that may hold entries meeting one of the n
// rectangles: those whose rectangle meets one; and every let.
BtLetLocs pick_rtlets(BtIndex* idx, int parti, const Rect* q, int n);
BtLetLocs all_rtlets(BtIndex* idx, int parti);
// Inserts the descriptor of the upper let of a split right after the let
// of old_gstore (nothing when no let has it), and gives that let the
// lower rectangle, under the list's lock X.
void add_new_split_rtlet(BtIndex* idx, int parti, uint32_t old_gstore, const Rect& lower, const uint8_t* let);
// The insert and delete loops: route, run the let operation, route again
// while the store is no longer the usable copy. A full let is split and
// the insert routed again, at most 100 times, then ERR_DISK_SPACE.
void insert_rtlet_row(BtIndex* idx, int parti, const RtLRow& e);
void delete_rtlet_row(BtIndex* idx, int parti, const RtLRow& e);

// Splits the let of gstore in two by space when its split count still is
// split_num (else another caller split it: nothing to do; the caller
// routes again either way): the leaves under two groups of the subtrees
// near the root go to fresh copies under the let's gstore and to a new
// gstore linked after it (rt_split.cpp). A let too small to divide raises
// ERR_DISK_SPACE; on any error the let stays as it was.
void sys_split_rtlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num);
// Chooses the two groups of leaf blocks of a let (its store lock held).
void rtlet_split_blks(Store* s, std::vector<uint16_t>& left, std::vector<uint16_t>& right, Rect& left_r,
                      Rect& right_r);

// --- Index level (rt_idx.cpp) ------------------------------------------

// The entry of a table row at pos into e; false when it makes none.
bool make_rt_entry(const Index* idx, const Record* rec, RowPos pos, RtLRow* e);
// The bounding box of a spatial value of type type (not NULL) into r;
// false when a coordinate is not a number. ERR_NO_SUPPORT for a type that
// is not spatial.
bool spatial_rect(int32_t type, const ZVVar* cell, Rect* r);
// The table layer's upcalls. The insert adds the row's entry at once; the
// delete's commit queues the removal, which runs once no active snapshot
// can see the row's old version, as the B-tree's do (a rollback keeps an
// entry the insert made; it points at a row no snapshot sees).
void insert_rtidx(const Index* idx, const Record* rec, RowPos pos);
void delete_rtidx(const Index* idx, const Record* rec, RowPos pos);
// Fills a new R-tree index (its let list open on its head let) from the
// rows of its table: one entry per distinct box among the versions of each
// stored row. In bulk when they fit one let: entries sorted into tiles
// (by x into vertical slices, each slice by y), packed into leaves four
// fifths full, the levels above built over them; else row by row through
// the insert loop, splitting lets as they fill. A partitioned index raises
// ERR_NO_SUPPORT, and so do rows held on other nodes.
enum class RtBuildWay { Auto, RowByRow };
void build_rtree_index(const Index* idx, const Table* t, RtBuildWay way = RtBuildWay::Auto);

// Deferred removals (rt_idx_delay.cpp), as the B-tree's: the commit
// callback of a delete, the due ones run (max, -1 all), whether one is
// due, and forgetting an index's queued removals before it is freed.
void delay_del_rtidx(void* rec);
int run_rtidx_deletes(int max);
bool rtidx_deletes_due();
void forget_rtidx_deletes(const BtIndex* idx);
// Drops every queued removal, after waiting for those under way: for when
// the database the queue was made for goes away under it.
void forget_all_rtidx_deletes();

// --- Rectangle lists (rt_rects.cpp) ------------------------------------

// Rows meeting either list: a's rectangles, then each of b's that no
// rectangle of a holds. An empty list gives the other.
std::vector<Rect> rects_union(std::vector<Rect> a, std::vector<Rect> b);
// Rows meeting both: each rectangle of the longer list cut by each of the
// shorter one's, empty cuts (a minimum above its maximum) dropped, flat
// ones kept. An empty list gives none.
std::vector<Rect> rects_inter(const std::vector<Rect>& a, const std::vector<Rect>& b);

}  // namespace zv::access
