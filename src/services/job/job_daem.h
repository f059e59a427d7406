// The scheduler thread (kind 13): sleeps until the earliest queued job is
// due, by a fresh reading of the clock to the millisecond (at most 10 s,
// woken early when a job becomes the earliest or an ended job's run
// finishes), then turns each due job into a run on the task pool.
#pragma once

#include "services/ns.h"

namespace zv::runtime { struct Thd; }

namespace zv::services {

// Start-up, before the thread starts: empties the queues (init_job_scheduler)
// and clears the stop request.
void init_job_daem();
// The thread's loop; returns once stop_job_schedule asked it to.
void job_sched_daem(Thd* thd);
// Shut-down: asks the loop to end and waits for it (at most 10 s).
void stop_job_schedule();

}  // namespace zv::services
