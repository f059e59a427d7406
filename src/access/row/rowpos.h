// Lists of row positions: index scans collect the positions of qualifying
// rows, combine lists with AND, OR and AND NOT, and group them by the node
// and store that hold the rows so that each node fetches its rows in block
// order.
//
// A list is an XVector of positions (global store << 32 | block << 16 |
// slot) ordered as signed 64-bit numbers. Lists are built in the calling
// thread's current memory context and are private to the thread. The set
// operations take their inputs over: they release both inputs' pages, and
// the caller no longer uses them.
#pragma once

#include <cstdint>

#include "access/ns.h"
#include "runtime/node_list.h"

namespace zv::access {

using RowPosList = XVector<int64_t>;

// A position local to the node holding the primary copy of its global
// store: the node, and local store << 32 | block << 16 | slot.
struct LPos {
    uint16_t node;
    int64_t pos;
};
static_assert(sizeof(LPos) == 16);
using LPosList = XVector<LPos>;

// Where the primary copy of a global store is: its node and the local store
// number there.
struct MajorInfo {
    uint16_t node;
    uint32_t store;
};

// Position lists read where a global store's primary copy is through
// g_access_up.get_major_info, bound to the global-store directory
// (access/gstore): it raises when the primary copy cannot be found; it may
// wait for the global-store master, and no lock is held here while it does.

// Ascending as signed 64-bit numbers, in place.
void sort_rowpos_tab(RowPosList* list);
// By cmp_rpos, in place (R-tree scans).
void sort_rowpos_tab2(RowPosList* list);
// Primary node, then local store, then block, then slot.
int cmp_rpos(int64_t p, int64_t q);
// Removes adjacent duplicates of a sorted list, keeping the first of each.
void distinct_rowpos_tab(RowPosList* list);

// Set operations on sorted lists. Union: a position in both lists comes
// once, duplicates within one list all stay. Intersection: one entry per
// matching pair. Difference: every copy of a position of b leaves a.
RowPosList merge_rowpos_tab(RowPosList* a, RowPosList* b);
RowPosList intersect_rowpos_tab(RowPosList* a, RowPosList* b);
RowPosList minus_rowpos_tab(RowPosList* a, RowPosList* b);

// The positions as local ones, sorted by node, then local position; list is
// left as it is.
LPosList GPos2LPos(const RowPosList* list);

}  // namespace zv::access
