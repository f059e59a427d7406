// What a client's request carries, over TCP against a real server: a text
// is taken with its length (a NUL byte in it is an error, never its end),
// and a parameter of an unknown type drops the connection whatever its
// length.
#include "client/zc_client.h"
#include "wire_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

using Replies = std::vector<std::string>;

// Our client library logged in as ADMIN (numbers as text, UTF-8).
struct ZcSession {
    ZcConn conn;
    std::string error;
    bool in = false;

    explicit ZcSession(int port, const std::string& char_set = "UTF8") {
        ZcConfig cfg;
        cfg.port = port;
        cfg.user = "ADMIN";
        cfg.password = "ZOVUDB";
        cfg.char_set = char_set;
        cfg.timeout_ms = 30000;
        in = zc_connect(cfg, &conn, &error);
    }
    ~ZcSession() { zc_close(&conn); }

    ZcResult run(const std::string& sql) {
        ZcResult r;
        if (!zc_query(&conn, sql, &r, &error)) {
            r.ok = false;
            r.error = "connection: " + error;
        }
        return r;
    }
    // The single value of a one-row, one-column query, or its error.
    std::string value(const std::string& sql) {
        ZcResult r = run(sql);
        if (!r.ok) return r.error;
        if (r.rows.size() != 1 || r.rows[0].size() != 1) return "not one value";
        return r.rows[0][0].is_null ? "NULL" : r.rows[0][0].bytes;
    }
};

}  // namespace

TEST(WireInput, ANulByteNeverEndsTheStatement) {
    Folder f;
    pid_t pid = start_listening(f);
    ZcSession s(f.port);
    ASSERT_TRUE(s.in) << s.error;
    ASSERT_TRUE(s.run("CREATE TABLE nul_t (n INT)").ok);
    ASSERT_TRUE(s.run("INSERT INTO nul_t VALUES (1), (2), (3)").ok);
    const std::string cut[] = {
        std::string("DELETE FROM nul_t\0 WHERE n = 1", 30),
        std::string("DELETE FROM nul_t WHERE n = 1\0 OR n > 0", 39),
        std::string("DELETE FROM nul_t WHERE n = '1\0' OR n > 0", 41),
    };
    for (const std::string& sql : cut) {
        ZcResult r = s.run(sql);
        EXPECT_FALSE(r.ok) << sql.size();
        EXPECT_EQ(s.value("SELECT COUNT(*) FROM nul_t"), "3") << sql.size();
    }
    EXPECT_TRUE(s.run("DELETE FROM nul_t WHERE n = 1").ok);
    EXPECT_EQ(s.value("SELECT COUNT(*) FROM nul_t"), "2");
    zvp::stop(f, pid);
}

TEST(WireInput, AParameterOfAnUnknownTypeDropsWhateverItsLength) {
    Folder f;
    pid_t pid = start_listening(f);
    for (const zvw::Param& p : {zvw::Param{7, "", ""}, zvw::Param{999, "", ""}, zvw::Param{28, "", ""},
                                zvw::Param{7, "1", ""}}) {
        Session t(f.port);
        ASSERT_TRUE(t.in()) << t.answer;
        ASSERT_TRUE(t.put(zvw::request("BEGIN", {p})));
        EXPECT_EQ(t.message(10000), "closed") << p.type << " " << p.data.size();
    }
    Session after(f.port);
    ASSERT_TRUE(after.in());
    EXPECT_EQ(after.run("BEGIN"), Replies{"K"});
    zvp::stop(f, pid);
}

// Bytes that are no text in the session's character set are refused before
// the statement is parsed, as the same bytes in a parameter are: error
// 17003 at the byte where the text goes wrong, and nothing is stored.
TEST(WireInput, InvalidTextInARequestIsRefusedBeforeItIsParsed) {
    Folder f;
    pid_t pid = start_listening(f);
    ZcSession s(f.port);
    ASSERT_TRUE(s.in) << s.error;
    ASSERT_TRUE(s.run("CREATE TABLE utf_t (v VARCHAR(20))").ok);
    struct Case {
        std::string sql;
        int position;
    };
    const Case cases[] = {
        {"INSERT INTO utf_t VALUES ('a\xC0\x80z')", 28},         // an overlong NUL
        {"INSERT INTO utf_t VALUES ('\xE0\x80\xAF')", 27},       // an overlong '/'
        {"INSERT INTO utf_t VALUES ('x\xED\xA0\x80')", 28},      // a surrogate
        {"INSERT INTO utf_t VALUES ('\xFF')", 27},
        {"INSERT INTO utf_t VALUES ('ab\xE4\xB8')", 29},         // a character cut short
        {"CREATE TABLE \"bad\xFF\" (a INT)", 17},
        {"SELECT 1 AS \"\xC1\xBF\"", 13},
    };
    for (const Case& c : cases) {
        ZcResult r = s.run(c.sql);
        EXPECT_FALSE(r.ok) << c.sql;
        EXPECT_EQ(r.code, 17003) << c.sql << ": " << r.error;
        EXPECT_NE(r.error.find("position " + std::to_string(c.position)), std::string::npos) << c.sql << ": " << r.error;
    }
    EXPECT_EQ(s.value("SELECT COUNT(*) FROM utf_t"), "0");
    EXPECT_EQ(s.value("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'bad%'"), "0");
    // Well-formed text of every length passes.
    ASSERT_TRUE(s.run("INSERT INTO utf_t VALUES ('a\xC3\xA9\xE4\xB8\xAD')").ok);
    EXPECT_EQ(s.value("SELECT v FROM utf_t"), "a\xC3\xA9\xE4\xB8\xAD");
    zvp::stop(f, pid);
}

// A value the client's character set cannot hold ends the query with an
// error between whole messages: no row is cut by it.
TEST(WireInput, ARowThatCannotBeSentIsNeverCut) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        ZcSession utf8(f.port);
        ASSERT_TRUE(utf8.in) << utf8.error;
        ASSERT_TRUE(utf8.run("CREATE TABLE cs_t (n INT, v VARCHAR(20))").ok);
        // The second row's text (a Thai letter) has no GBK form.
        ASSERT_TRUE(utf8.run("INSERT INTO cs_t VALUES (1, 'ab'), (2, 'x\xE0\xB8\x81')").ok);
    }
    Session gbk(f.port, "ADMIN", "ZOVUDB", "", "CHAR_SET=GBK");
    ASSERT_TRUE(gbk.in()) << gbk.answer;
    const zvw::Result r = gbk.query("SELECT v, n FROM cs_t ORDER BY n");
    ASSERT_EQ(r.messages.size(), 4u) << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.messages[0], "A");
    EXPECT_EQ(r.messages[1], "R");
    EXPECT_EQ(r.rows[0], (std::vector<std::string>{"ab", std::string("\0\0\0\1", 4)})) << "numbers in binary form";
    EXPECT_EQ(r.messages[2].rfind("E:[E17003]", 0), 0u) << r.messages[2];
    EXPECT_EQ(r.messages[3], "K");
    // The session is still in step.
    const zvw::Result after = gbk.query("SELECT n FROM cs_t WHERE n = 1");
    EXPECT_EQ(after.messages, (std::vector<std::string>{"A", "R", "K"}));
    EXPECT_EQ(after.rows, (std::vector<std::vector<std::string>>{{std::string("\0\0\0\1", 4)}}));
    zvp::stop(f, pid);
}
