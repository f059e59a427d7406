// The credential check of a login against stored accounts: the right
// password of an open account gives its id; a locked or expired account,
// a wrong password, an unknown user, a missing password or no database
// all give the same 0.
#include "catalog/auth_util.h"
#include "net/net_login.h"

using namespace zv::net;

namespace {

class NetLoginCheckTest : public AuthTest {
protected:
    NetLoginCheckTest() {
        add_account({201, "CLERK", nullptr, "Secret1"});
        add_account({202, "LOCKED", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, true});
        add_account({203, "STALE", nullptr, "Secret1", false, AUTH_NOW - AUTH_DAY, AUTH_NOW + AUTH_DAY, false, true});
        next_cmd();
    }
};

TEST_F(NetLoginCheckTest, OnlyTheRightPasswordOfAnOpenAccountLogsIn) {
    struct Case {
        int32_t db;
        const char* user;
        const char* password;
        int32_t id;
    };
    const Case cases[] = {
        {AUTH_DB, "CLERK", "Secret1", 201}, {AUTH_DB, "LOCKED", "Secret1", 0}, {AUTH_DB, "STALE", "Secret1", 0},
        {AUTH_DB, "CLERK", "Secret2", 0},   {AUTH_DB, "NOBODY", "Secret1", 0}, {AUTH_DB, "CLERK", "", 0},
        {AUTH_DB, "", "Secret1", 0},        {0, "CLERK", "Secret1", 0},
    };
    for (const Case& c : cases) {
        QuotaCtl quota{};
        EXPECT_EQ(check_login(c.db, c.user, c.password, 0, &quota), c.id) << c.user << " " << c.password;
        EXPECT_EQ(curr_thd()->err.row, 0) << "a refusal raises nothing: " << c.user;
    }
}

}  // namespace
