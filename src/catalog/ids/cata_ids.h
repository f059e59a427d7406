// Identifier generators. The record-id counter (server-wide) and the
// database-id counter live in the control-file header: record ids are
// logged as they are handed out (X_REC_ID) and replayed by recovery, so a
// crash never hands one out twice; a database id is saved with the control
// file before it is returned. Per-database counters live in the database's
// SYS_DATABASES row (MAX_OBJ_ID, MAX_PACK_ID, MAX_USER_ID, each the next id
// to hand out) and are read and rewritten through the catalog cursor in the
// caller's transaction, so a rollback gives the ids back. Temporary ids
// (negative, per node and database) and GUIDs live in memory only, under
// one process-wide mutex.
//
// Id ranges: compiled-in objects below 8192, packages 8192 to 1048575,
// ordinary objects from 1048576, temporary objects 0xC0000000 and up read
// as negative numbers.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

constexpr int32_t FIRST_OBJ_ID = 0x100000;
constexpr int32_t FIRST_PACK_ID = 0x2000;
constexpr int32_t LAST_PACK_ID = 0xFFFFF;
constexpr uint32_t FIRST_TEMP_ID = 0xC0000000u;

// A column of a table or view is named in privilege and dependency rows by
// one 32-bit id: the object's id shifted past ten bits for the column's
// number (from 0). Only a table with fewer than KEYED_COLUMNS columns and
// an id up to LAST_KEYED_ID has one; anything wider would name another
// table's column, so those are refused where they would be made.
constexpr int32_t KEYED_COLUMNS = 1024;
constexpr int32_t LAST_KEYED_ID = INT32_MAX / KEYED_COLUMNS;
constexpr bool column_key_fits(int32_t obj, int32_t col_no) {
    return obj >= 1 && obj <= LAST_KEYED_ID && col_no >= 0 && col_no < KEYED_COLUMNS;
}
constexpr int32_t column_key(int32_t obj, int32_t col_no) { return obj * KEYED_COLUMNS + col_no; }

// Start-up, before any id is handed out: seeds the random numbers, builds
// the GUID node head from the listening port and the hardware address (or
// a digest of time readings when no socket opens) and a random GUID count;
// empties the table of temporary ids in use.
void init_id_mgr(uint16_t port);

// Registers the replay of X_REC_ID (start-up, before recovery).
void init_id_xlog();
// The next record id (the counter + 1), logged before it is returned.
int64_t alloc_rec_id();
// Replay of an X_REC_ID record: the counter moves up to the logged value.
// 0 for a record too short.
int redo_rec_id(const uint8_t* rec, uint32_t len);
// The next database id, 2 and up (1 is the system database); the control
// file is written before it is returned (ERR_CTL_WRITE when it cannot be).
// One node alone is the master that hands them out.
int32_t alloc_db_id();

// The next id of database db's counter, which is moved on in the calling
// transaction. A database without a SYS_DATABASES row is ERR_DB_NO_EXIST:
// no id is made up for it. Object ids start at FIRST_OBJ_ID, package ids
// at FIRST_PACK_ID and end at LAST_PACK_ID (beyond: ERR_PACK_ID_FULL);
// user ids are the stored counter as it is.
int32_t alloc_oid(int32_t db);
int32_t alloc_pack_id(int32_t db);
int32_t alloc_uid(int32_t db);

// A negative id not in use by a temporary object of db on this node, and
// its return when the object is freed (an id not handed out is ignored).
int32_t alloc_temp_oid(int32_t db);
void release_temp_oid(int32_t db, int32_t id);

// A new GUID: bytes 0-3 a counter, 4-7 the time in seconds (low bytes
// first), 8-15 the node head.
void alloc_guid(uint8_t out[16]);

}  // namespace zv::catalog
