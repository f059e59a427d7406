// The runs of catalog jobs (task kind 9): a due job's run on a task worker,
// as the job's owner on an internal session of its own, and the action of
// a job's row, which run_job also uses to run a job at once.
#pragma once

#include <cstdint>

#include "runtime/task_schedule.h"
#include "services/job/job_queue.h"

namespace zv::catalog { struct JobRow; }

namespace zv::services {

using zv::catalog::JobRow;

// One run. job is the queued job whose running flag the run clears, or own
// for a run asked for by run_job (nothing queued to tell).
struct TaskJob {
    Task head;
    ZVJob* job;
    ZVJob own;
};

// A task of a queued job's run / of a one-off run of (db, job), from the
// global context; the task pool frees it.
TaskJob* make_job_task(ZVJob* job);
TaskJob* make_one_off_task(int32_t db, int32_t job);

// The task runner: reads the job's row, checks that its owner may still run
// it (STATE says why not: "NO_OWNER", "LOCKED", "NO_RIGHT", with a trace
// line), marks it "RUNNING" with LAST_RUN_T, runs the action as the owner
// and sets "IDLE" again. A failed action, whatever its level, is rolled
// back and traced, the row and the running flag are reset, and the job runs
// again at its next time.
void exec_user_job(Task* task);

// Runs the action of row in the calling thread's current transaction and
// session, by its type; an unknown type runs nothing.
void run_job_action(const JobRow& row);
// Runs it as the job's owner (the session's and the thread's user and
// schema, put back afterwards); ERR_NO_AUTH when the owner may not run it
// now (gone, locked, or without the right to its procedure).
void run_job_action_as_owner(const JobRow& row);

// The block of a PLSQL_BLOCK action: the text's one anonymous block, or its
// statements inside one; ERR_PL_COMPILE when it is neither.
Node* job_block(const char* action);

}  // namespace zv::services
