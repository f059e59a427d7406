// Large-object columns of a table around its row changes: new values are
// placed in the column's global store (or kept in the row when small), and
// objects a change drops are deleted only when the transaction commits.
#pragma once

#include "access/row/row_fmt.h"

struct Table;

void try_insert_blob(const Table* t, Record* rec);
void try_update_blob(const Table* t, Record* old, Record* rec);
void try_delete_blob(const Table* t, Record* old);
