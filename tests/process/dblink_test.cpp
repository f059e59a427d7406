// Database links between two real servers on loopback ports: the link
// statements and their refusals, the rights, and the password, which the
// data folder and the catalog's readers never show in clear; remote tables
// read alone and joined with local ones, the peer's errors reaching the
// client with the peer's code; and, against a peer played here, the
// enciphered login that only a setting lets fall back to clear text and a
// peer that stops inside a reply.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "client/zc_client.h"
#include "zc_query.h"
#include "zv_proc.h"

using namespace zv::client;

namespace {

using zvq::run;

constexpr int CODE_NO_AUTH = 18012;
constexpr int CODE_NO_PASSWORD = 18037;
constexpr int CODE_LINK_EXISTS = 1005;
constexpr int CODE_URL = 2017;
constexpr int CODE_ADDR = 2036;
constexpr int CODE_SELF = 2037;
constexpr int CODE_NO_TABLE = 5021;
constexpr int CODE_LINK = 1013;
constexpr int CODE_ABORT = 19001;
constexpr int CODE_NO_SUPPORT = 19067;

// A password no other text of a data folder holds.
const char* const LINK_SECRET = "Sx9-link-secret-Q7";

struct Server {
    zvp::Folder f;
    pid_t pid = -1;
    ZcConn admin;
};

bool connect_as(const Server& s, const std::string& user, const std::string& password, ZcConn* c) {
    ZcConfig cfg;
    cfg.port = s.f.port;
    cfg.user = user;
    cfg.password = password;
    cfg.timeout_ms = 30000;
    std::string err;
    const bool ok = zc_connect(cfg, c, &err);
    EXPECT_TRUE(ok) << user << ": " << err;
    return ok;
}

// Every file under dir whose bytes hold text.
void files_holding(const std::string& dir, const std::string& text, std::vector<std::string>* out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            files_holding(path, text, out);
        else if (S_ISREG(st.st_mode) && zvp::slurp(path).find(text) != std::string::npos)
            out->push_back(path);
    }
    ::closedir(d);
}

class DbLinkTcp : public ::testing::Test {
protected:
    Server local, remote;

    void SetUp() override {
        for (Server* s : {&local, &remote}) {
            s->pid = zvp::start_listening(s->f);
            ASSERT_TRUE(connect_as(*s, "ADMIN", "ZOVUDB", &s->admin));
        }
    }
    void TearDown() override {
        for (Server* s : {&local, &remote}) zc_close(&s->admin);
    }

    std::string target(int port) const { return "SYSTEM@127.0.0.1:" + std::to_string(port); }
    std::string create_link(const std::string& name, const std::string& to) const {
        return "CREATE DATABASE LINK " + name + " CONNECT TO '" + to + "' USER ADMIN IDENTIFIED BY '" + LINK_SECRET +
               "'";
    }
};

TEST_F(DbLinkTcp, LinkStatementsKeepTheirRowsAndRefuseBadTargets) {
    ASSERT_EQ(run(&local.admin, create_link("rl", target(remote.f.port))).code, 0);
    ZcResult rows = run(&local.admin, "SELECT DBLK_NAME, IP, PORT, RDB_NAME, USER FROM SYS_DBLINKS");
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0].bytes, "RL");
    EXPECT_EQ(rows.rows[0][1].bytes, "127.0.0.1");
    EXPECT_EQ(rows.rows[0][2].bytes, std::to_string(remote.f.port));
    EXPECT_EQ(rows.rows[0][3].bytes, "SYSTEM");
    EXPECT_EQ(rows.rows[0][4].bytes, "ADMIN");

    struct Case {
        std::string sql;
        int code;
    };
    const Case cases[] = {
        {create_link("rl", target(remote.f.port)), CODE_LINK_EXISTS},
        {create_link("r2", "SYSTEM127.0.0.1:5138"), CODE_URL},
        {create_link("r2", "SYSTEM@127.0.0.1"), CODE_URL},
        {create_link("r2", "SYSTEM@127.0.0.1:99999"), CODE_URL},
        {create_link("r2", "SYSTEM@no-such-host.invalid:5138"), CODE_URL},
        {create_link("r2", "SYSTEM@255.255.255.255:5138"), CODE_ADDR},
        {create_link("r2", target(local.f.port)), CODE_SELF},
        {"CREATE DATABASE LINK r2 CONNECT TO '" + target(remote.f.port) + "' USER ADMIN", CODE_NO_PASSWORD},
        // A private and a public link share the database's names.
        {"CREATE PUBLIC DATABASE LINK rl CONNECT TO '" + target(remote.f.port) + "' USER ADMIN IDENTIFIED BY 'x'",
         CODE_LINK_EXISTS},
    };
    for (const Case& c : cases) EXPECT_EQ(run(&local.admin, c.sql).code, c.code) << c.sql;
    rows = run(&local.admin, "SELECT COUNT(*) FROM SYS_DBLINKS");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0].bytes, "1");

    // A public link of another name, and dropping: a missing name drops
    // nothing and is no error.
    EXPECT_EQ(run(&local.admin, "CREATE PUBLIC DATABASE LINK pl CONNECT TO '" + target(remote.f.port) +
                                    "' USER ADMIN IDENTIFIED BY 'x'").code, 0);
    EXPECT_EQ(run(&local.admin, "DROP DATABASE LINK rl").code, 0);
    EXPECT_EQ(run(&local.admin, "DROP DATABASE LINK rl").code, 0);
    rows = run(&local.admin, "SELECT DBLK_NAME FROM SYS_DBLINKS");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0].bytes, "PL");
}

TEST_F(DbLinkTcp, LinksNeedTheirRights) {
    ZcConn guest;
    ASSERT_TRUE(connect_as(local, "GUEST", "ZOVUGUESTS", &guest));
    EXPECT_EQ(run(&guest, create_link("gl", target(remote.f.port))).code, CODE_NO_AUTH);
    ASSERT_EQ(run(&local.admin, create_link("al", target(remote.f.port))).code, 0);
    EXPECT_EQ(run(&guest, "DROP DATABASE LINK al").code, CODE_NO_AUTH);
    ZcResult rows = run(&local.admin, "SELECT COUNT(*) FROM SYS_DBLINKS");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0].bytes, "1");
    zc_close(&guest);
}

TEST_F(DbLinkTcp, PasswordIsNeverKeptOrShownInClear) {
    ASSERT_EQ(run(&local.admin, create_link("sl", target(remote.f.port))).code, 0);
    // The column stays refused to every client, and SELECT * leaves it out.
    EXPECT_FALSE(run(&local.admin, "SELECT PASSWORD FROM SYS_DBLINKS").ok);
    ZcResult all = run(&local.admin, "SELECT * FROM SYS_DBLINKS");
    ASSERT_TRUE(all.ok) << all.error;
    for (const ZcColumn& c : all.columns) EXPECT_EQ(c.name.find("PASSWORD"), std::string::npos) << c.name;
    for (const auto& row : all.rows)
        for (const ZcValue& v : row) EXPECT_EQ(v.bytes.find(LINK_SECRET), std::string::npos);
    // The key beside the setup file is the server's alone.
    struct stat st {};
    ASSERT_EQ(::stat((local.f.top + "/SETUP/link.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Forced to disk, the row and the log hold only the sealed password.
    ASSERT_TRUE(run(&local.admin, "CHECKPOINT").ok);
    zvp::stop(local.f, local.pid);
    std::vector<std::string> found;
    files_holding(local.f.top, LINK_SECRET, &found);
    EXPECT_TRUE(found.empty()) << found.front();
    // After a restart the row is read back.
    zvp::spit(local.f.console, "");
    local.pid = zvp::start_listening(local.f);
    zc_close(&local.admin);
    ASSERT_TRUE(connect_as(local, "ADMIN", "ZOVUDB", &local.admin));
    ZcResult rows = run(&local.admin, "SELECT DBLK_NAME FROM SYS_DBLINKS");
    ASSERT_EQ(rows.rows.size(), 1u);
}

TEST_F(DbLinkTcp, RemoteTablesAreReadAloneAndJoinedWithLocalOnes) {
    for (const char* sql : {"CREATE TABLE rt (a INTEGER, b VARCHAR(20), c NUMERIC(10,2), d DOUBLE)",
                            "INSERT INTO rt VALUES (1, 'one', 1.50, 0.25)", "INSERT INTO rt VALUES (2, NULL, -3, 2)",
                            "INSERT INTO rt VALUES (3, 'three', NULL, NULL)"})
        ASSERT_EQ(run(&remote.admin, sql).code, 0) << sql;
    for (const char* sql : {"CREATE TABLE lt (a INTEGER, name VARCHAR(20))", "INSERT INTO lt VALUES (1, 'l1')",
                            "INSERT INTO lt VALUES (3, 'l3')", "INSERT INTO lt VALUES (4, 'l4')"})
        ASSERT_EQ(run(&local.admin, sql).code, 0) << sql;
    ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK rl CONNECT TO '" + target(remote.f.port) +
                                    "' USER ADMIN IDENTIFIED BY 'ZOVUDB'").code, 0);

    // Through the link the rows read as the peer itself shows them.
    const char* query = "SELECT a, b, c, d FROM rt%s WHERE a < 3 ORDER BY a";
    char here[128], there[128];
    std::snprintf(here, sizeof here, query, "@rl");
    std::snprintf(there, sizeof there, query, "");
    ZcResult r = run(&local.admin, here);
    const ZcResult peer = run(&remote.admin, there);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    ASSERT_EQ(peer.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].bytes, "1");
    EXPECT_EQ(r.rows[0][1].bytes, "one");
    EXPECT_EQ(r.rows[0][3].bytes, "0.25");
    EXPECT_TRUE(r.rows[1][1].is_null);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 4; ++j) {
            EXPECT_EQ(r.rows[i][j].is_null, peer.rows[i][j].is_null) << i << "," << j;
            EXPECT_EQ(r.rows[i][j].bytes, peer.rows[i][j].bytes) << i << "," << j;
        }

    r = run(&local.admin, "SELECT l.name, x.b FROM lt l JOIN rt@rl x ON l.a = x.a ORDER BY l.name");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].bytes + "/" + r.rows[0][1].bytes, "l1/one");
    EXPECT_EQ(r.rows[1][0].bytes + "/" + r.rows[1][1].bytes, "l3/three");

    // The peer's own error, with its code; names reach it quoted.
    EXPECT_EQ(run(&local.admin, "SELECT * FROM nosuch@rl").code, CODE_NO_TABLE);
    EXPECT_EQ(run(&local.admin, "SELECT * FROM \"no such\"@rl").code, CODE_NO_TABLE);
    // A link whose login the peer refuses, and one that does not exist.
    ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK bad CONNECT TO '" + target(remote.f.port) +
                                    "' USER ADMIN IDENTIFIED BY 'wrong'").code, 0);
    EXPECT_EQ(run(&local.admin, "SELECT * FROM rt@bad").code, CODE_LINK);
    EXPECT_EQ(run(&local.admin, "SELECT * FROM rt@nolink").code, CODE_NO_TABLE);
    // A change whose condition cannot be written for the peer is refused
    // and changes nothing.
    EXPECT_EQ(run(&local.admin, "DELETE FROM rt@rl WHERE LENGTH(b) > 3").code, CODE_LINK);
    EXPECT_EQ(run(&local.admin, "DELETE FROM rt@rl WHERE a IN (SELECT a FROM lt)").code, CODE_NO_SUPPORT);
    r = run(&remote.admin, "SELECT COUNT(*) FROM rt");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].bytes, "3");
}

// Every row of a table of the peer as "a|b|c" lines in the order of a.
std::string peer_rows(ZcConn* c, const std::string& table) {
    const ZcResult r = run(c, "SELECT * FROM " + table + " ORDER BY 1");
    EXPECT_TRUE(r.ok) << r.error;
    std::string out;
    for (const auto& row : r.rows) {
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + (row[i].is_null ? "NULL" : row[i].bytes);
        out += "\n";
    }
    return out;
}

TEST_F(DbLinkTcp, ChangesThroughALinkReachThePeerAndValuesStayData) {
    ASSERT_EQ(run(&remote.admin, "CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(60), c NUMERIC(10,2), "
                                 "d INTEGER DEFAULT 7)").code, 0);
    for (const char* sql : {"CREATE TABLE lt (a INTEGER, name VARCHAR(20))", "INSERT INTO lt VALUES (11, 'l11')",
                            "INSERT INTO lt VALUES (12, 'l12')"})
        ASSERT_EQ(run(&local.admin, sql).code, 0) << sql;
    ASSERT_EQ(run(&local.admin, create_link("rl", target(remote.f.port))).code, 0);
    ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK ok CONNECT TO '" + target(remote.f.port) +
                                    "' USER ADMIN IDENTIFIED BY 'ZOVUDB'").code, 0);

    ZcResult r = run(&local.admin, "INSERT INTO rt@ok VALUES (1, 'one', 1.5, 10), (2, 'two', 2.25, 20)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.updated, 2);
    // A value holding quotes and SQL reaches the peer as the value; a column
    // left out takes the peer's default.
    const std::string hostile = "x'); DELETE FROM rt; --\"";
    r = run(&local.admin, "INSERT INTO rt@ok (a, b) VALUES (3, 'x''); DELETE FROM rt; --\"')");
    ASSERT_TRUE(r.ok) << r.error;
    ZcResult bound;
    std::string err;
    ASSERT_TRUE(zc_query(&local.admin, "INSERT INTO rt@ok (a, b) VALUES (?, ?)", {zc_param_int(4), zc_param_text(hostile)},
                         &bound, &err)) << err;
    EXPECT_TRUE(bound.ok) << bound.error;
    r = run(&local.admin, "INSERT INTO rt@ok (a, b) SELECT a, name FROM lt");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.updated, 2);
    EXPECT_EQ(peer_rows(&remote.admin, "rt"), "1|one|1.5|10\n2|two|2.25|20\n3|" + hostile + "|NULL|7\n4|" + hostile +
                                                  "|NULL|7\n11|l11|NULL|7\n12|l12|NULL|7\n");

    r = run(&local.admin, "UPDATE rt@ok SET b = 'uno', c = 2.5, d = d + 1 WHERE a = 1 OR b = 'nothing'");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.updated, 1);
    ASSERT_TRUE(zc_query(&local.admin, "UPDATE rt@ok SET d = ? WHERE a > ? AND b IS NOT NULL",
                         {zc_param_int(99), zc_param_int(10)}, &bound, &err)) << err;
    EXPECT_EQ(bound.updated, 2) << bound.error;
    r = run(&local.admin, "DELETE FROM rt@ok WHERE b LIKE 'x%' OR a IN (2, 12)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.deleted, 4);
    EXPECT_EQ(peer_rows(&remote.admin, "rt"), "1|uno|2.5|11\n11|l11|NULL|99\n");

    // Names reach the peer quoted: a table name holding SQL is only a name.
    EXPECT_EQ(run(&local.admin, "DELETE FROM \"rt; DELETE FROM rt\"@ok").code, CODE_NO_TABLE);
    // The peer's error comes back with the peer's own code, and a statement
    // that fails changes nothing on the peer, also its rows sent before.
    const ZcResult direct = run(&remote.admin, "INSERT INTO rt VALUES (1, 'dup', NULL, NULL)");
    ASSERT_FALSE(direct.ok);
    r = run(&local.admin, "INSERT INTO rt@ok VALUES (5, 'five', NULL, NULL), (1, 'dup', NULL, NULL)");
    EXPECT_EQ(r.code, direct.code) << r.error;
    r = run(&local.admin, "INSERT INTO rt@ok SELECT a + 100, name, NULL, NULL FROM lt UNION ALL SELECT 1, 'dup', NULL, NULL");
    EXPECT_EQ(r.code, direct.code) << r.error;
    EXPECT_EQ(peer_rows(&remote.admin, "rt"), "1|uno|2.5|11\n11|l11|NULL|99\n");
    // The session goes on, and so does the link.
    r = run(&local.admin, "SELECT COUNT(*) FROM rt@ok");
    ASSERT_EQ(r.rows.size(), 1u) << r.error;
    EXPECT_EQ(r.rows[0][0].bytes, "2");
    // A link whose login the peer refuses changes nothing.
    EXPECT_EQ(run(&local.admin, "DELETE FROM rt@rl").code, CODE_LINK);
    EXPECT_EQ(peer_rows(&remote.admin, "rt"), "1|uno|2.5|11\n11|l11|NULL|99\n");
}

// A peer played here: it refuses the key exchange, takes a clear login,
// describes a table of one INTEGER column, and answers the scan with half a
// row before closing, or (endless) with rows 1, 2, 3, ... until the link
// stops reading and closes, or PEER_ROWS_MAX rows have gone.
constexpr uint32_t PEER_ROWS_MAX = 50'000'000;

class FakePeer {
public:
    int port = 0;
    std::atomic<int> clear_logins{0};
    std::atomic<uint32_t> rows_sent{0};
    std::atomic<bool> closed_early{false};

    explicit FakePeer(bool endless = false) : endless_(endless) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        timeval tv{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakePeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    bool endless_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    static std::string be32(uint32_t v) {
        std::string s;
        for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh);
        return s;
    }
    static bool recv_n(int fd, std::string* out, size_t n) {
        out->resize(n);
        size_t at = 0;
        while (at < n) {
            const ssize_t got = ::recv(fd, out->data() + at, n - at, 0);
            if (got <= 0) return false;
            at += static_cast<size_t>(got);
        }
        return true;
    }
    static void send_all(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            talk(c);
            ::close(c);
        }
    }
    void talk(int c) {
        std::string head;
        if (!recv_n(c, &head, 5)) return;
        if (head == "~ssl~") return send_all(c, "F" + be32(9) + std::string("no cipher", 9));
        // The rest of the clear login, up to its zero byte.
        std::string ch;
        while (head.back() != '\0' && recv_n(c, &ch, 1)) head += ch;
        ++clear_logins;
        send_all(c, "K");
        const std::string columns = "A" + be32(1) + be32(1) + "A" + be32(5) + be32(0) + be32(0);
        std::string sql;
        for (;;) {
            std::string req, len, params;
            if (!recv_n(c, &req, 1) || !recv_n(c, &len, 4)) return;
            const uint32_t n = uint32_t(uint8_t(len[0])) << 24 | uint32_t(uint8_t(len[1])) << 16 |
                               uint32_t(uint8_t(len[2])) << 8 | uint8_t(len[3]);
            if (!recv_n(c, &sql, n + 1) || !recv_n(c, &params, 4)) return;
            if (sql.find("LIMIT 0") == std::string::npos) break;
            send_all(c, columns + "K");
        }
        if (!endless_) return send_all(c, columns + "R" + be32(4) + be32(7) + "R" + be32(4) + "ab");
        send_all(c, columns);
        std::string batch;
        for (uint32_t i = 1; i <= PEER_ROWS_MAX; ++i) {
            batch += "R" + be32(4) + be32(i);
            if (batch.size() < 8192 && i < PEER_ROWS_MAX) continue;
            if (::send(c, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) {
                closed_early = true;
                return;
            }
            rows_sent = i;
            batch.clear();
        }
        send_all(c, "K");
    }
};

TEST(DbLinkPeer, ClearLoginOnlyWithTheSettingAndAStoppedPeerFailsTheStatementOnly) {
    FakePeer peer;
    for (bool allow : {false, true}) {
        zvp::Folder f;
        const pid_t pid = zvp::start_listening(f, allow ? "link_allow_clear = TRUE;\r\n" : "");
        ZcConn c;
        ZcConfig cfg;
        cfg.port = f.port;
        cfg.user = "ADMIN";
        cfg.password = "ZOVUDB";
        std::string err;
        ASSERT_TRUE(zc_connect(cfg, &c, &err)) << err;
        ASSERT_EQ(run(&c, "CREATE DATABASE LINK fp CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(peer.port) +
                              "' USER ADMIN IDENTIFIED BY 'pw'").code, 0);
        const int logins = peer.clear_logins;
        ZcResult r = run(&c, "SELECT * FROM t@fp");
        if (!allow) {
            // The peer will not encipher: no clear login is tried.
            EXPECT_EQ(r.code, CODE_LINK) << r.error;
            EXPECT_EQ(peer.clear_logins, logins);
        } else {
            EXPECT_EQ(r.code, CODE_ABORT) << r.error;
            // Describing the table and reading it share one connection.
            EXPECT_EQ(peer.clear_logins, logins + 1);
        }
        // The session is still served.
        r = run(&c, "SELECT 1");
        EXPECT_TRUE(r.ok) << r.error;
        zc_close(&c);
        zvp::stop(f, pid);
    }
}

// A LIMIT over a remote table reads only the rows it returns: the scan
// streams, so a peer with (in effect) endless rows is left after three,
// the link closed under it, and the session goes on.
TEST(DbLinkPeer, ALimitReadsOnlyTheRowsItNeeds) {
    FakePeer peer(true);
    zvp::Folder f;
    const pid_t pid = zvp::start_listening(f, "link_allow_clear = TRUE;\r\n");
    ZcConn c;
    ZcConfig cfg;
    cfg.port = f.port;
    cfg.user = "ADMIN";
    cfg.password = "ZOVUDB";
    std::string err;
    ASSERT_TRUE(zc_connect(cfg, &c, &err)) << err;
    ASSERT_EQ(run(&c, "CREATE DATABASE LINK fp CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(peer.port) +
                          "' USER ADMIN IDENTIFIED BY 'pw'").code, 0);
    ZcResult r = run(&c, "SELECT * FROM t@fp LIMIT 3");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0][0].bytes + r.rows[1][0].bytes + r.rows[2][0].bytes, "123");
    for (int i = 0; i < 500 && !peer.closed_early; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(peer.closed_early);
    EXPECT_LT(peer.rows_sent, PEER_ROWS_MAX);
    r = run(&c, "SELECT 1");
    EXPECT_TRUE(r.ok) << r.error;
    zc_close(&c);
    zvp::stop(f, pid);
}

// The conjuncts of a remote table's filter that can be written for the peer
// go in the SELECT it sends, with the values bound; the others run here,
// and the rows are the peer's own answer either way.
TEST_F(DbLinkTcp, FiltersGoToThePeerWhenTheyCanBeWrittenForIt) {
    for (const char* sql : {"CREATE TABLE rt (a INTEGER, b VARCHAR(20), c NUMERIC(10,2))",
                            "INSERT INTO rt VALUES (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', NULL), (4, NULL, 4)"})
        ASSERT_EQ(run(&remote.admin, sql).code, 0) << sql;
    ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK ok CONNECT TO '" + target(remote.f.port) +
                                    "' USER ADMIN IDENTIFIED BY 'ZOVUDB'").code, 0);
    const auto plan = [&](const std::string& sql) {
        const ZcResult r = run(&local.admin, "EXPLAIN " + sql);
        EXPECT_TRUE(r.ok) << r.error;
        std::string text;
        for (const auto& row : r.rows) text += row.empty() ? "" : row[0].bytes + "\n";
        return text;
    };
    struct Case {
        const char* where;
        const char* sent;  // the peer's WHERE clause, "" for none
    };
    const Case cases[] = {
        {"a = 2", "WHERE (\"A\" = ?)"},
        {"a > 1 AND LENGTH(b) = 3", "WHERE (\"A\" > ?)"},
        {"b LIKE 't%' OR c IS NULL", "WHERE ((\"C\" IS NULL) OR (\"B\" LIKE ?))"},
        {"a IN (1, 4) AND b IS NOT NULL", "WHERE (\"B\" IS NOT NULL) AND (\"A\" IN (?, ?))"},
        {"a + 1 >= 3", "WHERE ((\"A\" + ?) >= ?)"},
        {"LENGTH(b) = 3", ""},
        {"b = 'x'' OR 1 = 1 --'", "WHERE (\"B\" = ?)"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT a, b, c FROM rt%s WHERE ") + c.where + " ORDER BY a";
        std::string here = sql, there = sql;
        here.replace(here.find("%s"), 2, "@ok");
        there.replace(there.find("%s"), 2, "");
        const std::string p = plan(here);
        EXPECT_NE(p.find("RemoteScan"), std::string::npos) << p;
        if (*c.sent) EXPECT_NE(p.find(c.sent), std::string::npos) << c.where << "\n" << p;
        else EXPECT_EQ(p.find("WHERE"), std::string::npos) << c.where << "\n" << p;
        const ZcResult mine = run(&local.admin, here), peer = run(&remote.admin, there);
        ASSERT_TRUE(mine.ok) << c.where << ": " << mine.error;
        ASSERT_EQ(mine.rows.size(), peer.rows.size()) << c.where;
        for (size_t i = 0; i < mine.rows.size(); ++i)
            for (size_t j = 0; j < 3; ++j) EXPECT_EQ(mine.rows[i][j].bytes, peer.rows[i][j].bytes) << c.where;
    }
    // A bound parameter goes to the peer as a value.
    ZcResult r;
    std::string err;
    ASSERT_TRUE(zc_query(&local.admin, "SELECT b FROM rt@ok WHERE a = ?", {zc_param_int(3)}, &r, &err)) << err;
    ASSERT_EQ(r.rows.size(), 1u) << r.error;
    EXPECT_EQ(r.rows[0][0].bytes, "three");
}

}  // namespace
