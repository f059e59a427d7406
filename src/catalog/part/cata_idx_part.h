// The partitions of a local index: partitioned exactly like its table, one
// SYS_IDX_PARTIS row per table partition (DB_ID, INDEX_ID, PARTI_NO and the
// partition's own store chain in GSTO_NOS), and PARTI_NUM of the index's
// SYS_INDEXES row counting them. The names and bounds are the table's,
// shared in memory, never stored twice. Every change runs in the caller's
// transaction: a new chain is freed again by a rollback, a replaced or
// dropped one after the commit.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataIndex;
struct CataTable;
struct OwnedStore;

// Gives idx the partition layout of its partitioned table (type, count,
// key columns, names and bounds) and marks it local.
void share_table_partis(CataIndex* idx, const CataTable* t);

// One row per partition 0 .. count-1, each with subs new chains (one per
// subpartition of the table); the chains by piece (partition major).
std::vector<uint32_t> write_idx_partis(int32_t db, int32_t index_id, int32_t count, int32_t subs, int32_t copies,
                                       int32_t chunk);
// The chains of the index's rows by piece (partition major); catalog
// damage (ERR_CATA_DAMAGED, naming table) unless they are exactly 0 ..
// count-1, each with subs chains.
std::vector<uint32_t> read_idx_partis(int32_t db, int32_t index_id, int32_t count, int32_t subs, const char* table);
// Deletes the index's rows (and the subpartition rows of an index with
// subpartitions of its own), adding their chains to stores.
void delete_idx_parti_rows(int32_t db, int32_t index_id, std::vector<OwnedStore>& stores);
// Partition p (every partition for p < 0) gets new empty chains in its
// row; the old chains join old. Returns the new chains by piece
// (partition major; 0 where nothing changed).
std::vector<uint32_t> swap_idx_parti_stores(int32_t db, int32_t index_id, int32_t p, int32_t copies, int32_t chunk,
                                            std::vector<OwnedStore>& old);
// The table's new partition no: the index's rows at or above no move up
// by one, a row with new chains (one per subpartition) is written at no,
// and PARTI_NUM of the index's row becomes count + 1 (count: the
// partitions before the add). Returns the new chains, one per
// subpartition.
std::vector<uint32_t> add_idx_parti_row(const CataIndex* idx, int32_t no, int32_t count);
// The table's partition no dropped: its row goes (its chains after the
// commit), the rows above move down by one, PARTI_NUM becomes count - 1.
void drop_idx_parti_row(const CataIndex* idx, int32_t no, int32_t count);

}  // namespace zv::catalog
