// Index-organized tables at table level: a table row's let found from its
// primary key through the let list of the table's organizing index
// (btidx.h, which keeps the descriptors of the lets of both kinds), the
// insert with its let splits and retries, updates in place or by moving
// the row when its key changes, deletes, reading a row back by its ROWID,
// and the key counts behind the unique and foreign-key checks of the
// primary key.
//
// A ROWID names the row's gstore, block and slot when it was last seen,
// and its record id. Rows move right when pages split and to another let
// when a let splits: a row is found again by its record id, in the let its
// ROWID names or, by its key, in the let the key routes to.
//
// Lets held on other nodes raise ERR_NO_SUPPORT: their remote calls come
// with the cluster. Only unpartitioned tables are built.
#pragma once

#include <cstdint>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/heap/heap_read.h"
#include "access/heap/heap_scan.h"
#include "access/iot/iot.h"
#include "access/row/row_fmt.h"

namespace zv::access {

struct Index;
struct Table;

// The key definition of a table's organizing index.
IotKeyDef iot_key_def(const Index* idx);

// The new row's ROWID. CLU_REC_OVERSIZE for a row over 1024 bytes,
// ERR_DISK_SPACE when its let is still full after 100 splits.
RowId insert_iot_table(const Table* t, Record* rec);
// Updates the row in place when no key column is assigned and the new
// image fits its page (the ROWID stays); else marks the old row deleted
// and inserts the new one, whose ROWID is returned. ERR_NO_BASE_ROW when
// the row is found nowhere.
RowId update_iot_table_row(const Table* t, RowId id, const Record* old, Record* rec);
// Marks the row deleted; old is its current values (its key finds it
// after a let split). ERR_NO_BASE_ROW when the row is found nowhere.
void delete_iot_table_row(const Table* t, RowId id, const Record* old);
// The version the current transaction sees, as a whole BRow (empty: none).
void load_iot_vi_row(const Table* t, RowId id, RowImage& out);

// The row of record id rec_id whose key (leaf layout, iot_key_of) is key,
// found in the lets the key routes to: the version the current transaction
// sees (visible) or its current image, as a whole BRow, and its ROWID
// into *id when given. False when the row is nowhere or no version is seen.
bool iot_key_row(const Table* t, const uint8_t* key, uint64_t rec_id, bool visible, RowImage& out,
                 RowId* id = nullptr);

// Live rows whose key fields equal key (a leading prefix of the index's
// key fields), summed over every let that can hold it, counted up to 2 in
// each; a row another active transaction writes stops the count and names
// that transaction in *busy.
int iot_count_key(const Index* idx, const Key* key, uint64_t* busy);

// Locks, for the rest of the transaction, the live rows whose key lies
// between low and high (null: no bound) and that pass filter (on the row
// in heap form; null: every row), in key order, and calls each with the
// ROWID and current image (heap form) of each until it answers false.
// Rows written by transactions the snapshot does not see are waited for,
// as by an UPDATE.
using IotRowFn = bool (*)(RowId id, const RowImage& row, void* arg);
void iot_lock_rows(const Table* t, const Key* low, const Key* high, HeapScanFilter filter, void* filter_arg,
                   IotRowFn each, void* arg);

// The lets that can hold keys between low and high (pick_btlets), from the
// let of gstore on: where a scan that met its let split reads on, the lower
// half keeping the gstore. All of them when gstore is not among them (the
// low end lies in the upper half: no let before it is picked).
BtLetLocs iot_lets_from(BtIndex* bi, const Key* low, const Key* high, uint32_t gstore);

// Splits the let of gstore into two when its split count still is
// split_num (iot_split.cpp); the caller routes again either way. A let of
// one leaf cannot be cut and raises ERR_DISK_SPACE.
void sys_split_iotlet(BtIndex* idx, const IotKeyDef& kd, int parti, uint32_t gstore, uint32_t split_num);
// Test hook: called at each step of a split (1 to 8), so a test can stop
// it there as a crash would.
extern void (*iot_split_step_hook)(int step);

}  // namespace zv::access
