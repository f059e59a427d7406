// The hash table the hashing operators keep one input in, and its switch to
// partition files when it outgrows its memory.
//
// Rows are packed SRows behind a HashRow head (chain link and key hash).
// The first HT_SINGLE_ROWS rows of a table are allocated one by one from
// the current memory context, so a small table takes no work block; the
// rest are carved from 256 KB blocks of the work-memory pool. A table that
// may spill (ht_collect) switches to hash_parti_num pairs of temporary
// files when the pool has no block or its blocks pass max_hash_mem
// megabytes; every row then goes to the build file of partition
// hash mod count, the other input to the probe files, and each partition
// is later loaded back alone (ht_load_parti).
//
// Keys hash by their type's equality, not by their bytes: every integer
// width hashes as its 64-bit value, NUMERIC by num_hash (1.0 and 1.00
// alike), REAL and DOUBLE with -0 as 0, text by its collation's sort key in
// the thread's character set (a case-insensitive collation hashes "a" and
// "A" alike, trailing blanks ignored). Whether two rows really match is
// decided by the operator's own comparison; the hash only narrows the
// search. A NULL key hashes as an empty value.
//
// The HashTab lives in an operator's state slice (zero-filled is its empty
// state) and belongs to the thread running that execution. Blocks are on
// the thread's resource list and partition files on its clean-up list, so
// both return when a statement fails before ht_release. Each row collected
// or written to a probe file raises ERR_ABORT once the request is
// cancelled.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"
#include "exec/eval/node.h"

namespace zv::runtime { struct SgaBlock; }
namespace zv::storage { struct VFile; }

namespace zv::exec {

constexpr uint32_t HT_SINGLE_ROWS = 2000;

// Tests: a table that may spill (ht_collect) switches to its partition
// files once it holds this many rows, whatever memory is left, so that
// small inputs take the spilled paths; 0 leaves the switch to memory.
extern uint32_t g_ht_spill_rows;

struct HashParti {
    uint32_t build_count;
    uint32_t probe_count;
    VFile* build;
    VFile* probe;
};

struct HashTab {
    SgaBlock* blocks;      // the blocks the table holds, chained by chain[0]
    SgaBlock* cur_block;
    uint32_t fill;         // bytes used in cur_block
    uint32_t parti_mode;   // 1 once the rows go to partition files
    uint32_t parti_count;
    int32_t cur_parti;     // the partition loaded, -1 before the first
    uint32_t bucket_count;
    HashParti* partis;
    HashRow** buckets;
    uint64_t block_bytes;  // bytes placed in blocks since the table was emptied
    void* singles;         // rows allocated one by one, chained by their first word
    HashRow* collected;    // rows collected and not yet linked into buckets
    uint32_t row_count;    // rows collected (in memory or written to files)
    uint8_t* pack_buf;     // room to pack one row before it is placed
    uint32_t pack_cap;
    uint32_t parti_want;   // partitions when it spills; 0: hash_parti_num
};

// The key hash of a value of type type_id (a TypeID number) chained from
// seed; a NULL cell hashes as an empty value.
uint32_t value_hash(uint32_t seed, uint32_t type_id, const ZVVar* v);
// Evaluates the n keys into cells (n cells the caller owns) and chains
// their hashes from 0.
uint32_t key_hash(Eval* const* keys, int n, ZVVar* cells, char* state);

// Adds a row of n cells with its hash to a table that may spill: in memory
// while the limit allows, else (switching first when needed) to the build
// file of its partition. A packed row over 65535 bytes raises ERR_REC_LEN,
// more than 2047 cells ERR_TOO_MANY_COLS.
void ht_collect(HashTab* t, const ZVVar* cells, int n, uint32_t hash);
// A row kept in memory goes on the collected list, or straight into its
// chain when the bucket array already exists (ht_make_buckets), so that an
// operator that looks rows up while it adds them finds it at once.
// Adds a row of n cells with its hash to a table that never spills (the
// index join and link): the pool having no block, or the blocks passing
// max_hash_mem megabytes, raises ERR_MEM_ALLOC. A row kept out of the
// chains (link false) is only returned: the caller holds it.
HashRow* ht_add(HashTab* t, const ZVVar* cells, int n, uint32_t hash, bool link = true);
// Makes an empty bucket array of n buckets (at least 10).
void ht_make_buckets(HashTab* t, uint32_t n);
// Sizes the bucket array for the collected rows and links them in: up to
// 9999 rows one bucket more than ten per row, then a quarter of the rows
// (plus 10), at most max_hash_size.
void ht_build(HashTab* t);
// Appends a probe-side row to its partition's probe file.
void ht_write_probe(HashTab* t, const ZVVar* cells, int n, uint32_t hash);
// Releases the pinned buffers of every partition file.
void ht_release_buffs(HashTab* t);
// Empties the table and loads partition k's build rows; rewinds its probe
// file. A partition too large for max_hash_mem raises ERR_MEM_ALLOC after
// returning the blocks.
void ht_load_parti(HashTab* t, uint32_t k);
// Reads the next record of the current partition's probe file into cell
// (the SRow then lies at var_data) with its hash; false at the end.
bool ht_read_probe(HashTab* t, ZVVar* cell, uint32_t* hash);
// Frees rows, blocks, buckets and partition files: the table is empty and
// in memory again.
void ht_release(HashTab* t);

// The head of the chain the hash falls in.
inline HashRow* ht_chain(const HashTab* t, uint32_t hash) { return t->buckets[hash % t->bucket_count]; }

// The stored row after pos in bucket order (pos null: the first row),
// *bucket holding pos's bucket (UINT32_MAX before the first); null past
// the last.
inline HashRow* ht_next_row(const HashTab* t, uint32_t* bucket, HashRow* pos) {
    HashRow* r = pos ? pos->next : nullptr;
    while (!r && *bucket + 1 < t->bucket_count) r = t->buckets[++*bucket];
    return r;
}

// Matched mark of a stored row (outer joins): bit 15 of its SRow header.
constexpr uint16_t HROW_MATCHED = 0x8000;
inline bool hrow_matched(HashRow* r) { return srow_head(hash_row_srow(r)) & HROW_MATCHED; }
inline void hrow_mark(HashRow* r) { srow_set_head(hash_row_srow(r), srow_head(hash_row_srow(r)) | HROW_MATCHED); }
inline void hrow_unmark(HashRow* r) {
    srow_set_head(hash_row_srow(r), static_cast<uint16_t>(srow_head(hash_row_srow(r)) & ~HROW_MATCHED));
}

// Clears the matched mark of every stored row (a new pass of a join).
void ht_unmark_all(HashTab* t);

// Places the fields of a stored SRow in n cells: NULL fields as NULL, values
// up to 8 bytes inline, longer ones by reference into the row, which must
// outlive the cells' use. Objects the cells own are released first.
void unpack_to_cells(const uint8_t* srow, ZVVar* cells, int n);

}  // namespace zv::exec
