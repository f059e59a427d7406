// B-tree indexes over lets: the let lists every node keeps per partition
// (bt_let.cpp) and the index level that keeps a table's B-tree indexes in
// step with its rows and answers the key questions of constraint checks
// (bt_idx.cpp; its deferred entry removals: bt_idx_delay.cpp).
//
// Each partition of an index is a chain of global stores, one let per
// member, in key order; every node keeps a list of let descriptors (Btlet)
// per partition, built from the first row of each let. A key goes to the
// last let whose lowest key lies strictly below it. Let-level operations
// run where the let's usable copy lives: here, or (once the cluster exists)
// through remote calls, which this build does not make: a let whose copy
// lives on another node raises ERR_NO_SUPPORT.
//
// Locks: a partition's let list is guarded by a node-local lock of class 2
// on the list's address, shared by routing and picking, exclusive while
// the list is loaded. Every function runs in a transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/btree.h"
#include "access/row/row_fmt.h"
#include "runtime/mem.h"
#include "runtime/small_vec.h"

namespace zv::access {

struct Index;
struct Table;
struct VocableTable;

// A let descriptor: u32 gstore, u16 length, i16 key offsets from the
// descriptor's start (NULL: the negative of the position where the field
// would start), the key bytes: the lowest key of the let. The first let of
// a partition has no key: 8 bytes {gstore, 8, 0}, lower than every key.
constexpr uint32_t BTLET_HDR = 6;

// The let list of one partition.
struct BtParti {
    uint32_t first_gstore;  // head of the partition's gstore chain, 0 none
    int32_t count;
    int32_t cap;            // grows by 128
    uint8_t** lets;         // descriptors in key order, from the index's memory
};

// Where a let's usable copy lives.
struct BtLetLoc {
    uint16_t node;
    uint32_t store;
    uint32_t gstore;
    uint32_t split;  // the gstore's split count when routed
};

// The B-tree layer's description of an index (Index::obj), as the catalog
// caches it. Partition p, subpartition s is entry p × subparti_num + s.
struct BtIndex {
    uint32_t db_id;
    uint32_t table_id;
    uint32_t index_id;
    const Table* table;
    MemCtx* mem;               // let descriptors
    uint8_t key_num;           // key fields
    const uint8_t* key_types;  // TypeID of each key field
    bool is_unique;
    int32_t parti_num;         // 1 unpartitioned
    int32_t subparti_num;      // 1 without subpartitions
    // Null when the partitions are the table's; else the catalog's index,
    // whose own keys route a row (g_table_up.get_idx_parti_no and
    // get_idx_subparti_no).
    const void* own_partis;
    BtParti* partis;
    int32_t copy_num;
    int32_t chunk_size;        // bytes of each let's store
    // The organizing index of an index-organized table: the key's columns
    // in the table's rows, whose lets hold the rows (iot.h); null for an
    // index, whose lets hold entries.
    const int32_t* key_cols = nullptr;
    // A full-text index's settings (ftidx.h): its vocabulary (null: none)
    // and the characters per multibyte word without one.
    const VocableTable* vocab = nullptr;
    int32_t word_len = 0;
};

// --- Let lists (bt_let.cpp) --------------------------------------------

// The descriptor of a let from its first row (keyless for the sentinel),
// in out.
void make_btlet(const uint8_t* first_row, uint32_t gstore, int key_count, std::vector<uint8_t>& out);
// The descriptor of the let held in a store of this node: formats an empty
// let first. ERR_STORE_CREATE when the store is not in use.
void get_btlet_info(uint32_t store, int key_count, std::vector<uint8_t>& out);
// (Re)builds the let list of a partition from its gstore chain (0: empty).
void open_btidx_parti(BtIndex* idx, int parti, uint32_t first_gstore);
// Routes an index row to its let.
BtLetLoc get_btlet(BtIndex* idx, int parti, const uint8_t* row);
// The let an index row routes to, then every following let whose lowest
// key equals the row's: where entries with the row's key can be.
std::vector<BtLetLoc> route_equal(BtIndex* idx, int parti, const uint8_t* row);
// The lets of a pick: the few of a short range in place, more in a
// vector (a lookup by key picks one let and allocates nothing).
using BtLetLocs = SmallVec<BtLetLoc, 4>;
// The lets that can hold keys between low and high (a Key of no fields: no
// bound on that side), in key order; empty when low lies above high.
BtLetLocs pick_btlets(BtIndex* idx, const Key* low, const Key* high, int parti);
// Every let of the partition.
std::vector<BtLetLoc> pick_btlets(BtIndex* idx, int parti);

// Inserts the descriptor of the upper let of a split right after the let
// of gstore old_gstore (nothing when no let has it), under the list's lock
// X.
void add_new_split_btlet(BtIndex* idx, int parti, uint32_t old_gstore, const std::vector<uint8_t>& let);

// Splits the let of gstore into two lets when its split count still is
// split_num (else another caller split it: nothing to do; the caller routes
// again either way). Runs on this node, which holds the let's usable copy
// and masters its gstore (bt_split.cpp; a let elsewhere raises
// ERR_NO_SUPPORT until the cluster exists). A let of one leaf cannot be
// cut and raises ERR_DISK_SPACE; on any error the let stays as it was.
void sys_split_btlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num);
// Test hook: called at each step of a split (1 to 8), so a test can stop
// it there as a crash would.
extern void (*bt_split_step_hook)(int step);

// The insert and delete loops: route, run the let operation, route again
// while the store is no longer the usable copy. A full let is split and the
// insert routed again, at most 100 times, then ERR_DISK_SPACE; another
// answer raises its row.
void insert_btlet_row(BtIndex* idx, int parti, const uint8_t* row);
void delete_btlet_row(BtIndex* idx, int parti, const uint8_t* row);

// --- Index level (bt_idx.cpp) ------------------------------------------

// The index row of a table row into out: the key columns' cells, a NULL
// giving a NULL field. False (no entry) when the first key column is NULL.
// ERR_IDX_DATA above 1024 bytes.
bool make_bt_irow(const Index* idx, const Record* rec, RowPos pos, std::vector<uint8_t>& out);
// The table layer's upcalls for B-tree indexes (insert_idx, delete_idx).
// The insert adds the row's entry. The delete's commit queues the removal,
// which runs once no active snapshot can see the row's old version (a
// rolled-back transaction or savepoint keeps the entry, a temporary
// table's too; a crash before the removal runs keeps it too, which only
// leaves an entry whose row no longer holds its key). ERR_NO_PARTI,
// ERR_NO_SUBPARTI for a row that fits no partition.
void insert_btidx(const Index* idx, const Record* rec, RowPos pos);
void delete_btidx(const Index* idx, const Record* rec, RowPos pos);
// The commit callback of a delete: queues the removal and runs a few due
// ones.
void delay_del_btidx(void* rec);
// Runs up to max queued removals that are due (-1: all), in the calling
// thread's transaction, oldest commit first; returns how many ran. A
// removal that raises goes back on the queue (after its third failure it
// is given up and traced, "BTIDX_DEL": its entry stays) and the error is
// raised. Thread-safe; the store-maintenance thread runs it every round
// that has one due.
int run_btidx_deletes(int max);
// Whether a queued removal is due (no transaction needed).
bool btidx_deletes_due();
// Drops the queued removals of an index that is about to be freed, after
// waiting for those under way; its entries stay.
void forget_btidx_deletes(const BtIndex* idx);
// Drops every queued removal, after waiting for those under way: for when
// the database the queue was made for goes away under it.
void forget_all_btidx_deletes();

// Removes from the lets of the index the entries a crash left behind: an
// entry whose row position holds no row, or a row whose delete, or whose
// current version with another key (by the key types' compares, not the
// bytes), every open snapshot sees (its writer below the snapshot horizon).
// Entries a queued or running removal is for
// stay. Each let is locked X to the end of the calling transaction, which
// the caller commits; lets and rows on other nodes are left alone. Returns
// how many entries went.
int sweep_btidx(const Index* idx);
// Asks for one sweep of the index (its key items plain columns whose
// stored values are their keys) since the start of the server: the first
// time its head let is named, the index is queued. Thread-safe.
void want_btidx_sweep(const Index* idx);
// Whether a sweep is queued; runs the oldest one in the calling thread's
// transaction (0 when none), as the store-maintenance thread does.
bool btidx_sweep_due();
int run_btidx_sweep();
// Drops the queued sweep of an index about to be freed, after waiting for
// one under way (forget_btidx_deletes calls it).
void forget_btidx_sweep(const BtIndex* idx);

// Fills a new B-tree index (its let list open on its one partition's head
// let, as the index's creation leaves it) from the rows of its table: the
// current version of every live row; a row whose first key column is NULL
// makes no entry. Row by row through the insert loop, or in bulk: rows
// sorted and cut into lets filled to 3/5 of their stores, each page
// written and logged whole (bt_bulk.cpp). Auto goes in bulk when the table
// has rows. A unique index over two rows with
// equal keys (no NULL in them) raises ERR_DUP_VAL_ON_INDEX before anything
// is written. A failed bulk build leaves the index empty, its chain back
// to the head; the caller drops the index on any error. A partitioned
// index raises ERR_NO_SUPPORT (index partitions come with partitioned
// tables), and so do rows or lets held on other nodes.
// The rows are sorted in memory up to max_bytes of them (0: no limit);
// past that the bulk build sorts them through the spilling sort (sort.h),
// its runs in temporary files, and checks a unique key as the merged rows
// pass into the lets (ERR_DUP_VAL_ON_INDEX then empties the index). The
// rows gathered until then go to that sort, and a table whose known row
// count plainly takes it past max_bytes goes there from its first row:
// the table is read once. Row by row holds every row in memory.
enum class BtBuildWay { Auto, Bulk, RowByRow };
void build_btree_index(const Index* idx, const Table* t, BtBuildWay way = BtBuildWay::Auto, uint64_t max_bytes = 0);
// Test hook: called as the bulk build closes each let (1 the head let, 2
// the next, ...), so a test can see the build go that way or stop it there
// as a crash would.
extern void (*bt_bulk_let_hook)(int let);
// Test hook: called as the build begins a read of the table's rows, so a
// test can count the reads.
extern void (*bt_bulk_scan_hook)();

// Key checks: the number of live table rows whose table_columns equal the
// key (unique checks), and whether one exists (foreign keys, positive when
// it does). The key's fields are the index's first key fields. Rows being
// written by other active transactions are waited for (ERR_LOCK_WAIT). A
// unique check claims its key (LCLS_KEY, mode X) while it reads, and
// reads everything again after a wait; when it finds no row, the claim
// goes to the thread's open ClaimScope (lock.h), so that no other check of
// the key runs until the row change that checked has put its entry in.
int btidx_check_unique(const Index* idx, const Key* key, const int* table_columns);
int btidx_check_fkey(const Index* idx, const Key* key, const int* table_columns);
// The same with the key taken from columns row_columns of a row.
int btidx_check_unique(const Index* idx, const Record* row, const int* row_columns, const int* table_columns,
                       int count);
int btidx_check_fkey(const Index* idx, const Record* row, const int* row_columns, const int* table_columns,
                     int count);
// The unique check of an index with function keys: the number of live
// rows whose keys, evaluated on their stored values, equal the keys of row
// (a whole table row); 0 when one of row's keys is NULL.
int btidx_check_unique(const Index* idx, const Record* row);

}  // namespace zv::access
