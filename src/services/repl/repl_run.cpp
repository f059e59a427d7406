// The replication job: its queueing, its run on an internal session, and
// do_replication, which walks the due definitions and transfers each
// table in a transaction of its own.
#include "services/repl/repl_run.h"

#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/mview/cata_snap.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "net/net_internal.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "services/job/job_queue.h"
#include "services/repl/repl_bulk.h"
#include "services/repl/repl_trans.h"
#include "txn/trans/trans.h"

namespace zv::services {

namespace {

// The replication job's id in the scheduler's queue: no catalog job has it.
constexpr int32_t REPL_JOB_ID = 0;
constexpr const char* REPL_JOB_RULE = "FREQ=SECONDLY;INTERVAL=1;";

bool mode_is(const std::string& mode, const char* name) { return strcasecmp(mode.c_str(), name) == 0; }

// The schema-qualified names of the database's own tables.
std::vector<std::string> user_tables(int32_t db) {
    std::vector<std::string> names;
    const Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) return names;
    CScanPtr c(new CScan(db, catalog::cata_table(sys), nullptr, nullptr, false));
    if (!c->begin()) return names;
    while (c->next()) {
        const char* name = get_field_str(c.get(), "TABLE_NAME");
        const char* schema = catalog::get_schema_name(db, get_field_i4(c.get(), "SCHEMA_ID"));
        if (name && schema) names.push_back(std::string(schema) + "." + name);
    }
    return names;
}

// The peer's whole table as the rows of table, in a transaction of its
// own that holds no log while the rows come where the bulk path serves.
void copy_table(int32_t db, const catalog::ReplDef& d, const std::string& table, const std::string& remote,
                const std::string& link) {
    net::LinkConnPtr c;
    int32_t table_id = 0;
    SyncCtl ctl;
    replace_rows(db, {[&] {
                          CataTable* t = open_table(db, table.c_str(), LOCK_IX, -1);
                          if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table.c_str());
                          c = open_dblink(db, link.c_str());
                          if (!c) rk_throw(LV_ERROR, ERR_DBLINK_NO_EXIST, link.c_str());
                          table_id = static_cast<int32_t>(t->tab.id);
                          return t;
                      },
                      [&](const CataTable* t, uint32_t chain) { copy_whole_table(c.get(), t, remote, &ctl, chain); },
                      [&] { catalog::set_table_sync_ctl(db, d.id, table_id, ctl); }});
}

// One table's transfer, in a transaction of its own, and a whole copy in
// one more when a POLL needs it. False when it did not start: the table or
// the link is missing.
bool transfer_table(int32_t db, const catalog::ReplDef& d, const std::string& table, const std::string& remote,
                    const std::string& link) {
    bool started = false, copy = false;
    int level = ex_run(
        [&] {
            begin_command(false);
            CataTable* t = open_table(db, table.c_str(), LOCK_IS, -1);
            net::LinkConnPtr c = t && !t->is_sys ? open_dblink(db, link.c_str()) : nullptr;
            if (c) {
                started = true;
                const auto id = static_cast<int32_t>(t->tab.id);
                SyncCtl ctl = catalog::get_table_sync_ctl(db, d.id, id);
                bool done;
                if (mode_is(d.mode, "PUSH")) {
                    done = push_replication_data(c.get(), t, remote, &ctl);
                } else {
                    const PollResult r = poll_replication_data(c.get(), t, remote, &ctl);
                    done = r == PollResult::DONE;
                    copy = r == PollResult::COPY_WHOLE;
                }
                if (done) catalog::set_table_sync_ctl(db, d.id, id, ctl);
            }
            end_command();
            // A copy begins a transaction of its own, which stays read-only
            // while the rows come; nothing was applied here.
            if (copy) abort_trans();
            else commit_trans();
        },
        [](int) { abort_trans(); });
    if (!level && copy) level = ex_run([&] { copy_table(db, d, table, remote, link); }, [](int) { abort_trans(); });
    if (level) {
        started = true;
        reg_sys_trace("REPLI_ERR", "replication (%s) of table (%s) failed: %s", d.name.c_str(), table.c_str(),
                      curr_thd()->err.text);
    }
    return started;
}

// The thread's session, transaction block and ids, put back on leaving.
struct ThdBack {
    Thd* thd;
    DBC* session;
    TransCtl* trans;
    uint32_t db, user, schema;
    explicit ThdBack(Thd* t)
        : thd(t), session(t->session), trans(t->curr_trans), db(t->db_id), user(t->user_id), schema(t->schema_id) {}
    ~ThdBack() {
        attach_trans(thd, trans);
        thd_set_session(thd, session);
        thd->db_id = db;
        thd->user_id = user;
        thd->schema_id = schema;
    }
    ThdBack(const ThdBack&) = delete;
    ThdBack& operator=(const ThdBack&) = delete;
};

}  // namespace

int64_t next_repli_start(int64_t start_us, int32_t period_s, int64_t now_us) {
    const int64_t p = static_cast<int64_t>(period_s > 0 ? period_s : catalog::REPLICATION_DEFAULT_PERIOD) * 1000000;
    if (start_us > now_us) return start_us;
    return now_us + p - (now_us - start_us) % p;
}

void do_replication(int32_t db) {
    const int64_t now = sys_time_us.load();
    std::vector<catalog::ReplDef> defs;
    in_trans([&] { defs = catalog::list_replications(db); });
    for (const catalog::ReplDef& d : defs) {
        if (d.start_t < 1 || d.start_t > now) continue;
        if (!mode_is(d.mode, "PUSH") && !mode_is(d.mode, "POLL")) continue;
        // The next start is written first, in a transaction of its own: a
        // transfer whose error ends the job's run (a transaction too large
        // for the log, a peer lost mid-stream) waits for its next period
        // instead of running again, and holding up every definition and
        // snapshot after it, at every tick of the job.
        const int64_t next = next_repli_start(d.start_t, d.period, now);
        in_trans([&] { catalog::set_replication_start(db, d.id, next); });
        bool ran = false;
        if (d.native_table != "*") {
            const size_t at = d.remote_name.find('@');
            if (at == std::string::npos) continue;
            ran = transfer_table(db, d, d.native_table, d.remote_name.substr(0, at), d.remote_name.substr(at + 1));
        } else {
            std::vector<std::string> tables;
            in_trans([&] { tables = user_tables(db); });
            for (const std::string& t : tables) ran = transfer_table(db, d, t, t, d.remote_name) || ran;
        }
        // Nothing started (the table or the link is missing): the
        // definition is tried again at the next run of the job.
        if (!ran) in_trans([&] { catalog::set_replication_start(db, d.id, d.start_t); });
    }
}

void replicate_job_entry(TaskJob* task) {
    ZVJob* job = task->job;
    if (sys_state.load() != SYS_RUNNING) return;
    Thd* thd = curr_thd();
    MemCtx* ctx = as_ctx(create_link_mem(nullptr, false));
    {
        ThdBack back(thd);
        DBC* s = net::new_null_conn(ctx);
        thd_set_session(thd, s);
        attach_trans(thd, s->trans);
        s->db_id = thd->db_id = static_cast<uint32_t>(job->db_id);
        // The job works as the internal user: the definitions name what it
        // may touch, and their creators were checked.
        s->user_id = s->login_user_id = thd->user_id = static_cast<uint32_t>(-1);
        ExFrame fr;
        try {
            MemSwitch in(ctx);
            do_replication(job->db_id);
            do_snapshot(job->db_id);
        } catch (const RkError& e) {
            fr.caught(e);
            reg_sys_trace("REPLI_ERR", "the replication job of database %d failed: %s", job->db_id, thd->err.text);
            ex_run([] { abort_trans(); });
        }
        net::end_internal_conn(s);
    }
    destroy_mem(ctx);
    if (job != &task->own) job_run_done(job);
}

void watch_repl_db(int32_t db) {
    if (sched_job_next_run(db, REPL_JOB_ID) >= 0) return;
    sched_queue_add_job(JOB_REPLICATE, db, REPL_JOB_ID, sys_time_us.load(), 0, REPL_JOB_RULE, false, sys_time.load());
    post_job_sema();
}

void load_repl_jobs() {
    std::set<int32_t> dbs;
    for (const catalog::ReplDef& d : catalog::list_replications(0)) dbs.insert(d.db_id);
    for (const catalog::SnapRun& s : catalog::list_snapshots(0)) dbs.insert(s.db_id);
    for (int32_t db : dbs) watch_repl_db(db);
}

}  // namespace zv::services
