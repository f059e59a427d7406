// Jobs over the real system tables, in process: the job routines' checks
// and rights, and runs driven turn by turn at chosen times (each run on the
// test's thread, as a task worker would run it): runs counted in a table,
// a failing job traced and run again, disable and enable, a drop while a
// run is under way, a locked owner's job skipped, and the queue built again
// from SYS_JOBS as a restart builds it; then the scheduler thread with two
// task workers running a job every second until it is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/gstore/gstore_node.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/auth/auth_user.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/job/cata_job.h"
#include "catalog/job/cata_job_map.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/errdef.h"
#include "runtime/schedule.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "runtime/upcall.h"
#include "services/job/job_body.h"
#include "services/job/job_cata.h"
#include "services/job/job_daem.h"
#include "services/job/job_queue.h"
#include "slt/ddl_fixture.h"
#include "slt/slt_local.h"
#include "txn/txn_upcalls.h"
#include "types/type_null.h"

using namespace zv::services;
using namespace zv::slt;

namespace {

constexpr int64_t US = 1000000;

// The runs a turn starts, run afterwards on this thread.
std::vector<ZVJob*> g_runs;
void run_later(ZVJob* j) { g_runs.push_back(j); }
void ended(const ZVJob* j) {
    if (j->auto_drop) cata_del_job(j->db_id, j->job_id);
}
void never(const ZVJob*) {}
constexpr SchedHooks TEST_HOOKS{run_later, ended, never};

// The built-in administrator of the test's database.
uint32_t g_admin = 0;

class JobRunTest : public SqlDbTest {
protected:
    int32_t saved_state_ = sys_state.load();
    int64_t t0_ = 0;

    JobRunTest() {
        // The built-in users and roles, ADMIN among them.
        remove_acl_cache_of_db(DB);
        begin_command(false);
        init_sys_auths(DB, SYS_ADMIN_NAME);
        end_command();
        commit_trans();
        g_admin = static_cast<uint32_t>(get_user_id(DB, "ADMIN"));
        init_job_scheduler();
        g_runs.clear();
        sys_state = SYS_RUNNING;
        refresh_sys_clock();
        ok("CREATE TABLE cnt (a INTEGER)");
        // A whole minute ahead: the jobs are queued as seen now.
        t0_ = sys_time.load() - sys_time.load() % 60 + 120;
    }
    ~JobRunTest() override {
        remove_acl_cache_of_db(DB);
        init_job_scheduler();
        sys_state = saved_state_;
    }

    static void ok(const std::string& sql, uint32_t user = 0) {
        if (!user) user = g_admin;
        SltLocalBackend b(DB, user);
        const SltReply r = b.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    static std::string value(const std::string& sql) {
        SltLocalBackend b(DB, g_admin);
        const SltReply r = b.run_query(sql);
        if (!r.ok || r.rows.size() != 1) return "! " + r.error;
        return r.rows[0][0].text;
    }
    static int32_t user_id(const char* name) {
        begin_command(true);
        const int32_t id = user_row_id(DB, name);
        end_command();
        commit_trans();
        return id;
    }
    // Runs f as user on a session of its own in one transaction; the row it
    // raised, or -1.
    template <class F>
    static int as_user(uint32_t user, F f) {
        SltLocalBackend b(DB, user);
        const int row = raised_row([&] {
            begin_command(false);
            f();
            end_command();
            commit_trans();
        });
        if (row >= 0) abort_trans();
        return row;
    }
    JobSpec spec(const char* name, const char* action, const char* type = "PLSQL_COMMAND") const {
        return JobSpec{name, type, action, 0, t0_ * US, 0, "FREQ=SECONDLY;INTERVAL=10;", true, false, nullptr};
    }
    static int32_t create(const JobSpec& s, uint32_t user = 0) {
        if (!user) user = g_admin;
        int32_t id = 0;
        const int row = as_user(user, [&] { id = create_job(s); });
        EXPECT_EQ(row, -1) << s.name;
        return id;
    }
    // The turns at now, then the runs they started, one after another.
    static void run_due(int64_t now) {
        int64_t sleep_ms = 0;
        while (sched_turn(now * US, TEST_HOOKS, &sleep_ms)) {
        }
        std::vector<ZVJob*> runs;
        runs.swap(g_runs);
        for (ZVJob* j : runs) {
            TaskJob* t = make_job_task(j);
            exec_user_job(&t->head);
            mc_free_owned(t);
        }
    }
    // Every SYS_JOBS row with its position, by a scan.
    static std::map<int32_t, std::pair<std::string, uint64_t>> scanned_jobs() {
        std::map<int32_t, std::pair<std::string, uint64_t>> out;
        begin_command(true);
        const Table* t = get_sys_table(0, "SYS_JOBS");
        zv::catalog::CScanPtr c(new zv::catalog::CScan(DB, cata_table(t), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) {
                char* name = zv::catalog::get_field_str(c.get(), "JOB_NAME");
                out[zv::catalog::get_field_i4(c.get(), "JOB_ID")] = {name, c->position()};
                mc_free_owned(name);
            }
        end_command();
        commit_trans();
        return out;
    }
    // What the rows say agrees with what the routines find: every row found by
    // its name and its id at the position the map holds, every map entry
    // without a row finds nothing, and an enabled job is queued.
    static void expect_found_as_scanned(const std::map<int32_t, std::pair<std::string, uint64_t>>& rows) {
        begin_command(true);
        for (const auto& [id, row] : rows) {
            JobRow by_name, by_id;
            EXPECT_TRUE(zv::catalog::find_job_by_name(DB, row.first.c_str(), &by_name)) << row.first;
            EXPECT_EQ(by_name.job_id, id) << row.first;
            ASSERT_TRUE(zv::catalog::find_job_by_id(DB, id, &by_id)) << id;
            EXPECT_EQ(by_id.name, row.first);
            EXPECT_EQ(sched_job_next_run(DB, id) > 0, by_id.enable) << row.first;
        }
        std::map<int32_t, uint64_t> placed;
        for (const auto& [id, pos] : zv::catalog::job_map_entries(DB)) placed[id] = pos;
        for (const auto& [id, row] : rows) EXPECT_EQ(placed[id], row.second) << row.first;
        for (const auto& [id, pos] : placed) {
            JobRow r;
            if (!rows.count(id)) {
                EXPECT_FALSE(zv::catalog::find_job_by_id(DB, id, &r)) << id << " at " << pos;
            }
        }
        end_command();
        commit_trans();
    }
    static JobRow row_of(int32_t id) {
        JobRow r;
        begin_command(true);
        EXPECT_TRUE(zv::catalog::find_job_by_id(DB, id, &r)) << id;
        end_command();
        commit_trans();
        return r;
    }
};

TEST_F(JobRunTest, CreationChecksTypesTextsNamesAndRights) {
    static const std::string long_block = "BEGIN " + std::string(1020, ' ') + "NULL; END;";
    const struct {
        JobSpec s;
        int row;
    } cases[] = {
        {spec("B1", "BEGIN NULL; END;", "PLSQL_BLOCK"), -1},
        {spec("C1", "INSERT INTO cnt VALUES (1)", "plsql_command"), -1},
        {spec("C1", "INSERT INTO cnt VALUES (1)"), ERR_JOB_EXIST},
        {JobSpec{"B2", "PLSQL_BLOCK", "BEGIN NULL; END;", 1, 0, 0, "FREQ=DAILY;", true, false, nullptr},
         ERR_JOB_BLOCK_ARGS},
        {spec("B3", long_block.c_str(), "PLSQL_BLOCK"), ERR_JOB_BLOCK_LONG},
        {spec("B4", "BEGIN nosuch_var := 1; END;", "PLSQL_BLOCK"), ERR_PL_COMPILE},
        {spec("E1", "x", "EXECUTABLE"), ERR_JOB_TYPE},
        {spec("P1", "nosuch_proc", "STORED_PROCEDURE"), ERR_JOB_PROC_OPEN},
        {JobSpec{"R1", "PLSQL_COMMAND", "SELECT 1", 0, 0, 0, "FREQ=DAILY;INTERVAL=1000;", true, false, nullptr},
         ERR_JOB_SCHED_INTERVAL},
    };
    for (const auto& c : cases) {
        const int row = as_user(g_admin, [&] { create_job(c.s); });
        EXPECT_EQ(row, c.row) << c.s.name << ": " << curr_thd()->err.text;
    }
    // A user without CREATE ANY JOB may not create one; with it, it owns it, and
    // another user may neither drop nor run it.
    ok("CREATE USER ju IDENTIFIED BY 'Secret123'");
    ok("CREATE USER jv IDENTIFIED BY 'Secret123'");
    const uint32_t ju = static_cast<uint32_t>(user_id("JU")), jv = static_cast<uint32_t>(user_id("JV"));
    EXPECT_EQ(as_user(ju, [&] { create_job(spec("U1", "SELECT 1")); }), ERR_NO_AUTH);
    ok("GRANT CREATE ANY JOB TO ju");
    ASSERT_GT(create(spec("U1", "SELECT 1"), ju), 0);
    EXPECT_EQ(as_user(jv, [] { drop_job(DB, "U1"); }), ERR_NO_AUTH);
    EXPECT_EQ(as_user(jv, [] { run_job(DB, "U1", true); }), ERR_NO_AUTH);
    EXPECT_EQ(as_user(jv, [] { set_job_enable(DB, "U1", false); }), ERR_NO_AUTH);
    EXPECT_EQ(as_user(g_admin, [] { drop_job(DB, "NOSUCH"); }), ERR_JOB_NO_EXIST);
    EXPECT_EQ(as_user(g_admin, [] { run_job(DB, "NOSUCH", true); }), ERR_JOB_NOT_FOUND);
    EXPECT_EQ(as_user(ju, [] { drop_job(DB, "U1"); }), -1);
}

TEST_F(JobRunTest, DueJobsRunAsOftenAsTheyAreDueAndRecordTheirRuns) {
    const int32_t id = create(spec("COUNTER", "INSERT INTO cnt VALUES (1)"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(sched_job_next_run(DB, id), t0_ + 10);
    run_due(t0_ + 9);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "0");
    run_due(t0_ + 10);
    run_due(t0_ + 20);
    // The start is read from the clock itself: the server clock the main
    // loop refreshes may still show the second before the due one.
    const int64_t before = sys_func_now_us();
    sys_time_us.store(before - 5 * US);
    run_due(t0_ + 30);
    refresh_sys_clock();
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "3");
    const JobRow r = row_of(id);
    EXPECT_EQ(r.state, "IDLE");
    EXPECT_GE(r.last_run_t, before);
    // run_job at once, in the caller's session, also counts.
    EXPECT_EQ(as_user(g_admin, [] { run_job(DB, "COUNTER", true); }), -1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "4");
}

TEST_F(JobRunTest, AFailingJobIsRolledBackAndRunsAgainAtItsNextTime) {
    ok("CREATE TABLE once (a INTEGER PRIMARY KEY)");
    const int32_t id = create(spec("FAILS", "INSERT INTO once VALUES (1)"));
    run_due(t0_ + 10);
    run_due(t0_ + 20);  // the key is taken: this run fails
    EXPECT_EQ(value("SELECT COUNT(*) FROM once"), "1");
    const JobRow r = row_of(id);
    EXPECT_EQ(r.state, "IDLE") << "the failure reset the state";
    EXPECT_EQ(sched_job_next_run(DB, id), t0_ + 30) << "queued for its next time";
    ok("DELETE FROM once");
    run_due(t0_ + 30);
    EXPECT_EQ(value("SELECT COUNT(*) FROM once"), "1") << "ran again";
}

TEST_F(JobRunTest, DisabledJobsStayStoredButDoNotRunUntilEnabled) {
    const int32_t id = create(spec("TOGGLE", "INSERT INTO cnt VALUES (1)"));
    EXPECT_EQ(as_user(g_admin, [] { set_job_enable(DB, "TOGGLE", false); }), -1);
    EXPECT_EQ(sched_job_next_run(DB, id), -1);
    EXPECT_FALSE(row_of(id).enable);
    run_due(t0_ + 10);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "0");
    // A disable that is rolled back leaves the queue as it is.
    EXPECT_EQ(as_user(g_admin, [] { set_job_enable(DB, "TOGGLE", true); }), -1);
    EXPECT_GT(sched_job_next_run(DB, id), 0);
    {
        SltLocalBackend b(DB, g_admin, false);
        begin_command(false);
        set_job_enable(DB, "TOGGLE", false);
        end_command();
        rollback_trans();
    }
    EXPECT_GT(sched_job_next_run(DB, id), 0);
    EXPECT_TRUE(row_of(id).enable);
    run_due(t0_ + 20);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "1");
}

TEST_F(JobRunTest, ADropWhileARunIsUnderWayEndsTheJobAfterIt) {
    const int32_t id = create(spec("DROPPED", "INSERT INTO cnt VALUES (1)"));
    int64_t sleep_ms = 0;
    while (sched_turn((t0_ + 10) * US, TEST_HOOKS, &sleep_ms)) {
    }
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(as_user(g_admin, [] { drop_job(DB, "DROPPED"); }), -1);
    EXPECT_EQ(sched_queue_size(), 0);
    EXPECT_EQ(sched_dead_size(), 1) << "freed once its run ends";
    run_due(t0_ + 10);  // the run finds no row: nothing is done
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "0");
    run_due(t0_ + 11);
    EXPECT_EQ(sched_dead_size(), 0);
    JobRow r;
    begin_command(true);
    EXPECT_FALSE(zv::catalog::find_job_by_id(DB, id, &r));
    end_command();
    commit_trans();
}

TEST_F(JobRunTest, ALockedOwnersJobIsSkippedAndSaysWhy) {
    ok("CREATE USER jl IDENTIFIED BY 'Secret123'");
    ok("GRANT CREATE ANY JOB TO jl");
    ok("CREATE TABLE sysdba.lc (a INTEGER)");
    ok("GRANT INSERT ON sysdba.lc TO jl");
    const int32_t id = create(spec("LOCKED_JOB", "INSERT INTO sysdba.lc VALUES (1)"),
                              static_cast<uint32_t>(user_id("JL")));
    run_due(t0_ + 10);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sysdba.lc"), "1");
    ok("ALTER USER jl ACCOUNT LOCK");
    run_due(t0_ + 20);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sysdba.lc"), "1");
    EXPECT_EQ(row_of(id).state, "LOCKED");
    EXPECT_GT(sched_job_next_run(DB, id), 0) << "it stays queued";
    ok("ALTER USER jl ACCOUNT UNLOCK");
    run_due(t0_ + 30);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sysdba.lc"), "2");
    EXPECT_EQ(row_of(id).state, "IDLE");
    // An owner that is gone leaves its job skipped.
    ok("DROP USER jl");
    run_due(t0_ + 40);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sysdba.lc"), "2");
    EXPECT_EQ(row_of(id).state, "NO_OWNER");
}

TEST_F(JobRunTest, TheQueueIsBuiltAgainFromTheStoredJobs) {
    const int32_t on = create(spec("KEPT", "INSERT INTO cnt VALUES (1)"));
    JobSpec off = spec("OFF", "INSERT INTO cnt VALUES (1)");
    off.enabled = false;
    const int32_t off_id = create(off);
    JobSpec ended = spec("ENDED", "INSERT INTO cnt VALUES (1)");
    ended.end_us = (t0_ + 15) * US;
    ended.auto_drop = true;
    const int32_t ended_id = create(ended);
    // As a restart finds them.
    init_job_scheduler();
    EXPECT_EQ(sched_queue_size(), 0);
    {
        SltLocalBackend b(DB, g_admin);
        begin_command(false);
        load_jobs();
        end_command();
        commit_trans();
    }
    EXPECT_EQ(sched_job_next_run(DB, on), t0_ + 10);
    EXPECT_EQ(sched_job_next_run(DB, off_id), -1);
    run_due(t0_ + 10);
    run_due(t0_ + 20);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), "3") << "KEPT twice, ENDED once";
    EXPECT_EQ(sched_job_next_run(DB, ended_id), -1);
    JobRow r;
    begin_command(true);
    EXPECT_FALSE(zv::catalog::find_job_by_id(DB, ended_id, &r)) << "auto-dropped after its end";
    end_command();
    commit_trans();
}

// While another node is the active master of the database's master group
// this node queues none of its jobs: not at start-up, not when one is
// enabled; as the one node again it queues them.
TEST_F(JobRunTest, OnlyTheJobMasterQueuesADatabasesJobs) {
    const int32_t id = create(spec("MASTERED", "SELECT 1"));
    EXPECT_GT(sched_job_next_run(DB, id), 0);
    GCluster other;
    other.self = 1;
    other.nodes = {GNode{}, GNode{1, ROLE_MASTER | ROLE_STORAGE}, GNode{1, ROLE_MASTER}};
    other.masters = {{2, 1}};
    other.stosrvs = {1};
    auto reload = [] {
        init_job_scheduler();
        SltLocalBackend b(DB, g_admin);
        begin_command(false);
        load_jobs();
        end_command();
        commit_trans();
    };
    {
        // The one-node view comes back however this part ends.
        struct View {
            ~View() { set_gsto_cluster(nullptr); }
        } back;
        set_gsto_cluster(&other);
        reload();
        EXPECT_EQ(sched_queue_size(), 0) << "not this node's to run";
        EXPECT_EQ(as_user(g_admin, [] { set_job_enable(DB, "MASTERED", false); }), -1);
        EXPECT_EQ(as_user(g_admin, [] { set_job_enable(DB, "MASTERED", true); }), -1);
        EXPECT_EQ(sched_queue_size(), 0) << "enabled on another node's database";
    }
    reload();
    EXPECT_GT(sched_job_next_run(DB, id), 0);
}

// Sessions on several threads create, change, enable, disable and drop
// their jobs at once, committing some transactions and rolling back others
// (whole or a command of them), and race to create the same names: every
// job stays found by name and by id, exactly as a scan finds the rows, and
// so after the positions are learnt again as at a restart.
TEST_F(JobRunTest, ConcurrentSessionsKeepEveryJobFoundByNameAndId) {
    constexpr int THREADS = 4, ROUNDS = 40, SHARED = 8;
    std::atomic<int> shared_made{0};
    std::vector<std::set<std::string>> kept(THREADS);
    std::vector<std::string> errors(THREADS);
    auto session = [&](int t) {
        TestThd own;
        SltLocalBackend b(DB, g_admin, false);
        std::set<std::string>& mine = kept[static_cast<size_t>(t)];
        auto step = [&](auto f) {
            const int row = raised_row([&] { f(); });
            if (row >= 0) abort_trans();
            return row;
        };
        auto txn = [&](auto f, bool commit) {
            return step([&] {
                begin_command(false);
                f();
                end_command();
                if (commit) commit_trans();
                else rollback_trans();
            });
        };
        auto fail = [&](const std::string& what, int row) {
            if (errors[static_cast<size_t>(t)].empty())
                errors[static_cast<size_t>(t)] = what + ": " + std::to_string(row) + " " + curr_thd()->err.text;
        };
        for (int r = 0; r < ROUNDS; ++r) {
            const std::string name = "T" + std::to_string(t) + "_" + std::to_string(r);
            int row = txn([&] { create_job(spec(name.c_str(), "SELECT 1")); }, true);
            if (row != -1) return fail("create " + name, row);
            mine.insert(name);
            const std::string shared = "SHARED_" + std::to_string(r % SHARED);
            row = txn([&] { create_job(spec(shared.c_str(), "SELECT 1")); }, true);
            if (row == -1) ++shared_made;
            else if (row != ERR_JOB_EXIST) return fail("create " + shared, row);
            if (r < 2) continue;
            const std::string prev = "T" + std::to_string(t) + "_" + std::to_string(r - 1);
            const std::string older = "T" + std::to_string(t) + "_" + std::to_string(r - 2);
            const bool commit = r % 2 == 0;
            // A change of several jobs, kept or rolled back whole.
            row = txn([&] {
                if (mine.count(older)) drop_job(DB, older.c_str());
                set_job_enable(DB, prev.c_str(), r % 3 != 0);
                ZVVar note{};
                SetStrVar(&note, "changed", 7);
                set_job_attr(DB, prev.c_str(), "COMMENTS", static_cast<int32_t>(type_num(TypeID::Char)), &note);
            }, commit);
            if (row != -1) return fail("change " + prev, row);
            if (commit) mine.erase(older);
            // A command that dropped a job and is undone: the job stays.
            row = step([&] {
                begin_command(false);
                drop_job(DB, prev.c_str());
                rollback_cmd();
                begin_command(false);
                set_job_enable(DB, prev.c_str(), true);
                end_command();
                commit_trans();
            });
            if (row != -1) return fail("command rollback " + prev, row);
            // A drop and a creation of the same name: the creation commits
            // the drop first.
            if (r % 5 == 0) {
                row = txn([&] {
                    drop_job(DB, prev.c_str());
                    create_job(spec(prev.c_str(), "SELECT 2"));
                }, true);
                if (row != -1) return fail("drop and create " + prev, row);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(session, t);
    for (std::thread& th : threads) th.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(shared_made.load(), SHARED) << "one creation of each shared name";
    const auto rows = scanned_jobs();
    std::set<std::string> want, names;
    for (const auto& mine : kept) want.insert(mine.begin(), mine.end());
    for (int k = 0; k < SHARED; ++k) want.insert("SHARED_" + std::to_string(k));
    for (const auto& [id, row] : rows) EXPECT_TRUE(names.insert(row.first).second) << "twice: " << row.first;
    EXPECT_EQ(names, want);
    expect_found_as_scanned(rows);
    // As a restart: the queue and the positions are learnt from the rows.
    init_job_scheduler();
    {
        SltLocalBackend b(DB, g_admin);
        begin_command(false);
        load_jobs();
        end_command();
        commit_trans();
    }
    expect_found_as_scanned(rows);
}

}  // namespace

namespace {

// The scheduler thread and two task workers, as the server runs them, with
// the server clock refreshed as the main loop refreshes it.
class JobLiveTest : public JobRunTest {
protected:
    std::atomic<bool> stop_clock_{false};
    std::thread clock_;
    int32_t saved_workers_ = g_task_thd_num;

    JobLiveTest() {
        clock_ = std::thread([this] {
            while (!stop_clock_.load()) {
                refresh_sys_clock();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        g_txn_up = txn_upcalls();
        g_services_up.run_job = exec_user_job;
        g_services_up.job_sched_loop = job_sched_daem;
        g_task_thd_num = 2;
        init_task_pool();
        init_job_daem();
        start_job_schedule();
    }
    ~JobLiveTest() override {
        stop_job_schedule();
        stop_task_thds();
        g_task_thd_num = saved_workers_;
        g_services_up = ServicesUpcalls{};
        g_txn_up = TxnUpcalls{};
        stop_clock_ = true;
        clock_.join();
    }
    static bool count_reaches(const char* sql, int n, int ms) {
        for (int waited = 0; waited < ms; waited += 50) {
            if (std::atoi(value(sql).c_str()) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(JobLiveTest, TheSchedulerThreadRunsADueJobEverySecondUntilItIsDropped) {
    JobSpec s = spec("EVERY_SECOND", "INSERT INTO cnt VALUES (1)");
    s.begin_us = sys_time_us.load();
    s.interval = "FREQ=SECONDLY;INTERVAL=1;";
    ASSERT_GT(create(s), 0);
    EXPECT_TRUE(count_reaches("SELECT COUNT(*) FROM cnt", 3, 20000)) << value("SELECT COUNT(*) FROM cnt");
    EXPECT_EQ(as_user(g_admin, [] { drop_job(DB, "EVERY_SECOND"); }), -1);
    // A run handed out before the drop may still land; none after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string after_drop = value("SELECT COUNT(*) FROM cnt");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(value("SELECT COUNT(*) FROM cnt"), after_drop);
    EXPECT_EQ(sched_dead_size(), 0);
    EXPECT_EQ(sched_queue_size(), 0);
}

}  // namespace
