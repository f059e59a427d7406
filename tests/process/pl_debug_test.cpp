// The procedure debugger over TCP: one session steps the stored code of
// another of the same server. TRACE STEP, NEXT, OUT, RUN TO, CONTINUE and
// breakpoints through a procedure that calls another, expressions read at
// a stop, the rights and refusals of TRACE SESSION, and the ends of either
// side while the other waits: nobody waits past its time-out.
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "client/zc_client.h"
#include "pl_wire_cases.h"
#include "zv_proc.h"

using namespace zv::client;

namespace pl_debug {

ZcConfig login(int port, const std::string& user, const std::string& password) {
    ZcConfig c;
    c.port = port;
    c.user = user;
    c.password = password;
    c.timeout_ms = 60000;
    return c;
}

struct Conn {
    ZcConn c;
    Conn(int port, const std::string& user = "ADMIN", const std::string& password = "ZOVUDB") {
        std::string err;
        EXPECT_TRUE(zc_connect(login(port, user, password), &c, &err)) << err;
    }
    ~Conn() { zc_close(&c); }
};

// The first row of a statement's answer as "a|b|..", "ok" when there is
// none, "E<code>" for an error, "closed" when the connection failed.
std::string ask(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) return "closed";
    if (!r.ok) return "E" + std::to_string(r.code);
    if (r.rows.empty()) return "ok";
    std::string out;
    for (size_t i = 0; i < r.rows[0].size(); ++i)
        out += (i ? "|" : "") + (r.rows[0][i].is_null ? "NULL" : zc_value_text(r.columns[i], r.rows[0][i], false));
    return out;
}

// Every row of an answer, one "a|b" line each.
std::string all_rows(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) return "closed";
    if (!r.ok) return "E" + std::to_string(r.code);
    std::string out;
    for (const auto& row : r.rows) {
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "|" : "") + (row[i].is_null ? "" : zc_value_text(r.columns[i], row[i], false));
        out += "\n";
    }
    return out;
}

// The session id of the newest session (the one just connected).
std::string newest_session(ZcConn* c) { return ask(c, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS"); }

// A stop report without its object columns: "L1|C1|L2|C2|STATUS".
std::string where(const std::string& report) {
    size_t at = report.find('|');
    if (at == std::string::npos) return report;
    at = report.find('|', at + 1);
    return at == std::string::npos ? report : report.substr(at + 1);
}

// The routines every case steps through: OUTER calls INNER.
const char* const INNER =
    "CREATE OR REPLACE PROCEDURE inner_p(a IN OUT INTEGER) AS\n"
    "BEGIN\n"
    "  a := a + 1;\n"
    "  a := a * 2;\n"
    "END;";
const char* const OUTER =
    "CREATE OR REPLACE PROCEDURE outer_p(n INTEGER) AS\n"
    "  x INTEGER;\n"
    "BEGIN\n"
    "  x := n;\n"
    "  inner_p(x);\n"
    "  x := x + 100;\n"
    "  INSERT INTO dbg_t VALUES (x);\n"
    "END;";

// Positions are those of the routine's stored text, which the server
// compiles: the text of a routine as SYS_PROCEDURES keeps it.
std::string stored_text(ZcConn* c, const std::string& name) {
    return ask(c, "SELECT CAST(DEFINE AS VARCHAR(4000)) FROM SYS_PROCEDURES WHERE PROC_NAME = '" + name + "'");
}

// Line and column (from 1) of byte i of text.
std::string line_col(const std::string& text, size_t i) {
    const size_t nl = text.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(i), '\n'));
    const size_t col = nl == std::string::npos || i == 0 ? i + 1 : i - nl;
    return std::to_string(line) + "|" + std::to_string(col);
}

// "L1|C1|L2|C2" of the statement stmt (as stored, with its ';') in text.
std::string span(const std::string& text, const std::string& stmt) {
    const size_t at = text.find(stmt);
    if (at == std::string::npos) return "no " + stmt + " in " + text;
    return line_col(text, at) + "|" + line_col(text, at + stmt.size() - 1);
}

// "line:column" of stmt in text, as TRACE ADD BREAK and RUN TO take it.
std::string at_of(const std::string& text, const std::string& stmt) {
    std::string lc = line_col(text, text.find(stmt));
    lc[lc.find('|')] = ':';
    return lc;
}

// The statements the cases stop at, as the routines' texts write them.
const std::string X_N = "x := n;", CALL = "inner_p(x);", X_100 = "x := x + 100;",
                  INSERT = "INSERT INTO dbg_t VALUES (x);", A_1 = "a := a + 1;", A_2 = "a := a * 2;";

void make_routines(ZcConn* c) {
    ASSERT_EQ(ask(c, "CREATE TABLE dbg_t (a INTEGER)"), "ok");
    ASSERT_EQ(ask(c, INNER), "ok");
    ASSERT_EQ(ask(c, OUTER), "ok");
}

bool ready(std::future<std::string>& f, int ms) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

TEST(PlDebug, StepsBreakpointsAndWatches) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f, "trace_wait_time = 3;\r\n");
    {
        Conn app(f.port);
        const std::string app_id = newest_session(&app.c);
        Conn dbg(f.port);
        make_routines(&dbg.c);
        const std::string outer = stored_text(&dbg.c, "OUTER_P"), inner = stored_text(&dbg.c, "INNER_P");
        // The catalog keeps the statement as sent (its separator aside).
        ASSERT_EQ(outer + ";", OUTER);
        ASSERT_EQ(inner + ";", INNER);
        ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");

        auto run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE outer_p(5)"); });
        // The first statement of the routine: deeper than nothing before.
        const std::string first = ask(&dbg.c, "TRACE STEP");
        EXPECT_EQ(where(first), span(outer, X_N) + "|1");
        EXPECT_EQ(first.substr(0, 2), "7|") << "a procedure reports object type 7";
        EXPECT_EQ(where(ask(&dbg.c, "TRACE NEXT")), span(outer, CALL) + "|0");
        // Into the called routine, and a look at expressions there.
        EXPECT_EQ(where(ask(&dbg.c, "TRACE STEP")), span(inner, A_1) + "|1");
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET (1 + 1), a, ('x' || 'y'), x"), "BIGINT|2\nINTEGER|5\nCHAR|xy\n|\n")
            << "the stopped routine's parameter is seen, its caller's variable is not";
        EXPECT_EQ(where(ask(&dbg.c, "TRACE NEXT")), span(inner, A_2) + "|0");
        // Out to the caller, which goes on with the rest of its call
        // statement; NEXT then reaches the statement after it.
        EXPECT_EQ(where(ask(&dbg.c, "TRACE OUT")), span(outer, CALL) + "|4");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE NEXT")), span(outer, X_100) + "|0");
        // A breakpoint by line and column, and CONTINUE to it.
        EXPECT_EQ(where(ask(&dbg.c, "TRACE ADD BREAK " + at_of(outer, INSERT) + " OF outer_p")), span(outer, INSERT) + "|0");
        EXPECT_EQ(ask(&dbg.c, "TRACE ADD BREAK 40 OF outer_p"), "E19107") << "no statement on line 40";
        EXPECT_EQ(where(ask(&dbg.c, "TRACE CONTINUE")), span(outer, INSERT) + "|2");
        EXPECT_FALSE(ready(run, 100)) << "the traced session waits at its stop";
        // RUN answers at once and lets the routine finish.
        EXPECT_EQ(ask(&dbg.c, "TRACE RUN"), "ok");
        ASSERT_TRUE(ready(run, 10000));
        EXPECT_EQ(run.get(), "ok");
        EXPECT_EQ(all_rows(&app.c, "SELECT a FROM dbg_t"), "112\n");
        EXPECT_EQ(ask(&dbg.c, "TRACE GET 1"), "E10028") << "no stop to look at";

        // BREAK stops the next routine the session runs; RUN TO a
        // statement; then CONTINUE without a breakpoint waits for a stop
        // that does not come, until its time-out.
        auto brk = std::async(std::launch::async, [&] { return ask(&dbg.c, "TRACE BREAK"); });
        EXPECT_FALSE(ready(brk, 300));
        run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE outer_p(1)"); });
        ASSERT_TRUE(ready(brk, 10000));
        EXPECT_EQ(where(brk.get()), span(outer, X_N) + "|0");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE BREAK")), span(outer, X_N) + "|0") << "already stopped: at once";
        EXPECT_EQ(where(ask(&dbg.c, "TRACE RUN TO " + at_of(outer, X_100) + " OF outer_p")), span(outer, X_100) + "|3");
        EXPECT_EQ(ask(&dbg.c, "TRACE DROP BREAK " + at_of(outer, INSERT) + " OF outer_p"), "ok");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(&dbg.c, "TRACE CONTINUE"), "E19227");
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
        ASSERT_TRUE(ready(run, 10000));
        EXPECT_EQ(run.get(), "ok");

        // The traced session ends while the debugger waits: STATUS 6 and
        // zeros; after it nothing is attached.
        auto step = std::async(std::launch::async, [&] { return ask(&dbg.c, "TRACE STEP"); });
        EXPECT_FALSE(ready(step, 300));
        zc_close(&app.c);
        ASSERT_TRUE(ready(step, 10000));
        EXPECT_EQ(step.get(), "0|0|0|0|0|0|6");
        EXPECT_EQ(ask(&dbg.c, "TRACE STEP"), "E10028");
        EXPECT_EQ(ask(&dbg.c, "TRACE STOP"), "ok");
        EXPECT_EQ(ask(&dbg.c, "TRACE STOP"), "ok") << "no tracer: nothing to do";
    }
    zvp::stop(f, pid);
}

TEST(PlDebug, AttachRulesAndRights) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f);
    {
        Conn guest(f.port, "GUEST", "ZOVUGUESTS");
        const std::string guest_id = newest_session(&guest.c);
        Conn admin(f.port);
        const std::string admin_id = newest_session(&admin.c);
        Conn other(f.port);
        make_routines(&admin.c);
        struct Case {
            ZcConn* who;
            std::string sql;
            std::string want;
        } cases[] = {
            {&admin.c, "TRACE STEP", "E10028"},                          // nothing attached
            {&admin.c, "TRACE ADD BREAK 4 OF outer_p", "E10028"},
            {&admin.c, "TRACE SESSION 999999", "E1015"},                 // no such session
            {&admin.c, "TRACE SESSION " + admin_id, "E1016"},            // itself
            {&guest.c, "TRACE SESSION " + admin_id, "E18012"},           // another user's, without the right
            {&admin.c, "TRACE SESSION " + guest_id, "ok"},               // the administrator may
            {&other.c, "TRACE SESSION " + guest_id, "E1017"},            // already debugged
            {&admin.c, "TRACE GET 1", "E10028"},                         // no stop yet
            {&admin.c, "TRACE ADD BREAK 4 OF admin.outer_p", "7"},      // by the schema
            {&admin.c, "TRACE ADD BREAK 4 OF outer_p", "E19107"},        // the traced user's schema
            {&admin.c, "TRACE ADD BREAK 1 OF nosuch.outer_p", "E4002"},
            {&admin.c, "TRACE ADD BREAK 1 OF a.b.outer_p", "E5043"},
            {&admin.c, "TRACE ADD BREAK 40 OF admin.outer_p", "E19107"},
        };
        for (const Case& c : cases) {
            const std::string got = ask(c.who, c.sql);
            EXPECT_EQ(c.want.size() == 1 ? got.substr(0, 1) : got, c.want) << c.sql;
        }
        // At most 200 breakpoints.
        for (int i = 1; i < 200; ++i) ASSERT_EQ(ask(&admin.c, "TRACE ADD BREAK 4 OF admin.outer_p").substr(0, 2), "7|");
        EXPECT_EQ(ask(&admin.c, "TRACE ADD BREAK 4 OF admin.outer_p"), "E19109");
        // A traced session that says TRACE STOP lets go of itself; its
        // debugger is then attached to nothing.
        EXPECT_EQ(ask(&guest.c, "TRACE STOP"), "ok");
        EXPECT_EQ(ask(&admin.c, "TRACE STEP"), "E10028");
        EXPECT_EQ(ask(&other.c, "TRACE SESSION " + guest_id), "ok") << "the session is free again";
    }
    zvp::stop(f, pid);
}

// A routine with its owner's rights lends the owner's ids to the calling
// session only for the call: its owner may not debug the caller's session
// meanwhile, which is still another user's.
TEST(PlDebug, AnOwnerMayNotAttachToItsCallersSession) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f);
    {
        Conn admin(f.port);
        for (const char* sql : {"CREATE USER bob IDENTIFIED BY 'Bob12345'", "GRANT CREATE PROCEDURE TO GUEST"})
            ASSERT_EQ(ask(&admin.c, sql), "ok") << sql;
        Conn guest(f.port, "GUEST", "ZOVUGUESTS");
        ASSERT_EQ(ask(&guest.c, "CREATE PROCEDURE slow_p AS x INTEGER; BEGIN x := SLEEP(3000); END;"), "ok");
        ASSERT_EQ(ask(&guest.c, "GRANT EXECUTE ON slow_p TO bob"), "ok");
        Conn bob(f.port, "BOB", "Bob12345");
        const std::string bob_id = newest_session(&bob.c);
        auto run = std::async(std::launch::async, [&] { return ask(&bob.c, "EXECUTE guest.slow_p"); });
        int tries = 0;
        while (!ready(run, 100)) {
            ++tries;
            ASSERT_EQ(ask(&guest.c, "TRACE SESSION " + bob_id), "E18012") << "try " << tries;
        }
        EXPECT_EQ(run.get(), "ok");
        EXPECT_GE(tries, 5) << "the attempts ran while the call did";
    }
    zvp::stop(f, pid);
}

TEST(PlDebug, EitherSideLeavingReleasesTheOther) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f, "trace_stop_time = 2;\r\n");
    {
        Conn app(f.port);
        const std::string app_id = newest_session(&app.c);
        Conn setup(f.port);
        make_routines(&setup.c);
        const std::string outer = stored_text(&setup.c, "OUTER_P");
        {
            // The debugger goes while the traced routine waits at a stop:
            // the routine runs on.
            Conn dbg(f.port);
            ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");
            auto run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE outer_p(1)"); });
            EXPECT_EQ(where(ask(&dbg.c, "TRACE STEP")), span(outer, X_N) + "|1");
            EXPECT_FALSE(ready(run, 200));
            zc_close(&dbg.c);
            ASSERT_TRUE(ready(run, 10000));
            EXPECT_EQ(run.get(), "ok");
        }
        {
            // A debugger that does not come back: the stopped session is
            // released after trace_stop_time and runs on.
            Conn dbg(f.port);
            ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");
            auto run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE outer_p(2)"); });
            EXPECT_EQ(where(ask(&dbg.c, "TRACE STEP")), span(outer, X_N) + "|1");
            ASSERT_TRUE(ready(run, 10000));
            EXPECT_EQ(run.get(), "ok");
            EXPECT_EQ(ask(&dbg.c, "TRACE NEXT"), "E10028");
        }
        EXPECT_EQ(all_rows(&setup.c, "SELECT a FROM dbg_t ORDER BY a"), "104\n106\n");
    }
    zvp::stop(f, pid);
}

TEST(PlDebug, BreakpointInATrigger) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f);
    {
        Conn app(f.port);
        const std::string app_id = newest_session(&app.c);
        Conn dbg(f.port);
        ASSERT_EQ(ask(&dbg.c, "CREATE TABLE tt (a INTEGER)"), "ok");
        ASSERT_EQ(ask(&dbg.c, "CREATE TABLE aud (a INTEGER)"), "ok");
        ASSERT_EQ(ask(&dbg.c, "CREATE TRIGGER tg AFTER INSERT ON tt FOR EACH ROW BEGIN INSERT INTO aud VALUES (NEW.a * 10); END;"),
                  "ok");
        ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");
        const std::string brk = ask(&dbg.c, "TRACE ADD BREAK 1 OF tg");
        ASSERT_EQ(brk.substr(0, 3), "11|") << brk << ": a trigger reports object type 11";
        // The first stop after attaching is in the trigger's body; the
        // breakpoint is the same statement, so CONTINUE's next stop is the
        // trigger of the second row.
        auto run = std::async(std::launch::async, [&] { return ask(&app.c, "INSERT INTO tt SELECT 1 UNION ALL SELECT 2"); });
        EXPECT_EQ(ask(&dbg.c, "TRACE STEP"), brk.substr(0, brk.rfind('|')) + "|1");
        // The row records' fields and the event flags of the stopped firing
        // (a truth value has no text form: its type alone shows).
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET NEW.a, OLD.a, (NEW.a * 10), inserting, NEW.nosuch"),
                  "INTEGER|1\nINTEGER|\nBIGINT|10\nBOOLEAN|\n|\n");
        EXPECT_EQ(ask(&dbg.c, "TRACE CONTINUE"), brk.substr(0, brk.rfind('|')) + "|2");
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET NEW.a"), "INTEGER|2\n");
        EXPECT_EQ(ask(&dbg.c, "TRACE RUN"), "ok");
        ASSERT_TRUE(ready(run, 10000));
        EXPECT_EQ(run.get(), "ok");
        EXPECT_EQ(all_rows(&app.c, "SELECT a FROM aud ORDER BY a"), "10\n20\n");
        // The records by their REFERENCING names, in an UPDATE's firing.
        ASSERT_EQ(ask(&dbg.c, "CREATE TRIGGER tu BEFORE UPDATE ON tt REFERENCING NEW AS nn OLD AS oo FOR EACH ROW "
                              "BEGIN nn.a := oo.a + 100; END;"),
                  "ok");
        EXPECT_EQ(ask(&dbg.c, "TRACE ADD BREAK 1 OF tu").substr(0, 3), "11|");
        // CONTINUE first: the session runs free since RUN.
        auto cont = std::async(std::launch::async, [&] { return ask(&dbg.c, "TRACE CONTINUE"); });
        EXPECT_FALSE(ready(cont, 300));
        run = std::async(std::launch::async, [&] { return ask(&app.c, "UPDATE tt SET a = 5 WHERE a = 1"); });
        ASSERT_TRUE(ready(cont, 10000));
        EXPECT_EQ(cont.get().substr(0, 3), "11|");
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET nn.a, oo.a, updating, NEW.a"), "INTEGER|5\nINTEGER|1\nBOOLEAN|\n|\n");
        EXPECT_EQ(ask(&dbg.c, "TRACE RUN"), "ok");
        ASSERT_TRUE(ready(run, 10000));
        EXPECT_EQ(run.get(), "ok");
        EXPECT_EQ(all_rows(&app.c, "SELECT a FROM tt ORDER BY a"), "2\n101\n");
    }
    zvp::stop(f, pid);
}

// A routine of several lines: breakpoints and stops give the lines and
// columns it was written with, the catalog keeps the statement as sent, and
// both hold after a restart, when the routine compiles from that text.
const char* const LINES =
    "CREATE OR REPLACE PROCEDURE lines_p(n INTEGER) AS\n"
    "  x INTEGER := 0;\n"
    "BEGIN\n"
    "  x := n;  -- first\n"
    "\n"
    "  x := x * 3;\n"
    "  INSERT INTO dbg_t VALUES (x);\n"
    "END lines_p;";

TEST(PlDebug, StopsAreOnTheLinesAsWrittenAlsoAfterARestart) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    for (int round = 0; round < 2; ++round) {
        Conn app(f.port);
        const std::string app_id = newest_session(&app.c);
        Conn dbg(f.port);
        if (round == 0) {
            ASSERT_EQ(ask(&dbg.c, "CREATE TABLE dbg_t (a INTEGER)"), "ok");
            ASSERT_EQ(ask(&dbg.c, LINES), "ok");
        }
        EXPECT_EQ(stored_text(&dbg.c, "LINES_P") + ";", LINES) << "round " << round;
        ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE ADD BREAK 6 OF lines_p")), "6|3|6|13|0");
        EXPECT_EQ(ask(&dbg.c, "TRACE ADD BREAK 5 OF lines_p"), "E19107") << "an empty line";
        auto run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE lines_p(2)"); });
        // The declaration's initial value is the first statement.
        EXPECT_EQ(where(ask(&dbg.c, "TRACE STEP")), "2|3|2|16|1");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE NEXT")), "4|3|4|9|0");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE CONTINUE")), "6|3|6|13|2");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE NEXT")), "7|3|7|31|0");
        EXPECT_EQ(ask(&dbg.c, "TRACE RUN"), "ok");
        ASSERT_TRUE(ready(run, 10000));
        EXPECT_EQ(run.get(), "ok");
        if (round == 0) {
            zc_close(&app.c);
            zc_close(&dbg.c);
            pid = zvpl::restart(f, pid);
        }
    }
    zvp::stop(f, pid);
}

// Every kind of stored code: the catalog's text column holds the statement
// as sent, and the code runs from it after a restart.
TEST(PlDebug, StoredCodeKeepsItsTextAsSent) {
    struct Kind {
        const char* create;
        const char* text_query;
    };
    const Kind kinds[] = {
        {"CREATE OR REPLACE FUNCTION twice_f(n INTEGER)\n  RETURN INTEGER AS\nBEGIN\n  RETURN n * 2;   -- twice\nEND;",
         "SELECT CAST(DEFINE AS VARCHAR(4000)) FROM SYS_PROCEDURES WHERE PROC_NAME = 'TWICE_F'"},
        {"CREATE PACKAGE kp AS\n  FUNCTION plus1(n INTEGER) RETURN INTEGER;\nEND kp;",
         "SELECT CAST(SPEC AS VARCHAR(4000)) FROM SYS_PACKAGES WHERE PACK_NAME = 'KP'"},
        {"CREATE PACKAGE BODY kp AS\n  FUNCTION plus1(n INTEGER) RETURN INTEGER AS\n  BEGIN\n    RETURN n + 1;\n  END;\nEND kp;",
         "SELECT CAST(BODY AS VARCHAR(4000)) FROM SYS_PACKAGES WHERE PACK_NAME = 'KP'"},
        {"CREATE TRIGGER kt AFTER INSERT ON kt_t\nFOR EACH ROW\nBEGIN\n  INSERT INTO kt_log VALUES (twice_f(NEW.a));\nEND;",
         "SELECT CAST(DEFINE AS VARCHAR(4000)) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'KT'"},
        {"CREATE TYPE kpoint AS OBJECT (\n  x INTEGER,\n  MEMBER FUNCTION norm RETURN INTEGER\n);",
         "SELECT CAST(SPEC AS VARCHAR(4000)) FROM SYS_TYPES WHERE TYPE_NAME = 'KPOINT'"},
        {"CREATE TYPE BODY kpoint AS\n  MEMBER FUNCTION norm RETURN INTEGER AS\n  BEGIN\n    RETURN x * x;\n  END;\nEND;",
         "SELECT CAST(BODY AS VARCHAR(4000)) FROM SYS_TYPES WHERE TYPE_NAME = 'KPOINT'"},
    };
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    {
        Conn c(f.port);
        ASSERT_EQ(ask(&c.c, "CREATE TABLE kt_t (a INTEGER)"), "ok");
        ASSERT_EQ(ask(&c.c, "CREATE TABLE kt_log (a INTEGER)"), "ok");
        ASSERT_EQ(ask(&c.c, "CREATE TABLE kt_norm (a INTEGER)"), "ok");
        for (const Kind& k : kinds) ASSERT_EQ(ask(&c.c, k.create), "ok") << k.create;
    }
    pid = zvpl::restart(f, pid);
    {
        Conn c(f.port);
        for (const Kind& k : kinds) {
            const std::string sent = k.create;
            EXPECT_EQ(ask(&c.c, k.text_query) + ";", sent);
        }
        EXPECT_EQ(ask(&c.c, "INSERT INTO kt_t VALUES (4)"), "ok");
        EXPECT_EQ(ask(&c.c, "SELECT a, kp.plus1(a) FROM kt_log"), "8|9");
        EXPECT_EQ(ask(&c.c, "DECLARE p kpoint := kpoint(3); n INTEGER; BEGIN n := p.norm(); INSERT INTO kt_norm VALUES (n); END;"),
                  "ok");
        EXPECT_EQ(ask(&c.c, "SELECT a FROM kt_norm"), "9");
    }
    zvp::stop(f, pid);
}

// TRACE GET reads the variables the stopped routine sees by each name: the
// innermost block's first, then outer blocks and parameters, then its
// package's (private ones too), and another name of the package as the
// traced session holds it, not as the debugging session would.
const char* const GP_SPEC =
    "CREATE PACKAGE gp AS\n"
    "  counter INTEGER := 7;\n"
    "  PROCEDURE bump(n INTEGER);\n"
    "END gp;";
const char* const GP_BODY =
    "CREATE PACKAGE BODY gp AS\n"
    "  secret VARCHAR(10) := 'hid';\n"
    "  PROCEDURE bump(n INTEGER) AS\n"
    "    x INTEGER := n * 2;\n"
    "  BEGIN\n"
    "    FOR x IN 1 .. 2 LOOP\n"
    "      counter := counter + x;\n"
    "    END LOOP;\n"
    "    counter := counter + x;\n"
    "  END;\n"
    "END gp;";

TEST(PlDebug, GetReadsTheVariablesTheStoppedCodeSees) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f);
    {
        Conn app(f.port);
        const std::string app_id = newest_session(&app.c);
        Conn dbg(f.port);
        ASSERT_EQ(ask(&dbg.c, GP_SPEC), "ok");
        ASSERT_EQ(ask(&dbg.c, GP_BODY), "ok");
        ASSERT_EQ(ask(&app.c, "BEGIN gp.counter := 40; END;"), "ok");
        ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE ADD BREAK 7 OF gp")), "7|7|7|29|0");
        auto run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE gp.bump(3)"); });
        // The first stop after attaching, at the declaration's value.
        EXPECT_EQ(where(ask(&dbg.c, "TRACE STEP")), "4|5|4|22|1");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE CONTINUE")), "7|7|7|29|2");
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET x, n, counter, secret, gp.counter, (x + n), nosuch"),
                  "INTEGER|1\nINTEGER|3\nINTEGER|40\nCHAR|hid\nINTEGER|40\nBIGINT|4\n|\n");
        EXPECT_EQ(ask(&dbg.c, "SELECT gp.counter FROM DUAL"), "7") << "the debugging session's own instance";
        EXPECT_EQ(where(ask(&dbg.c, "TRACE CONTINUE")), "7|7|7|29|2");
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET x, counter"), "INTEGER|2\nINTEGER|41\n");
        // After the loop its x is gone and the routine's own is seen.
        EXPECT_EQ(ask(&dbg.c, "TRACE DROP BREAK 7 OF gp"), "ok");
        EXPECT_EQ(where(ask(&dbg.c, "TRACE RUN TO 9 OF gp")), "9|5|9|27|3");
        EXPECT_EQ(all_rows(&dbg.c, "TRACE GET x, counter"), "INTEGER|6\nINTEGER|43\n");
        EXPECT_EQ(ask(&dbg.c, "TRACE RUN"), "ok");
        ASSERT_TRUE(ready(run, 10000));
        EXPECT_EQ(run.get(), "ok");
        EXPECT_EQ(ask(&dbg.c, "TRACE GET x"), "E10028") << "no stop to look at";
    }
    zvp::stop(f, pid);
}

// A debugger that attaches while the session already runs a loop of plain
// assignments (no call, no statement, no block inside it) stops that loop
// at its next pass, and the loop then runs on to its end.
const char* const SPIN =
    "CREATE OR REPLACE PROCEDURE spin_p(n INTEGER) AS\n"
    "  i INTEGER := 0;\n"
    "BEGIN\n"
    "  INSERT INTO dbg_t VALUES (0);\n"
    "  COMMIT;\n"
    "  WHILE i < n LOOP\n"
    "    i := i + 1;\n"
    "  END LOOP;\n"
    "  INSERT INTO dbg_t VALUES (i);\n"
    "END;";

TEST(PlDebug, AttachingStopsALoopAlreadyRunning) {
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f);
    {
        Conn app(f.port);
        const std::string app_id = newest_session(&app.c);
        Conn dbg(f.port);
        ASSERT_EQ(ask(&dbg.c, "CREATE TABLE dbg_t (a INTEGER)"), "ok");
        ASSERT_EQ(ask(&dbg.c, SPIN), "ok");
        ASSERT_EQ(ask(&dbg.c, "SET g_max_loop_num TO 0"), "ok");
        constexpr int N = 20000000;
        auto run = std::async(std::launch::async, [&] { return ask(&app.c, "EXECUTE spin_p(" + std::to_string(N) + ")"); });
        // The committed row says the loop has begun.
        ASSERT_TRUE(zvp::wait_until([&] { return ask(&dbg.c, "SELECT COUNT(*) FROM dbg_t") == "1"; }, 60000));
        ASSERT_EQ(ask(&dbg.c, "TRACE SESSION " + app_id), "ok");
        const std::string stop = where(ask(&dbg.c, "TRACE STEP"));
        EXPECT_TRUE(stop.rfind("6|", 0) == 0 || stop.rfind("7|", 0) == 0) << stop << ": the loop's condition or body";
        const std::string i = ask(&dbg.c, "TRACE GET i");
        ASSERT_EQ(i.rfind("INTEGER|", 0), 0u) << i;
        const long at = std::stol(i.substr(8));
        EXPECT_GT(at, 0) << "stopped inside the running loop";
        EXPECT_LT(at, N);
        EXPECT_FALSE(ready(run, 200)) << "the loop waits at its stop";
        EXPECT_EQ(ask(&dbg.c, "TRACE RUN"), "ok");
        ASSERT_TRUE(ready(run, 300000));
        EXPECT_EQ(run.get(), "ok");
        EXPECT_EQ(all_rows(&dbg.c, "SELECT a FROM dbg_t ORDER BY a"), "0\n" + std::to_string(N) + "\n");
    }
    zvp::stop(f, pid);
}

}  // namespace pl_debug
