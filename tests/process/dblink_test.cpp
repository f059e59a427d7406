// Database links between two real servers on loopback ports: the link
// statements and their refusals, the rights, and the password, which the
// data folder and the catalog's readers never show in clear.
#include <dirent.h>
#include <sys/stat.h>

#include <map>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

namespace {

constexpr int CODE_NO_AUTH = 18012;
constexpr int CODE_NO_PASSWORD = 18037;
constexpr int CODE_LINK_EXISTS = 1005;
constexpr int CODE_URL = 2017;
constexpr int CODE_ADDR = 2036;
constexpr int CODE_SELF = 2037;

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

ZcResult run(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) {
        r.ok = false;
        r.code = -1;
        r.error = err;
    }
    return r;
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

}  // namespace
