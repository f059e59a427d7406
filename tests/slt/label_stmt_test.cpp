// The label-policy statements end to end: the security officer defines a
// policy, gives two users labels and puts a table under the policy, and
// the users then read different rows; the statements' refusals (the
// officer's right, level numbers, a list that fails part-way) change
// nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "admin_fixture.h"
#include "catalog/auth/auth_policy.h"

using namespace zv::net;

namespace label_stmt {

// Labels of policy P: levels LOW 1 and HIGH 2, categories A (bit 0), B (bit 1).
constexpr uint64_t HIGH = uint64_t{2} << 48;
constexpr uint64_t CAT_A = 1, CAT_B = 2;

class LabelStmtTest : public AdminStmtTest {
protected:
    LabelStmtTest() {
        // The row checks read the user's label as the server binds them.
        g_table_up.get_user_policy = curr_user_policy;
        static std::once_flag once;
        std::call_once(once, [] { init_policies_mgr(64, 4); });
        remove_policies_cache_of_db(DB);
        ok("ADMIN", "CREATE TABLE sysdba.lt (id INTEGER, v INTEGER)");
        ok("ADMIN", "INSERT INTO sysdba.lt VALUES (1, 10)");
        for (const char* u : {"LOW_USER", "HIGH_USER"}) {
            make_user(u);
            grant(u, id_of("SYSDBA.LT"), AOBJ_TABLE, 0xF);
        }
    }
    ~LabelStmtTest() override { remove_policies_cache_of_db(DB); }
    void policy_with_labels() {
        for (const char* sql : {"CREATE POLICY p ADD LEVEL low AS 1, ADD LEVEL high AS 2, ADD CATEGORY a",
                                "ALTER POLICY p ADD CATEGORY b", "ALTER USER POLICY p ADD low_user LEVEL low",
                                "ALTER USER POLICY p ADD high_user LEVEL high CATEGORY a"})
            ok("SECADMIN", sql);
    }
};

TEST_F(LabelStmtTest, UsersOfDifferentLabelsReadDifferentRowsOfALabelledTable) {
    policy_with_labels();
    // The stored row takes the default label.
    ok("SECADMIN", "ALTER TABLE POLICY sysdba.lt ADD p COLUMN lab HIDE LABEL 'LOW'");
    ok("INTERNAL", "INSERT INTO sysdba.lt (id, v, lab) VALUES (2, 20, " + std::to_string(HIGH | CAT_A) + "), (3, 30, " +
                       std::to_string(HIGH | CAT_B) + ")");
    EXPECT_EQ(rows("LOW_USER", "SELECT id FROM sysdba.lt ORDER BY id"), "1");
    EXPECT_EQ(rows("HIGH_USER", "SELECT id FROM sysdba.lt ORDER BY id"), "1|2");
    EXPECT_EQ(rows("HIGH_USER", "SELECT * FROM sysdba.lt ORDER BY id"), "1,10|2,20") << "the label column is hidden";
    EXPECT_EQ(rows("HIGH_USER", "SELECT lab FROM sysdba.lt WHERE id = 1"), std::to_string(uint64_t{1} << 48));

    // A new label takes effect at once; a user without one under the
    // policy reads no labelled row.
    ok("SECADMIN", "ALTER USER POLICY p ALTER high_user CATEGORY a, b");
    EXPECT_EQ(rows("HIGH_USER", "SELECT id FROM sysdba.lt ORDER BY id"), "1|2|3");
    ok("SECADMIN", "ALTER USER POLICY sysdba.p DROP low_user");
    EXPECT_EQ(rows("LOW_USER", "SELECT id FROM sysdba.lt ORDER BY id"), "");

    ok("SECADMIN", "ALTER TABLE POLICY sysdba.lt ALTER p");
    EXPECT_EQ(rows("HIGH_USER", "SELECT * FROM sysdba.lt ORDER BY id"), "1,10," + std::to_string(uint64_t{1} << 48) + "|2,20," +
                                                                  std::to_string(HIGH | CAT_A) + "|3,30," +
                                                                  std::to_string(HIGH | CAT_B))
        << "no longer hidden";

    // In use by a table and a user label, the policy stays.
    EXPECT_EQ(code("SECADMIN", "DROP POLICY p"), code_of(DROP_USER_PLEVEL));
    ok("SECADMIN", "ALTER TABLE POLICY sysdba.lt DROP p");
    EXPECT_EQ(rows("LOW_USER", "SELECT * FROM sysdba.lt ORDER BY id"), "1,10|2,20|3,30");
    EXPECT_EQ(rows("LOW_USER", "SELECT lab FROM sysdba.lt"), "!" + std::to_string(code_of(ERR_IDENT_NO_EXIST)));
    ok("SECADMIN", "ALTER USER POLICY p DROP high_user");
    ok("SECADMIN", "DROP POLICY p");
    EXPECT_EQ(code("SECADMIN", "ALTER POLICY p ADD CATEGORY c"), code_of(POLICY_NOT_EXIST));
}

TEST_F(LabelStmtTest, RefusalsChangeNothing) {
    policy_with_labels();
    const struct {
        const char* who;
        const char* sql;
        int row;  // NO_ERR when it runs
    } cases[] = {
        // The security officer's right, which the administrator lacks.
        {"ADMIN", "CREATE POLICY q", ERR_NO_AUTH},
        {"ADMIN", "ALTER POLICY p ADD CATEGORY c", ERR_NO_AUTH},
        {"ADMIN", "ALTER USER POLICY p DROP high_user", ERR_NO_AUTH},
        {"ADMIN", "ALTER TABLE POLICY sysdba.lt ADD p COLUMN lab LABEL 'LOW'", ERR_NO_AUTH},
        {"GUEST", "DROP POLICY p", ERR_NO_AUTH},
        // The policy made by the failing statement goes with it.
        {"SECADMIN", "CREATE POLICY q ADD LEVEL l AS 30001", ERR_PLEVEL_RANGE},
        {"SECADMIN", "ALTER POLICY q ADD CATEGORY c", POLICY_NOT_EXIST},
        {"SECADMIN", "CREATE POLICY q ADD LEVEL a AS 10, ADD LEVEL b AS 10", ERR_PLEVEL_ID_EXIST},
        // Each change names the policy as written; the rename is undone.
        {"SECADMIN", "ALTER POLICY p RENAME TO r, ADD CATEGORY c", POLICY_NOT_EXIST},
        {"SECADMIN", "ALTER POLICY r ADD CATEGORY c", POLICY_NOT_EXIST},
        {"SECADMIN", "ALTER USER POLICY p ADD nobody LEVEL low", ERR_USER_NO_EXIST},
        {"SECADMIN", "ALTER TABLE POLICY nosuch ALTER p", ERR_TAB_NO_EXIST},
        {"SECADMIN", "ALTER TABLE POLICY sysdba.lt DROP p", TAB_NO_POLICY},
        {"SECADMIN", "ALTER TABLE POLICY sysdba.lt ADD p COLUMN v LABEL 'LOW'", ERR_FIELD_EXIST1},
        {"SECADMIN", "ALTER POLICY p RENAME TO r", NO_ERR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code(c.who, c.sql), c.row == NO_ERR ? 0 : code_of(c.row)) << c.who << ": " << c.sql;
    // The table kept its columns and its rows.
    EXPECT_EQ(rows("LOW_USER", "SELECT * FROM sysdba.lt"), "1,10");
}

}  // namespace label_stmt
