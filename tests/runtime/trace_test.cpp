// The error, event and trace logs: line layout, the err_level filter,
// roll-over by size, file modes and logging before the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "log_dir.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/trace.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// The two trailing spaces belong to the log line, not to the stamp: mask_times swaps just the 19
// characters of the stamp, so the spaces after it stay and must be expected.
const std::string TIME = "<time>  ";

// The text with every "yyyy-mm-dd hh:mm:ss" replaced by "<time>".
std::string mask_times(std::string s) {
    // A 'd' stands for any digit; the other characters must match themselves.
    const char* shape = "dddd-dd-dd dd:dd:dd";
    const size_t n = std::strlen(shape);
    // Written as i + n <= size because size - n would wrap around for a text shorter than a stamp.
    // After a replacement the scan goes on inside "<time>", which holds no digit and so cannot
    // match again.
    for (size_t i = 0; i + n <= s.size(); ++i) {
        size_t k = 0;
        while (k < n && (shape[k] == 'd' ? isdigit(static_cast<unsigned char>(s[i + k])) != 0 : s[i + k] == shape[k])) ++k;
        if (k == n) s.replace(i, n, "<time>");
    }
    return s;
}

// Whether a name has the shape of a rolled-over error log.
bool rolled_name(const std::string& n) {
    const char* shape = "ERROR_dd_dd_dd_dd_dd_dd.LOG";
    // Equal lengths are needed before the loop, which indexes both strings by the same k.
    if (n.size() != std::strlen(shape)) return false;
    for (size_t k = 0; k < n.size(); ++k) {
        if (shape[k] == 'd' ? !isdigit(static_cast<unsigned char>(n[k])) : n[k] != shape[k]) return false;
    }
    return true;
}

// Opens the three logs in a fresh directory for each test. The saved settings are read when the
// fixture is constructed, before the test body can change them, and TearDown puts them back so
// that no test sees another's filter or size limit. The logs are closed in TearDown, while dir
// still exists.
struct LogTest : ::testing::Test {
    TempLogDir dir;
    int32_t saved_level = g_err_level;
    int32_t saved_size = g_err_log_size;

    void SetUp() override { init_err_mgr(dir.path.c_str()); }
    void TearDown() override {
        close_err_mgr();
        g_err_level = saved_level;
        g_err_log_size = saved_size;
    }
    // Holds for a log that still begins with its mark. After a roll-over the file has none, and
    // this would cut off the start of the first line instead.
    std::string error_lines() { return dir.read("ERROR.LOG").substr(LOG_BOM.size()); }
};

void fill_session(DBC* s, const char* user) {
    *s = DBC{};
    s->conn_kind = 1;
    s->client_ip = 0x0A000102;  // 10.0.1.2
    // A name longer than the field is cut and still terminated.
    std::snprintf(s->user_name, sizeof s->user_name, "%s", user);
}

}  // namespace

TEST_F(LogTest, FilesAreCreatedPrivateAndTheErrorLogMarked) {
    for (const char* f : {"ERROR.LOG", "EVENT.LOG", "TRACE.LOG"}) EXPECT_EQ(dir.mode(f), 0600u) << f;
    EXPECT_EQ(dir.read("ERROR.LOG"), LOG_BOM);
    EXPECT_EQ(dir.read("EVENT.LOG"), "");
    // Opening a log that already exists must not add a second mark, so the content is compared
    // again after a close and a reopen.
    close_err_mgr();
    init_err_mgr(dir.path.c_str());
    EXPECT_EQ(dir.read("ERROR.LOG"), LOG_BOM);
}

TEST_F(LogTest, LevelFilter) {
    // Level 11 needs err_level 2 and level 1 needs 3, while 26, 29 and 30 pass from 1 on. Levels
    // 5, 12 and 19 stay out even at 3, and at 0 even 26 is dropped.
    struct Case {
        int32_t err_level, level;
        bool written;
    } cases[] = {{1, 11, false}, {2, 11, true}, {2, 1, false}, {3, 1, true}, {3, 12, false}, {3, 19, false},
                 {0, 26, false}, {1, 26, true}, {1, 29, true}, {1, 30, true}, {3, 5, false}};
    for (const Case& c : cases) {
        g_err_level = c.err_level;
        const size_t before = dir.read("ERROR.LOG").size();
        reg_err_log(c.level, 5, 19005, "division by zero");
        EXPECT_EQ(dir.read("ERROR.LOG").size() > before, c.written) << c.err_level << " " << c.level;
    }
}

TEST_F(LogTest, LineOfAThreadWithoutSession) {
    reg_err_log(29, 64, 19016, "memory allocation failed");
    // With no session, the address, user and database columns are 18 blanks each, and the
    // statement after the last tab is empty.
    const std::string blank18(18, ' ');
    EXPECT_EQ(mask_times(error_lines()), "SYSEX  \t64\t19016\t" + TIME + "\t" + blank18 + "\t" + blank18 + "\t" +
                                            blank18 + "\tmemory allocation failed\t\r\n");
}

TEST_F(LogTest, LineOfASessionWithItsStatementOnOneLine) {
    struct Case {
        const char* user;
        uint32_t db_id;
        const char* request;
        // Each line break or tab in the request turns into one space, so "1\r\nfrom" becomes "1
        // from" with two. Database id 0 prints as a blank column, and a quoted password is masked
        // although the request is not marked unparsed.
        const char* want_tail;
    } cases[] = {
        {"U1", 1, "select\n1\r\nfrom\tt",
         "10.0.1.2          \tU1          \t1                 \ttable or view (T) does not exist\tselect 1  from t\r\n"},
        {"A_VERY_LONG_NAME", 0, "alter user u identified by 'pw'",
         "10.0.1.2          \tA_VERY_LONG_NAME  \t                  \ttable or view (T) does not exist\talter user u "
         "identified by '***'\r\n"},
    };
    for (const Case& c : cases) {
        TestThd t;
        DBC s;
        fill_session(&s, c.user);
        t.thd.session = &s;
        t.thd.db_id = c.db_id;
        // The thread is given a pointer into req, so req has to live until the line is logged.
        std::string req = c.request;
        t.thd.request_text = req.data();
        // The log grows from case to case; reading from the old size on leaves just this case's
        // line.
        const size_t before = dir.read("ERROR.LOG").size();
        g_err_level = 3;
        // A notice returns to its caller, so the lines below are reached.
        rk_raise(LV_NOTICE, ERR_TAB_NO_EXIST, "T");
        std::string line = dir.read("ERROR.LOG").substr(before);
        EXPECT_EQ(mask_times(line), "NOTICE \t191\t5021\t" + TIME + "\t" + c.want_tail);
    }
}

// While its request is parsed, a statement's literals and the words after a
// password keyword are hidden, as in a text that did not parse.
TEST_F(LogTest, AStatementBeingParsedShowsAsOneThatDidNotParse) {
    // The flag alone decides: the same text keeps 'pw' at 0 and hides it at 1. In the last case
    // the four words after "identified" (by, pw, replace, pw2) each become "***".
    struct Case {
        const char* request;
        uint8_t unparsed;
        const char* want_statement;
    } cases[] = {
        {"select 'pw' from t", 0, "select 'pw' from t"},
        {"select 'pw' from t", 1, "select '***' from t"},
        {"alter user u identifed by pw", 0, "alter user u identifed by pw"},
        {"alter user u identified by pw replace pw2", 1, "alter user u identified *** *** *** ***"},
    };
    for (const Case& c : cases) {
        TestThd t;
        DBC s;
        fill_session(&s, "U1");
        t.thd.session = &s;
        std::string req = c.request;
        t.thd.request_text = req.data();
        t.thd.request_unparsed = c.unparsed;
        const size_t before = dir.read("ERROR.LOG").size();
        reg_err_log(11, 5, 19005, "m");
        const std::string line = dir.read("ERROR.LOG").substr(before);
        // The tab before and the line end after pin the whole statement column, so a longer or
        // partly masked statement does not match.
        EXPECT_NE(line.find(std::string("\t") + c.want_statement + "\r\n"), std::string::npos) << line;
    }
}

TEST_F(LogTest, StatementIsCutAt320Bytes) {
    TestThd t;
    DBC s;
    fill_session(&s, "U1");
    t.thd.session = &s;
    std::string req(1000, 'q');
    t.thd.request_text = req.data();
    reg_err_log(11, 5, 19005, "m");
    std::string lines = error_lines();
    // This check alone would also pass for a later cut, as the last 320 letters of a longer run
    // match too; the next one, finding no 321 in a row, makes the length exact.
    EXPECT_NE(lines.find(std::string(320, 'q') + "\r\n"), std::string::npos);
    EXPECT_EQ(lines.find(std::string(321, 'q')), std::string::npos);
}

TEST_F(LogTest, ErrorLogRollsOverAtItsSize) {
    // The size counts in units of 1024 * 1024 bytes, so the limit here is 1048576.
    g_err_log_size = 1;
    reg_err_log(11, 5, 19005, "first");
    // Extends the file with zero bytes to one byte below the limit, which saves writing a megabyte
    // of lines.
    ASSERT_EQ(truncate(dir.file("ERROR.LOG").c_str(), 1024 * 1024 - 1), 0);
    // The size is looked at before a write: at 1048575 bytes this line still goes to the old file
    // and carries it past the limit, so the next one starts the new file.
    reg_err_log(11, 5, 19005, "below the limit");
    EXPECT_GE(std::filesystem::file_size(dir.file("ERROR.LOG")), 1024u * 1024u);
    reg_err_log(11, 5, 19005, "after the roll-over");
    reg_err_log(11, 5, 19005, "one more");

    std::vector<std::string> rolled;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        std::string n = e.path().filename().string();
        if (n != "ERROR.LOG" && n.rfind("ERROR_", 0) == 0) rolled.push_back(n);
    }
    // Fatal if it fails, since rolled[0] is read next.
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_TRUE(rolled_name(rolled[0])) << rolled[0];
    EXPECT_EQ(dir.mode(rolled[0].c_str()), 0600u);
    EXPECT_EQ(dir.mode("ERROR.LOG"), 0600u);
    std::string fresh = dir.read("ERROR.LOG");
    EXPECT_EQ(fresh.rfind(LOG_BOM, 0), std::string::npos);  // no mark after a roll-over
    EXPECT_NE(fresh.find("after the roll-over"), std::string::npos);
    EXPECT_NE(fresh.find("one more"), std::string::npos);
    EXPECT_EQ(fresh.find("below the limit"), std::string::npos);
}

TEST_F(LogTest, EventAndTraceLines) {
    reg_sys_event("SYS_START", "SERVER", nullptr, "starting");
    // Null names print as blank columns and a null format as an empty text.
    reg_sys_event("CKPT", nullptr, nullptr, nullptr);
    const std::string b18(18, ' ');
    EXPECT_EQ(mask_times(dir.read("EVENT.LOG")), "SYS_START   \t" + TIME + "\tSERVER" + std::string(12, ' ') + "\t" + b18 +
                                                     "\tstarting\r\n" + "CKPT        \t" + TIME + "\t" + b18 + "\t" +
                                                     b18 + "\t\r\n");

    reg_sys_trace("MEM_ERR", "mc_free %d", 7);
    // The password comes in as an argument, so the masking has to work on the formatted text, not
    // on the format.
    reg_sys_trace("SQL", "create user u identified by %s", "'secret'");
    std::string trace = dir.read("TRACE.LOG");
    EXPECT_EQ(mask_times(trace), "MEM_ERR     \t" + TIME + "\tmc_free 7\r\n" + "SQL         \t" + TIME +
                                     "\tcreate user u identified by '***'\r\n");
}

TEST_F(LogTest, ClosedLogsWriteNothing) {
    close_err_mgr();
    reg_err_log(11, 5, 19005, "lost");
    reg_sys_event("X", nullptr, nullptr, "lost");
    EXPECT_EQ(dir.read("ERROR.LOG"), LOG_BOM);
    EXPECT_EQ(dir.read("EVENT.LOG"), "");
}

// Service threads keep logging events while the main thread closes the
// logs at shut-down (or opens them again): every line that arrives is whole.
// Run under the thread sanitizer, this also checks that the descriptors are
// shared safely.
TEST_F(LogTest, EventsLoggedWhileTheLogsCloseAndReopen) {
    std::atomic<bool> stop{false};
    // Counts the writer's finished rounds. The main thread waits for the first one before it
    // closes anything, so at least one event is written while the logs are open and the file
    // cannot end up empty.
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (!stop.load()) {
            reg_sys_event("CKPT", "SERVER", nullptr, "n=%d", 1);
            reg_sys_trace("MEM_ERR", "mc_free %d", 2);
            written.fetch_add(1);
        }
    });
    while (written.load() == 0) std::this_thread::yield();
    // Events that fall between a close and the reopen are dropped, which is why the number of
    // lines is not checked at the end.
    for (int i = 0; i < 200; ++i) {
        close_err_mgr();
        init_err_mgr(dir.path.c_str());
    }
    stop.store(true);
    writer.join();
    const std::string events = mask_times(dir.read("EVENT.LOG"));
    const std::string line = "CKPT        \t" + TIME + "\tSERVER" + std::string(12, ' ') + "\t" + std::string(18, ' ') +
                             "\tn=1\r\n";
    ASSERT_FALSE(events.empty());
    // All events are the same text, so once masked they have equal length and the file can be
    // compared in steps of one line. A torn or cut line shifts or shortens a step and fails.
    for (size_t pos = 0; pos < events.size(); pos += line.size()) ASSERT_EQ(events.substr(pos, line.size()), line);
}

using LogDeathTest = LogTest;

TEST_F(LogDeathTest, ProcessEndingErrorsAreLoggedFirst) {
    struct Case {
        int level;
        bool frame;
        int status;
        const char* label;
    } cases[] = {{LV_FATAL, true, 3, "FATAL  \t2\t19002\t"}, {LV_ERROR, false, 1, "STOP   \t2\t19002\t"}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                Thd th;
                init_thd(&th, THD_MAIN, 32 * 1024);
                set_curr_thd(&th);
                if (c.frame) {
                    ExFrame fr;
                    rk_raise(c.level, ERR_SEGV);
                }
                rk_raise(c.level, ERR_SEGV);
            },
            ::testing::ExitedWithCode(c.status), "");
        // The raise happens in a child process, so its line is seen through the file. The file
        // keeps the lines of earlier cases, but the labels differ, so an old line cannot satisfy a
        // later case.
        EXPECT_NE(dir.read("ERROR.LOG").find(c.label), std::string::npos) << c.label;
    }
}

TEST_F(LogTest, ConcurrentErrorLinesNeverInterleave) {
    constexpr int THREADS = 4, LINES = 300;
    std::vector<std::thread> ts;
    for (int k = 0; k < THREADS; ++k) {
        ts.emplace_back([k] {
            TestThd t(THD_TASK);
            // Each thread repeats its own letter 100 times, so a mix of two threads' bytes shows
            // up within a line.
            std::string msg = "thread " + std::to_string(k) + " " + std::string(100, static_cast<char>('a' + k));
            for (int i = 0; i < LINES; ++i) reg_err_log(11, 5, 19005, msg.c_str());
        });
    }
    for (auto& t : ts) t.join();
    std::string all = error_lines();
    int lines = 0;
    for (size_t pos = 0, next; (next = all.find("\r\n", pos)) != std::string::npos; pos = next + 2, ++lines) {
        std::string line = all.substr(pos, next - pos);
        ASSERT_EQ(line.rfind("STOP   \t5\t19005\t", 0), 0u) << line;
        // The statement is empty, so the line ends with the tab after the message: the last letter
        // is at size - 2 and the 100 letters begin at size - 101.
        char c = line[line.size() - 2];
        EXPECT_EQ(line.substr(line.size() - 101, 100), std::string(100, c));
    }
    // 4 * 300 = 1200 lines: none is lost or split.
    EXPECT_EQ(lines, THREADS * LINES);
}

TEST_F(LogTest, UnterminatedUserNameIsReadWithinItsField) {
    TestThd t;
    DBC s;
    fill_session(&s, "");
    // Fills the field to its last byte, overwriting the terminator fill_session wrote, so that the
    // logger has to stop at the field's size. Exactly that many letters, then two spaces, show
    // that nothing behind the field was read.
    std::memset(s.user_name, 'X', sizeof s.user_name);
    t.thd.session = &s;
    reg_err_log(11, 5, 19005, "m");
    EXPECT_NE(error_lines().find("\t" + std::string(sizeof s.user_name, 'X') + "  \t"), std::string::npos);
}
