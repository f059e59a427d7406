// Internal to the sort files: the slot pages, the comparison, and the
// operations sort.cpp and sort_merge.cpp share.
#pragma once

#include "access/sort/sort.h"

namespace zv::access {

constexpr uint32_t SORT_SLOT_PAGE = 8192;  // row pointers per slot page
constexpr uint32_t SORT_DIR_STEP = 1024;   // page pointers the directory grows by
constexpr int32_t SORT_MERGE_BLOCKS = 800; // work blocks a merge keeps at most

inline uint32_t sort_kind(const Sort* s) { return s->flags & SORT_KIND_MASK; }
inline bool sort_spilled(const Sort* s) { return s->flags & SORT_SPILLED; }

// Slot i: the row (SORT_SROW) or the item with its length word (SORT_DATA).
inline const uint8_t*& sort_slot(Sort* s, uint32_t i) { return s->slot_dir[i / SORT_SLOT_PAGE][i % SORT_SLOT_PAGE]; }

// The u16 little-endian length word of items and run records.
inline uint32_t sort_len_word(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// Orders two rows, or two items (each from its length word on).
int sort_cmp(const Sort* s, const uint8_t* a, const uint8_t* b);
// Sorts the slots of the rows in memory.
void sort_slots(Sort* s);
// The same through integer key prefixes (sort_prefix.cpp); false, with
// nothing moved, when the keys or rows do not allow it.
bool sort_slots_by_prefix(Sort* s);
// Raises ERR_ABORT at level 19 when the thread is cancelled.
void sort_check_cancel();
// Frees the slot pages and directory, gives back every pool block and
// makes the two own blocks the whole chain, used 0.
void sort_release_memory(Sort* s);
// Deletes both run files.
void sort_drop_files(Sort* s);

// Spill: writes the rows in memory as a sorted run (sort_merge.cpp).
void local_sort(Sort* s);
// Merges the runs of a spilled sort into one.
void merge_sort_runs(Sort* s);
// Reading a spilled sort through a window onto the result file in the
// first own block: each makes a row current and returns it, or null,
// keeping the index rules of the in-memory reads.
const uint8_t* spill_read_next(Sort* s);
const uint8_t* spill_read_prev(Sort* s);
const uint8_t* spill_read_at(Sort* s, SortPos pos);
void spill_rewind(Sort* s, bool to_end);

}  // namespace zv::access
