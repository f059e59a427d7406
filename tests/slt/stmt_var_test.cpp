// Session statements on internal sessions: the rights the system switches
// need, the trace file kept in the log directory, the SYS_VARS report, and
// LOCK TABLE between two sessions on two threads (a conflicting lock waits
// for its time-out, NOWAIT does not wait, a missing table is named).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "ddl_fixture.h"
#include "runtime/setup.h"
#include "types/charset/cs_sets.h"
#include "slt/slt_local.h"
#include "sql/stmt/stmt_var.h"
#include "test_thd.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Runs statements on SltLocalBackend sessions and compares their replies, by code, row and cell,
// with the globals and session fields they should or should not have changed. A test builds its
// own backend on database 1 and usually raises it to the internal user with make_internal before
// the first statement. The lock tests bring in a second session through on_other_session, which
// blocks until that session has answered, so the first session's locks stay unchanged while the
// other one tries.
class StmtVarTest : public SqlDbTest {
protected:
    // A session of the internal user, who holds every right.
    static void make_internal(SltLocalBackend& b) { b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID); }
};

TEST_F(StmtVarTest, SystemSwitchesNeedTheAdministratorRight) {
    SltLocalBackend b(1, 1);
    // A user of no rights (none are loaded for user 1234).
    b.session()->user_id = 1234;
    for (const char* sql : {"SET TRACER TO ON", "SET TRACE_QUERY TO ON", "SET TRACE_INFO TO './ZVLOG/T.DAT'",
                            "SET DEBUG_PIPE TO ON", "SET ERR_LEVEL TO 5"}) {
        const SltReply r = b.run_statement(sql);
        EXPECT_FALSE(r.ok) << sql;
        EXPECT_EQ(r.code, 18012) << sql;
    }
    // A refused statement must also leave no effect: g_err_level is still 3, not the 5 that was
    // asked for.
    EXPECT_FALSE(g_trace_query);
    EXPECT_EQ(g_err_level, 3);
    // The same user may change its own session.
    EXPECT_TRUE(b.run_statement("SET LOCK_TIMEOUT TO 10").ok);
}

TEST_F(StmtVarTest, DebugPipeNamesTheSessionUntilItEnds) {
    {
        SltLocalBackend b(1, 1);
        make_internal(b);
        ASSERT_TRUE(b.run_statement("SET DEBUG_PIPE TO ON").ok);
        EXPECT_EQ(debug_session(), b.session());
        ASSERT_TRUE(b.run_statement("SET DEBUG_PIPE TO OFF").ok);
        EXPECT_EQ(debug_session(), nullptr);
        // Left ON so that the backend's destructor at the end of this block has something to
        // clear. The pointer would otherwise name a destroyed session.
        ASSERT_TRUE(b.run_statement("SET DEBUG_PIPE TO ON").ok);
    }
    EXPECT_EQ(debug_session(), nullptr);
}

TEST_F(StmtVarTest, TraceFileStaysInTheLogDirectory) {
    ::mkdir("ZVLOG", 0700);
    ::mkdir("ZVLOG/sub", 0700);
    ::unlink("ZVLOG/link.DAT");
    // The link lies inside the log directory but leads out of it, so a check of the path's text
    // alone would accept it. symlink fails on an existing name, hence the unlink before it.
    ASSERT_EQ(::symlink("/tmp/outside.DAT", "ZVLOG/link.DAT"), 0);
    SltLocalBackend b(1, 1);
    make_internal(b);
    const std::string before = g_trace_info;
    // The third path enters sub, climbs back to ZVLOG and then out of it, ending at ./T.DAT. The
    // others are an absolute path, a plain climb, the link, the directory itself, a directory that
    // does not exist and an empty name.
    for (const char* path : {"/tmp/T.DAT", "./ZVLOG/../T.DAT", "ZVLOG/sub/../../T.DAT", "./ZVLOG/link.DAT",
                             "./ZVLOG", "./NO_DIR/T.DAT", ""}) {
        const SltReply r = b.run_statement(std::string("SET TRACE_INFO TO '") + path + "'");
        EXPECT_EQ(r.code, 3116) << path;
        EXPECT_EQ(before, g_trace_info) << path;
    }
    // Accepted with or without the leading "./" and in a subdirectory. SHOW must give the path
    // back exactly as it was written, not a resolved form.
    for (const char* path : {"./ZVLOG/MY_TRACE.DAT", "ZVLOG/sub/T2.DAT"}) {
        EXPECT_TRUE(b.run_statement(std::string("SET TRACE_INFO TO '") + path + "'").ok) << path;
        const SltReply shown = b.run_query("SHOW TRACE_INFO");
        ASSERT_EQ(shown.rows.size(), 1u);
        EXPECT_EQ(shown.rows[0][0].text, path);
    }
    ::unlink("ZVLOG/link.DAT");
}

TEST_F(StmtVarTest, SysVarsListsTheCatalogueThenEverySetting) {
    SltLocalBackend b(1, 1);
    make_internal(b);
    ASSERT_TRUE(b.run_statement("SET LOCK_TIMEOUT TO 250").ok);
    const SltReply r = b.run_query("SHOW SYS_VARS");
    ASSERT_TRUE(r.ok) << r.error;
    // The catalogue takes rows 0 to 25 and the settings follow from row 26, so positions checked
    // below depend on this split.
    ASSERT_EQ(r.rows.size(), 26u + SETUP_KEYS);
    // Returns a reference into r.rows, so it is good only while r lives. A missing name records a
    // failure and yields row 0, which exists because of the size check above, so callers can still
    // index the cells.
    auto row_of = [&](const char* name) -> const std::vector<SltCell>& {
        for (const auto& row : r.rows)
            if (row[0].text == name) return row;
        ADD_FAILURE() << name;
        return r.rows[0];
    };
    EXPECT_EQ(r.rows[0][0].text, "SERVER_INFO");
    // Column 2 holds the value as text. SERVER_INFO here and ISO_LEVEL below show a single blank
    // in it, not an empty cell.
    EXPECT_EQ(r.rows[0][2].text, " ");
    EXPECT_EQ(r.rows[0][3].text, "1");
    EXPECT_EQ(row_of("LOCK_TIMEOUT")[2].text, "250");
    EXPECT_EQ(row_of("LOCK_TIMEOUT")[3].text, "0");
    EXPECT_EQ(row_of("SESSION_ISO_LEVEL")[2].text, "READ COMMITTED");
    EXPECT_EQ(row_of("ISO_LEVEL")[2].text, " ");
    EXPECT_EQ(r.rows[25][0].text, "RETURN_REFCUR_ID");
    // The first setting reported is entry 1 of g_var, not entry 0.
    EXPECT_EQ(r.rows[26][0].text, g_var[1].name);
    EXPECT_EQ(row_of("port")[2].text, std::to_string(g_port));
}

// RESET LOCK_TIMEOUT takes def_lock_timeout, which counts seconds, in the
// variable's milliseconds.
TEST_F(StmtVarTest, ResetLockTimeoutTurnsTheSettingsSecondsIntoMilliseconds) {
    SltLocalBackend b(1, 1);
    make_internal(b);
    const int32_t saved = g_def_lock_timeout;
    // 3 seconds must arrive in the session as 3 * 1000 = 3000.
    g_def_lock_timeout = 3;
    ASSERT_TRUE(b.run_statement("RESET LOCK_TIMEOUT").ok);
    EXPECT_EQ(b.session()->lock_timeout, 3000);
    // A plain conversion would give -5000; a negative setting must end as 0 instead.
    g_def_lock_timeout = -5;
    ASSERT_TRUE(b.run_statement("RESET LOCK_TIMEOUT").ok);
    EXPECT_EQ(b.session()->lock_timeout, 0);
    g_def_lock_timeout = saved;
}

// Every report that has its source answers one well-formed result of its
// columns; those whose sources wait name what they wait for.
TEST_F(StmtVarTest, ReportsAnswerTheirColumnsOrNameWhatTheyWaitFor) {
    SltLocalBackend b(1, 1);
    make_internal(b);
    const struct {
        const char* name;
        size_t cols;
        size_t rows;  // 0: any number
    } cases[] = {
        {"OPERATORS", 5, 502}, {"METHODS", 5, 443}, {"CHARSETS", 5, 0},  {"MEM_STATUS", 9, 1},
        {"CTL_VARS", 9, 1},    {"THD_STATUS", 9, 0}, {"INI_VARS", 6, SETUP_ROWS}, {"DATA_TYPES", 4, 0},
        {"version", 1, 1},
    };
    for (const auto& c : cases) {
        const SltReply r = b.run_query(std::string("SHOW ") + c.name);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        if (c.rows) {
            EXPECT_EQ(r.rows.size(), c.rows) << c.name;
        }
        for (const auto& row : r.rows) ASSERT_EQ(row.size(), c.cols) << c.name;
    }
    // The table above sets no row count for CHARSETS, so an empty report would pass there. It is
    // asked again to require at least one row, the first being entry 0 of sys_charsets.
    const SltReply charsets = b.run_query("SHOW CHARSETS");
    ASSERT_FALSE(charsets.rows.empty());
    EXPECT_EQ(charsets.rows[0][0].text, sys_charsets[0]->csname);
    for (const char* waiting : {"RUN_INFO", "CURSORS", "GSTORES", "CLUSTERS"}) {
        const SltReply r = b.run_statement(std::string("SHOW ") + waiting);
        EXPECT_EQ(r.code, 19300) << waiting;
        // All four reports share one code, so only the text can show which of them was refused.
        EXPECT_NE(r.error.find(waiting), std::string::npos) << r.error;
    }
}

TEST_F(StmtVarTest, DatabaseReportsAndSchemasNeedABoundDatabase) {
    SltLocalBackend b(1, 1);
    make_internal(b);
    // Both outcomes are accepted here: one row, or error 1007. Only the unbound case below has a
    // fixed answer.
    const SltReply info = b.run_query("SHOW DB_INFO");
    if (info.ok) {
        ASSERT_EQ(info.rows.size(), 1u);
        EXPECT_EQ(info.rows[0][1].text, "1");
    } else {
        EXPECT_EQ(info.code, 1007);
    }
    // Zero stands for no bound database. The two SET statements must then fail with the same code
    // as the reports.
    b.session()->db_id = 0;
    for (const char* sql : {"SHOW DB_INFO", "SHOW CURRENT_SCHEMA", "SET SCHEMA SYSDBA", "SET TIME ZONE 'GMT+1:00'"})
        EXPECT_EQ(b.run_statement(sql).code, 2021) << sql;
}

// Runs sql on a session of its own on another thread; its reply.
SltReply on_other_session(const std::string& sql, std::chrono::milliseconds* took = nullptr) {
    // The async policy forces a new thread; a deferred task would run on the caller's thread
    // inside get(). Since get() waits for the end, capturing sql and took by reference is sound.
    return std::async(std::launch::async, [&] {
               // Declared before the backend so that it is built first and destroyed last.
               TestThd t;
               SltLocalBackend b(1, 1);
               b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
               // Started after the session is set up, so that only the statement itself is timed.
               const auto start = std::chrono::steady_clock::now();
               SltReply r = b.run_statement(sql);
               if (took)
                   *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
               return r;
           })
        .get();
}

TEST_F(StmtVarTest, LockTableHoldsItsModeUntilTheTransactionEnds) {
    // The third argument turns auto-commit off, so locks taken by one statement last until the
    // COMMIT further down.
    SltLocalBackend a(1, 1, false);
    make_internal(a);
    ASSERT_TRUE(a.run_statement("CREATE TABLE lt1 (x INTEGER)").ok);
    ASSERT_TRUE(a.run_statement("CREATE TABLE lt2 (x INTEGER)").ok);
    // Ends the transaction that created the tables, leaving the LOCK TABLE statements below as the
    // reason for each conflict.
    ASSERT_TRUE(a.run_statement("COMMIT").ok);

    ASSERT_TRUE(a.run_statement("LOCK TABLE lt1 IN SHARE MODE").ok);
    // Share with share is granted; exclusive waits for its time-out.
    EXPECT_TRUE(on_other_session("LOCK TABLE lt1 IN SHARE MODE NOWAIT").ok);
    std::chrono::milliseconds took{};
    SltReply r = on_other_session("LOCK TABLE lt1 IN EXCLUSIVE MODE WAIT 300", &took);
    EXPECT_EQ(r.code, 14012);
    // The wait asked for is 300 ms; the bound of 250 leaves 50 ms for timer slack.
    EXPECT_GE(took.count(), 250);
    // lt2 is free but lt1 is held in share mode, so one conflict in the list fails the whole
    // statement. Staying under 250 ms shows that it did not wait.
    r = on_other_session("LOCK TABLE lt2, lt1 IN EXCLUSIVE MODE NOWAIT", &took);
    EXPECT_EQ(r.code, 14012);
    EXPECT_LT(took.count(), 250);

    // This would conflict if the failed two-table statement had left its lock on lt2 behind.
    ASSERT_TRUE(a.run_statement("LOCK TABLE lt2 IN EXCLUSIVE MODE").ok);
    EXPECT_EQ(on_other_session("LOCK TABLE lt2 IN SHARE MODE NOWAIT").code, 14012);
    // The session's lock time-out applies when the statement names none.
    ASSERT_TRUE(a.run_statement("SET LOCK_TIMEOUT TO 200").ok);
    // The time-out belongs to a session, so the SET on a does not reach this one and it sets its
    // own. The lock names no mode either and must still conflict with the exclusive one.
    EXPECT_EQ(on_other_session("SET LOCK_TIMEOUT TO 200; LOCK TABLE lt2").code, 14012);

    ASSERT_TRUE(a.run_statement("COMMIT").ok);
    // Needs both of a's locks gone, the share lock on lt1 and the exclusive lock on lt2, as NOWAIT
    // gives no time for a late release.
    EXPECT_TRUE(on_other_session("LOCK TABLE lt1, lt2 IN EXCLUSIVE MODE NOWAIT").ok);
}

TEST_F(StmtVarTest, LockTableNamesTheMissingTable) {
    SltLocalBackend a(1, 1, false);
    make_internal(a);
    ASSERT_TRUE(a.run_statement("CREATE TABLE lt3 (x INTEGER)").ok);
    // The existing table comes first, so the error has to come from the second name. The message
    // carries that name in upper case, though it was written in lower case.
    const SltReply r = a.run_statement("LOCK TABLE lt3, no_such_table IN SHARE MODE");
    EXPECT_EQ(r.code, 5021);
    EXPECT_NE(r.error.find("NO_SUCH_TABLE"), std::string::npos) << r.error;
}

}  // namespace
