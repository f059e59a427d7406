// User and role administration on the real system tables: a fresh row holds
// a yescrypt string and never the password; the refusals of each operation
// leave no row; ALTER USER refiles the cache at once (lock, rename, ranges,
// password); a role grant to several grantees is all or nothing; grants a
// dropped user made stay as the owner's; and after a rollback the caches
// equal the rows again.
#include <cstring>

#include "auth_util.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_user.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_obj_kind.h"
#include "runtime/dbc.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

// Runs the user and role operations against real system tables and checks both sides of the
// result: the caches through logins, id lookups and role membership, the rows by scanning. The
// constructor seeds users 1 and 2 and role 5, makes them visible with next_cmd(), and only then
// loads the role information from them. A scan sees what earlier commands wrote, so a new command
// is started between a change and the counting of its rows, while cache checks may follow the
// change directly.
class UserTest : public AuthTest {
protected:
    UserTest() {
        // A pretend built-in principal of each kind.
        add_account({1, "OWNER", nullptr, "Secret1"});
        // The row add_account writes has no field that marks a built-in principal, so the refusals
        // to drop OFFICER and SYSROLE rest on their low ids, 2 and 5.
        add_account({2, "OFFICER", nullptr, "Secret1"});
        add_account({5, "SYSROLE", nullptr, nullptr, true});
        next_cmd();
        load_all_role_info(AUTH_DB);
    }
    bool can_login(const char* name, const char* pw, uint32_t addr = 0) {
        return sys_check_login(AUTH_DB, name, pw, addr, nullptr, nullptr);
    }
    int32_t create(const char* name, const char* pw = "Secret9", const char* alias = nullptr) {
        return sys_create_user(AUTH_DB, name, alias, pw, true, nullptr, 0, 0, false, false, nullptr, default_quota());
    }
    // Counts by a full scan, adding the comparison as 0 or 1 for each row the current command
    // sees. With DB_ID as the column it gives the number of rows of one database.
    int32_t rows_of(const char* table, const char* col, int32_t v) {
        int32_t n = 0;
        CScanPtr c(new CScan(AUTH_DB, cata_table(get_sys_table(0, table)), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) n += get_field_i4(c.get(), col) == v;
        return n;
    }
    QuotaCtl keep() {
        QuotaCtl q{};
        for (int i = 0; i < 7; ++i) q.w[i] = -2;
        return q;
    }
};

TEST_F(UserTest, AFreshRowHoldsAYescryptStringAndTheAccountLogsIn) {
    const int32_t id = create("NEWBIE", "Secret9", "NB");
    EXPECT_GE(id, 1);
    CScanPtr c(new CScan(AUTH_DB, users, nullptr, nullptr, false));
    ASSERT_TRUE(c->begin());
    std::string stored;
    int64_t start = 0, until = 0;
    while (c->next())
        if (get_field_i4(c.get(), "USER_ID") == id) {
            stored.assign(get_field_bin(c.get(), "PASSWORD"), static_cast<size_t>(get_field_len(c.get(), "PASSWORD")));
            start = get_field_i8(c.get(), "START_TIME");
            until = get_field_i8(c.get(), "UNTIL_TIME");
            EXPECT_STREQ(get_field_str(c.get(), "USER_NAME"), "NEWBIE");
        }
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(stored.rfind("$y$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("Secret9"), std::string::npos);
    EXPECT_EQ(start, AUTH_NOW);
    // The fixed clock allows exact comparison. A new account is valid for 3650 days, which is 3650
    // * 86,400,000,000 = 315,360,000,000,000 microseconds.
    EXPECT_EQ(until - start, 3650 * AUTH_DAY);
    EXPECT_TRUE(can_login("nb", "Secret9"));
    // Empties the caches, so that nothing kept from the login by alias can answer the next one; it
    // has to go back to the row.
    init_auth_mgr(256, 256, 256, 4);
    next_cmd();
    EXPECT_TRUE(can_login("NEWBIE", "Secret9")) << "read back from the row";
}

TEST_F(UserTest, RefusalsNameTheirRowAndWriteNothing) {
    create("TAKEN");
    sys_cre_role(AUTH_DB, "CLERKS", nullptr);
    sys_add_user_to_role(AUTH_DB, "CLERKS", {"TAKEN"});
    const CataTable* schemas = cata_table(get_sys_table(0, "SYS_SCHEMAS"));
    Record* r = new_cata_row(schemas);
    set_field_i4(r, schemas, "DB_ID", AUTH_DB);
    set_field_i4(r, schemas, "SCHEMA_ID", 400);
    set_field_i4(r, schemas, "USER_ID", 1);
    set_field_str(r, schemas, "SCHEMA_NAME", "SALES");
    insert_table_row(&schemas->tab, r);
    next_cmd();
    const QuotaCtl q = default_quota();
    // OWNER is not yet in CLERKS and TAKEN already is, so the grant fails at its second name,
    // after the first one was found acceptable. The membership check at the end of the test shows
    // that OWNER was not let in.
    const NameList two = {"OWNER", "TAKEN"};
    // The exact row matters, not just the failure: creating a user under a taken name gives
    // ERR_USER_EXIST, but renaming a user onto one gives UNAME_EQU_SCHEMA. The cases run in turn
    // on the same data, and several reuse the name FRESH, which works only because each refusal
    // leaves nothing behind.
    const struct {
        const char* what;
        std::function<void()> op;
        int row;
    } cases[] = {
        {"name taken", [&] { create("taken"); }, ERR_USER_EXIST},
        {"alias is a user's name", [&] { create("FRESH", "Secret9", "TAKEN"); }, ERR_USER_EXIST},
        {"alias is a schema", [&] { create("FRESH", "Secret9", "SALES"); }, UNAME_EQU_SCHEMA},
        {"name is a schema", [&] { create("SALES"); }, UNAME_EQU_SCHEMA},
        {"name is a role", [&] { create("CLERKS"); }, ERR_USER_EXIST},
        {"too simple", [&] { create("FRESH", "aaaa"); }, ERR_PASS_SAMPLE},
        {"unknown role",
         [&] {
             const NameList roles = {"NOPE"};
             sys_create_user(AUTH_DB, "FRESH", nullptr, "Secret9", true, &roles, 0, 0, false, false, nullptr, q);
         },
         ERR_ROLE_NO_EXIST},
        {"bad trusted list",
         [&] { sys_create_user(AUTH_DB, "FRESH", nullptr, "Secret9", true, nullptr, 0, 0, false, false, "1.2.3", q); },
         ERR_TRUST_IP},
        {"alter unknown", [&] { sys_alter_user(AUTH_DB, "NOPE", 0, 0, "Secret8", 0, 0, 0, false, 0, keep()); },
         ERR_USER_NO_EXIST},
        {"alter a role", [&] { sys_alter_user(AUTH_DB, "CLERKS", 0, 0, "Secret8", 0, 0, 0, false, 0, keep()); },
         ERR_USER_NO_EXIST},
        {"same password", [&] { sys_alter_user(AUTH_DB, "TAKEN", 0, 0, "Secret9", 0, 0, 0, false, 0, keep()); },
         ERR_SAME_PASS},
        {"rename onto a user", [&] { sys_alter_user(AUTH_DB, "TAKEN", "OWNER", 0, 0, 0, 0, 0, false, 0, keep()); },
         UNAME_EQU_SCHEMA},
        {"drop the owner", [&] { sys_drop_user(AUTH_DB, "OWNER", false, false); }, ERR_DROP_DBO},
        {"drop a built-in user", [&] { sys_drop_user(AUTH_DB, "OFFICER", false, false); }, DROP_SYS_USER},
        {"drop unknown", [&] { sys_drop_user(AUTH_DB, "NOPE", false, false); }, ERR_USER_NO_EXIST},
        {"drop a built-in role", [&] { sys_drop_role(AUTH_DB, "SYSROLE"); }, DROP_SYS_ROLE},
        {"drop unknown role", [&] { sys_drop_role(AUTH_DB, "NOPE"); }, ERR_ROLE_NO_EXIST},
        {"role exists", [&] { sys_cre_role(AUTH_DB, "clerks", nullptr); }, ROLE_EXIST},
        {"role named as a user", [&] { sys_cre_role(AUTH_DB, "TAKEN", nullptr); }, ERR_USER_EXIST},
        {"role named as a schema", [&] { sys_cre_role(AUTH_DB, "SALES", nullptr); }, UNAME_EQU_SCHEMA},
        {"role of unknown members", [&] { const NameList m = {"NOPE"}; sys_cre_role(AUTH_DB, "R9", &m); },
         ERR_USER_NO_EXIST},
        {"grant to a member, second in the list", [&] { sys_add_user_to_role(AUTH_DB, "CLERKS", two); },
         ERR_IS_MEMBER},
        {"revoke from a non-member", [&] { sys_drop_user_from_role(AUTH_DB, "CLERKS", {"OWNER"}); }, ERR_NO_MEMBER},
        {"grant of an unknown role", [&] { sys_add_user_to_role(AUTH_DB, "NOPE", {"OWNER"}); }, ERR_ROLE_NO_EXIST},
        {"a role granted to itself", [&] { sys_add_user_to_role(AUTH_DB, "CLERKS", {"CLERKS"}); }, ROLE_REL_CYCLE},
    };
    const int32_t users_before = rows_of("SYS_USERS", "DB_ID", AUTH_DB);
    const int32_t members_before = rows_of("SYS_ROLE_MEMBERS", "DB_ID", AUTH_DB);
    for (const auto& c : cases) {
        EXPECT_EQ(raised_row(c.op), c.row) << c.what;
        // Without a new command, a row left by a half-done operation could stay hidden from the
        // counts. Roles are rows of SYS_USERS as well, so the first count also catches a role such
        // as R9 left behind when its member list is refused.
        next_cmd();
        EXPECT_EQ(rows_of("SYS_USERS", "DB_ID", AUTH_DB), users_before) << c.what;
        EXPECT_EQ(rows_of("SYS_ROLE_MEMBERS", "DB_ID", AUTH_DB), members_before) << c.what;
    }
    EXPECT_FALSE(is_role_member(AUTH_DB, get_role_id(AUTH_DB, "CLERKS"), 1)) << "the first of the list stays out";
}

TEST_F(UserTest, AlterUserRefilesTheCacheAtOnce) {
    create("ALTERED");
    ASSERT_TRUE(can_login("ALTERED", "Secret9", 0x0A000001));
    QuotaCtl q = keep();
    sys_alter_user(AUTH_DB, "ALTERED", 0, 0, 0, 0, 0, 0, false, "10.0.0.2", q);
    EXPECT_FALSE(can_login("ALTERED", "Secret9", 0x0A000001)) << "the new ranges apply to the cached user";
    EXPECT_TRUE(can_login("ALTERED", "Secret9", 0x0A000002));
    // The eighth argument drives the lock: 1 sets it, -1 below lifts it and 0 leaves it as it is.
    // The null pointers leave name, password and ranges alone.
    sys_alter_user(AUTH_DB, "ALTERED", 0, 0, 0, 0, 0, 1, false, 0, q);
    EXPECT_FALSE(can_login("ALTERED", "Secret9"));
    UserSnap s;
    EXPECT_FALSE(cache_find_user(AUTH_DB, "ALTERED", &s)) << "a locked user is not cached";
    sys_alter_user(AUTH_DB, "ALTERED", 0, 0, 0, 0, 0, -1, true, "ANY", q);
    EXPECT_FALSE(can_login("ALTERED", "Secret9")) << "expired";
    sys_alter_user(AUTH_DB, "ALTERED", "RENAMED", 0, "Secret8", 0, 0, 0, false, 0, q);
    EXPECT_TRUE(can_login("RENAMED", "Secret8")) << "a new password clears EXPIRED";
    EXPECT_FALSE(can_login("ALTERED", "Secret8"));
    EXPECT_FALSE(can_login("RENAMED", "Secret9"));
}

TEST_F(UserTest, OnlyTheOwnPasswordWithoutTheRight) {
    DBC s{};
    s.db_id = AUTH_DB;
    s.user_id = 150;
    std::strcpy(s.user_name, "ME");
    EXPECT_TRUE(alter_user_allowed(AUTH_DB, &s, "me", true));
    EXPECT_FALSE(alter_user_allowed(AUTH_DB, &s, "me", false));
    EXPECT_FALSE(alter_user_allowed(AUTH_DB, &s, "YOU", true));
    // Puts the right straight into the cache, without a SYS_ACLS row. User 150 may now alter
    // another user, and more than the password, which were the two things refused above.
    cache_add_auth(AUTH_DB, 150, 0, 0, 0x200);
    EXPECT_TRUE(alter_user_allowed(AUTH_DB, &s, "YOU", false));
}

TEST_F(UserTest, GrantsOfADroppedUserStayAsTheOwners) {
    const int32_t id = create("LEAVER");
    const int32_t heir = create("HEIR");
    const CataTable* a = acls;
    // Written by hand because add_acl stores -1 in both grantor columns, and this test needs
    // LEAVER there. The add_acl call further down adds the opposite case, a grant that LEAVER
    // received, which must vanish with it.
    Record* r = new_cata_row(a);
    set_field_i4(r, a, "DB_ID", AUTH_DB);
    set_field_i4(r, a, "GRANTOR_ID", id);
    set_field_i4(r, a, "GRANTEE_ID", heir);
    set_field_i4(r, a, "OBJECT_ID", 0x100001);
    set_field_i4(r, a, "OBJECT_TYPE", 5);
    set_field_i8(r, a, "AUTHORITY", 1);
    set_field_i8(r, a, "REGRANT", 0);
    set_field_i4(r, a, "ORG_GRANTOR_ID", id);
    insert_table_row(&a->tab, r);
    add_acl(id, 0x100001, 5, 1);
    next_cmd();
    sys_drop_user(AUTH_DB, "LEAVER", false, false);
    next_cmd();
    EXPECT_EQ(rows_of("SYS_ACLS", "GRANTEE_ID", id), 0);
    EXPECT_EQ(rows_of("SYS_ACLS", "GRANTOR_ID", 1), 1);
    EXPECT_EQ(rows_of("SYS_ACLS", "ORG_GRANTOR_ID", 1), 1);
    EXPECT_FALSE(can_login("LEAVER", "Secret9"));
    EXPECT_EQ(get_user_id(AUTH_DB, "LEAVER"), 0);
}

TEST_F(UserTest, ARollbackLeavesTheCachesEqualToTheRows) {
    create("STAYS");
    sys_cre_role(AUTH_DB, "KEPT", nullptr);
    sys_add_user_to_role(AUTH_DB, "KEPT", {"STAYS"});
    add_acl(get_role_id(AUTH_DB, "KEPT"), 0, 0, 0x1);
    // Makes the first part permanent, so that the rollback undoes only what follows. The caches
    // are then emptied and the roles loaded again, which also picks up the privilege that add_acl
    // wrote only as a row.
    commit_trans();
    init_auth_mgr(256, 256, 256, 4);
    begin_command(false);
    load_all_role_info(AUTH_DB);
    const int32_t kept = get_role_id(AUTH_DB, "KEPT");
    const int32_t stays = get_user_id(AUTH_DB, "STAYS");
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(is_role_member(AUTH_DB, kept, stays));

    create("GOES");
    sys_cre_role(AUTH_DB, "TEMPROLE", nullptr);
    sys_add_user_to_role(AUTH_DB, "TEMPROLE", {"STAYS"});
    sys_alter_user(AUTH_DB, "STAYS", 0, 0, "Secret8", 0, 0, 0, false, 0, keep());
    sys_drop_role(AUTH_DB, "KEPT");
    // Shows that the drop had reached the cache before the rollback; otherwise finding KEPT again
    // afterwards would prove nothing.
    EXPECT_EQ(get_role_id(AUTH_DB, "KEPT"), 0);
    rollback_trans();
    begin_command(false);

    UserSnap s;
    EXPECT_FALSE(cache_find_user(AUTH_DB, "GOES", &s));
    EXPECT_EQ(get_role_id(AUTH_DB, "TEMPROLE"), 0);
    EXPECT_EQ(get_role_id(AUTH_DB, "KEPT"), kept) << "the dropped role is back";
    EXPECT_EQ(get_auth_mask(AUTH_DB, kept, 0, 0), 1u) << "with its privileges";
    // Comparing the whole list checks two things at once: the membership in KEPT is back and the
    // one in TEMPROLE is gone.
    EXPECT_EQ(get_user_roles(AUTH_DB, stays), std::vector<int32_t>{kept});
    EXPECT_TRUE(can_login("STAYS", "Secret9"));
    EXPECT_FALSE(can_login("STAYS", "Secret8"));
}

// A user's objects: refused without CASCADE while another user's object
// depends on one of them, dropped with it (or when nothing depends on
// them), given to the database owner with hand-over.
TEST_F(UserTest, DropUserDropsOrHandsOverItsObjects) {
    const PlUpcalls saved = g_pl_up;
    // Stands in for the real procedure drop and removes just the object's entry, as these
    // procedures exist only as entries. The table of calls is global, so the saved copy is put
    // back at the end.
    g_pl_up.drop_procedure = [](int32_t db, const ObjInfo& i) { del_obj_info(db, i.obj_id); };
    const int32_t maker = create("MAKER"), other = create("OTHER"), giver = create("GIVER"), plain = create("PLAIN");
    const struct {
        int32_t owner;
        int32_t id;
    } objs[] = {{maker, 5001}, {maker, 5002}, {other, 5003}, {giver, 5004}, {plain, 5005}};
    for (const auto& o : objs)
        reg_obj_info(AUTH_DB, o.owner, o.owner, o.id, ("P" + std::to_string(o.id)).c_str(), OBJ_PROC, false);
    const CataTable* deps = cata_table(get_sys_table(0, "SYS_DEPENDS"));
    // Object 1 is the one relied on and object 2 the one that needs it: OTHER's 5003 depends on
    // MAKER's 5001. Nothing depends on 5002, 5004 or 5005.
    Record* r = new_cata_row(deps);
    set_field_i4(r, deps, "DB_ID", AUTH_DB);
    set_field_i4(r, deps, "OWNER_ID1", maker);
    set_field_i4(r, deps, "OBJ_ID1", 5001);
    set_field_i4(r, deps, "OWNER_ID2", other);
    set_field_i4(r, deps, "OBJ_ID2", 5003);
    insert_table_row(&deps->tab, r);
    next_cmd();

    EXPECT_EQ(raised_row([] { sys_drop_user(AUTH_DB, "MAKER", false, false); }), DEPEND_USER_OBJ);
    EXPECT_EQ(rows_of("SYS_OBJECTS", "USER_ID", maker), 2) << "the refusal dropped nothing";
    EXPECT_EQ(get_user_id(AUTH_DB, "MAKER"), maker);
    // The third argument asks for hand-over, the fourth for CASCADE. MAKER needs CASCADE because
    // of 5003, while PLAIN goes without it. GIVER has both set and its object survives, so
    // hand-over takes precedence over dropping.
    sys_drop_user(AUTH_DB, "MAKER", false, true);
    sys_drop_user(AUTH_DB, "GIVER", true, true);
    sys_drop_user(AUTH_DB, "PLAIN", false, false);
    next_cmd();
    EXPECT_EQ(rows_of("SYS_OBJECTS", "USER_ID", maker), 0);
    EXPECT_EQ(rows_of("SYS_OBJECTS", "USER_ID", plain), 0);
    // CASCADE reaches MAKER's own objects only: 5003 stays although the 5001 it depended on is
    // gone.
    EXPECT_EQ(rows_of("SYS_OBJECTS", "USER_ID", other), 1);
    EXPECT_EQ(get_obj_info(AUTH_DB, 5004).owner_id, DBO_USER_ID) << "handed over";
    EXPECT_EQ(get_user_id(AUTH_DB, "GIVER"), 0);
    g_pl_up = saved;
}

}  // namespace
