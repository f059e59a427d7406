// Password clauses hidden from logs, and the command log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_dir.h"
#include "runtime/cmd_log.h"
#include "runtime/dbc.h"
#include "runtime/redact.h"
#include "runtime/upcall.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// The result is cut at 511 bytes, so a text tested through this helper has to stay shorter or its
// end is not checked.
std::string redact(const std::string& s) {
    char out[512];
    redact_sql_to(s.data(), s.size(), out, sizeof out);
    return out;
}

}  // namespace

TEST(Redact, PasswordClauses) {
    // Only the secret changes: quotes, blanks and comments around it stay, and a bare word becomes
    // *** without quotes. A literal left open is closed in the output. Where a backslash stands
    // before a quote, everything to the end of the text folds into one '***', so the word lock and
    // even a following statement disappear with it.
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
        // Every literal of a statement that names a password is hidden,
        // whatever the form around it.
        {"select PASSWORD('s') from dual", "select PASSWORD('***') from dual"},
        {"SET PASSWORD = PASSWORD('s')", "SET PASSWORD = PASSWORD('***')"},
        {"alter user u IDENTIFIED BY('s')", "alter user u IDENTIFIED BY('***')"},
        {"SET PASSWORD := 's'", "SET PASSWORD := '***'"},
        {"alter user u PASSWORD TO 's'", "alter user u PASSWORD TO '***'"},
        {"alter user u IDENTIFIED WITH sha2 BY 's'", "alter user u IDENTIFIED WITH sha2 BY '***'"},
        {"alter user u IDENTIFIED WITH sha2 BY pw", "alter user u IDENTIFIED WITH sha2 BY ***"},
        {"alter user 'bob' identified by x", "alter user '***' identified by ***"},
        // A backslash-escaped quote: the rest of the literal stays hidden too.
        {"alter user u identified by 'it\\'s secret' lock", "alter user u identified by '***'"},
        {"select 'a\\' from t; alter user u identified by 'x'", "select '***'"},
        // Other statements of the same text are left as they are.
        {"select 'a'; set password = 'b'; select 'c'", "select 'a'; set password = '***'; select 'c'"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

// Random password statements, their secret in literals of every kind of
// quoting and escape, among other statements: the secret never shows.
TEST(Redact, NoFormLetsTheSecretThrough) {
    // The last form has two slots, and a literal in the place of the user name must be hidden as
    // well.
    static const char* const forms[] = {
        "create user u identified by %s", "alter user u identified with p by %s", "set password = password(%s)",
        "set password := %s",             "alter user u password to %s",          "select password(%s) from t",
        "alter user %s identified by %s",
    };
    static const char* const literals[] = {
        "'S3CR3T'", "\"S3CR3T\"", "'it''s S3CR3T'", "'it\\'s S3CR3T'", "'S3CR3T\\\\'", "'a\\' S3CR3T '",
        "`S3CR3T`", "'S3CR3T",  // left open: only where nothing follows
    };
    static const char* const around[] = {"", "select 'x'; ", "/* c */ ", "-- c\n", "select 'a\\'; "};
    // The fixed seed makes every run build the same statements, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        const char* form = forms[rng() % std::size(forms)];
        char stmt[256];
        // Only the form with two slots has text of this shape.
        const bool two = std::strstr(form, "%s identified") != nullptr;
        // In the form with two slots the first never gets the open literal, the last of the eight,
        // because the form goes on after it.
        const char* first = literals[rng() % (std::size(literals) - (two ? 1 : 0))];
        // Forms with one slot use only the first literal; printf ignores the surplus argument.
        std::snprintf(stmt, sizeof stmt, form, first, literals[rng() % std::size(literals)]);
        // After the prefix select 'a\'; a scanner that honours the backslash is still inside a
        // literal when the password statement begins, and one that does not has already left it.
        // The secret must stay hidden on either reading. Prefix and statement together stay well
        // below the 512 bytes of redact, so a secret cannot go missing merely because the output
        // was cut.
        std::string text = std::string(around[rng() % std::size(around)]) + stmt;
        std::string out = redact(text);
        EXPECT_EQ(out.find("S3CR3T"), std::string::npos) << text << "\n" << out;
    }
}

// A text that did not parse: every literal, and everything after the first
// word that may start a password clause, whatever follows it.
TEST(Redact, ATextThatDidNotParseHidesEveryLiteralAndAllAfterAPasswordWord) {
    // After a password word each run up to a blank becomes one ***, and blanks and line ends are
    // kept: "by x replace old" gives four, "pw!#1 x" gives two, and a whole -- comment gives one.
    // The hiding stops at the semicolon, so "select c" shows again. The misspelt "identifed" is no
    // password word, but its literal is hidden all the same.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"create user u identifed by 'pw'", "create user u identifed by '***'"},
        {"alter user u identified by x replace old", "alter user u identified *** *** *** ***"},
        {"alter user u password pw!#1 x", "alter user u password *** ***"},
        {"alter user u replace \"a b\" -- was c\n lock", "alter user u replace \"***\" ***\n ***"},
        {"selec 'a', b from t; alter user u identified by p; select c", "selec '***', b from t; alter user u identified *** ***; select c"},
        {"select 1 from t", "select 1 from t"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The output arrives through a callback as pointer and length, so the pieces are appended
        // by length. The lambda captures nothing, which lets it pass as a plain function pointer,
        // and the string travels through the void pointer.
        redact_unparsed_sql(c.in, std::strlen(c.in), [](void* o, const char* b, size_t n) { static_cast<std::string*>(o)->append(b, n); }, &out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Redact, BufferIsCutAndTerminated) {
    char out[8];
    // Eight bytes hold seven characters and the terminator, and the terminator is not counted in
    // the result.
    EXPECT_EQ(redact_sql_to("select 12345", 12, out, sizeof out), 7u);
    EXPECT_STREQ(out, "select ");
}

namespace {

// Gives each test its own log directory, a thread record and a connection whose fields make up the
// entry's header: user U1, session 12, database 1.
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
        // The hook is global and would otherwise stay set for the tests that follow.
        g_net_up.param_type_of = nullptr;
    }
    void log(const std::string& text) { reg_command(&s, text.data(), static_cast<int32_t>(text.size())); }
};

const std::string SEP = "\r\n--------------------\r\n";

}  // namespace

TEST_F(CmdLogTest, EntriesOfRequests) {
    log("select 1");
    log("ab");  // two bytes: not logged
    // Without a user name and with database 0 those fields are left out of the header, the leading
    // dashes too, which leaves just the session number.
    s.user_name[0] = 0;
    t.thd.db_id = 0;
    log("alter user u identified by 'top''secret'");
    // Comparing the whole file also shows that the byte order mark is written once and that the
    // two-byte text left no trace.
    EXPECT_EQ(dir.read("COMMAND.LOG"), LOG_BOM + "--U1  12  1  " + SEP + "select 1" + SEP + "\r\n" + "12  " + SEP +
                                           "alter user u identified by '***'" + SEP + "\r\n");
    EXPECT_EQ(dir.mode("COMMAND.LOG"), 0600u);
}

TEST_F(CmdLogTest, ParametersAreListedWithoutTheirValues) {
    // The hook gets a zero-based index, while the log numbers parameters from 1. Type 99 is left
    // out of the list, yet the parameter after it keeps its number 4, and PN still counts all
    // four.
    g_net_up.param_type_of = [](const ZVParam*, uint32_t i) -> int32_t {
        static const int32_t types[] = {5, 30, 99, 2};
        return types[i];
    };
    t.thd.param_count = 4;
    log("insert into t values(?,?,?,?)");
    EXPECT_EQ(dir.read("COMMAND.LOG"),
              LOG_BOM + "--U1  12  1  " + SEP + "insert into t values(?,?,?,?) {PN=4 <1,I4,***><2,S,***><4,B,***>}" +
                  SEP + "\r\n");
    // The count was set with no parameters behind it, so it goes back to zero before the thread
    // record is torn down.
    t.thd.param_count = 0;
}

TEST_F(CmdLogTest, ClosingAndReopeningAppends) {
    log("select 1");
    close_reg_command();
    // The next entry opens the file again by itself, with no new call of init_reg_command.
    log("select 2");
    std::string text = dir.read("COMMAND.LOG");
    EXPECT_EQ(text.rfind(LOG_BOM, 0), 0u);
    // The search starts behind the first mark, so it finds one only if reopening had written a
    // second.
    EXPECT_EQ(text.find(LOG_BOM, 1), std::string::npos);
    EXPECT_NE(text.find("select 1"), std::string::npos);
    EXPECT_NE(text.find("select 2"), std::string::npos);
}

// The text is converted by the logs' own conversion, which cannot raise:
// the entry is written and the log's mutex is free afterwards.
TEST_F(CmdLogTest, ConversionForTheLogNeverRaises) {
    // Upper-casing makes the conversion visible in the entry. At most cap bytes are written, and
    // the cast to unsigned char is needed because toupper is undefined for negative values.
    g_types_up.cs_to_utf8_log = [](const CharSet*, const char* text, size_t len, char* out, size_t cap, size_t* used) {
        size_t n = len < cap ? len : cap;
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (used) *used = n;
        return n;
    };
    s.client_cs = reinterpret_cast<const CharSet*>(&s);  // any set but none
    int level = 0;
    // A raise is caught and kept as a level, so that the hook and the character set are put back
    // before any check can leave the test.
    try {
        log("select 1");
    } catch (const RkError& e) {
        level = e.level;
    }
    g_types_up.cs_to_utf8_log = nullptr;
    s.client_cs = nullptr;
    EXPECT_EQ(level, 0);
    // If the entry had left the mutex locked, trylock would fail here and end the test, whereas
    // the next log call would block for ever.
    ASSERT_EQ(pthread_mutex_trylock(&cmd_log_mutex), 0);
    pthread_mutex_unlock(&cmd_log_mutex);
    log("select 2");
    EXPECT_NE(dir.read("COMMAND.LOG").find(SEP + "SELECT 1" + SEP), std::string::npos);
    EXPECT_NE(dir.read("COMMAND.LOG").find("select 2"), std::string::npos);
}

TEST_F(CmdLogTest, ConcurrentEntriesStayWhole) {
    constexpr int THREADS = 4, ENTRIES = 200;
    std::vector<std::thread> ts;
    for (int k = 0; k < THREADS; ++k) {
        ts.emplace_back([this, k] {
            TestThd w(THD_TASK);
            // Session number and letter both come from k, for example 101 with 'b', so an entry
            // mixed from two threads shows up as a mismatch.
            DBC s2 = s;
            s2.session_id = 100 + k;
            std::string text = "select " + std::string(3000, static_cast<char>('a' + k));
            for (int i = 0; i < ENTRIES; ++i) reg_command(&s2, text.data(), static_cast<int32_t>(text.size()));
        });
    }
    for (auto& t : ts) t.join();
    std::string all = dir.read("COMMAND.LOG").substr(LOG_BOM.size());
    const std::string end = SEP + "\r\n";
    int entries = 0;
    // The separator after the header is followed by the statement, not by a line end, so end
    // matches only where an entry closes.
    for (size_t pos = 0, next; (next = all.find(end, pos)) != std::string::npos; pos = next + end.size(), ++entries) {
        std::string e = all.substr(pos, next - pos);
        ASSERT_EQ(e.rfind("--U1  10", 0), 0u);
        // The closing separator is already cut off, so the last character is the writing thread's
        // letter.
        char c = e[e.size() - 1];
        EXPECT_EQ(e.substr(e.size() - 3000), std::string(3000, c));
        // "--U1" and two blanks take six characters, and the three digits of the session number
        // follow. This works while there are at most ten threads.
        EXPECT_EQ(e.substr(6, 3), "10" + std::to_string(c - 'a'));
    }
    EXPECT_EQ(entries, THREADS * ENTRIES);
}
