// What the job routines of job_cata.cpp and job_attr.cpp share: finding a
// job's row, the right to change a job, the block check of a PLSQL_BLOCK
// action and the queue change a commit makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/job/cata_job.h"
#include "services/ns.h"

namespace zv::services {

// The longest recurrence text REPET_INTERVAL holds.
constexpr size_t JOB_INTERVAL_MAX = 256;

using zv::catalog::JobRow;

// The row of the named job in db. None raises ERR_JOB_NO_EXIST when
// drop_error (the drop's and the next-run lookup's error), else
// ERR_JOB_NOT_FOUND.
JobRow job_row_or_raise(int32_t db, const char* name, bool drop_error);
// ERR_NO_AUTH unless the session's user owns the job, is the built-in
// administrator or holds ALTER ANY JOB. A change of what the job runs (its
// action, type or arguments: it runs as its owner) is the owner's or the
// administrator's only.
void check_job_change(int32_t db, const JobRow& row, bool what_runs = false);
// A PLSQL_BLOCK action: at most 1024 bytes (ERR_JOB_BLOCK_LONG), and it
// compiles in the session's schema (ERR_PL_COMPILE); nothing is kept.
void check_job_block(const char* action);
// Once the caller's transaction commits, (db, job) leaves the queue and
// joins it again when its committed row is there and enabled; a rollback
// forgets the change.
void requeue_at_commit(int32_t db, int32_t job);

}  // namespace zv::services
