// The scheduler's queue: every job this node runs, ordered by the time it
// is next due (a binary heap, so that a turn costs log n however many jobs
// are queued), and the queue of ended jobs that wait for their last run to
// finish. The catalog's job routines add and remove jobs; the scheduler
// thread (job_daem.h) takes one turn at a time (sched_turn) and turns due
// jobs into runs on the task pool. Times here are whole seconds of the
// server clock (sys_time); the routines take microseconds, as SYS_JOBS
// stores them, and a turn (sched_turn) takes them too, so that it sleeps
// until the very start of the due second.
//
// Thread safety: every function here takes job_spin itself and may be
// called from any thread. A job record belongs to the queue from
// sched_queue_add_job until the queue frees it; a run holds it (its running
// flag set) until job_run_done, and a removed job whose run is under way
// waits on the queue of ended jobs until then.
#pragma once

#include <cstdint>

#include "services/ns.h"
#include "sql/job/job_sched.h"

namespace zv::services {

enum JobType : uint32_t {
    JOB_CHKPT = 1,
    JOB_REPLICATE = 2,
    JOB_CATALOG = 3,
};

struct ZVJob {
    ZVJob* next;  // links on the queue of ended jobs
    ZVJob* prev;
    uint32_t heap_at;  // place in the schedule heap while queued
    uint64_t seq;      // when it was queued: jobs due together keep this order
    uint32_t type;
    int32_t db_id;
    int32_t job_id;
    JobSchedule sched;  // lists from cata_mem
    int64_t begin;      // seconds
    int64_t end;        // seconds; 0 or less: none
    int64_t next_run;   // seconds; JOB_NEVER: no further run
    uint32_t running;   // 1 from the scheduler's start of a run to job_run_done
    bool auto_drop;
    bool past_end;      // left the queue at its end (not removed)
};

// What a turn asks of its caller: the scheduler thread runs jobs as tasks
// and reaches the catalog; tests record.
struct SchedHooks {
    // A run of job starts (its running flag is set): hand it to a worker.
    void (*start_run)(ZVJob* job);
    // The job has left the queue at its end and is freed after this
    // returns: an auto-drop job loses its catalog row here. A job removed
    // (dropped, disabled, its database unloaded) is freed without it, so a
    // disabled auto-drop job keeps its row.
    void (*job_ended)(const ZVJob* job);
    // The job's rule has no further run: it is taken off the queue (and
    // freed after this returns) and disabled.
    void (*job_never)(const ZVJob* job);
};

// Start-up: empties both queues. Jobs left from an earlier start are freed.
void init_job_scheduler();

// Queues a job: parses schedule (its errors raised, nothing queued),
// stores begin and end, and computes the first run from begin as seen at
// now (seconds). A job whose rule has no run is not queued: false. A job
// already queued is taken off first (as sched_queue_remove_job does).
bool sched_queue_add_job(JobType type, int32_t db, int32_t job, int64_t begin_us, int64_t end_us,
                         const char* schedule, bool auto_drop, int64_t now);
// Takes the job off the queue: a running one waits on the queue of ended
// jobs, another is freed. Nothing when it is not queued.
void sched_queue_remove_job(int32_t db, int32_t job);
// Every job of a database (its jobs are unloaded or the database dropped).
void unreg_db_jobs(int32_t db);
void sched_queue_set_job_auto_drop(int32_t db, int32_t job, bool flag);
// A new begin: the next run is computed again from it, as seen at now.
void sched_queue_set_job_begin_t(int32_t db, int32_t job, int64_t begin_us, int64_t now);
// A new end; one not after now takes the job off the queue.
void sched_queue_set_job_end_t(int32_t db, int32_t job, int64_t end_us, int64_t now);
// A new rule from the job's next run on; a text that does not parse keeps
// the old rule and raises its error.
void sched_queue_set_job_sched_str(int32_t db, int32_t job, const char* schedule);

// One turn of the scheduler at now_us (the server clock in microseconds,
// read afresh: a job is due once the clock enters its second): starts the
// earliest job when it is due (or skips the due time when its previous run
// is still going), or frees the oldest ended job whose run has finished.
// True when it did one of these; else false with *sleep_ms how long until
// the earliest job is due, to the millisecond rounded up (at most 10 s).
bool sched_turn(int64_t now_us, const SchedHooks& hooks, int64_t* sleep_ms);

// The end of a run: clears the job's running flag, and wakes the scheduler
// when the job has ended (it waits on the queue of ended jobs for this).
void job_run_done(ZVJob* job);

// Wakes the scheduler (a job became the earliest, an ended job's run
// finished, a stop).
void post_job_sema();
// Waits for post_job_sema at most ms milliseconds; whether it came.
bool wait_job_sema(int64_t ms);

// For reports and tests: the number of queued jobs, of ended jobs waiting
// for their run, and the next run of a queued job (-1 when not queued).
int32_t sched_queue_size();
int32_t sched_dead_size();
int64_t sched_job_next_run(int32_t db, int32_t job);

}  // namespace zv::services
