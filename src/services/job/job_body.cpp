// A catalog job's run. The run works on an internal session of its own
// (replies discarded) in two transactions: one reads the row and marks it
// RUNNING (committed, so other sessions see the run), one runs the action
// as the owner and sets the row IDLE again. A failed action is rolled back
// and the row set IDLE in a third. Only the commit of an action that
// changed rows waits for the disk (as the session's setting asks): a mark
// reaches it with the next commit that waits, or the log's own flush. The thread's session, transaction block
// and ids are put back however the run ends.
#include "services/job/job_body.h"
#include "services/job/job_args.h"
#include "services/repl/repl_run.h"

#include <strings.h>

#include <string>
#include <vector>

#include "catalog/job/cata_job.h"
#include "net/net_internal.h"
#include "pl/stored/pl_proc_call.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_dispatch.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/type_null.h"

namespace zv::services {

namespace {

using zv::catalog::JobOwner;

bool type_is(const std::string& type, const char* name) { return ::strcasecmp(type.c_str(), name) == 0; }

// The thread's session, transaction block and ids, put back on leaving.
struct ThdIds {
    Thd* thd;
    DBC* session;
    TransCtl* trans;
    uint32_t db, user, schema;
    explicit ThdIds(Thd* t)
        : thd(t), session(t->session), trans(t->curr_trans), db(t->db_id), user(t->user_id), schema(t->schema_id) {}
    ~ThdIds() {
        attach_trans(thd, trans);
        thd_set_session(thd, session);
        thd->db_id = db;
        thd->user_id = user;
        thd->schema_id = schema;
    }
    ThdIds(const ThdIds&) = delete;
    ThdIds& operator=(const ThdIds&) = delete;
};

// Marks the row in a transaction of its own; false when the row is gone.
bool mark_row(int32_t db, int32_t job, const char* state, int64_t last_run) {
    begin_command(false);
    const bool found = zv::catalog::set_job_state(db, job, state, last_run);
    end_command();
    commit_trans();
    return found;
}

// Why the row's owner may not run it now, or null when it may.
const char* refusal(const JobRow& row) {
    switch (zv::catalog::job_owner_state(row.db_id, row.user_id)) {
        case JobOwner::GONE: return "NO_OWNER";
        case JobOwner::LOCKED: return "LOCKED";
        case JobOwner::OK: break;
    }
    if (type_is(row.type, "STORED_PROCEDURE")) {
        const StoredProc* p = open_stored_proc(row.db_id, -1, row.action.c_str());
        if (p && !may_execute(p)) return "NO_RIGHT";
    }
    return nullptr;
}

void run_stored_action(const JobRow& row) {
    const StoredProc* p = open_stored_proc(row.db_id, -1, row.action.c_str());
    if (!p) {
        reg_sys_trace("JOB_ERR", "Procedure(%s) could not be opened", row.action.c_str());
        return;
    }
    // One cell per formal, released however the run ends.
    std::vector<ZVVar> args(static_cast<size_t>(p->arg_count));
    struct Cells {
        std::vector<ZVVar>& c;
        ~Cells() {
            for (ZVVar& v : c) var_release(&v);
        }
    } release{args};
    if (!unpack_job_params(p, row.param, args.data())) rk_throw(LV_ERROR, ERR_JOB_ARGS_MISSING);
    ZVVar result{};
    run_stored(p, args.data(), p->arg_count, &result);
    var_release(&result);
}

// The run proper, on the job's session: reads the row and, as the owner,
// checks that the owner may run it and marks it, then runs the action and
// sets the row IDLE in the action's commit. *marked tells whether the row
// is marked RUNNING (and must be set IDLE again when the action fails).
void run_as_owner(DBC* s, int32_t db, int32_t job_id, bool* marked) {
    Thd* thd = curr_thd();
    JobRow row;
    // The mark's commit does not wait for the disk: the action's commit,
    // later in the log, makes it durable, and a crash before that loses
    // only a mark of a run that left nothing.
    struct Strict {
        DBC* s;
        bool was;
        ~Strict() { s->strict_commit = was; }
    } strict{s, s->strict_commit};
    s->strict_commit = false;
    begin_command(false);
    if (!zv::catalog::find_job_by_id(db, job_id, &row)) {
        end_command();
        commit_trans();
        return;
    }
    // The owner's rights are checked as the owner.
    const uint32_t owner = static_cast<uint32_t>(row.user_id);
    s->user_id = s->login_user_id = s->schema_id = owner;
    thd->user_id = thd->schema_id = owner;
    if (const char* why = refusal(row)) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d) skipped: %s", job_id, why);
        zv::catalog::set_job_state(db, job_id, why, -1);
        end_command();
        commit_trans();
        return;
    }
    // The start from the clock itself: the server clock may lag the due
    // time the scheduler read, and LAST_RUN_T is never before it.
    *marked = zv::catalog::set_job_state(db, job_id, "RUNNING", sys_func_now_us());
    end_command();
    commit_trans();
    s->strict_commit = strict.was;
    if (!*marked) return;
    begin_command(false);
    const uint64_t undo_before = curr_trans()->undo_debt;
    run_job_action(row);
    end_command();
    // An action that changed no row (its transaction took on no undo) has
    // nothing to make durable: its IDLE mark, like the RUNNING one, does
    // not wait for the disk.
    const bool changed = curr_trans()->undo_debt != undo_before;
    begin_command(false);
    zv::catalog::set_job_state(db, job_id, "IDLE", -1);
    end_command();
    if (!changed) s->strict_commit = false;
    commit_trans();
    s->strict_commit = strict.was;
    *marked = false;
}

}  // namespace

TaskJob* make_job_task(ZVJob* job) {
    auto* t = static_cast<TaskJob*>(mc_alloc0(&g_mem, sizeof(TaskJob)));
    t->head.kind = TASK_JOB;
    t->job = job;
    return t;
}

TaskJob* make_one_off_task(int32_t db, int32_t job) {
    TaskJob* t = make_job_task(nullptr);
    t->own.type = JOB_CATALOG;
    t->own.db_id = db;
    t->own.job_id = job;
    t->job = &t->own;
    return t;
}

Node* job_block(const char* action) {
    List* stmts = parse_str(action, false, 0);
    if (stmts && !lnext(stmts) && is_a<ProcDef>(lfirst(stmts))) return static_cast<Node*>(lfirst(stmts));
    // Statements are run as the body of a block around them.
    const std::string wrapped = std::string("BEGIN\n") + action + "\nEND;";
    stmts = parse_str(wrapped, false, 0);
    if (!stmts || lnext(stmts) || !is_a<ProcDef>(lfirst(stmts))) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    return static_cast<Node*>(lfirst(stmts));
}

void run_job_action(const JobRow& row) {
    if (type_is(row.type, "PLSQL_COMMAND")) {
        exec_sql(curr_thd()->session, row.action.c_str(), 0);
    } else if (type_is(row.type, "PLSQL_BLOCK")) {
        run_command(job_block(row.action.c_str()));
    } else if (type_is(row.type, "STORED_PROCEDURE")) {
        run_stored_action(row);
    }
}

void run_job_action_as_owner(const JobRow& row) {
    Thd* thd = curr_thd();
    DBC* s = thd->session;
    struct AsOwner {
        Thd* thd;
        DBC* s;
        uint32_t user, schema, s_user, s_schema;
        ~AsOwner() {
            thd->user_id = user;
            thd->schema_id = schema;
            if (s) {
                s->user_id = s_user;
                s->schema_id = s_schema;
            }
        }
    } back{thd, s, thd->user_id, thd->schema_id, s ? s->user_id : 0, s ? s->schema_id : 0};
    const auto owner = static_cast<uint32_t>(row.user_id);
    thd->user_id = thd->schema_id = owner;
    if (s) s->user_id = s->schema_id = owner;
    // The owner's rights are checked as the owner.
    if (refusal(row)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    run_job_action(row);
}

void exec_user_job(Task* task) {
    auto* t = reinterpret_cast<TaskJob*>(task);
    ZVJob* job = t->job;
    if (job->type == JOB_REPLICATE) return replicate_job_entry(t);
    // A run met by the shut-down stays marked running: nothing runs again.
    if (sys_state.load() != SYS_RUNNING) return;
    Thd* thd = curr_thd();
    const int32_t db = job->db_id, id = job->job_id;
    MemCtx* ctx = as_ctx(create_link_mem(nullptr, false));
    int passed = 0;
    {
        ThdIds saved(thd);
        DBC* s = new_null_conn(ctx);
        thd_set_session(thd, s);
        attach_trans(thd, s->trans);
        s->db_id = thd->db_id = static_cast<uint32_t>(db);
        bool marked = false;
        ExFrame fr;
        try {
            MemSwitch in(ctx);
            run_as_owner(s, db, id, &marked);
        } catch (const RkError& e) {
            fr.caught(e);
            passed = e.level;
            reg_sys_trace("JOB_ERR", "JOB(ID=%d) failed: %s", id, thd->err.text);
            ex_run([] { abort_trans(); });
        }
        // Whatever the action did, the row says IDLE again.
        if (marked || passed) {
            ex_run([&] {
                MemSwitch in(ctx);
                thd->user_id = thd->schema_id = s->user_id;
                mark_row(db, id, "IDLE", -1);
            }, [](int) { abort_trans(); });
        }
        end_internal_conn(s);
    }
    destroy_mem(ctx);
    if (job != &t->own) job_run_done(job);
}

}  // namespace zv::services
