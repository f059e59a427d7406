// The page split of the index kinds whose lets are built from B-tree pages
// but hold rows of their own (bitmap, full-text): a full page is cut where
// its rows reach half the page (or at the incoming row when it lands past
// that, since rows come mostly in ascending order), the upper rows move to
// a fresh right sibling, the row goes in, both pages are logged whole and
// the new page's separator climbs the path (bt_push_sep), splitting the
// parents as far as needed. Each kind gives its row lengths, its separator
// rows and its climb.
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/bt_int.h"

namespace zv::access {

struct RowSplitKind {
    // The length of row t on page (whose kind and header tell its layout).
    uint32_t (*row_len)(const uint8_t* page, const uint8_t* t);
    // The parent row leading to child, from the child's first row.
    std::vector<uint8_t> (*parent_row)(const uint8_t* first, bool leaf, uint16_t child);
    uint16_t leaf_kind;
    const SepClimb* climb;
};

// Splits the full page P (held X by leaf_g, at block p) and inserts row at
// slot, climbing path as far as needed. Returns the new root, or -1.
int split_row_page(Store* s, SplitWork& w, VStack& path, BuffGuard& leaf_g, uint16_t p, uint32_t slot,
                   std::vector<uint8_t> row, const RowSplitKind& kind);

}  // namespace zv::access
