// The user and role statements run by the built-in users and by users made
// here: each case is a statement run by one user and the code it must end
// with, in order, so later cases see what earlier ones made. Then what a
// role carries: a right granted to a role reaches its members while they
// hold it, and a refused statement changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/auth/auth_user.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/slt_local.h"
#include "test_thd.h"

namespace {

int32_t code_of(int row) { return static_cast<int32_t>(err_info_tab[row].code); }

struct UsersCase {
    const char* who;  // the user running it
    const char* sql;
    int row;          // the error row it ends with, 0 when it runs
};

class DdlUsersTest : public SqlDbTest {
protected:
    DdlUsersTest() {
        remove_acl_cache_of_db(DB);
        begin_command(false);
        // The built-in users get their ids 1 to 4, as in a new database:
        // the officers are known by them.
        {
            const CataTable* t = cata_table(get_sys_table(0, "SYS_DATABASES"));
            CScanPtr c(new CScan(DB, t, nullptr, nullptr, true));
            EXPECT_TRUE(c->begin() && c->next());
            Record* r = new_cata_row(t);
            set_field_i4(r, t, "MAX_USER_ID", 0);
            c->update(r);
        }
        init_sys_auths(DB, SYS_ADMIN_NAME);
        end_command();
        commit_trans();
    }
    ~DdlUsersTest() override { remove_acl_cache_of_db(DB); }

    // Runs sql as the user called who, as a logged-in session of it would.
    static SltReply run_as(const char* who, const std::string& sql) {
        begin_command(true);
        const int32_t id = user_row_id(DB, who);
        end_command();
        commit_trans();
        EXPECT_GT(id, 0) << who;
        SltLocalBackend b(DB, static_cast<uint32_t>(id));
        std::strncpy(b.session()->user_name, who, sizeof b.session()->user_name - 1);
        return sql.rfind("SELECT", 0) == 0 ? b.run_query(sql) : b.run_statement(sql);
    }
    static void expect_cases(const UsersCase* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const SltReply r = run_as(cases[i].who, cases[i].sql);
            EXPECT_EQ(r.ok ? 0 : r.code, cases[i].row ? code_of(cases[i].row) : 0)
                << cases[i].who << ": " << cases[i].sql << ": " << r.error;
        }
    }
    static bool member(const char* user, const char* role) {
        begin_command(true);
        const bool m = is_role_member(DB, get_role_id(DB, role), user_row_id(DB, user));
        end_command();
        commit_trans();
        return m;
    }
};

TEST_F(DdlUsersTest, EachStatementByEachUser) {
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
        {"ADMIN", "CREATE USER u2 IDENTIFIED BY 'Secret123' VALID UNTIL '2099-01-01 00:00:00'", 0},
        // Its own password alone is a user's own business; nothing else is.
        {"U1", "ALTER USER u1 IDENTIFIED BY 'Secret456'", 0},
        {"U1", "ALTER USER u1 IDENTIFIED BY 'Secret456'", ERR_SAME_PASS},
        {"U1", "ALTER USER u1 IDENTIFIED BY 'bbbbbbbbb'", ERR_PASS_SAMPLE},
        {"U1", "ALTER USER u2 IDENTIFIED BY 'Secret789'", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 IDENTIFIED BY 'Secret789' ACCOUNT UNLOCK", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 QUOTA UNLIMITED ON CURSOR", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 RENAME TO u9", ERR_NO_AUTH},
        {"U1", "ALTER USER u1 VALID UNTIL 'never'", ERR_TIME_CONST},
        {"ADMIN", "ALTER USER u2 IDENTIFIED BY 'Secret789' QUOTA 5 ON SESSION", 0},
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
        {"ADMIN", "GRANT ROLE r1 TO ADMIN", ERR_OWN_ROLES},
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
        // Each officer role from its own officer, one of them per user.
        {"SECADMIN", "GRANT ROLE DB_POLICY_OPER TO u2", 0},
        {"AUDITOR", "GRANT ROLE DB_AUDIT_OPER TO u2", ERR_OFFICER_ROLES},
        {"ADMIN", "GRANT ROLE DB_ADMIN TO u2", ERR_OFFICER_ROLES},
        {"AUDITOR", "GRANT ROLE DB_AUDIT_OPER TO u1", 0},
        {"SECADMIN", "REVOKE ROLE DB_POLICY_OPER FROM u2", 0},
        {"ADMIN", "GRANT ROLE DB_ADMIN TO u2", 0},
        // Drops: with the right, never of oneself.
        {"U1", "DROP ROLE r2", ERR_NO_AUTH},
        {"ADMIN", "DROP ROLE r2", 0},
        {"ADMIN", "DROP ROLE r2", ERR_ROLE_NO_EXIST},
        {"ADMIN", "DROP ROLE DB_ADMIN", DROP_SYS_ROLE},
        {"U1", "DROP USER u2", ERR_NO_AUTH},
        {"U2", "DROP USER u2", ERR_DROP_SELF},
        {"ADMIN", "DROP USER admin", ERR_DROP_SELF},
        {"ADMIN", "DROP USER SECADMIN", DROP_SYS_USER},
        {"ADMIN", "DROP USER u1", 0},
        {"ADMIN", "DROP USER u1", ERR_USER_NO_EXIST},
        // What the server cannot drop it refuses.
        {"ADMIN", "DROP TABLESPACE main", ERR_NO_SUPPORT},
    };
    expect_cases(cases, std::size(cases));
    EXPECT_TRUE(member("U2", "DB_ADMIN"));
    EXPECT_FALSE(member("U2", "DB_POLICY_OPER"));
}

// The trusted-address text is checked whole on CREATE and on ALTER: every
// item, the last included; a range's ends compare as numbers.
TEST_F(DdlUsersTest, TrustedAddressTextsAreCheckedItemByItem) {
    ASSERT_TRUE(run_as("ADMIN", "CREATE USER t0 IDENTIFIED BY 'Secret123'").ok);
    const struct {
        const char* text;
        bool valid;
    } texts[] = {
        {"ANY", true},
        {"any", true},
        {"10.0.0.1,10.0.0.5-10.0.0.9", true},
        {"10.0.0.9,10.0.0.250-10.0.1.3", true},  // 10.0.0.250 is below 10.0.1.3 as a number
        {"10.0.0.9-10.0.0.5", false},
        {"10.0.1.3-10.0.0.250", false},
        {"10.0.0.1,x", false},
        {"10.0.0.1,10.0.0.300", false},
        {"10.0.0.1,1", false},
        {"", false},
    };
    int n = 0;
    for (const auto& t : texts) {
        for (const char* form : {"CREATE USER t%d IDENTIFIED BY 'Secret123' '%s'", "ALTER USER t0 '%s'"}) {
            char sql[200];
            if (form[0] == 'C') std::snprintf(sql, sizeof sql, form, ++n, t.text);
            else std::snprintf(sql, sizeof sql, form, t.text);
            const SltReply r = run_as("ADMIN", sql);
            EXPECT_EQ(r.ok ? 0 : r.code, t.valid ? 0 : code_of(ERR_TRUST_IP)) << sql << ": " << r.error;
        }
    }
}

// A right granted to a role reaches its members through the role, and
// leaves them when the role is revoked or dropped.
TEST_F(DdlUsersTest, ARoleCarriesItsRightsToItsMembers) {
    for (const char* sql : {"CREATE TABLE sysdba.tr (a INTEGER)", "INSERT INTO sysdba.tr VALUES (1)",
                            "CREATE USER ru IDENTIFIED BY 'Secret123'", "CREATE ROLE readers"}) {
        const SltReply r = run_as("ADMIN", sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    begin_command(false);
    const int32_t table = get_obj_info(DB, 0, "SYSDBA.TR").obj_id;
    sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "READERS", table, AOBJ_TABLE, 0x1, false);
    end_command();
    commit_trans();
    const int32_t no_auth = code_of(ERR_NO_AUTH);
    const auto reads = [&] {
        const SltReply r = run_as("RU", "SELECT a FROM sysdba.tr");
        return r.ok ? 0 : r.code;
    };
    EXPECT_EQ(reads(), no_auth);
    ASSERT_TRUE(run_as("ADMIN", "GRANT ROLE readers TO ru").ok);
    EXPECT_EQ(reads(), 0);
    ASSERT_TRUE(run_as("ADMIN", "REVOKE ROLE readers FROM ru").ok);
    EXPECT_EQ(reads(), no_auth);
    ASSERT_TRUE(run_as("ADMIN", "GRANT ROLE readers TO ru").ok);
    EXPECT_EQ(reads(), 0);
    ASSERT_TRUE(run_as("ADMIN", "DROP ROLE readers").ok);
    EXPECT_EQ(reads(), no_auth);
}

// Giving a schema to another owner moves its objects: the administrator
// right, not the schema's own ALTER right, allows it.
TEST_F(DdlUsersTest, OnlyTheAdministratorGivesASchemaAway) {
    const UsersCase cases[] = {
        {"ADMIN", "CREATE USER so IDENTIFIED BY 'Secret123'", 0},
        {"ADMIN", "CREATE USER sn IDENTIFIED BY 'Secret123'", 0},
        {"ADMIN", "CREATE SCHEMA gift AUTHORIZATION so", 0},
        {"SO", "ALTER SCHEMA gift OWNER TO sn", ERR_NO_AUTH},
        {"SO", "ALTER SCHEMA gift RENAME TO gift2", 0},
        {"ADMIN", "ALTER SCHEMA gift2 OWNER TO sn", 0},
    };
    expect_cases(cases, std::size(cases));
    // Handing a dropped user's objects over is such a move too: the right
    // to drop users alone does not allow it.
    begin_command(false);
    sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "SO", 0, AOBJ_USER, 0x400, false);
    end_command();
    commit_trans();
    const UsersCase drops[] = {
        {"SO", "DROP USER sn KEEP OBJECT", ERR_NO_AUTH},
        {"SO", "DROP USER sn CASCADE", 0},
    };
    expect_cases(drops, std::size(drops));
}

}  // namespace
