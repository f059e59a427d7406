// The job routines: creating, dropping, enabling, disabling and running
// the jobs of SYS_JOBS with the checks and rights around them, keeping the
// scheduler's queue (job_queue.h) equal to the committed rows. They work
// for the calling thread's session in its current database; names and
// texts are UTF-8. Every error is raised at level 11.
//
// Rights: creating needs the administrator (user 1) or CREATE ANY JOB;
// dropping the owner or DROP ANY JOB; enabling, disabling and changing a
// job's times, rule and flags the owner, the administrator or ALTER ANY
// JOB; changing what it runs (action, type, arguments) and running it at
// once the owner or the administrator. A job runs as its owner.
#pragma once

#include <cstdint>

#include "services/ns.h"
#include "types/type_var.h"

namespace zv::services {

// The texts of a job, as its creator gives them.
struct JobSpec {
    const char* name;
    const char* type;    // "PLSQL_BLOCK", "STORED_PROCEDURE" or "PLSQL_COMMAND", in any case
    const char* action;  // the block, the procedure's name or the statement
    int32_t arg_num;
    int64_t begin_us;
    int64_t end_us;  // 0 or less: none
    const char* interval;
    bool enabled;
    bool auto_drop;
    const char* comments;  // null: none
};

// Checks and stores the job in a transaction of its own (the session's open
// transaction is committed first, and one begun again afterwards), queues it
// when enabled, and returns its id.
int32_t create_job(const JobSpec& spec);
// In the caller's transaction; the queue follows at its commit.
void drop_job(int32_t db, const char* name);
void set_job_enable(int32_t db, const char* name, bool enable);
// now: runs the job as its owner on this thread in an autonomous
// transaction; else a run is handed to the task pool and this returns at
// once.
void run_job(int32_t db, const char* name, bool now);
// Changes one attribute of a job (job_attr.cpp): START_DATE, END_DATE
// (DATETIME), REPEAT_INTERVAL, JOB_ACTION, JOB_TYPE (text),
// NUMBER_OF_ARGUMENTS (INTEGER, 0 to 100), AUTO_DROP (BOOLEAN) or COMMENTS
// (any value, kept as text); value is a cell of type type_id. In the
// caller's transaction; the queue follows at its commit.
void set_job_attr(int32_t db, const char* name, const char* attr, int32_t type_id, ZVVar* value);
// Sets one argument of a STORED_PROCEDURE job, by position (from 1) or by
// the procedure's parameter name, converted to the parameter's type; a
// NULL value gives a NULL argument. In the caller's transaction.
void set_job_param_by_ord(int32_t db, const char* name, int32_t pos, int32_t type_id, ZVVar* value);
void set_job_param_by_name(int32_t db, const char* name, const char* param, int32_t type_id, ZVVar* value);
// The next run of the named job after time (microseconds); 0 when none.
int64_t get_job_next_schd_time(int32_t db, const char* name, int64_t time_us);

// Only the job master of a database (the active master of its master
// group; on one node, this node) queues its jobs: create, enable, disable
// and drop change the queue there only.
//
// Start-up (in a transaction): queues every enabled job of every database
// this node is the job master of. A job whose rule has no further run is
// disabled, with a trace line.
void load_jobs();
// The scheduler's deletion of an ended auto-drop job, in its own
// transaction.
void cata_del_job(int32_t db, int32_t job);
// A database's jobs leave the queue (the database is dropped).
void unload_jobs(int32_t db);

}  // namespace zv::services
