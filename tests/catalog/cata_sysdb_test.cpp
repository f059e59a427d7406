// The system database of a first start: made once with its built-in users,
// who log in with their default passwords after the first start and after
// a restart, while a later start makes nothing.
#include "auth_util.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/db/cata_db.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

class SysDbTest : public AuthTest {
protected:
    // Runs the start-up step with its console text captured.
    static bool start(std::string* out) {
        testing::internal::CaptureStdout();
        const bool made = init_system_database();
        *out = testing::internal::GetCapturedStdout();
        return made;
    }
    // Every built-in user logs in to database 1 with its default password.
    static void expect_logins(const char* when) {
        const struct {
            const char* name;
            const char* const* password;
        } users[] = {{"ADMIN", &g_admin_password},
                     {"SECADMIN", &g_secadmin_password},
                     {"AUDITOR", &g_auditor_password},
                     {"GUEST", &g_guest_password}};
        for (const auto& u : users) {
            int32_t id = 0;
            EXPECT_TRUE(sys_check_login(1, u.name, *u.password, 0, &id, nullptr)) << u.name << " " << when;
            EXPECT_GT(id, 0) << u.name << " " << when;
        }
    }
};

}  // namespace

TEST_F(SysDbTest, MadeOnceAndItsUsersLogInAfterTheFirstStartAndAfterARestart) {
    commit_trans();
    std::string out;
    ASSERT_TRUE(start(&out));
    EXPECT_EQ(out, "Create system database...ok.\r\n");
    next_cmd();
    DBInfo info{};
    ASSERT_TRUE(get_db_info(1, &info));
    EXPECT_STREQ(info.name, "SYSTEM");
    EXPECT_EQ(info.owner_id, -1);
    expect_logins("after the first start");
    commit_trans();

    crash_and_recover();
    uncache_database(1, "SYSTEM");
    EXPECT_FALSE(start(&out));
    EXPECT_EQ(out, "") << "a restart makes nothing";
    next_cmd();
    ASSERT_TRUE(get_db_info(1, &info));
    expect_logins("after a restart");
    testing::internal::CaptureStdout();
    EXPECT_EQ(warn_default_passwords(1), 4);
    testing::internal::GetCapturedStdout();
}

// The start-up thread keeps its transaction block for the server's life:
// what the first start and a restart lock must go with their transaction.
TEST_F(SysDbTest, TheFirstStartAndARestartEndWithNoLockHeld) {
    commit_trans();
    std::string out;
    ASSERT_TRUE(start(&out));
    EXPECT_EQ(zvt::trans_holds(trans()), 0) << "after the first start";
    crash_and_recover();
    uncache_database(1, "SYSTEM");
    ASSERT_FALSE(start(&out));
    EXPECT_EQ(zvt::trans_holds(trans()), 0) << "after a restart";
}
