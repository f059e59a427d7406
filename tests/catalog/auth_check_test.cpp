// Privilege checks: a table of (grants, object, code) cases on a session of
// the database, built on cached grants to the user, to PUBLIC and to roles
// held through roles; system objects pass reads and refuse writes; secret
// columns refuse everyone but the internal user; a session of another
// database is checked as its login there; check_auth's catalog path.
#include <cstring>

#include "auth_util.h"
#include "catalog/builtin/bi_auth.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_login.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"

using namespace zv::catalog;

namespace {

constexpr int32_t U = 200;      // the user
constexpr int32_t OTHER = 201;  // another user
constexpr int32_t R1 = 150;     // a role U holds
constexpr int32_t R2 = 151;     // a role R1 holds
constexpr int32_t S_OWN = 300;  // a schema U owns
constexpr int32_t S_FOREIGN = 301;
constexpr int32_t T1 = 0x100001;  // a table of S_OWN, owned by OTHER
constexpr int32_t T2 = 0x100002;  // a table of S_FOREIGN, owned by OTHER

struct Grant {
    int32_t grantee;
    int32_t obj;
    int8_t type;
    uint64_t mask;
};

struct Case {
    const char* what;
    std::vector<Grant> grants;
    int32_t obj;
    int32_t schema;
    int32_t owner;
    int8_t type;
    int32_t code;
    bool ok;
};

class CheckTest : public AuthTest {
protected:
    DBC s{};
    CheckTest() {
        const CataTable* schemas = cata_table(get_sys_table(0, "SYS_SCHEMAS"));
        for (auto [id, owner] : {std::pair{S_OWN, U}, std::pair{S_FOREIGN, OTHER}}) {
            Record* r = new_cata_row(schemas);
            set_field_i4(r, schemas, "DB_ID", AUTH_DB);
            set_field_i4(r, schemas, "SCHEMA_ID", id);
            set_field_i4(r, schemas, "USER_ID", owner);
            set_field_str(r, schemas, "SCHEMA_NAME", id == S_OWN ? "OWNS" : "FOREIGN");
            insert_table_row(&schemas->tab, r);
        }
        next_cmd();
        s.db_id = AUTH_DB;
        s.user_id = U;
        s.schema_id = S_OWN;
    }
    void fresh(const std::vector<Grant>& grants) {
        init_auth_mgr(256, 256, 256, 4);
        cache_join_role(AUTH_DB, U, R1);
        cache_join_role(AUTH_DB, R1, R2);
        for (const Grant& g : grants) cache_add_auth(AUTH_DB, g.grantee, g.obj, g.type, g.mask);
    }
};

TEST_F(CheckTest, ATableOfChecks) {
    const Case cases[] = {
        {"nothing granted", {}, T1, S_OWN, OTHER, 5, AUTH_SELECT, false},
        {"the owner passes", {}, T1, S_OWN, U, 5, AUTH_DROP, true},
        {"SELECT on the table", {{U, T1, 5, 0x1}}, T1, S_OWN, OTHER, 5, AUTH_SELECT, true},
        {"SELECT is not INSERT", {{U, T1, 5, 0x1}}, T1, S_OWN, OTHER, 5, AUTH_INSERT, false},
        {"to PUBLIC", {{PUBLIC_ROLE_ID, T1, 5, 0x4}}, T1, S_OWN, OTHER, 5, AUTH_INSERT, true},
        {"through a role's role", {{R2, T1, 5, 0x8}}, T1, S_OWN, OTHER, 5, AUTH_DELETE, true},
        {"DELETE on a schema's tables", {{U, -S_FOREIGN, 5, 0x8}}, T2, S_FOREIGN, OTHER, 5, AUTH_DELETE, true},
        {"not on another schema's", {{U, -S_FOREIGN, 5, 0x8}}, T1, S_OWN, OTHER, 5, AUTH_DELETE, false},
        {"ALTER on all tables", {{U, 0, 5, 0x200}}, T2, S_FOREIGN, OTHER, 5, AUTH_ALTER, true},
        {"ALTER bit on the table is 0x80", {{U, T2, 5, 0x200}}, T2, S_FOREIGN, OTHER, 5, AUTH_ALTER, false},
        {"column SELECT", {{U, column_auth_id(T1, 2), 6, 0x1}}, column_auth_id(T1, 2), 0, 0, 6, AUTH_SELECT, true},
        {"columns have no owner rule", {}, column_auth_id(T1, 2), 0, U, 6, AUTH_SELECT, false},
        {"policy oper is not policy admin", {{U, 0, 0, 0x40000000}}, 0, 0, 0, 0, AUTH_POLICY_ADMIN, false},
        {"policy oper", {{U, 0, 0, 0x40000000}}, 0, 0, 0, 0, AUTH_POLICY_OPER, true},
        {"admin bits through roles", {{R2, 0, 0, 0x7FFFFF}}, 0, 0, 0, 0, AUTH_DBA, true},
        {"bits add up across places", {{U, 0, 0, 0x3FFFFF}, {R1, 0, 0, 0x400000}}, 0, 0, 0, 0, AUTH_DBA, true},
        {"CREATE in an owned schema, 0x80 database-wide", {{U, 0, 5, 0x80}}, 0, S_OWN, 0, 5, AUTH_CREATE, true},
        {"not in a foreign schema", {{U, 0, 5, 0x80}}, 0, S_FOREIGN, 0, 5, AUTH_CREATE, false},
        {"0x80 on the foreign schema's tables", {{U, -S_FOREIGN, 5, 0x80}}, 0, S_FOREIGN, 0, 5, AUTH_CREATE, true},
        {"wide test: owner of the schema", {}, 0, S_OWN, 0, 5, AUTH_SELECT, true},
        {"an unlisted code", {{U, 0, 0, 0xFFFFFFFF}}, 0, 0, 0, 0, 14, false},
        {"an unlisted type", {{U, 0x100003, 40, 0xFFFFFFFF}}, 0x100003, 0, 0, 40, AUTH_SELECT, false},
        {"sequence SELECT by its UPDATE bit", {{U, 0x100004, 8, 0x2}}, 0x100004, 0, OTHER, 8, AUTH_SELECT, true},
        {"index creation in the own schema", {{U, 0, 10, 0x80}}, T1, S_OWN, OTHER, 5, AUTH_CREATE_INDEX, true},
        {"system table read", {}, 8, 0, 0, 5, AUTH_SELECT, true},
        {"system table column read", {}, column_auth_id(8, 4), 0, 0, 6, AUTH_SELECT, true},
        {"system table write", {{U, 0, 0, 0xFFFFFFFF}}, 8, 0, 0, 5, AUTH_DELETE, false},
        {"system table drop", {{U, 0, 0, 0xFFFFFFFF}}, 8, 0, 0, 5, AUTH_DROP, false},
    };
    for (const Case& c : cases) {
        fresh(c.grants);
        EXPECT_EQ(sys_check_auth(AUTH_DB, &s, c.obj, c.schema, c.owner, c.type, c.code), c.ok) << c.what;
    }
}

// The database-wide index and trigger bits of the current-schema rule
// (0x80 to create or alter, 0x100 to drop) cover the tables of the
// session's current schema only, whoever owns it: T1 lies in S_OWN, T2 in
// S_FOREIGN, and each is covered exactly while its schema is current.
TEST_F(CheckTest, TheCurrentSchemaRuleOfIndexAndTriggerRightsCoversOnlyTheCurrentSchema) {
    const struct {
        int32_t code;
        int8_t type;
        uint64_t bit;
    } rules[] = {
        {AUTH_CREATE_INDEX, AOBJ_INDEX, 0x80},    {AUTH_ALTER_INDEX, AOBJ_INDEX, 0x80},
        {AUTH_DROP_INDEX, AOBJ_INDEX, 0x100},     {AUTH_CREATE_TRIGGER, AOBJ_TRIGGER, 0x80},
        {AUTH_ALTER_TRIGGER, AOBJ_TRIGGER, 0x80}, {AUTH_DROP_TRIGGER, AOBJ_TRIGGER, 0x100},
    };
    for (const auto& r : rules) {
        fresh({{U, 0, r.type, r.bit}});
        for (int32_t current : {S_OWN, S_FOREIGN}) {
            s.schema_id = current;
            EXPECT_EQ(sys_check_auth(AUTH_DB, &s, T1, S_OWN, OTHER, AOBJ_TABLE, r.code), current == S_OWN)
                << "code " << r.code << ", current schema " << current;
            EXPECT_EQ(sys_check_auth(AUTH_DB, &s, T2, S_FOREIGN, OTHER, AOBJ_TABLE, r.code), current == S_FOREIGN)
                << "code " << r.code << ", current schema " << current;
        }
        // The same bit on another kind covers nothing.
        fresh({{U, 0, r.type == AOBJ_INDEX ? AOBJ_TRIGGER : AOBJ_INDEX, r.bit}});
        EXPECT_FALSE(sys_check_auth(AUTH_DB, &s, T2, S_FOREIGN, OTHER, AOBJ_TABLE, r.code)) << "code " << r.code;
    }
    s.schema_id = S_OWN;
}

TEST_F(CheckTest, SecretColumnsAreRefusedToAllButTheInternalUser) {
    fresh({{U, 0, 0, 0xFFFFFFFF}});
    const CataTable* users = cata_table(get_sys_table(0, "SYS_USERS"));
    const int32_t pw = get_field_no(users, "PASSWORD");
    ASSERT_TRUE(is_secret_column(static_cast<int32_t>(users->tab.id), pw));
    EXPECT_FALSE(is_secret_column(static_cast<int32_t>(users->tab.id), get_field_no(users, "USER_NAME")));
    const int32_t col = column_auth_id(static_cast<int32_t>(users->tab.id), pw);
    EXPECT_FALSE(sys_check_auth(AUTH_DB, &s, col, 0, 0, AOBJ_COLUMN, AUTH_SELECT));
    DBC internal = s;
    internal.user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    EXPECT_TRUE(sys_check_auth(AUTH_DB, &internal, col, 0, 0, AOBJ_COLUMN, AUTH_SELECT));
    EXPECT_TRUE(sys_check_auth(AUTH_DB, &internal, 8, 0, 0, AOBJ_TABLE, AUTH_DELETE));
}

TEST_F(CheckTest, AnyAuthIgnoresPublic) {
    fresh({{PUBLIC_ROLE_ID, T1, 5, 0x1}});
    EXPECT_FALSE(sys_check_any_auth(AUTH_DB, &s, T1, S_OWN, OTHER, 5));
    fresh({{R2, T1, 5, 0x1}});
    EXPECT_TRUE(sys_check_any_auth(AUTH_DB, &s, T1, S_OWN, OTHER, 5));
}

TEST_F(CheckTest, ASessionOfAnotherDatabaseIsCheckedAsItsLoginThere) {
    add_account({U, "WANDERER", nullptr, "Secret1"});
    add_acl(U, T1, 5, 0x1);
    next_cmd();
    init_auth_mgr(256, 256, 256, 4);
    DBC away{};
    away.db_id = AUTH_DB + 1;
    away.user_id = 7;
    std::strcpy(away.login_name, "WANDERER");
    EXPECT_FALSE(sys_check_auth(AUTH_DB, &away, T1, S_OWN, OTHER, 5, AUTH_SELECT)) << "no password kept";
    char wrong[] = "Secret2";
    away.login_pass = wrong;
    EXPECT_FALSE(sys_check_auth(AUTH_DB, &away, T1, S_OWN, OTHER, 5, AUTH_SELECT));
    char right[] = "Secret1";
    away.login_pass = right;
    EXPECT_TRUE(sys_check_auth(AUTH_DB, &away, T1, S_OWN, OTHER, 5, AUTH_SELECT));
    EXPECT_FALSE(sys_check_auth(AUTH_DB, &away, T1, S_OWN, OTHER, 5, AUTH_DELETE));
}

TEST_F(CheckTest, CheckAuthReadsTheRowsOfAnUncachedGrantee) {
    add_acl(OTHER, 0, 0, 0x40000000);
    add_acl(OTHER, 0, 0, 0x10000000);
    next_cmd();
    init_auth_mgr(256, 256, 256, 4);
    uint64_t m = 0x50000000;
    EXPECT_TRUE(check_auth(AUTH_DB, OTHER, 0, 0, &m));
    m = 0x7FFFFF;
    EXPECT_FALSE(check_auth(AUTH_DB, OTHER, 0, 0, &m));
    cache_add_auth(AUTH_DB, OTHER, 0, 0, 0x1);
    cache_join_role(AUTH_DB, OTHER, R1);
    cache_add_auth(AUTH_DB, R1, 0, 0, 0x2);
    m = 0x3;
    EXPECT_TRUE(check_auth(AUTH_DB, OTHER, 0, 0, &m)) << "cached: its roles count";
}

}  // namespace

namespace {

// The built-in function row of that name whose fourth parameter (or first,
// for IS_ROLE_MEMBER) has the type given.
OpFn auth_fn(const char* name, const char* fourth) {
    const TypeRows rows = get_auth_func_rows();
    for (int i = 0; i < rows.mthd_count; ++i) {
        const Method& m = rows.mthds[i];
        const MethodParam* p = m.params;
        for (int k = 0; k < 3 && p->next; ++k) p = p->next;
        if (!std::strcmp(m.name, name) && !std::strcmp(p->type, fourth)) return m.fn;
    }
    ADD_FAILURE() << name;
    return nullptr;
}

ZVVar i4(int32_t v) {
    ZVVar c{};
    var_set<int32_t>(&c, v);
    return c;
}

ZVVar text(const char* t) {
    ZVVar c{};
    SetStrVar(&c, t, static_cast<uint32_t>(std::strlen(t)));
    return c;
}

// TRUE, FALSE or NULL (-1) of a BOOLEAN result.
int truth(const ZVVar& r) { return var_is_null(&r) ? -1 : var_get<uint8_t>(&r) == BOOL_TRUE; }

}  // namespace

// CHECK_AUTH asks for the calling session in its database: by numbers, or
// by an object-type keyword prefix and an authority letter (any other
// letter asks for any privilege); IS_ROLE_MEMBER sees direct memberships.
TEST_F(CheckTest, TheBuiltInFunctionsAskForTheCallingSession) {
    Thd* t = curr_thd();
    DBC* const saved_session = t->session;
    const uint32_t saved_db = t->db_id;
    t->session = &s;
    t->db_id = AUTH_DB;
    fresh({{U, T1, 5, 0x4}});  // INSERT on T1
    const struct {
        const char* kind;
        const char* right;
        int want;
    } cases[] = {
        {"TAB", "I", 1},        {"t", "insert", 1},  {"TABLE", "I", 0},  // no keyword: object kind 0
        {"TAB", "D", 0},        {"TAB", "?", 1},     {"VIEW", "I", 0},   {"TAB", "", 1},
    };
    for (const auto& c : cases) {
        ZVVar args[5] = {i4(T1), i4(S_OWN), i4(OTHER), text(c.kind), text(c.right)}, r{};
        auth_fn("CHECK_AUTH", "CHAR")(args, &r);
        EXPECT_EQ(truth(r), c.want) << c.kind << " " << c.right;
    }
    ZVVar by_numbers[5] = {i4(T1), i4(S_OWN), i4(OTHER), i4(5), i4(AUTH_INSERT)}, r{};
    auth_fn("CHECK_AUTH", "INTEGER")(by_numbers, &r);
    EXPECT_EQ(truth(r), 1);
    by_numbers[4] = i4(AUTH_DELETE);
    auth_fn("CHECK_AUTH", "INTEGER")(by_numbers, &r);
    EXPECT_EQ(truth(r), 0);
    ZVVar unknown[5] = {ZVVar{}, i4(S_OWN), i4(OTHER), i4(5), i4(AUTH_INSERT)};
    auth_fn("CHECK_AUTH", "INTEGER")(unknown, &r);
    EXPECT_EQ(truth(r), -1);

    ZVVar member[2] = {i4(U), i4(R1)}, via_role[2] = {i4(U), i4(R2)}, none[2] = {i4(U), ZVVar{}};
    auth_fn("IS_ROLE_MEMBER", "INTEGER")(member, &r);
    EXPECT_EQ(truth(r), 1);
    auth_fn("IS_ROLE_MEMBER", "INTEGER")(via_role, &r);
    EXPECT_EQ(truth(r), 0) << "only direct memberships";
    auth_fn("IS_ROLE_MEMBER", "INTEGER")(none, &r);
    EXPECT_EQ(truth(r), -1);
    t->session = saved_session;
    t->db_id = saved_db;
}

// The administrator right of the calling session: granted (here through a
// role), not granted, the internal user, and no session at all.
TEST_F(CheckTest, TheAdministratorRightOfTheCallingSession) {
    Thd* t = curr_thd();
    DBC* const saved_session = t->session;
    const uint32_t saved_db = t->db_id;
    t->db_id = AUTH_DB;
    t->session = &s;
    fresh({{R2, 0, 0, 0x7FFFFF}});
    EXPECT_TRUE(session_is_admin());
    fresh({{U, 0, 0, 0x3FFFFF}});
    EXPECT_FALSE(session_is_admin());
    DBC internal = s;
    internal.user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    t->session = &internal;
    EXPECT_TRUE(session_is_admin());
    t->session = nullptr;
    EXPECT_FALSE(session_is_admin());
    t->session = saved_session;
    t->db_id = saved_db;
}
