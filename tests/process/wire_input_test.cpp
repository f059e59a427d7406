// What a client's request carries, over TCP against a real server: a text
// is taken with its length (a NUL byte in it is an error, never its end),
// and a parameter of an unknown type drops the connection whatever its
// length.
#include "client/zc_client.h"
#include "wire_client.h"
#include "zv_proc.h"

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
