// The user and role statements in process: trusted-address texts checked
// item by item on CREATE and ALTER USER; a right granted to a role reaches
// its members while they hold it; and moving objects to another owner
// (ALTER SCHEMA ... OWNER TO, DROP USER ... KEEP OBJECT) needs the
// administrator right. Each case is a statement run by one user and the
// code it must end with.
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
#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/slt_local.h"
#include "test_thd.h"

using namespace zv::net;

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
};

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
