// Loading a table's indexes from SYS_INDEXES while the table loads: each
// valid row becomes a CataIndex hung on the table, its storage opened
// through the index layer, its columns marked as key columns, and a
// primary or unique index gets its unique-key check in the table's
// constraint list.
//
// B-tree and R-tree indexes are built in full. Full-text and bitmap rows
// load into their records, but opening their storage raises
// ERR_NO_SUPPORT_IDX naming the kind, so a table that has one cannot be
// opened until its index layer exists (its rows could not be kept in
// step). A local index shares its table's partitions; a global index
// with partitions of its own loads its layout from PARTI_KEY and its
// SYS_IDX_PARTIS rows (subpartitions of its own: ERR_NO_SUPPORT).
//
// Runs on the loading thread under the table loader lock; takes no lock of
// its own. A failure frees the index it was building; the indexes already
// hung on the table go with the table, which the loader frees.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataIndex;
struct CataTable;

// Hangs every valid index of t stored under table_id on t, in the order
// the catalog cursor returns them.
void open_table_indexes(CataTable* t, int32_t table_id);
// Opens one let-list slot of the index through its kind's layer.
void open_index_parti(CataIndex* idx, int piece, uint32_t gstore);
// Hangs idx (of t, opened) on t with its key-column marks and, for a
// primary or unique index, its unique-key check; t owns it then.
void attach_index(CataTable* t, CataIndex* idx);
// "B-tree", "R-tree", "full-text", "bitmap", or "unknown".
const char* index_kind_name(int32_t kind);

}  // namespace zv::catalog
