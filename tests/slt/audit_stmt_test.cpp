// AUDIT and NOAUDIT: the definitions a statement stores (action sets,
// users, objects, conditions) and its refusals; audit rows written for a
// table of audited statements until NOAUDIT stops them, kept when the
// audited work rolls back.
#include <gtest/gtest.h>

#include <string>

#include "admin_fixture.h"
#include "catalog/auth/auth_audit.h"

using namespace zv::net;

namespace audit_stmt {

// Runs AUDIT and NOAUDIT statements as named users and checks their effect in two ways: the rows
// left in SYS_AUDIT_RESULTS, and the setting find_audit_def gives for a user, object and action.
// Every test starts with the table AT1 and the sequence ASEQ in schema SYSDBA. Expected audit rows
// are built as text from the fixture's user ids and compared with the whole query result, so a
// surplus row fails a test just as a missing one does. Within a test the statements build on one
// another, so their order matters.
class AuditStmtTest : public AdminStmtTest {
protected:
    // The audit cache is emptied here and again in the destructor because the tests share the
    // database id DB, and definitions cached by one must not reach the next.
    AuditStmtTest() {
        cache_remove_db_audit(DB);
        ok("ADMIN", "CREATE TABLE sysdba.at1 (a INTEGER)");
        ok("ADMIN", "CREATE SEQUENCE sysdba.aseq");
    }
    ~AuditStmtTest() override { cache_remove_db_audit(DB); }

    // The audit rows of an audit action as "user,name,success|...".
    std::string audit_rows(int32_t action) {
        // Rows are joined with '|' in time order, a NULL name reads as "NULL", and a failed query
        // gives "!code", which matches no expected row.
        return rows("INTERNAL", "SELECT USER_ID, OBJ_NAME, SUCCESS FROM SYS_AUDIT_RESULTS WHERE AUDIT_TYPE = " +
                                    std::to_string(action) + " ORDER BY OPTIME");
    }
    std::string row_of(const char* who, const char* name, bool success) {
        return std::to_string(users_[who]) + "," + name + "," + (success ? "1" : "0");
    }
};

// Each case needs an action number of its own, since audit_rows returns all rows of that action
// written so far in the test. In the last case the single row wanted for action 16 comes from
// AUDIT VIEW, so the statements switching the auditing on and off must leave none there.
TEST_F(AuditStmtTest, AuditedStatementsWriteRowsUntilNoaudit) {
    const struct {
        const char* audit;  // run by the auditor, then again with NOAUDIT
        const char* who;
        const char* sql;    // audited
        const char* again;  // after NOAUDIT: no row
        int32_t action;
        const char* name;   // as the row keeps it
    } cases[] = {
        {"TABLE BY admin", "ADMIN", "CREATE TABLE at2 (a INTEGER)", "CREATE TABLE at3 (a INTEGER)", 8, "AT2"},
        {"SCHEMA", "ADMIN", "CREATE SCHEMA asch", "CREATE SCHEMA asch2", 7, "ASCH"},
        {"SEQUENCE BY admin, guest", "ADMIN", "CREATE SEQUENCE aseq2", "CREATE SEQUENCE aseq3", 13, "ASEQ2"},
        {"INSERT ON sysdba.at1", "ADMIN", "INSERT INTO sysdba.at1 VALUES (1)", "INSERT INTO sysdba.at1 VALUES (2)", 18, "AT1"},
        {"POLICY", "SECADMIN", "CREATE POLICY apol", "CREATE POLICY apol2", 24, "APOL"},
        {"AUDIT", "AUDITOR", "AUDIT VIEW", "AUDIT INDEX", 16, "NULL"},
    };
    for (const auto& c : cases) {
        ok("AUDITOR", std::string("AUDIT ") + c.audit);
        ok(c.who, c.sql);
        const std::string want = row_of(c.who, c.name, true);
        EXPECT_EQ(audit_rows(c.action), want) << c.sql;
        ok("AUDITOR", std::string("NOAUDIT ") + c.audit);
        ok(c.who, c.again);
        // The text from before NOAUDIT is compared again: a row for the second statement would be
        // appended after a '|'.
        EXPECT_EQ(audit_rows(c.action), want) << c.again << " after NOAUDIT";
    }
}

TEST_F(AuditStmtTest, AuditRowsStayWhenTheAuditedWorkRollsBack) {
    ok("AUDITOR", "AUDIT INSERT ON sysdba.at1");
    {
        // The false keeps the transaction open across both statements; run() would give each one a
        // new session, leaving ROLLBACK nothing to undo.
        SltLocalBackend b(DB, static_cast<uint32_t>(users_["ADMIN"]), false);
        ASSERT_TRUE(b.run_statement("INSERT INTO sysdba.at1 VALUES (5)").ok);
        ASSERT_TRUE(b.run_statement("ROLLBACK").ok);
    }
    EXPECT_EQ(rows("ADMIN", "SELECT COUNT(*) FROM sysdba.at1"), "0");
    // SUCCESS stays 1 because it records how the INSERT itself ended, not its transaction.
    EXPECT_EQ(audit_rows(18), row_of("ADMIN", "AT1", true));

    // A failed statement is rolled back; its row, asked for, is written.
    ok("AUDITOR", "AUDIT TABLE WHENEVER NO SUCCESSFUL");
    // This one succeeds, so under NO SUCCESSFUL it must add no row; only the name clash on AT1
    // below does, with SUCCESS 0.
    ok("ADMIN", "CREATE TABLE at4 (a INTEGER)");
    EXPECT_EQ(code("ADMIN", "CREATE TABLE sysdba.at1 (a INTEGER)"), code_of(ERR_OBJ_NAME_USED));
    EXPECT_EQ(audit_rows(8), row_of("ADMIN", "AT1", false));
    EXPECT_EQ(rows("INTERNAL", "SELECT COUNT(*) FROM SYS_AUDIT_RESULTS WHERE AUDIT_TYPE = 8 AND ERR_INFO IS NULL"), "0");
}

TEST_F(AuditStmtTest, AuditRowsHoldNoPassword) {
    ok("AUDITOR", "AUDIT TABLE");
    // The row keeps the request's text, which holds a password too.
    run("ADMIN", "CREATE TABLE at5 (a INTEGER); ALTER USER guest IDENTIFIED BY 'Sekrit99x'");
    const std::string text = rows("INTERNAL", "SELECT SQL_TEXT FROM SYS_AUDIT_RESULTS WHERE AUDIT_TYPE = 8");
    // Finding the statement's text first proves that a row was written; on an empty result the
    // next check would pass without testing anything.
    EXPECT_NE(text.find("CREATE TABLE at5"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sekrit99x"), std::string::npos) << text;
}

TEST_F(AuditStmtTest, DefinitionsFollowTheItemsUsersObjectsAndConditions) {
    make_user("U1");
    const int32_t u1 = users_["U1"], t = id_of("SYSDBA.AT1"), seq = id_of("SYSDBA.ASEQ");
    const struct {
        const char* sql;
        // In setting, 1 stands for successful statements, 2 for failed ones and 3 for both.
        // Conditions add up: LOGIN WHENEVER NO SUCCESSFUL gives 2, then CONNECT WHENEVER
        // SUCCESSFUL on the same action 2 makes it 3.
        int32_t user, obj, action, setting;
    } cases[] = {
        {"AUDIT TABLE, VIEW BY u1", u1, 0, 8, 3},
        {"", u1, 0, 9, 3},
        {"", u1, 0, 10, 0},
        {"", users_["ADMIN"], 0, 8, 0},
        // Every statement kind, none of the global items.
        {"AUDIT ALL", users_["ADMIN"], 0, 5, 3},
        {"", users_["ADMIN"], 0, 31, 3},
        {"", users_["ADMIN"], 0, 2, 0},
        {"", users_["ADMIN"], 0, 4, 0},
        {"AUDIT LOGIN BY u1 WHENEVER NO SUCCESSFUL", u1, 0, 2, 2},
        {"AUDIT CONNECT BY u1 WHENEVER SUCCESSFUL", u1, 0, 2, 3},
        // One object: the actions of its kind.
        {"AUDIT ALL ON sysdba.at1", u1, t, 18, 3},
        {"", u1, t, 21, 3},
        {"", u1, t, 23, 0},
        {"AUDIT SELECT ON sysdba.aseq WHENEVER SUCCESSFUL", u1, seq, 21, 1},
        {"", u1, seq, 19, 0},
        {"NOAUDIT SELECT ON sysdba.aseq WHENEVER SUCCESSFUL", u1, seq, 21, 0},
        {"NOAUDIT ALL", u1, 0, 5, 0},
        {"", u1, 0, 8, 3},
        {"NOAUDIT TABLE BY u1", u1, 0, 8, 0},
    };
    // Cases are cumulative, and an empty sql probes the state left by the statement before it. So
    // NOAUDIT ALL clears action 5 but leaves U1's action 8 at 3, set by name with BY, until
    // NOAUDIT TABLE BY u1 removes it.
    for (const auto& c : cases) {
        if (*c.sql) ok("AUDITOR", c.sql);
        EXPECT_EQ(find_audit_def(DB, c.user, c.obj, c.action), c.setting)
            << c.sql << ": user " << c.user << " object " << c.obj << " action " << c.action;
    }
}

TEST_F(AuditStmtTest, RefusalsStoreNothing) {
    const struct {
        const char* who;
        const char* sql;
        int row;
    } cases[] = {
        {"ADMIN", "AUDIT TABLE", ERR_NO_AUTH},
        {"SECADMIN", "NOAUDIT ALL", ERR_NO_AUTH},
        {"AUDITOR", "AUDIT TABLE BY guest, nobody", ERR_USER_NO_EXIST},
        {"AUDITOR", "AUDIT EXECUTE ON sysdba.at1", ERR_AUDIT_TYPE},
        {"AUDITOR", "AUDIT INSERT ON sysdba.aseq", ERR_AUDIT_TYPE},
        {"AUDITOR", "AUDIT ALL ON sysdba.nosuch", ERR_OBJ_NO_EXIST},
        {"AUDITOR", "AUDIT SELECT ON nosch.at1", SCHEMA_NOT_EXIST},
    };
    for (const auto& c : cases) EXPECT_EQ(code(c.who, c.sql), code_of(c.row)) << c.who << ": " << c.sql;
    // GUEST is probed because one refused list names it before an unknown user: the valid part of
    // the list must not be stored either.
    for (const int32_t user : {0, users_["GUEST"]})
        for (const int32_t action : {8, 18, 21, 23}) EXPECT_EQ(find_audit_def(DB, user, 0, action), 0);
    EXPECT_EQ(find_audit_def(DB, 0, id_of("SYSDBA.AT1"), 23), 0);
    // The count also covers users, objects and actions that the probes above do not ask for.
    EXPECT_EQ(rows("INTERNAL", "SELECT COUNT(*) FROM SYS_AUDIT_DEFS"), "0");
}

}  // namespace audit_stmt
