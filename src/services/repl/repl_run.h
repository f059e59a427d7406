// Table replication over database links, run by the replication job of
// each database: every definition whose next run has come (START_T at
// least 1 and not after now; MODE PUSH or POLL in any case) has its
// START_T moved to the first point of its period grid after now, so that a
// run late by several periods runs once, and then moves its table's rows,
// or every table's for "*", to or from the other server. When no table's
// transfer started (the table or the link is missing) START_T is put back.
//
// PUSH sends "REFRESH TABLE" with the remote table's quoted name; the peer
// greets and then reads, on the same connection, a change-row stream,
// applies it in one transaction and answers. The stream holds the changes
// the local table's change log recorded after the saved position, or,
// when the table has no log or the log no longer holds that position,
// every row of the table as '+' rows. POLL asks the peer's change capture for the
// changes after the table's saved position and applies them here
// (repl_apply.h); when the peer's log cannot serve that position (no log,
// a log made again or emptied, the first run) the local rows are replaced
// by the peer's whole table, in bulk where that serves (repl_bulk.h). A
// table's transfer runs in a transaction of its own, and a whole copy in
// one more: one that fails is rolled back whole, traced (tag "REPLI_ERR")
// and leaves the table's rows and progress as they were; the next tables
// and definitions still run.
#pragma once

#include <cstdint>
#include <string>

#include "services/job/job_body.h"
#include "services/repl/repl_apply.h"

namespace zv::services {

// One run over the definitions of db, on the calling thread, which has a
// session and no open transaction.
void do_replication(int32_t db);

// Refreshes every snapshot of db whose next refresh has come, each in a
// transaction of its own, on the calling thread as do_replication.
void do_snapshot(int32_t db);

// The first point of the grid start + k * period (seconds) after now.
int64_t next_repli_start(int64_t start_us, int32_t period_s, int64_t now_us);

// The sending and receiving halves of PUSH. push_replication_data answers
// whether the peer took every row (*sync then holds what was sent);
// notices ERR_PUSH_FAILED when the peer refused or failed.
bool push_replication_data(net::LinkConn* c, const CataTable* t, const std::string& remote, SyncCtl* sync);
void passive_replicate(DBC* session, CataTable* t);
// POLL: the peer's changes of remote since *sync applied to t (DONE:
// *sync then holds the peer's position). COPY_WHOLE, with nothing
// applied, when the peer's log cannot serve *sync: the table is to be
// copied whole. FAILED when the peer refused or its columns do not fit.
enum class PollResult { FAILED, DONE, COPY_WHOLE };
PollResult poll_replication_data(net::LinkConn* c, const CataTable* t, const std::string& remote, SyncCtl* sync);
// The whole of the peer's table remote as t's rows: into chain, a new rows
// chain of t (repl_bulk.h), or, when chain is 0, in place of t's rows in
// the caller's transaction; *sync then holds the peer's position ({0, 0}
// when its table has no log, and the next POLL copies it again). The
// position is read first on c, whose capture then holds the peer's table
// in share mode until c ends, so that the rows read agree with it. A
// refused query or columns that do not fit raise ERR_DBLINK.
void copy_whole_table(net::LinkConn* c, const CataTable* t, const std::string& remote, SyncCtl* sync,
                      uint32_t chain);

// The replication job's run (task kind 9, JobType 2): do_replication and
// then do_snapshot of its database on an internal session as the internal
// user.
void replicate_job_entry(TaskJob* task);
// Queues the replication job of db, which ticks every second, when it is
// not queued yet; for every database with a definition or a snapshot at
// start-up.
void watch_repl_db(int32_t db);
void load_repl_jobs();

}  // namespace zv::services
