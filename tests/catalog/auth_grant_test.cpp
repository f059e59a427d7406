// Grant and revoke on the real SYS_ACLS: the grant graph of an owner, a
// holder of a grant option and its onward grantee (refusals, one row per
// path, cascading revoke, a right that survives through another path);
// a failed grant to several grantees leaves no row and no cached bit; the
// caches follow a rollback; a committed grant survives a crash; dropped
// objects take their column rows; an owner change moves the paths.
#include "auth_util.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_load.h"

using namespace zv::catalog;

namespace {

constexpr int32_t OWNER = 120, U1 = 121, U2 = 122, U3 = 123;
constexpr int32_t T = 0x100001;
constexpr int8_t TAB = AOBJ_TABLE;

class GrantTest : public AuthTest {
protected:
    GrantTest() {
        add_account({OWNER, "OWNER", nullptr, "Secret1"});
        add_account({U1, "U1", nullptr, "Secret1"});
        add_account({U2, "U2", nullptr, "Secret1"});
        add_account({U3, "U3", nullptr, "Secret1"});
        next_cmd();
    }
    int rows(int32_t grantee, int32_t obj = T) {
        int n = 0;
        CScanPtr c(new CScan(AUTH_DB, acls, nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) n += get_field_i4(c.get(), "GRANTEE_ID") == grantee && get_field_i4(c.get(), "OBJECT_ID") == obj;
        return n;
    }
    // The cached mask equals the OR of the grantee's rows, read afresh.
    void cache_matches_rows(int32_t grantee, int32_t obj, int8_t type, const char* when) {
        const uint64_t cached = get_auth_mask(AUTH_DB, grantee, obj, type);
        cache_del_user_acls(AUTH_DB, grantee);
        load_user_acls(AUTH_DB, grantee);
        EXPECT_EQ(cached, get_auth_mask(AUTH_DB, grantee, obj, type)) << when << ", grantee " << grantee;
    }
};

TEST_F(GrantTest, TheGrantGraph) {
    sys_grant(AUTH_DB, OWNER, OWNER, "U1", T, TAB, 0x1, true);
    sys_grant(AUTH_DB, OWNER, U1, "U2", T, TAB, 0x1, false);
    sys_grant(AUTH_DB, OWNER, OWNER, "U2", T, TAB, 0x1, false);  // another path
    sys_grant(AUTH_DB, OWNER, OWNER, "U2", T, TAB, 0x1, false);  // the same path again
    sys_grant(AUTH_DB, OWNER, OWNER, "U2", T, TAB, 0x8, false);  // more bits along it
    EXPECT_EQ(rows(U2), 2);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, T, TAB), 0x9u);
    const auto pairs = sys_get_regrant_auth(AUTH_DB, U2, T, TAB);
    EXPECT_EQ(get_regrant_mask(AUTH_DB, U2, T, TAB), 0u) << "an onward grant carries no grant option";
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(get_regrant_mask(AUTH_DB, U1, T, TAB), 0x1u);

    EXPECT_EQ(raised_row([&] { sys_grant(AUTH_DB, OWNER, U1, "U3", T, TAB, 0x1, true); }), ERR_MORE_REGRANT);
    EXPECT_EQ(raised_row([&] { sys_grant(AUTH_DB, OWNER, U1, "U1", T, TAB, 0x1, false); }), ERR_SELF_GRANT);
    EXPECT_EQ(raised_row([&] { sys_grant(AUTH_DB, OWNER, U1, "OWNER", T, TAB, 0x1, false); }), ERR_CIRCLE_GRANT);
    EXPECT_EQ(raised_row([&] { sys_grant(AUTH_DB, OWNER, OWNER, "NOPE", T, TAB, 0x1, false); }), ERR_USER_NO_EXIST);
    next_cmd();
    commit_trans();
    begin_command(false);

    // Revoking bits U1 does not hold changes nothing.
    sys_revoke(AUTH_DB, OWNER, "U1", T, 0, OWNER, TAB, 0x8, true);
    EXPECT_EQ(rows(U2), 2);
    // The cascade takes U1's row and the grant U1 passed on; U2 keeps SELECT
    // through the owner's own grant.
    sys_revoke(AUTH_DB, OWNER, "U1", T, 0, OWNER, TAB, 0x1, true);
    next_cmd();
    EXPECT_EQ(rows(U1), 0);
    EXPECT_EQ(rows(U2), 1);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U1, T, TAB), 0u);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, T, TAB), 0x9u) << "the right survives through the other path";
    cache_matches_rows(U2, T, TAB, "after the cascade");
    rollback_trans();
    begin_command(false);
    EXPECT_EQ(rows(U2), 2);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U1, T, TAB), 0x1u) << "the rollback gives the cache back";
    cache_matches_rows(U1, T, TAB, "after the rollback");
    cache_matches_rows(U2, T, TAB, "after the rollback");

    // Without cascade only U1's own row goes; partial revoke keeps the row.
    sys_revoke(AUTH_DB, OWNER, "U2", T, 0, OWNER, TAB, 0x8, false);
    next_cmd();
    EXPECT_EQ(rows(U2), 2);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, T, TAB), 0x1u);
    sys_revoke_regrant(AUTH_DB, OWNER, "U1", T, TAB, 0x1);
    next_cmd();
    EXPECT_EQ(get_regrant_mask(AUTH_DB, U1, T, TAB), 0u);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U1, T, TAB), 0x1u) << "the grant option alone goes";
    EXPECT_EQ(rows(U2), 2) << "onward grants stay";
}

// A revoke without CASCADE takes the grantee's own rows only: the grants
// it passed on stay, whatever the grantee keeps; CASCADE takes them too.
TEST_F(GrantTest, ARevokeWithoutCascadeKeepsTheGrantsTheGranteeMadeOnward) {
    sys_grant(AUTH_DB, OWNER, OWNER, "U1", T, TAB, 0x3, true);
    sys_grant(AUTH_DB, OWNER, U1, "U2", T, TAB, 0x1, false);
    sys_grant(AUTH_DB, OWNER, U1, "U3", T, TAB, 0x2, false);
    next_cmd();
    commit_trans();
    begin_command(false);

    sys_revoke(AUTH_DB, OWNER, "U1", T, 0, OWNER, TAB, 0x3, false);
    next_cmd();
    EXPECT_EQ(rows(U1), 0);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U1, T, TAB), 0u);
    EXPECT_EQ(rows(U2), 1);
    EXPECT_EQ(rows(U3), 1);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, T, TAB), 0x1u);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U3, T, TAB), 0x2u);
    for (int32_t u : {U2, U3}) {
        ASSERT_EQ(sys_get_regrant_auth(AUTH_DB, u, T, TAB).size(), 1u);
        EXPECT_EQ(sys_get_regrant_auth(AUTH_DB, u, T, TAB)[0].grantor, U1) << "the onward grant keeps its grantor";
        cache_matches_rows(u, T, TAB, "after the revoke without CASCADE");
    }
    rollback_trans();
    begin_command(false);

    sys_revoke(AUTH_DB, OWNER, "U1", T, 0, OWNER, TAB, 0x3, true);
    next_cmd();
    for (int32_t u : {U1, U2, U3}) {
        EXPECT_EQ(rows(u), 0) << u;
        EXPECT_EQ(get_auth_mask(AUTH_DB, u, T, TAB), 0u) << u;
    }
}

TEST_F(GrantTest, AFailedGrantToSeveralGranteesLeavesNoTrace) {
    commit_trans();
    begin_command(false);
    const int level = raised_level([&] {
        for (const char* g : {"U1", "U2", "NOPE"}) sys_grant(AUTH_DB, OWNER, OWNER, g, T, TAB, 0x4, false);
    });
    EXPECT_EQ(level, LV_ERROR);
    EXPECT_EQ(curr_thd()->err.row, ERR_USER_NO_EXIST);
    rollback_cmd();
    begin_command(false);
    for (int32_t u : {U1, U2}) {
        EXPECT_EQ(rows(u), 0) << u;
        EXPECT_EQ(get_auth_mask(AUTH_DB, u, T, TAB), 0u) << u << ": a first grant undone leaves no cached bit";
    }
}

TEST_F(GrantTest, ACommittedGrantSurvivesACrash) {
    sys_grant(AUTH_DB, OWNER, OWNER, "U1", T, TAB, 0x2, false);
    commit_trans();
    begin_command(false);
    sys_grant(AUTH_DB, OWNER, OWNER, "U2", T, TAB, 0x2, false);  // never committed
    testing::internal::CaptureStdout();
    crash_and_recover();
    init_catalog_cache();
    open_system_tables();
    testing::internal::GetCapturedStdout();
    acls = cata_table(get_sys_table(0, "SYS_ACLS"));
    init_auth_mgr(256, 256, 256, 4);
    begin_command(false);
    load_user_acls(AUTH_DB, U1);
    load_user_acls(AUTH_DB, U2);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U1, T, TAB), 0x2u);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, T, TAB), 0u);
    EXPECT_EQ(rows(U1), 1);
    EXPECT_EQ(rows(U2), 0);
}

TEST_F(GrantTest, ADroppedTableTakesItsColumnRowsAndAnOwnerChangeMovesThePaths) {
    const int32_t other = T + 1;
    sys_grant(AUTH_DB, OWNER, OWNER, "U1", T, TAB, 0x1, true);
    sys_grant(AUTH_DB, OWNER, OWNER, "U1", column_auth_id(T, 3), AOBJ_COLUMN, 0x2, false);
    sys_grant(AUTH_DB, OWNER, OWNER, "U1", other, TAB, 0x1, false);
    sys_grant(AUTH_DB, -1, -1, "U2", other, TAB, 0xFF, false);  // the system's grant to the owner U2
    sys_grant(AUTH_DB, OWNER, U1, "U3", T, TAB, 0x1, false);
    next_cmd();
    commit_trans();
    begin_command(false);

    acl_chg_obj_owner(AUTH_DB, U2, U3, other, TAB);
    next_cmd();
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, other, TAB), 0u);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U3, other, TAB), 0xFFu);
    acl_chg_obj_owner(AUTH_DB, OWNER, U2, T, TAB);
    next_cmd();
    EXPECT_EQ(sys_get_regrant_auth(AUTH_DB, U1, T, TAB)[0].grantor, U2) << "grantor and original grantor move";

    remove_acls(AUTH_DB, T, TAB);
    next_cmd();
    EXPECT_EQ(rows(U1), 0);
    EXPECT_EQ(rows(U1, column_auth_id(T, 3)), 0);
    EXPECT_EQ(rows(U1, other), 1) << "another table keeps its rows";
    EXPECT_EQ(get_auth_mask(AUTH_DB, U1, column_auth_id(T, 3), AOBJ_COLUMN), 0u);
    EXPECT_EQ(get_auth_mask(AUTH_DB, U3, T, TAB), 0u);
    rollback_trans();
    begin_command(false);
    for (int32_t u : {U1, U2, U3}) {
        cache_matches_rows(u, T, TAB, "after rolling back the drop and the owner changes");
        cache_matches_rows(u, other, TAB, "after rolling back the drop and the owner changes");
    }
    EXPECT_EQ(get_auth_mask(AUTH_DB, U2, other, TAB), 0xFFu);
}

}  // namespace
