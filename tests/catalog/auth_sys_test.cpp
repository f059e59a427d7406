// The built-in principals of a new database: ids 1 to 10, the officers'
// rights through their roles and nothing more, logins with the default
// passwords from the settings, the start-up warning while a default
// password stays, and which of them may be dropped.
#include "auth_util.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_rows.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/auth/auth_user.h"
#include "runtime/dbc.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

// Sets up database 7 beside the fixture's database 3, lets init_sys_auths fill it with the
// built-in principals, and questions the result through name lookups, logins, right checks and
// drops. The constructor ends with next_cmd() because rows show only to a later command; the drop
// test starts another one before it looks again.
class SysAuthTest : public AuthTest {
protected:
    static constexpr int32_t DB = 7;
    SysAuthTest() {
        // Zero is the highest user id taken so far, where database 3 starts at 101, so the
        // built-ins can be numbered from 1.
        add_db(DB, 0);  // the counter of a new database
        init_sys_auths(DB, SYS_ADMIN_NAME);
        next_cmd();
    }
    bool holds(int32_t user, int32_t code) {
        DBC s{};
        s.db_id = DB;
        s.user_id = static_cast<uint32_t>(user);
        return sys_check_auth(DB, &s, 0, 0, 0, 0, code);
    }
};

TEST_F(SysAuthTest, TenPrincipalsWithTheirIdsRightsAndPasswords) {
    const struct {
        const char* name;
        int32_t id;
        bool role;
    } want[] = {
        {"ADMIN", 1, false},         {"SECADMIN", 2, false},      {"AUDITOR", 3, false},
        {"GUEST", 4, false},         {"DB_ADMIN", 5, true},       {"DB_POLICY_ADMIN", 6, true},
        {"DB_POLICY_OPER", 7, true}, {"DB_AUDIT_ADMIN", 8, true}, {"DB_AUDIT_OPER", 9, true},
        {"PUBLIC", 10, true},
    };
    for (const auto& w : want)
        EXPECT_EQ(w.role ? get_role_id(DB, w.name) : get_user_id(DB, w.name), w.id) << w.name;
    const char* passwords[] = {g_admin_password, g_secadmin_password, g_auditor_password, g_guest_password};
    // Relies on the first four entries of want being the users in the order of passwords: index 1
    // pairs SECADMIN with g_secadmin_password and expects the login to report id 2.
    for (int i = 0; i < 4; ++i) {
        int32_t id = 0;
        EXPECT_TRUE(sys_check_login(DB, want[i].name, passwords[i], 0, &id, nullptr)) << want[i].name;
        EXPECT_EQ(id, want[i].id);
    }
    // Each built-in user carries its own name as its alias.
    for (int i = 0; i < 4; ++i) {
        UserRow row;
        ASSERT_TRUE(find_user_row(DB, want[i].name, 0, &row)) << want[i].name;
        EXPECT_EQ(row.alias, want[i].name);
    }
    EXPECT_TRUE(holds(1, AUTH_DBA));
    EXPECT_TRUE(holds(2, AUTH_POLICY_ADMIN));
    EXPECT_FALSE(holds(2, AUTH_DBA));
    EXPECT_TRUE(holds(3, AUTH_AUDIT_ADMIN));
    EXPECT_FALSE(holds(3, AUTH_POLICY_OPER));
    for (int32_t code : {AUTH_SELECT, AUTH_CREATE, AUTH_DBA, AUTH_POLICY_OPER, AUTH_AUDIT_OPER})
        EXPECT_FALSE(holds(4, code)) << "GUEST, code " << code;
    // Ordinary users do not follow on from the built-ins: after ids 1 to 10 the next user must get
    // 102 or more, not 11.
    EXPECT_GT(sys_create_user(DB, "LATER", nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                              default_quota()),
              101);
}

TEST_F(SysAuthTest, TheStartWarnsWhileADefaultPasswordStays) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(warn_default_passwords(DB), 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SECADMIN"), std::string::npos) << out;
    EXPECT_EQ(out.find(g_secadmin_password), std::string::npos) << "the password itself is never shown";
    QuotaCtl keep{};
    for (int i = 0; i < 7; ++i) keep.w[i] = -2;
    sys_alter_user(DB, "ADMIN", nullptr, nullptr, "NewSecret1", 0, 0, 0, false, nullptr, keep);
    testing::internal::CaptureStdout();
    EXPECT_EQ(warn_default_passwords(DB), 3);
    // The word before and the space after are needed: ADMIN alone would also be found inside
    // SECADMIN, whose default password still stands and is still warned about.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("user ADMIN "), std::string::npos);
}

TEST_F(SysAuthTest, WhichBuiltInsMayBeDropped) {
    EXPECT_EQ(raised_row([] { sys_drop_user(DB, "ADMIN", false, false); }), ERR_DROP_DBO);
    EXPECT_EQ(raised_row([] { sys_drop_user(DB, "SECADMIN", false, false); }), DROP_SYS_USER);
    EXPECT_EQ(raised_row([] { sys_drop_user(DB, "AUDITOR", false, false); }), DROP_SYS_USER);
    EXPECT_EQ(raised_row([] { sys_drop_role(DB, "DB_ADMIN"); }), DROP_SYS_ROLE);
    next_cmd();
    // GUEST and PUBLIC have built-in ids too, 4 and 10, yet may go, so a refusal resting on the
    // range 1 to 10 alone would break this test.
    sys_drop_user(DB, "GUEST", false, false);
    sys_drop_role(DB, "PUBLIC");
    next_cmd();
    EXPECT_EQ(get_user_id(DB, "GUEST"), 0);
    EXPECT_EQ(get_role_id(DB, "PUBLIC"), 0);
}

}  // namespace
