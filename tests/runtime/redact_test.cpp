// Password clauses hidden from logs, and the command log.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log_dir.h"
#include "runtime/cmd_log.h"
#include "runtime/dbc.h"
#include "runtime/redact.h"
#include "runtime/upcall.h"
#include "test_thd.h"

namespace {

std::string redact(const std::string& s) {
    char out[512];
    redact_sql_to(s.data(), s.size(), out, sizeof out);
    return out;
}

}  // namespace

TEST(Redact, PasswordClauses) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"CREATE USER u IDENTIFIED BY 'secret'", "CREATE USER u IDENTIFIED BY '***'"},
        {"create user u identified by \"se cret\" default schema s", "create user u identified by \"***\" default schema s"},
        {"alter user u Identified By abc123;", "alter user u Identified By ***;"},
        {"ALTER USER u IDENTIFIED\n  BY\r\n\t'it''s' ACCOUNT", "ALTER USER u IDENTIFIED\n  BY\r\n\t'***' ACCOUNT"},
        {"alter user u identified /* why */ by 'x'", "alter user u identified /* why */ by '***'"},
        {"alter user u identified -- why\n by 'x'", "alter user u identified -- why\n by '***'"},
        {"alter user u password 'x''y' account unlock", "alter user u password '***' account unlock"},
        {"SET PASSWORD = 'pw'", "SET PASSWORD = '***'"},
        {"set password=pw2", "set password=***"},
        {"select password from users where password = 'p' and x = 1",
         "select password from users where password = '***' and x = 1"},
        {"select password, name from users", "select password, name from users"},
        {"create user u identified by 'unterminated secret", "create user u identified by '***'"},
        {"select 'identified by x' from t", "select 'identified by x' from t"},
        {"create table t (identified int, by int)", "create table t (identified int, by int)"},
        {"identified by", "identified by"},
        {"select 1", "select 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(Redact, BufferIsCutAndTerminated) {
    char out[8];
    EXPECT_EQ(redact_sql_to("select 12345", 12, out, sizeof out), 7u);
    EXPECT_STREQ(out, "select ");
}

namespace {

struct CmdLogTest : ::testing::Test {
    TempLogDir dir;
    TestThd t;
    DBC s{};

    void SetUp() override {
        std::filesystem::create_directories(dir.path);
        init_reg_command(dir.path.c_str());
        s.session_id = 12;
        std::snprintf(s.user_name, sizeof s.user_name, "U1");
        t.thd.db_id = 1;
    }
    void TearDown() override {
        cleanup_reg_command();
        g_net_up.param_type_of = nullptr;
    }
    void log(const std::string& text) { reg_command(&s, text.data(), static_cast<int32_t>(text.size())); }
};

const std::string BOM = "\xEF\xBB\xBF";
const std::string SEP = "\r\n--------------------\r\n";

}  // namespace

TEST_F(CmdLogTest, EntriesOfRequests) {
    log("select 1");
    log("ab");  // two bytes: not logged
    s.user_name[0] = 0;
    t.thd.db_id = 0;
    log("alter user u identified by 'top''secret'");
    EXPECT_EQ(dir.read("COMMAND.LOG"), BOM + "--U1  12  1  " + SEP + "select 1" + SEP + "\r\n" + "12  " + SEP +
                                           "alter user u identified by '***'" + SEP + "\r\n");
    EXPECT_EQ(dir.mode("COMMAND.LOG"), 0600u);
}

TEST_F(CmdLogTest, ParametersAreListedWithoutTheirValues) {
    g_net_up.param_type_of = [](const ZVParam*, uint32_t i) -> int32_t {
        static const int32_t types[] = {5, 30, 99, 2};
        return types[i];
    };
    t.thd.param_count = 4;
    log("insert into t values(?,?,?,?)");
    EXPECT_EQ(dir.read("COMMAND.LOG"),
              BOM + "--U1  12  1  " + SEP + "insert into t values(?,?,?,?) {PN=4 <1,I4,***><2,S,***><4,B,***>}" + SEP +
                  "\r\n");
    t.thd.param_count = 0;
}

TEST_F(CmdLogTest, ClosingAndReopeningAppends) {
    log("select 1");
    close_reg_command();
    log("select 2");
    std::string text = dir.read("COMMAND.LOG");
    EXPECT_EQ(text.rfind(BOM, 0), 0u);
    EXPECT_EQ(text.find(BOM, 1), std::string::npos);
    EXPECT_NE(text.find("select 1"), std::string::npos);
    EXPECT_NE(text.find("select 2"), std::string::npos);
}

// A conversion that raises (out of memory) must not leave the log's mutex
// held: every later request would wait on it for ever.
TEST_F(CmdLogTest, RaisingConversionLeavesTheLogUsable) {
    g_types_up.cs_to_utf8 = [](const CharSet*, const char*, uint32_t, uint32_t*) -> char* {
        rk_throw(LV_MEMORY, ERR_MEM_ALLOC);
    };
    int level = 0;
    try {
        log("select 1");
    } catch (const RkError& e) {
        level = e.level;
    }
    g_types_up.cs_to_utf8 = nullptr;
    EXPECT_EQ(level, LV_MEMORY);
    ASSERT_EQ(pthread_mutex_trylock(&cmd_log_mutex), 0);
    pthread_mutex_unlock(&cmd_log_mutex);
    log("select 2");
    EXPECT_NE(dir.read("COMMAND.LOG").find("select 2"), std::string::npos);
}

TEST_F(CmdLogTest, ConcurrentEntriesStayWhole) {
    constexpr int THREADS = 4, ENTRIES = 200;
    std::vector<std::thread> ts;
    for (int k = 0; k < THREADS; ++k) {
        ts.emplace_back([this, k] {
            TestThd w(THD_TASK);
            DBC s2 = s;
            s2.session_id = 100 + k;
            std::string text = "select " + std::string(3000, static_cast<char>('a' + k));
            for (int i = 0; i < ENTRIES; ++i) reg_command(&s2, text.data(), static_cast<int32_t>(text.size()));
        });
    }
    for (auto& t : ts) t.join();
    std::string all = dir.read("COMMAND.LOG").substr(BOM.size());
    const std::string end = SEP + "\r\n";
    int entries = 0;
    for (size_t pos = 0, next; (next = all.find(end, pos)) != std::string::npos; pos = next + end.size(), ++entries) {
        std::string e = all.substr(pos, next - pos);
        ASSERT_EQ(e.rfind("--U1  10", 0), 0u);
        char c = e[e.size() - 1];
        EXPECT_EQ(e.substr(e.size() - 3000), std::string(3000, c));
        EXPECT_EQ(e.substr(6, 3), "10" + std::to_string(c - 'a'));
    }
    EXPECT_EQ(entries, THREADS * ENTRIES);
}
