// Applying a stream of change rows to a local table, and what it needs:
// the unique index that matches rows between the two sides
// (catalog/repl/repl_key.h) and the link to the other server. Used by table replication (both modes) and by
// snapshot refresh.
//
// A change-row stream is an ordinary result of the wire protocol: 'A'
// whose first column is "#F" (the change flag) followed by the table's
// live columns (dropped columns take no part), one 'R' per change, 'T'
// with the sender's highest transaction id and change-log position, and
// 'K'. The flag '+' inserts the row, or updates the row of the same unique
// key (its key columns never rewritten); '-' deletes the row of that key;
// other flags are ignored.
//
// The changes are made by statements on the local table, in the caller's
// transaction and with the rights of the thread's user; their replies go
// nowhere.
#pragma once

#include <cstdint>

#include "catalog/repl/repl_cata.h"
#include "catalog/repl/repl_key.h"
#include "net/link/link_conn.h"
#include "services/ns.h"

namespace zv::catalog { struct CataTable; struct CataIndex; }

namespace zv::services {

using zv::catalog::CataIndex;
using zv::catalog::CataTable;
using zv::catalog::SyncCtl;

using zv::catalog::get_unique_index;

// The code of the peer's error when its change log cannot serve a
// position: the table has to be copied whole.
constexpr int32_t CODE_MVLOG_POS_LOST = 5214;

// A link of db to the other server, logged in with auto-commit off; null
// when db has no link of that name. A failed login raises ERR_DBLINK.
net::LinkConnPtr open_dblink(int32_t db, const char* link);

// Whether a stream's columns fit the table: "#F" and then, for each live
// column in order, a column of the same type.
bool check_replication_attr(const CataTable* t, const net::LinkResult& res);

// Applies the rows of res (its column descriptions read, checked with
// check_replication_attr) to t, matching by idx, and leaves the sender's
// 'T' pair in *sync ({0, 0} when the stream ended without one). An error
// of a change (a constraint, a lock) ends the apply: the rest of the
// stream is read and dropped, and the error raised. A stream cut short or
// out of protocol raises ERR_ABORT at the network level: its connection
// is out of step.
void sync_table_data(const net::LinkIn& in, net::LinkResult* res, const CataTable* t, const CataIndex* idx,
                     SyncCtl* sync);

// Whether a snapshot source's reply fits its table: the change-row form
// (incremental) as check_replication_attr asks, else one column of the
// same type for each live column in order.
bool check_snap_attr(const CataTable* t, const net::LinkResult& res, bool incremental);

// Deletes every row of t, a row at a time (undone with the caller's
// transaction, unlike a truncation).
void empty_table_rows(const CataTable* t);
// Inserts every row of res (checked with check_snap_attr, plain form) into
// t's live columns. Errors as sync_table_data's.
void insert_table_data(const net::LinkIn& in, net::LinkResult* res, const CataTable* t);

// Loads every row of res (checked with check_snap_attr, plain form) in
// bulk into chain, a new rows chain of t (catalog/table/cata_tab_fill.h):
// each row checked as an insert's (NOT NULL, lengths, NUMERIC scale),
// none logged one by one. The thread's user needs the insert and delete
// rights on t that the statements of the row path would ask (ERR_NO_AUTH).
// Errors as sync_table_data's, and ERR_DISK_SPACE when a block image could
// not be written.
void load_table_data(const net::LinkIn& in, net::LinkResult* res, const CataTable* t, uint32_t chain);

// Reads and drops what is left of a stream, to its 'K'.
void drain_change_rows(const net::LinkIn& in, net::LinkResult* res);

}  // namespace zv::services
