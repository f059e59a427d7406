// What schemas ask of security, bound as the server binds it: a user's own
// schema resolves to the user's id whatever the state of its account (a
// locked user still owns its schema), never to a role's; DROP SCHEMA asks
// for the drop right of the calling session.
#include "auth_util.h"
#include "catalog/auth/auth_schema.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/dbc.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

class SchemaOpsTest : public AuthTest {
protected:
    static constexpr int32_t OWNER = 150, LOCKED = 151, OTHER = 152, ROLE = 160, APP = 200;
    CatalogUpcalls saved = g_catalog_up;
    DBC s{};
    SchemaOpsTest() {
        set_schema_user_ups(g_catalog_up);
        add_account({OWNER, "OWNER", nullptr, "Secret9"});
        Account locked{LOCKED, "LOCKEDU", "LU", "Secret9"};
        locked.locked = true;
        add_account(locked);
        add_account({OTHER, "OTHER", nullptr, "Secret9"});
        add_account({ROLE, "R1", nullptr, nullptr, true});
        const CataTable* schemas = sys_table("SYS_SCHEMAS");
        Record* r = new_cata_row(schemas);
        set_field_i4(r, schemas, "DB_ID", AUTH_DB);
        set_field_i4(r, schemas, "SCHEMA_ID", APP);
        set_field_i4(r, schemas, "USER_ID", OWNER);
        set_field_str(r, schemas, "SCHEMA_NAME", "APP");
        insert_table_row(&schemas->tab, r);
        next_cmd();
        s.db_id = AUTH_DB;
    }
    ~SchemaOpsTest() override {
        curr_thd()->session = nullptr;
        g_catalog_up = saved;
    }
    // The row of DROP SCHEMA APP raised as the session's user (or, with
    // session false, as the thread's user without a session); -1 when dropped.
    int drop_as(int32_t user, bool session) {
        s.user_id = static_cast<uint32_t>(user);
        curr_thd()->session = session ? &s : nullptr;
        const uint32_t thread_user = curr_thd()->user_id;
        curr_thd()->user_id = static_cast<uint32_t>(user);
        const int row = raised_row([] { drop_schema(AUTH_DB, "APP"); });
        curr_thd()->user_id = thread_user;
        curr_thd()->session = nullptr;
        return row;
    }
};

}  // namespace

TEST_F(SchemaOpsTest, AUsersOwnSchemaResolvesWhateverItsAccountsState) {
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {{"OWNER", OWNER}, {"lockedu", LOCKED}, {"LU", LOCKED}, {"R1", 0}, {"NOBODY", 0}, {"APP", APP}};
    for (const auto& c : cases) EXPECT_EQ(get_schema_id(AUTH_DB, c.name), c.id) << c.name;
}

TEST_F(SchemaOpsTest, DroppingASchemaNeedsTheRight) {
    EXPECT_EQ(drop_as(OTHER, true), ERR_NO_AUTH) << "a session without the right";
    EXPECT_EQ(drop_as(OTHER, false), ERR_NO_AUTH) << "a thread of another user";
    EXPECT_EQ(drop_as(OWNER, true), -1) << "the owner's session drops it";
    EXPECT_FALSE(schema_exists(AUTH_DB, APP));
}
