// Clients of a real server on a free loopback port: zvsql runs a script and
// reports its errors, makes, fills and reads a table, our client library logs in and runs requests through
// the session cipher,
// and the trusted-address rules of SETUP/trust.ini (written with their
// default on the first start) refuse a login from an address they do not
// name.
#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::START_MS;

namespace {

// A server of the default setup on a fresh folder listening at f.port, up.
pid_t start_default(Folder& f, const std::string& trust = "") {
    ::mkdir((f.top + "/SETUP").c_str(), 0700);
    zvp::spit(f.top + "/SETUP/zovu.ini", "");
    if (!trust.empty()) zvp::spit(f.top + "/SETUP/trust.ini", trust);
    int status;
    pid_t pid = zvp::start_on_free_port(f, &status);
    EXPECT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS)) << f.read("console.txt");
    return pid;
}

ZcConfig admin(int port) {
    ZcConfig c;
    c.port = port;
    c.user = "ADMIN";
    c.password = "ZOVUDB";  // the setting admin_password's default
    c.timeout_ms = 30000;
    return c;
}

// zvsql with a script, output to files; its exit status.
int run_zvsql(Folder& f, int port, const std::string& sql, std::string* out, std::string* err) {
    std::string o = f.top + "/zvsql_out.txt", e = f.top + "/zvsql_err.txt";
    std::string cmd = "ZVPASSWORD=ZOVUDB '" + std::string(std::getenv("ZV_BUILD_DIR")) + "/tools/zvsql' -P " + std::to_string(port) +
                      " -c '" + sql + "' > " + o + " 2> " + e + " < /dev/null";
    int rc = std::system(cmd.c_str());
    *out = zvp::slurp(o);
    *err = zvp::slurp(e);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The servers' ports lie below the kernel's ephemeral range, which a test's
// client connections draw from, and differ call to call.
TEST(Client, ServerPortsLieOutsideTheEphemeralRange) {
    const int a = zvp::free_port(), b = zvp::free_port();
    for (int port : {a, b}) {
        EXPECT_GE(port, 10000);
        EXPECT_LT(port, ephemeral_low());
        EXPECT_TRUE(port_is_free(port)) << port;
    }
    EXPECT_NE(a, b);
}

TEST(Client, ZvsqlRunsAScriptAndReportsItsErrors) {
    Folder f;
    start_default(f);
    const int port = f.port;
    std::string out, err;
    EXPECT_EQ(run_zvsql(f, port, "BEGIN; SAVEPOINT a; COMMIT", &out, &err), 0) << err;
    EXPECT_EQ(out + err, "");
    // The second SAVEPOINT a fails; the script goes on to its end.
    EXPECT_EQ(run_zvsql(f, port, "BEGIN; SAVEPOINT a; SAVEPOINT a; ROLLBACK", &out, &err), 1);
    EXPECT_EQ(err.rfind("[E14003] ", 0), 0u) << err;
    EXPECT_EQ(zvp::count_of(err, "\n"), 1u) << err;

    // The trusted-address file was written with its default, private.
    struct stat st;
    ASSERT_EQ(::stat((f.top + "/SETUP/trust.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 118);
}

// A table made, filled and read in one script, as a first user would.
TEST(Client, ZvsqlCreatesInsertsAndReadsARow) {
    Folder f;
    start_default(f);
    const int port = f.port;
    std::string out, err;
    EXPECT_EQ(run_zvsql(f, port, "CREATE TABLE t(a INT); INSERT INTO t VALUES (1); SELECT a FROM t", &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "1 row inserted\n A\n--\n 1\n(1 row)\n");
    EXPECT_EQ(run_zvsql(f, port, "UPDATE t SET a = a + 1; SELECT a FROM t; DELETE FROM t; SELECT a FROM t", &out, &err), 0)
        << err;
    EXPECT_EQ(out, "1 row affected\n A\n--\n 2\n(1 row)\n1 row deleted\n A\n--\n(0 rows)\n");
}

TEST(Client, LoginAndRequestsThroughTheSessionCipher) {
    Folder f;
    start_default(f);
    const int port = f.port;
    ZcConfig c = admin(port);
    c.cipher = true;
    ZcConn conn;
    std::string err;
    ASSERT_TRUE(zc_connect(c, &conn, &err)) << err << "\n" << f.read("console.txt");
    ZcResult r;
    // A request longer than a keystream block's 3400 bytes, then enough
    // error replies to carry the server's stream past it too.
    ASSERT_TRUE(zc_query(&conn, "/* " + std::string(5000, '.') + " */ BEGIN", &r, &err)) << err;
    EXPECT_TRUE(r.ok) << r.error;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(zc_query(&conn, "SAVEPOINT a", &r, &err)) << err;
        if (i == 0) EXPECT_TRUE(r.ok) << r.error;
        else ASSERT_EQ(r.code, 14003) << i << ": " << r.error;
    }
    ASSERT_TRUE(zc_query(&conn, "ROLLBACK", &r, &err)) << err;
    EXPECT_TRUE(r.ok) << r.error;
    zc_close(&conn);

    // A wrong password is refused the same way through the cipher.
    c.password = "wrong";
    EXPECT_FALSE(zc_connect(c, &conn, &err));
    EXPECT_EQ(err, "login refused: Illegal user.");
}

TEST(Client, TrustedAddressesRefuseOthers) {
    Folder f;
    start_default(f, "trust ADMIN from 10.0.0.1\r\ntrust GUEST from anywhere\r\n");
    ZcConn conn;
    std::string err;
    EXPECT_FALSE(zc_connect(admin(f.port), &conn, &err));
    EXPECT_EQ(err, "login refused");  // closed without a reply
}

}  // namespace

namespace {

TEST(Client, SqlScriptsRunOverTcpThroughTheRunner) {
    Folder f;
    start_default(f);
    const int port = f.port;
    std::string out = f.top + "/runner.txt";
    std::string src = ZV_SOURCE_DIR;
    std::string cmd = "ZVPASSWORD=ZOVUDB '" + std::string(std::getenv("ZV_BUILD_DIR")) + "/tools/slt_runner' -P " +
                      std::to_string(port) + " --root '" + src + "/tests/slt' '" + src + "/tests/slt/transactions.test' > " + out +
                      " 2>&1";
    int rc = std::system(cmd.c_str());
    std::string text = zvp::slurp(out);
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << text;
    EXPECT_EQ(text.rfind("transactions.test: ", 0), 0u) << text;
    EXPECT_NE(text.find(" records passed, 0 failed, 0 skipped\n"), std::string::npos) << text;
}

}  // namespace
