// The scheduler thread: the turns of job_queue.h with the hooks that reach
// the task pool and the catalog.
#include "services/job/job_daem.h"

#include <unistd.h>

#include <atomic>

#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "types/type_null.h"
#include "catalog/job/cata_job.h"
#include "services/job/job_body.h"
#include "services/job/job_cata.h"
#include "services/job/job_queue.h"
#include "txn/trans/trans.h"

namespace zv::services {

namespace {

std::atomic<bool> kill_job_scheduler{false};
std::atomic<bool> job_scheduler_running{false};

void start_run(ZVJob* job) { add_task(&make_job_task(job)->head); }

void job_ended(const ZVJob* job) {
    if (job->auto_drop && job->type == JOB_CATALOG) cata_del_job(job->db_id, job->job_id);
}

// The rule has no further run: the job is disabled as well as dropped
// from the queue, so that a restart does not queue it again.
void job_never(const ZVJob* job) {
    if (job->type != JOB_CATALOG) return;
    reg_sys_trace("JOB_ERR", "JOB(ID=%d) has no further run and is disabled", job->job_id);
    const int32_t db = job->db_id, id = job->job_id;
    ex_run([&] {
        begin_command(false);
        zv::catalog::set_job_enable_col(db, id, false);
        end_command();
        commit_trans();
    }, [](int) { abort_trans(); });
}

constexpr SchedHooks DAEM_HOOKS{start_run, job_ended, job_never};

}  // namespace

void init_job_daem() {
    init_job_scheduler();
    kill_job_scheduler = false;
}

void job_sched_daem(Thd* thd) {
    wait_sys_running();
    job_scheduler_running = true;
    thd_set_state(thd, THD_IDLE);
    while (!kill_job_scheduler.load()) {
        while (sys_state.load() != SYS_RUNNING && !kill_job_scheduler.load()) ::usleep(1000);
        int64_t sleep_ms = 0;
        // An error in a turn (the catalog's deletion of an ended job) is
        // traced by its raise; the next turn goes on.
        bool worked = false;
        ex_run([&] {
            worked = sched_turn(sys_func_now_us(), DAEM_HOOKS, &sleep_ms);
        });
        if (worked) {
            ++thd->loop_count;
            continue;
        }
        wait_job_sema(sleep_ms > 0 ? sleep_ms : 1);
    }
    job_scheduler_running = false;
}

void stop_job_schedule() {
    kill_job_scheduler = true;
    for (int i = 0; i < 1000 && job_scheduler_running.load(); ++i) {
        post_job_sema();
        ::usleep(10000);
    }
}

}  // namespace zv::services
