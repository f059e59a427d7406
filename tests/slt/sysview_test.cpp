// The built-in views: made once, as system views of the system schema;
// read by a user who holds no right, each showing the rows that user may
// see; never dropped, replaced or written through.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_user.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/view/view_builtin.h"
#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/slt_local.h"
#include "sql/ddl/ddl_sysview.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Compares what differently privileged users get from the built-in views. The fixture's
// constructor works in a fixed order: it makes the views, creates two tables as the internal user,
// then creates two users with their grants and commits. VIEWER may read SEEN alone, VIEWER_ALL
// every table. The tests then send SQL through as_user or session_of, which open a new session on
// each call, and check expected errors by their row in the error table.
int32_t sysview_code(ErrRowName row) { return static_cast<int32_t>(err_info_tab[row].code); }

class BuiltinViewTest : public SqlDbTest {
protected:
    // The number of views the constructor's call made, or -1 if it threw.
    int32_t made = -1;
    int32_t user = 0;
    int32_t reader_of_all = 0;

    BuiltinViewTest() {
        made = make_views();
        run_internal("CREATE TABLE seen (a INTEGER)");
        run_internal("CREATE TABLE hidden (a INTEGER)");
        begin_command(false);
        user = sys_create_user(DB, "VIEWER", nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                               default_quota());
        // Bit 0x1 is the SELECT right, given here on one object. The table was created as seen,
        // but the catalogue is asked for SEEN.
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "VIEWER", get_obj_info(DB, 1, "SEEN").obj_id, AOBJ_TABLE,
                  0x1, false);
        // SELECT on every table of the database.
        reader_of_all = sys_create_user(DB, "VIEWER_ALL", nullptr, "Secret9", true, nullptr, 0, 0, false, false,
                                        nullptr, default_quota());
        // Object id 0 with AOBJ_NONE names no single table, which widens the same right bit to the
        // whole database.
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "VIEWER_ALL", 0, AOBJ_NONE, 0x1, false);
        end_command();
        commit_trans();
    }
    static int32_t make_views() {
        SltLocalBackend internal(DB, static_cast<uint32_t>(INTERNAL_USER_ID));
        try {
            // An RkError is turned into a recorded failure with the thread's error text, so it
            // does not escape from the fixture's constructor.
            return make_builtin_views(DB);
        } catch (const RkError&) {
            ADD_FAILURE() << curr_thd()->err.text;
            return -1;
        }
    }
    // A session of user id; the internal user's works in schema 1.
    static std::unique_ptr<SltLocalBackend> session_of(int32_t id) {
        // Any other user starts in the schema whose id equals the user's own.
        auto b = std::make_unique<SltLocalBackend>(DB, static_cast<uint32_t>(id == INTERNAL_USER_ID ? 1 : id));
        // Needed for the internal user above all, since the line above passed 1 in place of its
        // id.
        b->session()->user_id = static_cast<uint32_t>(id);
        return b;
    }
    static void run_internal(const char* sql) {
        const SltReply rep = session_of(INTERNAL_USER_ID)->run_statement(sql);
        EXPECT_TRUE(rep.ok) << sql << ": " << rep.error;
    }
    static SltReply as_user(int32_t id, const std::string& sql) { return session_of(id)->run_query(sql); }
};

TEST_F(BuiltinViewTest, EachViewIsMadeOnceAsASystemViewThatAnyoneReads) {
    ASSERT_EQ(made, static_cast<int32_t>(builtin_view_count));
    EXPECT_EQ(make_views(), 0) << "a second start makes none again";
    for (size_t i = 0; i < builtin_view_count; ++i) {
        const char* name = builtin_views[i].name;
        begin_command(true);
        const ObjInfo info = get_obj_info(DB, 1, name);
        commit_trans();
        EXPECT_EQ(info.obj_type, OBJ_VIEW) << name;
        EXPECT_TRUE(info.is_sys) << name;
        // COUNT(*) succeeds even if the reader may see no rows, so this tests the right to read
        // the view and not its content.
        const SltReply rep = as_user(user, std::string("SELECT COUNT(*) FROM ") + name);
        EXPECT_TRUE(rep.ok) << name << ": " << rep.error;
    }
}

TEST_F(BuiltinViewTest, AReaderSeesOnlyTheRowsItHoldsARightOn) {
    const SltReply tables = as_user(user, "SELECT TABLE_NAME FROM SV_TABLES");
    ASSERT_TRUE(tables.ok) << tables.error;
    ASSERT_EQ(tables.rows.size(), 1u);
    EXPECT_EQ(tables.rows[0][0].text, "SEEN");
    // Its own grant, and nobody else's.
    const SltReply acls = as_user(user, "SELECT GRANTEE_ID FROM SV_ACLS");
    ASSERT_TRUE(acls.ok) << acls.error;
    // VIEWER_ALL has a grant as well, so an unfiltered view would return more than one row.
    ASSERT_EQ(acls.rows.size(), 1u);
    EXPECT_EQ(acls.rows[0][0].text, std::to_string(user));
    const SltReply all = as_user(reader_of_all, "SELECT TABLE_NAME FROM SV_TABLES ORDER BY TABLE_NAME");
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_EQ(all.rows.size(), 2u);
    // In name order HIDDEN is row 0 and SEEN row 1. The count of two also shows that the views are
    // not listed as tables.
    EXPECT_EQ(all.rows[1][0].text, "SEEN");
}

TEST_F(BuiltinViewTest, NoOneDropsReplacesOrWritesThroughThem) {
    const int32_t sys_change = sysview_code(ERR_SYS_OBJ_CHANGE);
    // The internal user is refused like the others, so holding every right does not help.
    for (int32_t who : {user, 1, static_cast<int32_t>(INTERNAL_USER_ID)}) {
        const auto b = session_of(who);
        EXPECT_EQ(b->run_statement("DROP VIEW SV_TABLES").code, sys_change) << who;
        // The schema is written out because VIEWER's session works in its own schema, where the
        // bare name could mean a new view.
        EXPECT_EQ(b->run_statement("CREATE OR REPLACE VIEW SYSDBA.SV_TABLES AS SELECT * FROM SYS_TABLES").code, sys_change)
            << who;
        for (const char* sql : {"DELETE FROM SV_TABLES", "UPDATE SV_SCHEMAS SET SCHEMA_NAME = 'X'",
                                "INSERT INTO SV_ROLE_MEMBERS VALUES (1, 2, 3)"}) {
            // Only failure is required, not one code for every user and statement.
            EXPECT_FALSE(b->run_statement(sql).ok) << who << ": " << sql;
        }
    }
    const SltReply left = as_user(INTERNAL_USER_ID, "SELECT COUNT(*) FROM SYS_TABLES");
    ASSERT_TRUE(left.ok) << left.error;
    // SEEN and HIDDEN are both still there, so the DELETE through SV_TABLES removed nothing
    // underneath.
    EXPECT_EQ(left.rows[0][0].text, "2");
}

}  // namespace
