// The stores of a table's large-object columns: one SYS_LOBS row per
// column and partition (PARTI_NO 0 for a table without partitions), whose
// LOB_GSTOS holds the partition's chains, one per subpartition, in the form
// of GSTO_NOS. A value is kept in the chain of its row's piece, so the
// objects of a partition go with it when it is dropped or emptied.
// Renumbering moves one row at a time, each found again by its number.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/table/cata_store_free.h"

namespace zv::catalog {

struct CataTable;

// For create_table: the rows of column col over parts partitions of subs
// pieces each, every chain new (freed again by a rollback).
void write_lob_rows(int32_t db, int32_t table_id, int32_t col, int32_t parts, int32_t subs, int32_t copies);
// For a table being loaded (its columns and partitions loaded): the
// chains of every large-object column, one per piece in piece order,
// loaded. Catalog damage when a row is missing or does not match the
// partition counts.
void load_lob_rows(CataTable* t);
// A new partition at number no: for each large-object column of t (in the
// order of t->tab.lobs) its rows at or above no move up by one and a row
// with new chains (freed again by a rollback) takes no. Returns the new
// chains per column.
std::vector<std::vector<uint32_t>> add_lob_rows(const CataTable* t, int32_t no);
// Partition no dropped: its rows deleted, the rows above moved down; the
// chains are freed after the commit.
void drop_lob_rows(const CataTable* t, int32_t no);
// Partition p (every partition for p < 0) gets new empty chains, freed
// again by a rollback; the old ones join old.
void swap_lob_stores(const CataTable* t, int32_t p, std::vector<OwnedStore>& old);
// Every row of the table deleted, its chains joining stores.
void delete_lob_rows(int32_t db, int32_t table_id, std::vector<OwnedStore>& stores);

}  // namespace zv::catalog
