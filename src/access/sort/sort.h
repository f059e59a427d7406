// The one sorting facility of the server. Plan operators feed rows into a
// Sort, call do_sort and read the rows back in order, as often as they
// like: forwards, backwards, or from a saved position. A sort made with
// SORT_ONCE is read once, forwards (sort_begin before the first read, then
// the next and current reads): its caller never rewinds it.
//
// Rows are copied into 256 KB work blocks, back to back, and sorted by an
// array of pointers to them. A sort starts with two blocks of its own and
// takes more from the shared work-memory pool (sga.h) while the pool has
// them; when it gets none it spills: the rows in memory are sorted and
// written as runs to a temporary file (vfile.h), and the blocks are
// reused. do_sort then merges all runs at once, each read through its own
// window of the work blocks; with more runs than windows (a block each of
// at most 800 blocks), groups of runs are merged into fewer first.
// A SORT_ONCE sort hands the rows of that last merge to its reader as they
// come, never writing them again; any other sort writes them as one run,
// from which the rows are read both ways.
//
// Kinds of sort (fixed at creation):
//   SORT_DATA  data items of up to 65530 bytes, ordered by the first key's
//              compare function on the items' bytes
//   SORT_SROW  SRows (row_fmt.h), ordered by the keys in turn: a key's field
//              of each row goes to its type's compare function; NULL sorts
//              after every value ascending and before every value
//              descending, two NULLs are equal on that key
// Rows with equal keys from different runs come out the later run's first.
//
// A Sort belongs to one thread. Pointers returned by the read operations
// stay valid until the next read operation on the sort. After an error out
// of any operation the owner calls cleanup_sort or delete_sort, which give
// back the pool blocks and delete the run files.
#pragma once

#include <cstdint>

#include "access/ns.h"
#include "runtime/mem.h"
#include "runtime/sga.h"
#include "types/type_var.h"

namespace zv::storage { struct VFile; }

namespace zv::access {

enum : uint32_t {
    SORT_DATA = 1,
    SORT_SROW = 2,
    SORT_KIND_MASK = 0x07,
    SORT_SPILLED = 0x08,  // runs were written to the run files
    SORT_ONCE = 0x10,     // read once, forwards (given at creation)
};

constexpr uint32_t SORT_MAX_ROW = 65530;

// Most rows one run holds in memory before it is written out. Tests lower
// it so that small inputs spill and merge.
extern uint32_t g_sort_run_rows;

// One sort key; a list built by the planner, set on the sort after
// creation and owned by the caller.
struct CmpItem {
    const CmpItem* next;
    int32_t col;    // field number in the row
    int32_t order;  // > 0 ascending, else descending
    int32_t type_id;
    RawCmpFn cmp;
};

// A saved read position.
struct SortPos {
    int64_t index;
    int64_t file_pos;
};

// Up to 128 bits of each SORT_DATA item that order as the items do
// wherever they differ, compared as unsigned numbers; set on the sort by
// its caller, who owns it, like the keys.
struct ItemPrefix {
    // The bits of an item (its bytes and length); false when the item
    // allows none.
    bool (*of)(const uint8_t* item, int len, unsigned __int128* out);
    bool complete;  // equal bits are equal items; else the compare decides
};

struct SortMerge;

// A sorted run in a run file.
struct SortRun {
    SortRun* next;
    int64_t start;
    int64_t end;
    int64_t rows;
};

struct Sort {
    uint32_t flags;
    uint32_t mem_rows;   // rows in the work blocks since the last spill
    int64_t rows;        // rows added
    int64_t index;       // current row: -1 before the first, rows after the last
    int64_t file_pos;    // where the current row's record starts (spilled)
    SortRun* runs;       // runs of the result file
    const CmpItem* keys;
    int32_t blocks;      // work blocks in the chain: two own, the rest pooled
    uint32_t slot_cap;   // slots the pages hold
    const uint8_t*** slot_dir;
    uint32_t dir_cap;    // page pointers the directory has room for
    void* keyed[2];      // rows with their key prefixes, and room to move them
    uint32_t keyed_cap;  // rows each has room for
    SgaBlock* first;     // the chain: chain[0] next, chain[1] previous
    SgaBlock* last;
    SgaBlock* curr;      // the block being filled
    uint32_t used;       // bytes filled in curr
    const uint8_t* cur;  // the current row read from the result file
    uint32_t cur_len;
    int64_t win_start;   // the bytes of the result file in the first own
    int64_t win_end;     // block, through which it is read
    VFile* files[2];     // the result file and the second merge file
    int64_t end;         // end of the final run in the result file
    SortMerge* merge;    // the last merge a SORT_ONCE sort is read from
    const ItemPrefix* item_prefix;  // SORT_DATA, optional
    MemCtx* ctx;
};

// A new empty sort of the kind (SORT_DATA or SORT_SROW, with SORT_ONCE or
// not) in ctx, with its two own blocks. The sort and its blocks belong to
// ctx.
Sort* create_sort(MemCtx* ctx, uint32_t kind);
// Add a copy of an SRow (SORT_SROW) or a data item (SORT_DATA). A row above
// SORT_MAX_ROW bytes raises SORT_OBJ_OVERSIZE and adds nothing. Each add
// raises ERR_ABORT once the request is cancelled; a spill may raise
// ERR_CRE_SORT_FILE (no run file), ERR_STORE_DISK (a run file cannot grow)
// or ERR_TEMP_SPACE_LIMIT (the session may hold no more).
void sort_add_srow(Sort* s, const uint8_t* srow);
void insert_data_to_sort(Sort* s, uint16_t len, const void* bytes);
// Sorts; a spilled sort is merged. ERR_ABORT when the thread is cancelled.
// A spilled SORT_ONCE sort keeps a window of work blocks per run until it
// is cleaned up; any other gives back its pool blocks here.
void do_sort(Sort* s);

void sort_begin(Sort* s);
// Advance and return the row (item), or null at the end.
const uint8_t* sort_next_row(Sort* s);
const uint8_t* sort_next_data(Sort* s, int* len);
// Reading a SORT_ONCE sort otherwise than forwards from its start is an
// error of its caller (checked by ZV_ASSERT).
// Step back and return the row, or null before the first.
const uint8_t* sort_to_prev_row(Sort* s);
// Positions after the last row; returns the row count.
int64_t sort_to_end(Sort* s);
// The current row (item) without moving, or null.
const uint8_t* sort_get_curr_row(Sort* s);
const uint8_t* sort_get_curr_data(Sort* s, int* len);
SortPos sort_get_scan_pos(const Sort* s);
// Returns to a saved position and its row (null outside the rows).
const uint8_t* sort_set_scan_pos(Sort* s, SortPos pos);

// Empties the sort for reuse: kind, keys and item prefix stay, pool blocks
// go back, run files are deleted.
void cleanup_sort(Sort* s);
// Releases everything and frees the sort.
void delete_sort(Sort* s);

}  // namespace zv::access
