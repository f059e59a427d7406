// Users and roles seen from clients of a real server: a table of user and
// role statements, each run by one user and ending with its code; a changed
// password logs in and the old one does not, the start-up warning leaves
// the built-in user whose password was changed, and no password of these
// statements reaches a log; a locked, expired, ended or untrusted account
// is refused with the very reply of a wrong password.
#include <map>
#include <memory>

#include "client/zc_client.h"
#include "runtime/errdef.h"
#include "zv_proc.h"

using namespace zv::runtime;
using namespace zv::client;

using zvp::Folder;
using zvp::START_MS;

namespace {

const char* const USERS_WARNED = "still has its default password";

int32_t users_code(int row) { return static_cast<int32_t>(zv::runtime::err_info_tab[row].code); }

ZcConfig users_login(int port, const std::string& user, const std::string& password) {
    ZcConfig c;
    c.port = port;
    c.user = user;
    c.password = password;
    c.timeout_ms = 30000;
    return c;
}

// Whether the login succeeds; *refusal gets the client's text when not.
bool logs_in(int port, const std::string& user, const std::string& password, std::string* refusal = nullptr) {
    ZcConn c;
    std::string err;
    const bool ok = zc_connect(users_login(port, user, password), &c, &err);
    if (ok) zc_close(&c);
    if (refusal) *refusal = err;
    return ok;
}

// One open session per user, logged in on first use.
class UserSessions {
public:
    explicit UserSessions(int port) : port_(port) {}
    ~UserSessions() {
        for (auto& [name, c] : conns_) zc_close(c.get());
    }
    void password(const std::string& user, const std::string& pw) { passwords_[user] = pw; }
    // The code the statement ends with, 0 when it runs.
    int32_t run(const std::string& user, const std::string& sql) {
        std::unique_ptr<ZcConn>& c = conns_[user];
        std::string err;
        if (!c) {
            c = std::make_unique<ZcConn>();
            EXPECT_TRUE(zc_connect(users_login(port_, user, passwords_[user]), c.get(), &err)) << user << ": " << err;
        }
        ZcResult r;
        EXPECT_TRUE(zc_query(c.get(), sql, &r, &err)) << err;
        return r.ok ? 0 : r.code;
    }

private:
    int port_;
    std::map<std::string, std::string> passwords_;
    std::map<std::string, std::unique_ptr<ZcConn>> conns_;
};

struct UsersCase {
    const char* who;
    const char* sql;
    int row;  // the error row it ends with, 0 when it runs
};

}  // namespace

TEST(Users, EachStatementByEachUser) {
    Folder f;
    const pid_t pid = zvp::start_listening(f);
    UserSessions s(f.port);
    s.password("ADMIN", "ZOVUDB");
    s.password("SECADMIN", "ZOVUSO");
    s.password("AUDITOR", "ZOVUAUDITS");
    s.password("GUEST", "ZOVUGUESTS");
    s.password("U1", "Secret456");
    s.password("U2", "Secret789");
    const UsersCase cases[] = {
        {"ADMIN", "CREATE USER u1", ERR_NO_PASSWORD},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'aaaaaaaaa'", ERR_PASS_SAMPLE},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' DEFAULT ROLE db_audit_admin", ERR_GRANT_SYS_ROLE},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' DEFAULT ROLE DB_POLICY_OPER", ERR_NEED_SSO},
        {"SECADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' DEFAULT ROLE DB_ADMIN", ERR_NEED_DBO},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' DEFAULT ROLE DB_AUDIT_OPER", ERR_NEED_AUDITOR},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' DEFAULT ROLE DB_ADMIN, DB_ADMIN", ERR_OFFICER_ROLES},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' VALID UNTIL 'soon'", ERR_TIME_CONST},
        {"GUEST", "CREATE USER u1 IDENTIFIED BY 'Secret123'", ERR_NO_AUTH},
        {"ADMIN", "CREATE USER u1 IDENTIFIED BY 'Secret123' QUOTA 2 M ON MEMORY QUOTA 10 M ON TABLESPACE", 0},
        {"ADMIN", "CREATE USER U1 IDENTIFIED BY 'Secret123'", UNAME_EQU_SCHEMA},
        {"ADMIN", "CREATE USER u2 IDENTIFIED BY 'Secret789' VALID UNTIL '2099-01-01 00:00:00'", 0},
        // Its own password alone is a user's own business; nothing else is.
        {"ADMIN", "ALTER USER u1 IDENTIFIED BY 'Secret456'", 0},
        {"U1", "ALTER USER u1 IDENTIFIED BY 'Secret456'", ERR_SAME_PASS},
        {"U1", "ALTER USER u1 IDENTIFIED BY 'bbbbbbbbb'", ERR_PASS_SAMPLE},
        {"U1", "ALTER USER u2 IDENTIFIED BY 'Secret000'", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 IDENTIFIED BY 'Secret000' ACCOUNT UNLOCK", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 QUOTA UNLIMITED ON CURSOR", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 RENAME TO u9", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 SET LOGIN u9", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 VALID UNTIL 'never'", ERR_TIME_CONST},
        {"ADMIN", "ALTER USER u2 QUOTA 5 ON SESSION", 0},
        {"ADMIN", "ALTER USER nosuch IDENTIFIED BY 'Secret789'", ERR_USER_NO_EXIST},
        {"ADMIN", "ALTER USER u2 RENAME TO u1", UNAME_EQU_SCHEMA},
        // Roles: made with the right, given and taken by holders of the right.
        {"U1", "CREATE ROLE r1", ERR_NO_AUTH},
        {"ADMIN", "CREATE ROLE r1", 0},
        {"ADMIN", "CREATE ROLE R1", ROLE_EXIST},
        {"ADMIN", "CREATE ROLE r2 INIT USER u1, u2", 0},
        {"ADMIN", "CREATE ROLE r3 INIT USER nosuch", ERR_USER_NO_EXIST},
        {"U1", "GRANT ROLE r1 TO u2", ERR_NO_AUTH},
        {"ADMIN", "GRANT ROLE r1 TO u1, nosuch", ERR_USER_NO_EXIST},
        {"ADMIN", "GRANT ROLE r1 TO ADMIN", ERR_GRANT_SELF},
        {"ADMIN", "GRANT ROLE r1 TO GUEST", ERR_SYS_USER_ROLES},
        {"ADMIN", "GRANT ROLE nosuch TO u1", ERR_ROLE_NO_EXIST},
        {"ADMIN", "GRANT ROLE r1 TO u1, u2", 0},
        {"ADMIN", "GRANT ROLE r1 TO u2", ERR_IS_MEMBER},
        {"ADMIN", "REVOKE ROLE r1 FROM u2", 0},
        {"ADMIN", "REVOKE ROLE r1 FROM u2", ERR_NO_MEMBER},
        {"ADMIN", "GRANT ROLE DB_POLICY_ADMIN TO u1", ERR_GRANT_SYS_ROLE},
        {"U1", "REVOKE ROLE DB_ADMIN FROM u2", ERR_NEED_DBO},
        {"ADMIN", "GRANT ROLE DB_POLICY_OPER TO u2", ERR_NEED_SSO},
        {"ADMIN", "GRANT ROLE DB_AUDIT_OPER TO u2", ERR_NEED_AUDITOR},
        // Each officer role from its own officer, one of them per user; the
        // change is made, never only reported.
        {"SECADMIN", "GRANT ROLE DB_POLICY_OPER TO u2", 0},
        {"SECADMIN", "GRANT ROLE DB_POLICY_OPER TO u2", ERR_IS_MEMBER},
        {"AUDITOR", "GRANT ROLE DB_AUDIT_OPER TO u2", ERR_OFFICER_ROLES},
        {"ADMIN", "GRANT ROLE DB_ADMIN TO u2", ERR_OFFICER_ROLES},
        {"AUDITOR", "GRANT ROLE DB_AUDIT_OPER TO u1", 0},
        {"AUDITOR", "REVOKE ROLE DB_AUDIT_OPER FROM u1", 0},
        {"AUDITOR", "REVOKE ROLE DB_AUDIT_OPER FROM u1", ERR_NO_MEMBER},
        {"SECADMIN", "REVOKE ROLE DB_POLICY_OPER FROM u2", 0},
        {"ADMIN", "GRANT ROLE DB_ADMIN TO u2", 0},
        // A member of DB_ADMIN holds its rights at its next login.
        {"U2", "CREATE USER u3 IDENTIFIED BY 'Secret123'", 0},
        // Drops: with the right, never of oneself.
        {"U1", "DROP ROLE r2", ERR_NO_AUTH},
        {"ADMIN", "DROP ROLE r2", 0},
        {"ADMIN", "DROP ROLE r2", ERR_ROLE_NO_EXIST},
        {"ADMIN", "DROP ROLE DB_ADMIN", DROP_SYS_ROLE},
        {"U1", "DROP USER u3", ERR_NO_AUTH},
        {"U2", "DROP USER u2", ERR_DROP_SELF},
        {"ADMIN", "DROP USER admin", ERR_DROP_SELF},
        {"ADMIN", "DROP USER SECADMIN", DROP_SYS_USER},
        {"U2", "DROP USER u3", 0},
        {"ADMIN", "DROP USER u3", ERR_USER_NO_EXIST},
        // What the server cannot drop it refuses.
        {"ADMIN", "DROP TABLESPACE main", ERR_NO_SUPPORT},
    };
    for (const UsersCase& c : cases)
        EXPECT_EQ(s.run(c.who, c.sql), c.row ? users_code(c.row) : 0) << c.who << ": " << c.sql;
    zvp::stop(f, pid);
}

TEST(Users, AChangedPasswordLogsInAndTheOldOneDoesNot) {
    Folder f;
    pid_t pid = zvp::start_listening(f, "reg_command = TRUE;\r\n");
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), USERS_WARNED), 4u) << f.read("console.txt");
    {
        UserSessions s(f.port);
        s.password("ADMIN", "ZOVUDB");
        s.password("U1", "Zq1secret");
        EXPECT_EQ(s.run("ADMIN", "CREATE USER u1 IDENTIFIED BY 'Zq1secret'"), 0);
        EXPECT_TRUE(logs_in(f.port, "U1", "Zq1secret"));
        EXPECT_EQ(s.run("U1", "ALTER USER u1 IDENTIFIED BY 'qqqqqqqqqqqq'"), users_code(ERR_PASS_SAMPLE));
        EXPECT_EQ(s.run("U1", "ALTER USER u1 IDENTIFIED BY 'Zq2secret'"), 0);
        EXPECT_EQ(s.run("ADMIN", "ALTER USER ADMIN IDENTIFIED BY 'Zq3secret'"), 0);
    }
    EXPECT_FALSE(logs_in(f.port, "U1", "Zq1secret"));
    EXPECT_TRUE(logs_in(f.port, "U1", "Zq2secret"));
    EXPECT_FALSE(logs_in(f.port, "ADMIN", "ZOVUDB"));
    EXPECT_TRUE(logs_in(f.port, "ADMIN", "Zq3secret"));
    zvp::stop(f, pid);

    // After a restart the new passwords hold and only the built-in users
    // still on their default password are named.
    pid = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS, 2))
        << f.read("console.txt");
    const std::string console = f.read("console.txt");
    EXPECT_EQ(zvp::count_of(console, "user ADMIN " + std::string(USERS_WARNED)), 1u) << console;
    EXPECT_EQ(zvp::count_of(console, "user SECADMIN " + std::string(USERS_WARNED)), 2u) << console;
    EXPECT_TRUE(logs_in(f.port, "ADMIN", "Zq3secret"));
    EXPECT_TRUE(logs_in(f.port, "U1", "Zq2secret"));
    zvp::stop(f, pid);
    // The statements were logged, their passwords hidden.
    EXPECT_NE(f.read("ZVLOG/COMMAND.LOG").find("ALTER USER ADMIN IDENTIFIED"), std::string::npos)
        << f.read("ZVLOG/COMMAND.LOG");
    for (const char* log : {"ZVLOG/COMMAND.LOG", "ZVLOG/ERROR.LOG", "ZVLOG/EVENT.LOG", "console.txt"}) {
        const std::string text = f.read(log);
        for (const char* secret : {"Zq1secret", "Zq2secret", "Zq3secret", "qqqqqqqqqqqq"})
            EXPECT_EQ(text.find(secret), std::string::npos) << log << ": " << text;
    }
}

TEST(Users, LockedExpiredEndedAndUntrustedAccountsAreRefusedAsAWrongPassword) {
    Folder f;
    const pid_t pid = zvp::start_listening(f);
    UserSessions s(f.port);
    s.password("ADMIN", "ZOVUDB");
    for (const char* sql : {"CREATE USER okay IDENTIFIED BY 'Secret123'",
                            "CREATE USER locky IDENTIFIED BY 'Secret123' ACCOUNT LOCK",
                            "CREATE USER oldie IDENTIFIED BY 'Secret123' PASSWORD EXPIRE",
                            "CREATE USER gone IDENTIFIED BY 'Secret123' VALID UNTIL '2001-01-01 00:00:00'",
                            "CREATE USER faraway IDENTIFIED BY 'Secret123' '10.0.0.1,10.0.0.5-10.0.0.9'",
                            "CREATE USER later IDENTIFIED BY 'Secret123'", "ALTER USER later ACCOUNT LOCK"})
        EXPECT_EQ(s.run("ADMIN", sql), 0) << sql;
    std::string wrong;
    ASSERT_FALSE(logs_in(f.port, "OKAY", "Secret124", &wrong));
    EXPECT_FALSE(wrong.empty());
    for (const char* user : {"LOCKY", "OLDIE", "GONE", "FARAWAY", "LATER", "NOBODY"}) {
        std::string refusal;
        EXPECT_FALSE(logs_in(f.port, user, "Secret123", &refusal)) << user;
        EXPECT_EQ(refusal, wrong) << user;
    }
    // Lifted, each logs in.
    for (const char* sql : {"ALTER USER locky ACCOUNT UNLOCK", "ALTER USER later ACCOUNT UNLOCK",
                            "ALTER USER faraway '127.0.0.1'", "ALTER USER gone VALID UNTIL '2099-01-01 00:00:00'"})
        EXPECT_EQ(s.run("ADMIN", sql), 0) << sql;
    for (const char* user : {"LOCKY", "LATER", "FARAWAY", "GONE", "OKAY"})
        EXPECT_TRUE(logs_in(f.port, user, "Secret123")) << user;
    zvp::stop(f, pid);
}
