// Reading through a view: the reader needs the right on the view, and the
// view's body is read with its owner's rights, so a right on the view is
// enough without one on its table, and a right on the table is no right
// on the view.
#include <gtest/gtest.h>

#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_user.h"
#include "catalog/obj/cata_obj.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {


class ViewAuthTest : public SqlDbTest {
protected:
    SltLocalBackend admin{DB, 1};
    int32_t reader = 0;
    // The user cache outlives a test's database: each test a name of its own.
    std::string user = "VIEW_READER" + std::to_string(next_user());

    static int next_user() {
        static int n = 0;
        return n++;
    }

    ViewAuthTest() {
        remove_acl_cache_of_db(DB);
        admin.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        for (const char* sql : {"CREATE TABLE vt (a INTEGER, b INTEGER)", "INSERT INTO vt VALUES (1, 5), (2, -5)",
                                "CREATE VIEW vv AS SELECT a FROM vt WHERE b > 0",
                                "CREATE VIEW vn AS SELECT a + 1 AS c FROM vv", "CREATE VIEW vc AS SELECT a, b FROM vt"}) {
            const SltReply rep = admin.run_statement(sql);
            EXPECT_TRUE(rep.ok) << sql << ": " << rep.error;
        }
        begin_command(false);
        reader = sys_create_user(DB, user.c_str(), nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                                 default_quota());
        end_command();
        commit_trans();
    }
    ~ViewAuthTest() override { remove_acl_cache_of_db(DB); }

    // col >= 0: that column of the view.
    void grant_select(const char* name, int8_t type, uint64_t bits = 0x1, int32_t col = -1) {
        begin_command(false);
        const int32_t id = get_obj_info(DB, 0, name).obj_id;
        ASSERT_GT(id, 0) << name;
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, user.c_str(), col < 0 ? id : column_auth_id(id, col), type,
                  bits, false);
        end_command();
        commit_trans();
    }
    // The error code of sql run by the reader, 0 when it ran; rows of a
    // query that ran go to *rows.
    int32_t as_reader(const char* sql, size_t* rows = nullptr) {
        SltLocalBackend r(DB, 1);
        r.session()->user_id = static_cast<uint32_t>(reader);
        const SltReply rep = r.run_query(sql);
        if (rows) *rows = rep.rows.size();
        return rep.ok ? 0 : rep.code;
    }
};

TEST_F(ViewAuthTest, TheViewsRightAloneReadsAndWritesThroughItAndTheTablesRightDoesNot) {
    ASSERT_GT(reader, 0);
    EXPECT_EQ(as_reader("SELECT c FROM vn"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("SELECT a FROM vt"), NO_AUTH_CODE);

    grant_select("VN", AOBJ_VIEW);
    size_t rows = 0;
    EXPECT_EQ(as_reader("SELECT c FROM vn", &rows), 0);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(as_reader("SELECT x.c FROM (SELECT c FROM vn) x WHERE x.c > 0", &rows), 0);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(as_reader("SELECT a FROM vt"), NO_AUTH_CODE);
    // The view read inside VN is not granted to the reader itself.
    EXPECT_EQ(as_reader("SELECT a FROM vv"), NO_AUTH_CODE);

    grant_select("VT", AOBJ_TABLE);
    EXPECT_EQ(as_reader("SELECT a FROM vt", &rows), 0);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(as_reader("SELECT a FROM vv"), NO_AUTH_CODE);

    // Writing through a view: the writer needs the change's right on the
    // view (and SELECT on it only when the statement reads its columns);
    // the table is changed with the view owner's rights.
    EXPECT_EQ(as_reader("INSERT INTO vv VALUES (3)"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("DELETE FROM vv"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("UPDATE vv SET a = 4"), NO_AUTH_CODE);

    grant_select("VV", AOBJ_VIEW, 1u << AUTH_INSERT | 1u << AUTH_UPDATE | 1u << AUTH_DELETE);
    EXPECT_EQ(as_reader("INSERT INTO vv VALUES (3)"), 0);
    EXPECT_EQ(as_reader("UPDATE vv SET a = 5 WHERE a = 4"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("DELETE FROM vv"), 0);
    EXPECT_EQ(as_reader("INSERT INTO vt VALUES (9, 9)"), NO_AUTH_CODE);
    const SltReply rep = admin.run_query("SELECT a, b FROM vt");
    ASSERT_TRUE(rep.ok) << rep.error;
    // (2, -5) is not in the view; (1, 5) went; 3 came with a NULL b.
    EXPECT_EQ(rep.rows.size(), 2u);
}

// Rights on single columns of a view: a read needs SELECT on each column
// it reads, an UPDATE the change's right on each column it sets.
TEST_F(ViewAuthTest, ColumnRightsOnAViewCoverTheColumnsTheyName) {
    ASSERT_GT(reader, 0);
    // A column's right bits: SELECT 0x1, UPDATE 0x2.
    grant_select("VC", AOBJ_VIEW_COLUMN, 0x1, 0);
    size_t rows = 0;
    EXPECT_EQ(as_reader("SELECT a FROM vc WHERE a > 1", &rows), 0);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(as_reader("SELECT b FROM vc"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("SELECT * FROM vc"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("SELECT COUNT(*) FROM vc"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("UPDATE vc SET b = 1"), NO_AUTH_CODE);

    grant_select("VC", AOBJ_VIEW_COLUMN, 0x2, 1);
    EXPECT_EQ(as_reader("UPDATE vc SET a = 1"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("UPDATE vc SET b = 7 WHERE a = 1"), 0);
    EXPECT_EQ(as_reader("UPDATE vc SET b = 8 WHERE b = 7"), NO_AUTH_CODE);
    const SltReply rep = admin.run_query("SELECT b FROM vt WHERE a = 1");
    ASSERT_TRUE(rep.ok) << rep.error;
    ASSERT_EQ(rep.rows.size(), 1u);
    EXPECT_EQ(rep.rows[0][0].text, "7");
}

}  // namespace

namespace {

// A table's UPDATE right as a view's: the right on the table, or on each
// column the SET items assign; SELECT alone changes nothing.
TEST_F(ViewAuthTest, UpdatingATableNeedsTheUpdateRightOnItOrOnEachColumnSet) {
    ASSERT_GT(reader, 0);
    grant_select("VT", AOBJ_TABLE);
    EXPECT_EQ(as_reader("UPDATE vt SET b = 0"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("UPDATE vt SET b = 0 WHERE a = 1"), NO_AUTH_CODE);

    grant_select("VT", AOBJ_COLUMN, 0x2, 1);
    EXPECT_EQ(as_reader("UPDATE vt SET a = 0"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("UPDATE vt SET b = 6 WHERE a = 1"), 0);
    grant_select("VT", AOBJ_TABLE, 0x2);  // a table's right bits: SELECT 0x1, UPDATE 0x2
    EXPECT_EQ(as_reader("UPDATE vt SET a = a + 10 WHERE b = 6"), 0);
    const SltReply rep = admin.run_query("SELECT a FROM vt WHERE b = 6");
    ASSERT_TRUE(rep.ok) << rep.error;
    ASSERT_EQ(rep.rows.size(), 1u);
    EXPECT_EQ(rep.rows[0][0].text, "11");
}

}  // namespace

namespace {

// A view whose rows are chosen by a sub-query over another table: the
// writer needs rights on the view alone, the sub-query reads with the
// view owner's rights.
TEST_F(ViewAuthTest, AWriteThroughAViewReadsItsSubQueryWithTheOwnersRights) {
    ASSERT_GT(reader, 0);
    for (const char* sql : {"CREATE TABLE vk (k INTEGER)", "INSERT INTO vk VALUES (1)",
                            "CREATE VIEW vq AS SELECT a, b FROM vt WHERE a IN (SELECT k FROM vk)"}) {
        const SltReply rep = admin.run_statement(sql);
        ASSERT_TRUE(rep.ok) << sql << ": " << rep.error;
    }
    EXPECT_EQ(as_reader("UPDATE vq SET b = 7"), NO_AUTH_CODE);
    grant_select("VQ", AOBJ_VIEW, 0x2 | 0x8);  // a view's right bits: UPDATE 0x2, DELETE 0x8
    EXPECT_EQ(as_reader("UPDATE vq SET b = 7"), 0);
    EXPECT_EQ(as_reader("SELECT k FROM vk"), NO_AUTH_CODE);
    SltReply rep = admin.run_query("SELECT a FROM vt WHERE b = 7");
    ASSERT_TRUE(rep.ok) << rep.error;
    ASSERT_EQ(rep.rows.size(), 1u);
    EXPECT_EQ(rep.rows[0][0].text, "1");

    EXPECT_EQ(as_reader("DELETE FROM vq"), 0);
    rep = admin.run_query("SELECT a FROM vt");
    ASSERT_TRUE(rep.ok) << rep.error;
    ASSERT_EQ(rep.rows.size(), 1u);
    EXPECT_EQ(rep.rows[0][0].text, "2");
}

}  // namespace

namespace {

// Recompiling a view needs the right to alter it, dropping it the right to
// drop it, which the drop right on every view of its schema gives too.
TEST_F(ViewAuthTest, RecompileAndDropNeedTheirRightsOnTheViewOrItsSchemasViews) {
    ASSERT_GT(reader, 0);
    EXPECT_EQ(as_reader("ALTER VIEW vn RECOMPILE"), NO_AUTH_CODE);
    EXPECT_EQ(as_reader("DROP VIEW vn"), NO_AUTH_CODE);

    grant_select("VN", AOBJ_VIEW, 0x80);  // a view's ALTER bit
    EXPECT_EQ(as_reader("ALTER VIEW vn RECOMPILE"), 0);
    EXPECT_EQ(as_reader("DROP VIEW vn"), NO_AUTH_CODE);

    begin_command(false);
    const int32_t schema = get_obj_info(DB, 0, "VN").schema_id;
    ASSERT_GT(schema, 0);
    // Every view of the schema: the object id is minus the schema's; 0x400
    // is the drop bit granted that wide.
    sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, user.c_str(), -schema, AOBJ_VIEW, 0x400, false);
    end_command();
    commit_trans();
    EXPECT_EQ(as_reader("DROP VIEW vn"), 0);
    EXPECT_EQ(admin.run_query("SELECT * FROM vn").code, 5021);
}

}  // namespace
