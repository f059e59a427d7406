// Internal to the sort files: the slot pages, the comparison, the key
// prefixes, and the operations sort.cpp and sort_merge.cpp share.
#pragma once

#include "access/sort/sort.h"

namespace zv::access {

constexpr uint32_t SORT_SLOT_PAGE = 8192;  // row pointers per slot page
constexpr uint32_t SORT_DIR_STEP = 1024;   // page pointers the directory grows by
constexpr int32_t SORT_MERGE_BLOCKS = 800; // work blocks a merge keeps at most
// Most rows sorted through key prefixes at once: the prefix arrays must
// stay well inside the largest single allocation.
constexpr uint32_t SORT_PREFIX_ROWS = 1u << 21;
// Most rows of one piece of a spill: each piece is sorted on its own, its
// prefix arrays (16 MB) within reach of the processor's caches, and
// written as a run of its own; the merge takes many runs as cheaply.
constexpr uint32_t SORT_PIECE_ROWS = 1u << 18;

inline uint32_t sort_kind(const Sort* s) { return s->flags & SORT_KIND_MASK; }
inline bool sort_spilled(const Sort* s) { return s->flags & SORT_SPILLED; }
// A spilled SORT_ONCE sort after do_sort: rows come from the last merge.
inline bool sort_streams(const Sort* s) { return s->merge != nullptr; }

// Slot i: the row (SORT_SROW) or the item with its length word (SORT_DATA).
inline const uint8_t*& sort_slot(Sort* s, uint32_t i) { return s->slot_dir[i / SORT_SLOT_PAGE][i % SORT_SLOT_PAGE]; }

// The u16 little-endian length word of items and run records.
inline uint32_t sort_len_word(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// Orders two rows, or two items (each from its length word on).
int sort_cmp(const Sort* s, const uint8_t* a, const uint8_t* b);
// Sorts the slots [from, to) of the rows in memory.
void sort_slots(Sort* s, uint32_t from, uint32_t to);
// Raises ERR_ABORT at level 19 when the thread is cancelled.
void sort_check_cancel();
// Appends a block of the work-memory pool to the chain; false when the
// pool has none to give.
bool sort_take_pool_block(Sort* s);
// Frees the slot pages, the directory and the prefix arrays.
void sort_free_slots(Sort* s);
// Frees the prefix arrays alone.
void sort_free_keyed(Sort* s);
// Frees the slot pages, the directory and the prefix arrays, gives back
// every pool block and makes the two own blocks the whole chain, used 0.
void sort_release_memory(Sort* s);
// Deletes both run files.
void sort_drop_files(Sort* s);
// Frees the state of the last merge, if any.
void sort_end_merge(Sort* s);

// Up to 128 bits per row that order exactly as the rows do wherever they
// differ (sort_prefix.cpp): for SORT_SROW from the leading integer keys, for
// SORT_DATA through the sort's item_prefix.
struct SortPrefix {
    const CmpItem* keys[128 / 9];
    uint32_t widths[128 / 9];
    int n;                 // integer keys covered (SORT_SROW)
    uint32_t bits;
    bool complete;         // equal prefixes are equal rows
    const ItemPrefix* item;  // SORT_DATA
    bool usable() const { return n > 0 || item; }
};
SortPrefix sort_prefix_plan(const Sort* s);
// The prefix of a row (an item from its length word); false when this row
// allows none (the full compare alone can order it).
bool sort_prefix_of(const SortPrefix& p, const uint8_t* row, unsigned __int128* out);
// Sorts the slots [from, to) through their prefixes; false, with nothing
// moved, when the keys or rows do not allow it.
bool sort_slots_by_prefix(Sort* s, uint32_t from, uint32_t to);

// One input of a merge: a run, read through its window of work blocks.
struct MergeInput {
    VFile* file;
    SgaBlock* win;       // first block of the window
    int32_t win_blocks;
    int64_t pos;         // next record in the file not yet loaded
    int64_t end;         // end of the run
    int64_t left;        // rows of the run not yet loaded
    uint32_t loaded;     // loaded records not yet taken
    SgaBlock* blk;       // read cursor in the window
    uint32_t off;
    const uint8_t* rec;  // current record, or null
    unsigned __int128 prefix;  // of rec, while the merge uses prefixes
};

// A merge of runs: a heap of the inputs that have a current record, the
// one whose record goes first on top (on equal keys the later run's).
struct SortMerge {
    MergeInput* in;
    int32_t* heap;
    int32_t cap;      // inputs there is room for
    int32_t n;        // inputs
    int32_t live;     // inputs in the heap
    bool taken;       // the top's record was handed out: it moves on at the next take
    bool use_prefix;  // off once a record allows no prefix
    SortPrefix prefix;
};

// Spill: writes the rows in memory as sorted runs (sort_merge.cpp).
void local_sort(Sort* s);
// Merges the runs of a spilled sort: into one run in the result file, or,
// for a SORT_ONCE sort, down to the last merge its reads take rows from.
void merge_sort_runs(Sort* s);
// The next row of the last merge (made current, the index advanced), or
// null at the end.
const uint8_t* stream_read_next(Sort* s);
// Reading a spilled sort through a window onto the result file in the
// first own block: each makes a row current and returns it, or null,
// keeping the index rules of the in-memory reads.
const uint8_t* spill_read_next(Sort* s);
const uint8_t* spill_read_prev(Sort* s);
const uint8_t* spill_read_at(Sort* s, SortPos pos);
void spill_rewind(Sort* s, bool to_end);

}  // namespace zv::access
