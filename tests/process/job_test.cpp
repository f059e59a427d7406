// Jobs over TCP through the ZV_JOB package: a job created from a client
// with a one-second interval runs and its runs are counted in a table; a
// failing job runs again and succeeds once its cause is gone; disabling
// stops the runs and enabling starts them again; a job dropped while it
// runs runs no more; a locked owner's job is skipped while the lock
// lasts; only the owner or the administrator changes what a job runs, and
// a job run at once runs as its owner; the queue is built again at a restart; arguments set by position
// and by name reach a procedure job; runs start as their second begins;
// the routines' errors.
#include <string>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// How long a job may take to show a run: a bound for loaded machines and
// sanitizer builds; the waits end as soon as the run is seen.
constexpr int RUN_MS = 30000;

int count_rows(Session& s, const std::string& table) {
    const std::string v = zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM " + table);
    return v.empty() || v[0] == 'E' || v[0] == 'r' ? -1 : std::stoi(v);
}

// Waits until table holds more than n rows.
bool rows_above(Session& s, const std::string& table, int n) {
    return zvp::wait_until([&] { return count_rows(s, table) > n; }, RUN_MS);
}

std::string job_state(Session& s, const std::string& name) {
    return zvpl::one_value(s, "SELECT TRIM(STATE) FROM SYS_JOBS WHERE JOB_NAME = '" + name + "'");
}

// A call of ZV_JOB.CREATE_JOB with every parameter: enabled, not dropped
// at its end, starting now.
std::string create_job(const std::string& name, const std::string& type, const std::string& action, int args,
                       const std::string& interval, bool enabled = true) {
    return "BEGIN ZV_JOB.CREATE_JOB('" + name + "', '" + type + "', '" + action + "', " + std::to_string(args) +
           ", NULL, '" + interval + "', NULL, NULL, " + (enabled ? "TRUE" : "FALSE") + ", FALSE, 'test'); END;";
}

const char* const EVERY_SECOND = "FREQ=SECONDLY;INTERVAL=1;";

TEST(Job, RunsCountedRetriedDisabledAndRebuiltAtRestart) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        zvpl::run_sql(s, {{"CREATE TABLE runs (n INTEGER)", ""},
                          {"CREATE TABLE fails (n INTEGER)", ""},
                          {"CREATE TABLE gate (n INTEGER)", ""},
                          {create_job("COUNTER", "PLSQL_BLOCK", "BEGIN INSERT INTO runs VALUES (1); END;", 0,
                                      EVERY_SECOND)
                               .c_str(),
                           ""},
                          // Divides by zero until gate has a row.
                          {create_job("RETRIED", "PLSQL_COMMAND",
                                      "INSERT INTO fails SELECT 1 / (SELECT COUNT(*) FROM gate)", 0, EVERY_SECOND)
                               .c_str(),
                           ""}});
        ASSERT_TRUE(rows_above(s, "runs", 1)) << "the job runs every second";
        EXPECT_EQ(zvpl::one_value(s, "SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'COUNTER'"), "T");
        EXPECT_EQ(zvpl::one_value(s, "SELECT COMMENTS FROM SYS_JOBS WHERE JOB_NAME = 'COUNTER'"), "test");
        // A failed run leaves nothing and the job idle; it runs again and
        // succeeds once the division has a divisor.
        EXPECT_TRUE(zvp::wait_until([&] { return zvp::count_of(f.read("ZVLOG/TRACE.LOG"), ") failed") >= 2; }, RUN_MS))
            << f.read("ZVLOG/TRACE.LOG");
        EXPECT_EQ(count_rows(s, "fails"), 0);
        EXPECT_TRUE(zvp::wait_until([&] { return job_state(s, "RETRIED") == "IDLE"; }, RUN_MS)) << "a failed run ends";
        zvpl::run_sql(s, {{"INSERT INTO gate VALUES (1)", ""}});
        EXPECT_TRUE(rows_above(s, "fails", 0));
        // Disabled: no run starts; one under way may still end.
        zvpl::run_sql(s, {{"BEGIN ZV_JOB.DISABLE_JOB('COUNTER'); ZV_JOB.DISABLE_JOB('RETRIED'); END;", ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'COUNTER'"), "F");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int stopped = count_rows(s, "runs");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(count_rows(s, "runs"), stopped) << "a disabled job does not run";
        zvpl::run_sql(s, {{"BEGIN ZV_JOB.ENABLE_JOB('COUNTER'); END;", ""}});
        EXPECT_TRUE(rows_above(s, "runs", stopped)) << "enabled again, it runs again";
        // Off and on again in one transaction: the job stays queued.
        zvpl::run_sql(s, {{"BEGIN ZV_JOB.DISABLE_JOB('COUNTER'); ZV_JOB.ENABLE_JOB('COUNTER'); END;", ""}});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(rows_above(s, "runs", count_rows(s, "runs"))) << "disabled and enabled at once, it still runs";
        EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_JOBS WHERE JOB_NAME = 'COUNTER' AND "
                                   "LAST_RUN_T > CAST('2000-01-01 00:00:00' AS DATETIME)"),
                  "1");
    }
    // The enabled job is queued again from SYS_JOBS, the disabled one not.
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        const int before = count_rows(s, "runs");
        const int failed_before = count_rows(s, "fails");
        EXPECT_TRUE(rows_above(s, "runs", before + 1)) << "the enabled job runs after the restart";
        EXPECT_EQ(count_rows(s, "fails"), failed_before) << "the disabled job stays disabled";
        zvpl::run_sql(s, {{"BEGIN ZV_JOB.DROP_JOB('COUNTER'); ZV_JOB.DROP_JOB('RETRIED'); END;", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_JOBS"), "0");
    }
    zvp::stop(f, pid);
}

// Milliseconds past the whole second of a DATETIME's text
// "YYYY-MM-DD HH:MM:SS[.ffffff]".
int ms_in_second(const std::string& text) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return 0;
    std::string digits = text.substr(dot + 1, 3);
    digits.resize(3, '0');
    return std::stoi(digits);
}

// A job due every second starts as its second begins, not when the
// scheduler happened to look at the clock: created late in a second, its
// runs still start early in theirs.
TEST(Job, RunsStartAsTheirSecondBegins) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE starts (t DATETIME)", ""}});
    const auto late_in_second = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
        return ms >= 550 && ms < 700;
    };
    ASSERT_TRUE(zvp::wait_until(late_in_second, 5000));
    zvpl::run_sql(s, {{create_job("TIMED", "PLSQL_BLOCK", "BEGIN INSERT INTO starts VALUES (SYSDATE); END;", 0,
                                  EVERY_SECOND)
                           .c_str(),
                       ""}});
    constexpr int RUNS = 6;
    ASSERT_TRUE(rows_above(s, "starts", RUNS - 1));
    zvpl::run_sql(s, {{"BEGIN ZV_JOB.DROP_JOB('TIMED'); END;", ""}});
    const zvw::Result r = s.query("SELECT CAST(t AS VARCHAR) FROM starts ORDER BY t");
    ASSERT_GE(r.rows.size(), static_cast<size_t>(RUNS));
    // The first run may start at once, late in the second of its making;
    // of the others, one is let off for a loaded machine.
    int early = 0;
    std::string seen;
    for (size_t i = 1; i < RUNS; ++i) {
        const int ms = ms_in_second(r.rows[i][0]);
        early += ms < 300;
        seen += r.rows[i][0] + " ";
    }
    EXPECT_GE(early, RUNS - 2) << seen;
    zvp::stop(f, pid);
}

TEST(Job, DropWhileRunningAndLockedOwner) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE slow (n INTEGER)", ""},
                      {"CREATE USER jobber IDENTIFIED BY 'Jobber123'", ""},
                      {"CREATE TABLE mine (n INTEGER)", ""},
                      {"GRANT CREATE ANY JOB TO jobber", ""},
                      {"GRANT INSERT ON mine TO jobber", ""},
                      {"GRANT EXECUTE ON zv_job TO jobber", ""},
                      {"GRANT EXECUTE ON zv_job TO GUEST", ""},
                      // Each run takes 1.5 s: the drop comes while one runs.
                      {create_job("SLOW", "PLSQL_BLOCK", "BEGIN INSERT INTO slow VALUES (SLEEP(1500)); END;", 0,
                                  EVERY_SECOND)
                           .c_str(),
                       ""}});
    ASSERT_TRUE(zvp::wait_until([&] { return job_state(s, "SLOW") == "RUNNING"; }, RUN_MS));
    zvpl::run_sql(s, {{"BEGIN ZV_JOB.DROP_JOB('SLOW'); END;", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_JOBS WHERE JOB_NAME = 'SLOW'"), "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const int after_drop = count_rows(s, "slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(count_rows(s, "slow"), after_drop) << "a dropped job runs no more";

    // A job of a user whose account is locked is skipped, and says why.
    Session u(f.port, "JOBBER", "Jobber123");
    ASSERT_TRUE(u.in()) << u.answer;
    zvpl::run_sql(u, {{create_job("OWNED", "PLSQL_BLOCK", "BEGIN INSERT INTO admin.mine VALUES (1); END;", 0,
                                  EVERY_SECOND)
                           .c_str(),
                       ""}});
    ASSERT_TRUE(rows_above(s, "mine", 0));
    zvpl::run_sql(s, {{"ALTER USER jobber ACCOUNT LOCK", ""}});
    EXPECT_TRUE(zvp::wait_until([&] { return job_state(s, "OWNED") == "LOCKED"; }, RUN_MS));
    const int locked = count_rows(s, "mine");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(count_rows(s, "mine"), locked) << "a locked owner's job does not run";
    zvpl::run_sql(s, {{"ALTER USER jobber ACCOUNT UNLOCK", ""}});
    EXPECT_TRUE(rows_above(s, "mine", locked)) << "unlocked, the job runs again";
    // Another user's job: not the guest's to change or drop.
    Session g(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(g.in()) << g.answer;
    zvpl::run_sql(g, {{"BEGIN ZV_JOB.DISABLE_JOB('OWNED'); END;", "18012"},
                      {"BEGIN ZV_JOB.DROP_JOB('OWNED'); END;", "18012"},
                      {"BEGIN ZV_JOB.RUN_JOB('OWNED', TRUE); END;", "18012"},
                      {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('OWNED', 'COMMENTS', 'mine now'); END;", "18012"},
                      {create_job("GUESTS", "PLSQL_BLOCK", "BEGIN NULL; END;", 0, EVERY_SECOND).c_str(), "18012"}});
    // Holding ALTER ANY JOB changes another's job's times and comments,
    // never what it runs as its owner.
    zvpl::run_sql(s, {{"GRANT ALTER ANY JOB TO GUEST", ""}});
    zvpl::run_sql(g, {{"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('OWNED', 'COMMENTS', 'seen'); END;", ""},
                      {"BEGIN ZV_JOB.DISABLE_JOB('OWNED'); END;", ""},
                      {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('OWNED', 'JOB_ACTION', 'BEGIN NULL; END;'); END;", "18012"},
                      {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('OWNED', 'JOB_TYPE', 'PLSQL_COMMAND'); END;", "18012"}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT COMMENTS FROM SYS_JOBS WHERE JOB_NAME = 'OWNED'"), "seen");
    // A job run at once by the administrator runs as its owner.
    zvpl::run_sql(s, {{"CREATE TABLE who (id INTEGER)", ""}, {"GRANT INSERT ON who TO jobber", ""}});
    zvpl::run_sql(u, {{create_job("BYWHOM", "PLSQL_BLOCK", "BEGIN INSERT INTO admin.who VALUES (CURRENT_USERID); END;", 0,
                                  EVERY_SECOND, false)
                           .c_str(),
                       ""}});
    zvpl::run_sql(s, {{"BEGIN ZV_JOB.RUN_JOB('BYWHOM', TRUE); END;", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT U.USER_NAME FROM who W, SYS_USERS U WHERE U.USER_ID = W.id"), "JOBBER");
    // A scheduled run checks the owner's right to its procedure as the
    // owner: once it is revoked the job is skipped and says why.
    zvpl::run_sql(s, {{"CREATE PROCEDURE bump IS BEGIN INSERT INTO who VALUES (0); END;", ""},
                      {"GRANT EXECUTE ON bump TO jobber", ""}});
    zvpl::run_sql(u, {{create_job("BUMPED", "STORED_PROCEDURE", "admin.bump", 0, EVERY_SECOND).c_str(), ""}});
    ASSERT_TRUE(rows_above(s, "who", 1)) << "the procedure job runs";
    EXPECT_TRUE(zvp::wait_until([&] { return job_state(s, "BUMPED") == "IDLE"; }, RUN_MS));
    zvpl::run_sql(s, {{"REVOKE EXECUTE ON bump FROM jobber", ""}});
    EXPECT_TRUE(zvp::wait_until([&] { return job_state(s, "BUMPED") == "NO_RIGHT"; }, RUN_MS)) << job_state(s, "BUMPED");
    const int revoked = count_rows(s, "who");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(count_rows(s, "who"), revoked) << "without the right the job does not run";
    zvpl::run_sql(u, {{"BEGIN ZV_JOB.DROP_JOB('OWNED'); ZV_JOB.DROP_JOB('BYWHOM'); ZV_JOB.DROP_JOB('BUMPED'); END;", ""}});
    zvp::stop(f, pid);
}

TEST(Job, ArgumentsAttributesAndErrors) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(
        s, {{"CREATE TABLE got (a BIGINT, b VARCHAR(20), c INTEGER)", ""},
            {"CREATE PROCEDURE keep(a BIGINT, b VARCHAR, c INTEGER DEFAULT 5) IS BEGIN INSERT INTO got VALUES (a, b, c); "
             "END;",
             ""},
            {create_job("ARGS", "STORED_PROCEDURE", "keep", 3, "FREQ=DAILY;", false).c_str(), ""},
            {create_job("BLOCK", "PLSQL_BLOCK", "BEGIN NULL; END;", 0, "FREQ=DAILY;", false).c_str(), ""}});
    // Run before its arguments are set: the first has no default.
    zvpl::run_sql(s, {{"BEGIN ZV_JOB.RUN_JOB('ARGS', TRUE); END;", "21029"},
                      // Argument 1 as an INTEGER, converted to the BIGINT
                      // parameter; the second by its name.
                      {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_ORD('ARGS', 1, 7); END;", ""},
                      {"BEGIN ZV_JOB.SET_JOB_STR_ARG_BY_NAME('ARGS', 'b', 'seven'); END;", ""},
                      {"BEGIN ZV_JOB.RUN_JOB('ARGS', TRUE); END;", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT b || '/' || CAST(a AS VARCHAR) || '/' || CAST(c AS VARCHAR) FROM got"),
              "seven/7/5");
    zvpl::run_sql(s, {{"DELETE FROM got", ""},
                      {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_ORD('ARGS', 3, 9); END;", ""},
                      {"BEGIN ZV_JOB.SET_JOB_STR_ARG_BY_ORD('ARGS', 2, NULL); END;", ""},
                      {"BEGIN ZV_JOB.RUN_JOB('ARGS', TRUE); END;", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT NVL(b, 'null') || '/' || CAST(a AS VARCHAR) || '/' || CAST(c AS VARCHAR) "
                                 "FROM got"),
              "null/7/9");
    // Texts kept here: a case's text outlives the table's making.
    const struct {
        std::string sql;
        const char* code;
    } errors[] = {
        {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_ORD('ARGS', 4, 1); END;", "21026"},
        {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_ORD('ARGS', 0, 1); END;", "21026"},
        {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_NAME('ARGS', 'nosuch', 1); END;", "10082"},
        {"BEGIN ZV_JOB.SET_JOB_STR_ARG_BY_ORD('ARGS', 1, 'not a number'); END;", "21027"},
        {"BEGIN ZV_JOB.SET_JOB_STR_ARG_BY_ORD('ARGS', 2, "
         "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaa'); END;",
         "21036"},
        {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_ORD('BLOCK', 1, 1); END;", "21024"},
        {"BEGIN ZV_JOB.SET_JOB_I4_ARG_BY_ORD('NOSUCH', 1, 1); END;", "21028"},
        {"BEGIN ZV_JOB.SET_SET_DT_ATTRIBUTE('NOSUCH', 'START_DATE', SYSDATE); END;", "21028"},
        {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('ARGS', 'START_DATE', 'x'); END;", "21030"},
        {"BEGIN ZV_JOB.SET_SET_I4_ATTRIBUTE('ARGS', 'NUMBER_OF_ARGUMENTS', 101); END;", "21031"},
        {"BEGIN ZV_JOB.SET_SET_I4_ATTRIBUTE('ARGS', 'NUMBER_OF_ARGUMENTS', -1); END;", "21031"},
        {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('ARGS', 'LAST_RUN', 'x'); END;", "21035"},
        {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('ARGS', 'REPEAT_INTERVAL', 'FREQ=NEVER;'); END;", "21010"},
        {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('ARGS', 'JOB_TYPE', 'EXECUTABLE'); END;", "21008"},
        {"BEGIN ZV_JOB.CREATE_JOB('X', 'PLSQL_BLOCK', NULL, 0, NULL, 'FREQ=DAILY;', NULL, NULL, TRUE, FALSE, NULL); "
         "END;",
         "21034"},
        {create_job("ARGS", "PLSQL_COMMAND", "SELECT 1", 0, "FREQ=DAILY;"), "21002"},
        {create_job("MANY", "STORED_PROCEDURE", "keep", 101, "FREQ=DAILY;"), "21031"},
        {create_job("WRONG", "STORED_PROCEDURE", "keep", 2, "FREQ=DAILY;"), "21007"},
        {create_job("EXE", "EXECUTABLE", "ls", 0, "FREQ=DAILY;"), "21008"},
        {"BEGIN ZV_JOB.DROP_JOB('NOSUCH'); END;", "21003"},
        {"BEGIN ZV_JOB.RUN_JOB('NOSUCH', TRUE); END;", "21028"},
    };
    for (const auto& c : errors) zvpl::run_sql(s, {{c.sql.c_str(), c.code}});
    // Attributes that are set; a NULL value changes nothing.
    zvpl::run_sql(s, {{"BEGIN ZV_JOB.SET_SET_I4_ATTRIBUTE('ARGS', 'NUMBER_OF_ARGUMENTS', 0); END;", ""},
                      {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('ARGS', 'repeat_interval', 'FREQ=HOURLY;'); END;", ""},
                      {"BEGIN ZV_JOB.SET_SET_STR_ATTRIBUTE('ARGS', 'COMMENTS', NULL); END;", ""},
                      {"BEGIN ZV_JOB.SET_SET_BOOL_ATTRIBUTE('ARGS', 'AUTO_DROP', TRUE); END;", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT REPET_INTERVAL || '/' || COMMENTS || '/' || CAST(JOB_PARAM_NUM AS VARCHAR) "
                                 "FROM SYS_JOBS WHERE JOB_NAME = 'ARGS'"),
              "FREQ=HOURLY;/test/0");
    EXPECT_EQ(zvpl::one_value(s, "SELECT AUTO_DROP FROM SYS_JOBS WHERE JOB_NAME = 'ARGS'"), "T");
    // The next runs of a rule and of a job; none for NULL.
    EXPECT_EQ(zvpl::one_value(s, "SELECT CAST(ZV_JOB.GET_NEXT_RUNTIME('FREQ=DAILY;BYHOUR=8;', "
                                 "CAST('2030-03-01 09:00:00' AS DATETIME)) AS VARCHAR)"),
              "2030-03-02 08:00:00");
    EXPECT_EQ(zvpl::one_value(s, "SELECT NVL(CAST(ZV_JOB.GET_NEXT_RUNTIME(NULL, SYSDATE) AS VARCHAR), 'null')"),
              "null");
    EXPECT_EQ(zvpl::one_value(s, "SELECT CAST(ZV_JOB.GET_JOB_NEXT_RUNTIME('ARGS', "
                                 "CAST('2030-03-01 09:30:00' AS DATETIME)) AS VARCHAR)"),
              "2030-03-01 10:00:00");
    zvpl::run_sql(s, {{"BEGIN ZV_JOB.DROP_JOB('ARGS'); ZV_JOB.DROP_JOB('BLOCK'); END;", ""}});
    zvp::stop(f, pid);
}

}  // namespace
