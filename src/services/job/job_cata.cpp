// The job routines. Row changes run in a transaction (the caller's, or for
// create_job one of its own); the queue changes that follow them are made
// once that transaction has committed, so a rolled-back drop or enable
// leaves the queue as the rows are.
#include "services/job/job_cata.h"
#include "services/repl/repl_run.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "access/gstore/gstore_node.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/job/cata_job.h"
#include "catalog/job/cata_job_map.h"
#include "pl/compile/pl_compile.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "services/job/job_args.h"
#include "services/job/job_body.h"
#include "services/job/job_cata_int.h"
#include "services/job/job_queue.h"
#include "sql/job/job_next.h"
#include "sql/job/job_sched.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/trans/trans.h"
#include "txn/trans/trans_auto.h"

namespace zv::services {

namespace {

// Privilege codes on jobs (object kind 22).
constexpr int8_t OBJ_KIND_JOB = 22;
constexpr int32_t CODE_READ = 4;
constexpr int32_t CODE_CREATE = 6;
constexpr int32_t CODE_ALTER = 13;
constexpr int32_t CODE_DROP = 16;
// The longest block a PLSQL_BLOCK job may hold.
constexpr size_t BLOCK_MAX = 1024;

bool type_is(const char* type, const char* name) { return ::strcasecmp(type, name) == 0; }

// Only the job master of a database, the active master of its master
// group, queues and runs its jobs; on one node that is this node.
bool is_job_master(int32_t db) {
    const uint32_t group = static_cast<uint32_t>(db - 1) % gsto_master_num();
    return gsto_active_master(group) == gsto_self();
}

DBC* session() { return curr_thd()->session; }
int32_t session_user() {
    const DBC* s = session();
    return s ? static_cast<int32_t>(s->user_id) : static_cast<int32_t>(curr_thd()->user_id);
}
bool is_dbo() { return session_user() == zv::catalog::DBO_USER_ID; }
bool has_any_job_right(int32_t db, int32_t code) {
    return sys_check_auth(db, session(), 0, 0, 0, OBJ_KIND_JOB, code);
}

}  // namespace

JobRow job_row_or_raise(int32_t db, const char* name, bool drop_error) {
    JobRow row;
    if (!name || !zv::catalog::find_job_by_name(db, name, &row)) {
        if (drop_error) rk_throw(LV_ERROR, ERR_JOB_NO_EXIST, name ? name : "");
        rk_throw(LV_ERROR, ERR_JOB_NOT_FOUND, name ? name : "");
    }
    return row;
}

void check_job_change(int32_t db, const JobRow& row, bool what_runs) {
    if (is_dbo() || row.user_id == session_user()) return;
    if (what_runs || !has_any_job_right(db, CODE_ALTER)) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

// The block compiles in the session's schema and user; the result is
// thrown away with its memory.
void check_job_block(const char* action) {
    if (std::strlen(action) > BLOCK_MAX) rk_throw(LV_ERROR, ERR_JOB_BLOCK_LONG);
    Thd* thd = curr_thd();
    MemCtx* ctx = as_ctx(create_link_mem(nullptr, false));
    const uint32_t user = thd->user_id, schema = thd->schema_id;
    ExFrame fr;
    try {
        MemSwitch in(ctx);
        compile_routine(as_a<ProcDef>(job_block(action)), nullptr, 0);
        thd->user_id = user;
        thd->schema_id = schema;
        if (thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    } catch (const RkError& e) {
        fr.caught(e);
        thd->user_id = user;
        thd->schema_id = schema;
        destroy_mem(ctx);
        throw;
    }
    destroy_mem(ctx);
}

namespace {

void check_action(const JobSpec& spec) {
    if (type_is(spec.type, "PLSQL_BLOCK")) {
        if (spec.arg_num != 0) rk_throw(LV_ERROR, ERR_JOB_BLOCK_ARGS, spec.name);
        check_job_block(spec.action);
    } else if (type_is(spec.type, "STORED_PROCEDURE")) {
        const StoredProc* p = open_stored_proc(static_cast<int32_t>(session()->db_id), -1, spec.action);
        if (!p) rk_throw(LV_ERROR, ERR_JOB_PROC_OPEN, spec.action);
        if (p->arg_count != spec.arg_num) rk_throw(LV_ERROR, ERR_JOB_PROC_ARGS, spec.action, spec.arg_num);
    } else if (!type_is(spec.type, "PLSQL_COMMAND")) {
        rk_throw(LV_ERROR, ERR_JOB_TYPE, spec.type);
    }
}

// Queues a job's row. A rule with no further run is traced and, inside a
// transaction (write), the job disabled.
void queue_row(const JobRow& row, bool write) {
    const bool queued = sched_queue_add_job(JOB_CATALOG, row.db_id, row.job_id, row.begin_t, row.end_t,
                                            row.interval.c_str(), row.auto_drop, sys_time.load());
    if (queued) return;
    reg_sys_trace("JOB_ERR", "JOB(ID=%d) has no further run and is disabled", row.job_id);
    if (write) zv::catalog::set_job_enable_col(row.db_id, row.job_id, false);
}

// A job a committed transaction changed: it leaves the queue and joins it
// again when its committed row is there and enabled. The row decides, not
// the change: a transaction may disable and enable a job, or change it
// twice, and the callbacks of its changes run in any order.
struct QueueChange {
    int32_t db;
    int32_t job;
};

void apply_queue_change(void* arg) {
    auto* c = static_cast<QueueChange*>(arg);
    const QueueChange change = *c;
    mc_free_owned(c);
    if (!is_job_master(change.db)) return;
    sched_queue_remove_job(change.db, change.job);
    JobRow row;
    if (zv::catalog::find_job_by_id(change.db, change.job, &row) && row.enable) queue_row(row, false);
}

void forget_queue_change(void* arg) { mc_free_owned(arg); }

}  // namespace

void requeue_at_commit(int32_t db, int32_t job) {
    auto* c = static_cast<QueueChange*>(mc_alloc0(as_ctx(&cata_mem), sizeof(QueueChange)));
    *c = QueueChange{db, job};
    on_trans_committed(apply_queue_change, c);
    on_trans_abort(forget_queue_change, c);
}

int32_t create_job(const JobSpec& spec) {
    DBC* s = session();
    const int32_t db = static_cast<int32_t>(s->db_id);
    // The caller's work is committed first; the job has a transaction of
    // its own.
    TransCtl* t = curr_trans();
    const bool was_open = t->active;
    commit_trans();
    begin_command(false);
    if (!is_dbo() && !has_any_job_right(db, CODE_CREATE)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    // The argument block has room for 100 parameters.
    if (spec.arg_num < 0 || spec.arg_num > JOB_ARG_SLOTS) rk_throw(LV_ERROR, ERR_JOB_ARG_NUM);
    check_action(spec);
    if (std::strlen(spec.interval) > JOB_INTERVAL_MAX) rk_throw(LV_ERROR, ERR_JOB_SCHED_FORMAT);
    // Checked whole; nothing is kept.
    JobSchedule checked{};
    parse_job_sched_str(nullptr, spec.interval, &checked);
    JobRow row;
    if (zv::catalog::find_job_by_name(db, spec.name, &row)) rk_throw(LV_ERROR, ERR_JOB_EXIST, spec.name);
    row = JobRow{};
    row.db_id = db;
    row.job_id = alloc_oid(db);
    row.name = spec.name;
    row.user_id = session_user();
    row.type = spec.type;
    row.param_num = spec.arg_num;
    row.action = spec.action;
    row.begin_t = spec.begin_us;
    row.end_t = spec.end_us;
    row.interval = spec.interval;
    row.state = "IDLE";
    row.enable = spec.enabled;
    row.auto_drop = spec.auto_drop;
    row.is_sys = session_user() < 0;
    if (spec.comments) row.comments = spec.comments;
    if (!zv::catalog::insert_job_row(row)) rk_throw(LV_ERROR, ERR_JOB_EXIST, spec.name);
    if (spec.enabled) requeue_at_commit(db, row.job_id);
    end_command();
    commit_trans();
    if (was_open) begin_command(false);
    return row.job_id;
}

void drop_job(int32_t db, const char* name) {
    const JobRow row = job_row_or_raise(db, name, true);
    if (row.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "Job", row.name.c_str());
    if (row.user_id != session_user() && !has_any_job_right(db, CODE_DROP)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    zv::catalog::delete_job_row(db, row.job_id);
    requeue_at_commit(db, row.job_id);
}

void set_job_enable(int32_t db, const char* name, bool enable) {
    const JobRow row = job_row_or_raise(db, name, false);
    check_job_change(db, row);
    if (row.enable == enable) return;
    zv::catalog::set_job_enable_col(db, row.job_id, enable);
    requeue_at_commit(db, row.job_id);
}

void run_job(int32_t db, const char* name, bool now) {
    const JobRow row = job_row_or_raise(db, name, false);
    if (!is_dbo() && row.user_id != session_user()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (!now) {
        add_task(&make_one_off_task(db, row.job_id)->head);
        return;
    }
    begin_autonomous_trans();
    run_job_action_as_owner(row);
    end_command();
    pop_autonomous_trans();
}

int64_t get_job_next_schd_time(int32_t db, const char* name, int64_t time_us) {
    const JobRow row = job_row_or_raise(db, name, true);
    if (row.user_id != session_user() && !has_any_job_right(db, CODE_READ)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (row.interval.empty()) return 0;
    return get_next_schd_time(row.interval.c_str(), time_us);
}

void load_jobs() {
    // The rows' positions are learnt again from the rows as they are now.
    zv::catalog::forget_job_maps();
    // A row that cannot be queued (a rule an older server let in) is traced
    // and skipped: the others still run.
    for (const JobRow& row : zv::catalog::list_job_rows(0)) {
        if (!row.enable || !is_job_master(row.db_id)) continue;
        if (ex_run([&] { queue_row(row, true); }))
            reg_sys_trace("JOB_ERR", "JOB(ID=%d) could not be queued: %s", row.job_id, curr_thd()->err.text);
    }
    load_repl_jobs();
}

void cata_del_job(int32_t db, int32_t job) {
    ex_run([&] {
        begin_command(false);
        zv::catalog::delete_job_row(db, job);
        end_command();
        commit_trans();
    }, [](int) { abort_trans(); });
}

void unload_jobs(int32_t db) {
    if (is_job_master(db)) unreg_db_jobs(db);
}

}  // namespace zv::services
