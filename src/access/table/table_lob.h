// Large-object columns of a table around its row changes: new values are
// placed in the column's global store (or kept in the row when small), and
// objects a change drops are deleted only when the transaction commits.
#pragma once

#include "access/row/row_fmt.h"

namespace zv::access {

struct Table;

// Values of at most this many bytes less one may stay in the row.
constexpr uint32_t LOB_IN_ROW_LIMIT = 512;

// Places the new value of every large-object column.
void try_insert_blob(const Table* t, Record* rec);
// Places the assigned values, deleting the old stored objects at commit. A
// row that changes piece (partition or subpartition) also has its other
// stored objects copied into the new piece's stores, so that each piece's
// stores hold the objects of its own rows only.
void try_update_blob(const Table* t, Record* old, Record* rec);
// Deletes the row's stored objects at commit.
void try_delete_blob(const Table* t, Record* old);
// Commit callback: deletes the object whose LobId arg points to.
void delay_del_lob(void* arg);

}  // namespace zv::access
