// GRANT and REVOKE over TCP, from sessions of the built-in users that stay
// open through a whole table of cases: each case is a statement run by one
// of them and the code it must end with. A right granted in one session
// works at once in the others, and a revoked one stops at once. Cases
// cover object, column and system rights, PUBLIC, grant options passed on
// and taken back by a cascading revoke, and the refusals, which change
// nothing.
#include <map>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::START_MS;

namespace {

// Error codes the cases expect.
constexpr int GRANT_NO_AUTH = 18012;
constexpr int GRANT_REGRANT = 9001;
constexpr int GRANT_USER_OR_ROLE = 18038;
constexpr int GRANT_SELF = 18039;
constexpr int GRANT_DBO = 18040;
constexpr int GRANT_SYS_ROLE = 18041;
constexpr int GRANT_SSO_ONLY = 18042;
constexpr int GRANT_AUDITOR_ONLY = 18043;
constexpr int GRANT_REVOKE_SSO_ONLY = 18044;
constexpr int GRANT_SECADMIN = 18046;
constexpr int GRANT_AUDITOR_USER = 18047;
constexpr int GRANT_OFFICERS = 18053;
constexpr int GRANT_KIND = 9020;
constexpr int GRANT_NAME = 9021;
constexpr int GRANT_OBJ_KIND = 9022;
constexpr int GRANT_NO_OBJ = 9017;
constexpr int GRANT_NO_SCHEMA = 4002;
constexpr int GRANT_NO_COLUMN = 16024;

struct GrantCase {
    const char* who;  // ADMIN, GUEST, SECADMIN or AUDITOR
    const char* sql;
    int code;         // 0 when it runs
};

// The passwords are the settings' defaults of a new database.
const std::map<std::string, std::string> GRANT_PASSWORDS = {
    {"ADMIN", "ZOVUDB"}, {"GUEST", "ZOVUGUESTS"}, {"SECADMIN", "ZOVUSO"}, {"AUDITOR", "ZOVUAUDITS"}};

class GrantTcp : public ::testing::Test {
protected:
    Folder f;
    std::map<std::string, ZcConn> conns;

    void SetUp() override {
        // The cheapest password hashes: four logins of the default cost
        // could outlast the login time-out on a loaded machine.
        f.light_setup();
        int status;
        zvp::start_on_free_port(f, &status);
        ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS))
            << f.read("console.txt");
        for (const auto& [user, password] : GRANT_PASSWORDS) {
            ZcConfig c;
            c.port = f.port;
            c.user = user;
            c.password = password;
            c.timeout_ms = 30000;
            std::string err;
            ASSERT_TRUE(zc_connect(c, &conns[user], &err)) << user << ": " << err << "\n" << f.read("console.txt");
        }
        for (const char* sql : {"CREATE TABLE admin.gt (a INTEGER, b INTEGER)", "INSERT INTO admin.gt VALUES (1, 2)",
                                "CREATE VIEW admin.gv AS SELECT a FROM admin.gt", "CREATE SEQUENCE admin.gs"})
            ASSERT_EQ(run("ADMIN", sql), 0) << sql;
    }
    void TearDown() override {
        for (auto& [user, conn] : conns) zc_close(&conn);
    }

    // The code sql ends with in who's session, 0 when it ran; -1 when the
    // request got no reply.
    int run(const std::string& who, const std::string& sql) {
        ZcResult r;
        std::string err;
        if (!zc_query(&conns.at(who), sql, &r, &err)) {
            ADD_FAILURE() << who << ": " << sql << ": " << err;
            return -1;
        }
        return r.ok ? 0 : r.code;
    }
    // The code of executing who's prepared statement name with the value v.
    int execute(const std::string& who, const std::string& name, int32_t v) {
        ZcResult r;
        std::string err;
        if (!zc_execute(&conns.at(who), name, {zc_param_int(v)}, &r, &err)) {
            ADD_FAILURE() << who << ": execute " << name << ": " << err;
            return -1;
        }
        return r.ok ? 0 : r.code;
    }
    void expect_cases(const GrantCase* cases, size_t n) {
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(run(cases[i].who, cases[i].sql), cases[i].code) << i << ": " << cases[i].who << ": " << cases[i].sql;
    }
};

TEST_F(GrantTcp, ObjectAndColumnRightsWorkAndStopAtOnceInOpenSessions) {
    const GrantCase cases[] = {
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ON admin.gt TO GUEST", 0},
        {"GUEST", "SELECT a FROM admin.gt", 0},
        {"GUEST", "INSERT INTO admin.gt VALUES (3, 4)", GRANT_NO_AUTH},
        {"ADMIN", "GRANT INSERT, UPDATE ON TABLE admin.gt TO GUEST", 0},
        {"GUEST", "INSERT INTO admin.gt VALUES (3, 4)", 0},
        {"GUEST", "UPDATE admin.gt SET b = 5 WHERE a = 3", 0},
        {"GUEST", "DELETE FROM admin.gt WHERE a = 3", GRANT_NO_AUTH},
        {"ADMIN", "REVOKE SELECT, INSERT ON admin.gt FROM GUEST", 0},
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"GUEST", "INSERT INTO admin.gt VALUES (3, 4)", GRANT_NO_AUTH},
        {"ADMIN", "REVOKE ALL ON admin.gt FROM GUEST", 0},
        {"GUEST", "UPDATE admin.gt SET b = 5 WHERE a = 3", GRANT_NO_AUTH},
        // A right on one column reads that column only.
        {"ADMIN", "GRANT SELECT (b) ON admin.gt TO GUEST", 0},
        {"GUEST", "SELECT b FROM admin.gt", 0},
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"ADMIN", "REVOKE SELECT (b) ON TABLE admin.gt FROM GUEST", 0},
        {"GUEST", "SELECT b FROM admin.gt", GRANT_NO_AUTH},
        // PUBLIC: every user holds what it was granted.
        {"AUDITOR", "SELECT a FROM admin.gv", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ON VIEW admin.gv TO PUBLIC", 0},
        {"AUDITOR", "SELECT a FROM admin.gv", 0},
        {"GUEST", "SELECT a FROM admin.gv", 0},
        {"GUEST", "REVOKE SELECT ON admin.gv FROM PUBLIC", GRANT_NO_AUTH},
        {"ADMIN", "REVOKE SELECT ON admin.gv FROM PUBLIC", 0},
        {"AUDITOR", "SELECT a FROM admin.gv", GRANT_NO_AUTH},
        {"GUEST", "SELECT admin.gs.NEXTVAL FROM DUAL", GRANT_NO_AUTH},
        {"ADMIN", "GRANT ALL ON SEQUENCE admin.gs TO GUEST", 0},
        {"GUEST", "SELECT admin.gs.NEXTVAL FROM DUAL", 0},
    };
    expect_cases(cases, std::size(cases));
}

// A statement prepared while a right was held is checked again when the
// right is taken away, however it was held.
TEST_F(GrantTcp, APreparedStatementLosesARevokedRightAtOnce) {
    ASSERT_EQ(run("ADMIN", "GRANT SELECT ON admin.gt TO GUEST"), 0);
    ZcResult r;
    std::string err;
    ASSERT_TRUE(zc_prepare(&conns.at("GUEST"), "gsel", "SELECT a FROM admin.gt WHERE b = ?", &r, &err)) << err;
    ASSERT_TRUE(r.ok) << r.error;
    const GrantCase steps[] = {
        {"ADMIN", "REVOKE SELECT ON admin.gt FROM GUEST", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT (a, b) ON admin.gt TO GUEST", 0},
        {"ADMIN", "REVOKE SELECT (b) ON admin.gt FROM GUEST", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ANY TABLE TO GUEST", 0},
        {"ADMIN", "REVOKE SELECT ANY TABLE FROM GUEST", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ON admin.gt TO PUBLIC", 0},
        {"ADMIN", "REVOKE SELECT ON admin.gt FROM PUBLIC", GRANT_NO_AUTH},
    };
    EXPECT_EQ(execute("GUEST", "gsel", 2), 0);
    // Each step's statement runs, then the prepared one ends as it says.
    for (const GrantCase& s : steps) {
        ASSERT_EQ(run(s.who, s.sql), 0) << s.sql;
        EXPECT_EQ(execute("GUEST", "gsel", 2), s.code) << "after " << s.sql;
    }
}

// ADMIN, the tables' owner, gives GUEST SELECT with grant option; GUEST
// passes it on to PUBLIC (which AUDITOR reads through); a revoke from
// GUEST without CASCADE leaves what GUEST passed on, with CASCADE takes it.
TEST_F(GrantTcp, AGrantOptionPassesARightOnAndACascadingRevokeTakesItBack) {
    const GrantCase cases[] = {
        {"GUEST", "GRANT SELECT ON admin.gt TO PUBLIC", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ON admin.gt TO GUEST WITH GRANT OPTION", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"GUEST", "GRANT SELECT ON admin.gt TO PUBLIC", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", 0},
        // Only what was received may be passed on, and not its option.
        {"GUEST", "GRANT SELECT ON admin.gt TO PUBLIC WITH GRANT OPTION", GRANT_REGRANT},
        {"GUEST", "GRANT ALL ON admin.gt TO PUBLIC", GRANT_NO_AUTH},
        {"GUEST", "GRANT SELECT, INSERT ON admin.gt TO PUBLIC", GRANT_NO_AUTH},
        {"AUDITOR", "INSERT INTO admin.gt VALUES (7, 7)", GRANT_NO_AUTH},
        // Taking back the option leaves the right and what was passed on.
        {"ADMIN", "REVOKE GRANT OPTION FOR SELECT ON admin.gt FROM GUEST", 0},
        {"GUEST", "SELECT a FROM admin.gt", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", 0},
        {"GUEST", "REVOKE SELECT ON admin.gt FROM PUBLIC", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ON admin.gt TO GUEST WITH GRANT OPTION", 0},
        {"ADMIN", "REVOKE SELECT ON admin.gt FROM GUEST", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", 0},
        {"ADMIN", "GRANT SELECT ON admin.gt TO GUEST WITH GRANT OPTION", 0},
        {"ADMIN", "REVOKE SELECT ON admin.gt FROM GUEST CASCADE", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        // Column rights pass on the same way.
        {"ADMIN", "GRANT SELECT (a) ON admin.gt TO GUEST WITH GRANT OPTION", 0},
        {"GUEST", "GRANT SELECT (a) ON admin.gt TO PUBLIC WITH GRANT OPTION", GRANT_REGRANT},
        {"GUEST", "GRANT SELECT (a, b) ON admin.gt TO PUBLIC", GRANT_NO_AUTH},
        {"GUEST", "GRANT SELECT (a) ON admin.gt TO PUBLIC", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", 0},
        {"AUDITOR", "SELECT b FROM admin.gt", GRANT_NO_AUTH},
        {"GUEST", "REVOKE SELECT (a) ON admin.gt FROM PUBLIC", GRANT_NO_AUTH},
        {"ADMIN", "REVOKE SELECT (a) ON admin.gt FROM GUEST CASCADE", 0},
        {"AUDITOR", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
    };
    expect_cases(cases, std::size(cases));
}

TEST_F(GrantTcp, SystemRightsAndTheOfficersOwnRights) {
    const GrantCase cases[] = {
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"GUEST", "CREATE TABLE admin.gx (a INTEGER)", GRANT_NO_AUTH},
        {"GUEST", "GRANT SELECT ANY TABLE TO PUBLIC", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ANY TABLE, CREATE ANY TABLE TO GUEST WITH GRANT OPTION", 0},
        {"GUEST", "SELECT a FROM admin.gt", 0},
        {"GUEST", "CREATE TABLE admin.gx (a INTEGER)", 0},
        // A system right is never passed on.
        {"GUEST", "GRANT SELECT ANY TABLE TO PUBLIC", GRANT_NO_AUTH},
        {"ADMIN", "REVOKE SELECT ANY TABLE FROM GUEST", 0},
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"ADMIN", "GRANT SELECT ANY TABLE IN SCHEMA admin TO GUEST", 0},
        {"GUEST", "SELECT a FROM admin.gt", 0},
        {"ADMIN", "REVOKE SELECT ANY TABLE IN SCHEMA admin FROM GUEST", 0},
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        // The officers' rights: only their own officer gives or takes
        // them, and no principal holds two of them.
        {"ADMIN", "GRANT SSO TO GUEST", GRANT_SSO_ONLY},
        {"ADMIN", "GRANT AUDITOR TO GUEST", GRANT_AUDITOR_ONLY},
        {"SECADMIN", "GRANT SSO TO GUEST", 0},
        {"ADMIN", "REVOKE SSO FROM GUEST", GRANT_REVOKE_SSO_ONLY},
        {"ADMIN", "GRANT DBA TO GUEST", GRANT_OFFICERS},
        {"AUDITOR", "GRANT AUDITOR TO GUEST", GRANT_OFFICERS},
        {"SECADMIN", "REVOKE SSO FROM GUEST", 0},
        // The officer's way around the grant right holds for its own
        // right only, for every item of a list, wherever it stands.
        {"SECADMIN", "GRANT SSO, SELECT ANY TABLE TO GUEST", GRANT_NO_AUTH},
        {"SECADMIN", "GRANT SELECT ANY TABLE, SSO TO GUEST", GRANT_NO_AUTH},
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"ADMIN", "GRANT DBA TO GUEST", 0},
        {"SECADMIN", "GRANT SSO TO GUEST", GRANT_OFFICERS},
        {"ADMIN", "REVOKE DBA FROM GUEST", 0},
    };
    expect_cases(cases, std::size(cases));
}

// Every refusal changes nothing: a list with one bad grantee or one bad
// privilege stores no item of it.
TEST_F(GrantTcp, RefusalsNameTheirCauseAndChangeNothing) {
    const GrantCase cases[] = {
        {"ADMIN", "GRANT SELECT ON admin.gt TO ADMIN", GRANT_SELF},
        {"GUEST", "GRANT SELECT ON admin.gt TO ADMIN", GRANT_DBO},
        {"ADMIN", "GRANT SELECT ON admin.gt TO SECADMIN", GRANT_SECADMIN},
        {"ADMIN", "REVOKE SELECT ON admin.gt FROM AUDITOR", GRANT_AUDITOR_USER},
        {"ADMIN", "GRANT SELECT ON admin.gt TO DB_ADMIN", GRANT_SYS_ROLE},
        {"ADMIN", "GRANT SELECT ON admin.gt TO GUEST, NOBODY", GRANT_USER_OR_ROLE},
        {"ADMIN", "GRANT SELECT ON admin.gt TO NOBODY, GUEST", GRANT_USER_OR_ROLE},
        {"ADMIN", "GRANT INSERT ON admin.gs TO GUEST", GRANT_KIND},
        {"ADMIN", "GRANT EXECUTE ON admin.gt TO GUEST", GRANT_KIND},
        {"ADMIN", "GRANT SELECT ON TABLE admin.gv TO GUEST", GRANT_OBJ_KIND},
        {"ADMIN", "GRANT SELECT ON admin.gt.x TO GUEST", GRANT_NAME},
        {"ADMIN", "GRANT SELECT ON admin.nothere TO GUEST", GRANT_NO_OBJ},
        {"ADMIN", "GRANT SELECT ON noschema.gt TO GUEST", GRANT_NO_OBJ},
        {"ADMIN", "GRANT SELECT (a, nope) ON admin.gt TO GUEST", GRANT_NO_COLUMN},
        {"ADMIN", "GRANT CREATE DATABASE TO GUEST", GRANT_KIND},
        {"ADMIN", "GRANT SELECT ANY TABLE, CREATE DATABASE TO GUEST", GRANT_KIND},
        {"ADMIN", "GRANT CREATE TABLE IN SCHEMA admin TO GUEST", GRANT_KIND},
        {"ADMIN", "GRANT SELECT ANY TABLE IN SCHEMA noschema TO GUEST", GRANT_NO_SCHEMA},
        {"GUEST", "GRANT SELECT ANY TABLE IN SCHEMA admin TO PUBLIC", GRANT_NO_AUTH},
        {"GUEST", "GRANT SELECT (a) ON admin.gt TO PUBLIC", GRANT_NO_AUTH},
        {"GUEST", "REVOKE SELECT (a) ON admin.gt FROM PUBLIC", GRANT_NO_AUTH},
        // A revoke that matches nothing stored succeeds.
        {"ADMIN", "REVOKE SELECT ON admin.gt FROM GUEST", 0},
        // Nothing of the refused lists was stored.
        {"GUEST", "SELECT a FROM admin.gt", GRANT_NO_AUTH},
        {"GUEST", "SELECT a FROM admin.gv", GRANT_NO_AUTH},
    };
    expect_cases(cases, std::size(cases));
}

}  // namespace
