// Internal to the constraint checks and referential actions: finding the
// rows of a heap table that hold a key, and reading or locking one of them.
//
// A key is matched against the current version of each row, not against
// the statement's snapshot: a row another active transaction wrote (or
// holds locked) is waited for, then looked at as that transaction left it,
// and a row that matches is locked for the current transaction until it
// ends. So a parent row a child was checked against cannot be deleted
// under the child, and a child row being written cannot be missed by a
// parent's delete.
#pragma once

#include <cstdint>
#include <vector>

#include "sql/ns.h"
#include "access/heap/heap_read.h"
#include "access/iot/iot_table.h"
#include "access/row/row_fmt.h"

namespace zv::access { struct Index; }
namespace zv::access { struct Table; }

namespace zv::sql {

// One key column: the column of the searched table and the value it must
// equal (bytes as the table stores them).
struct ConsKey {
    int32_t col;
    const ZVVar* value;
};

// The positions where rows of t with the key may stand: from a B-tree index
// of t whose leading key columns are exactly the key's columns, else every
// row of the table. Sorted, each once.
std::vector<uint64_t> key_candidates(const Table* t, const ConsKey* key, int n);
// Locks the row at pos of t when its current version holds the key, waiting
// first for a transaction that writes or holds it; true with the row's
// image in img. A row deleted meanwhile, or that no longer holds the key,
// answers false.
bool lock_key_row(const Table* t, uint64_t pos, const ConsKey* key, int n, RowImage& img);
// The first row of t holding the key, locked (img holds it, *pos its
// position); false when there is none.
bool find_key_row(const Table* t, const ConsKey* key, int n, RowImage& img, uint64_t* pos = nullptr);
// For an index-organized table: calls each(id, img, arg) for every live row
// whose columns equal the key, locked, until it answers false.
void each_iot_key_row(const Table* t, const ConsKey* key, int n, IotRowFn each, void* arg);

// The current image of the row at pos of heap table t; false when no live
// row stands there.
bool current_row(const Table* t, uint64_t pos, RowImage& img);

// A record of t's columns from a stored row image (stamp and packed row),
// in the current memory context.
Record* image_record(const Table* t, const RowImage& img);
// A copy of the cells of rec in the form t stores them (CHAR trimmed or
// padded, NUMERIC at its scale), in the current memory context; op 'i'
// normalises every cell, 'u' the assigned ones.
Record* stored_record(const Table* t, const Record* rec, char op);

// Whether the cell of an UPDATE changes the column: assigned, not NULL, and
// different from the old value by the type's comparison (a type without one
// never counts as changed).
bool cell_changed(const Table* t, int32_t col, const Record* rec, const Record* old);

}  // namespace zv::sql
