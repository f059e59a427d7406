// Read rights of the tables inside joins, derived tables, set operations
// and sub-queries: a user with column rights only runs a statement when
// every column it reads of each table, join conditions included, is
// granted; a table read for its rows alone needs the table's right.
#include <gtest/gtest.h>

#include <iterator>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_user.h"
#include "catalog/scan/cata_scan.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Passes the rights check; the plan is not built yet (FULL JOIN).
constexpr int32_t NOT_REFUSED = -1;

struct Case {
    const char* sql;
    int32_t code;  // 0 when the statement runs
};

void expect_code(int32_t got, const Case& c, const char* phase) {
    if (c.code == NOT_REFUSED)
        EXPECT_NE(got, NO_AUTH_CODE) << phase << ": " << c.sql;
    else
        EXPECT_EQ(got, c.code) << phase << ": " << c.sql;
}

class AuthJoinTest : public SqlDbTest {
protected:
    SltLocalBackend admin{DB, 1};
    int32_t guest = 0;

    AuthJoinTest() {
        admin.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        for (const char* sql : {"CREATE TABLE p (a INTEGER, b INTEGER, c INTEGER)",
                                "CREATE TABLE q (a INTEGER, d INTEGER, e INTEGER)", "CREATE TABLE r (a INTEGER)",
                                "INSERT INTO p VALUES (1, 2, 3)", "INSERT INTO q VALUES (1, 4, 5)",
                                "INSERT INTO r VALUES (1)"}) {
            const SltReply rep = admin.run_statement(sql);
            EXPECT_TRUE(rep.ok) << sql << ": " << rep.error;
        }
    }
    void create_guest() {
        begin_command(false);
        guest = sys_create_user(DB, "JOIN_READER", nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                                default_quota());
        end_command();
        commit_trans();
    }
    int32_t table_id(const char* name) {
        begin_command(true);
        const auto id = static_cast<int32_t>(open_table(DB, name, LOCK_IS, -1)->tab.id);
        end_command();
        commit_trans();
        return id;
    }
    void grant(int32_t obj, int8_t type) {
        begin_command(false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "JOIN_READER", obj, type, 0x1, false);
        end_command();
        commit_trans();
    }
    int32_t code_as(SltLocalBackend& b, const char* sql) {
        const SltReply rep = b.run_statement(sql);
        return rep.ok ? 0 : rep.code;
    }
    void expect_as_guest(const Case* cases, size_t n, const char* phase) {
        SltLocalBackend g(DB, 1);
        g.session()->user_id = static_cast<uint32_t>(guest);
        for (size_t i = 0; i < n; ++i) expect_code(code_as(g, cases[i].sql), cases[i], phase);
    }
};

TEST_F(AuthJoinTest, EachTableIsCheckedByExactlyTheColumnsTheStatementReadsOfIt) {
    create_guest();
    ASSERT_GT(guest, 0);
    const Case none[] = {{"SELECT p.b, q.d FROM p JOIN q ON p.a = q.a", NO_AUTH_CODE},
                         {"SELECT s.a FROM (SELECT a FROM p) s", NO_AUTH_CODE},
                         {"SELECT 1 FROM p WHERE EXISTS (SELECT 1 FROM q)", NO_AUTH_CODE}};
    expect_as_guest(none, std::size(none), "no right");

    const int32_t p = table_id("P"), q = table_id("Q");
    for (int32_t col : {column_auth_id(p, 0), column_auth_id(p, 1), column_auth_id(q, 0), column_auth_id(q, 1)})
        grant(col, AOBJ_COLUMN);
    // P.A, P.B, Q.A and Q.D are granted; P.C, Q.E and R are not.
    const Case columns[] = {
        {"SELECT p.b, q.d FROM p JOIN q ON p.a = q.a", 0},
        {"SELECT p.b FROM p LEFT JOIN q ON p.a = q.a WHERE q.d IS NOT NULL", 0},
        {"SELECT a, b, d FROM p JOIN q USING (a)", 0},
        {"SELECT a FROM p FULL JOIN q USING (a)", NOT_REFUSED},
        {"SELECT x.b FROM p x JOIN q ON x.a = q.a JOIN p y ON y.b = q.d", 0},
        {"SELECT COUNT(*) FROM p JOIN q ON p.a = q.a", 0},
        {"SELECT s.a FROM p JOIN (SELECT a FROM q) s ON p.a = s.a", 0},
        {"SELECT a FROM p UNION SELECT d FROM q", 0},
        {"SELECT b FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.a = p.a)", 0},
        // A column read only by the join condition.
        {"SELECT p.b FROM p JOIN q ON p.a = q.e", NO_AUTH_CODE},
        {"SELECT x.b FROM p x JOIN q ON x.a = q.a JOIN p y ON y.c = q.d", NO_AUTH_CODE},
        {"SELECT p.b FROM p JOIN q ON p.a = q.a WHERE q.e = 5", NO_AUTH_CODE},
        {"SELECT * FROM p JOIN q USING (a)", NO_AUTH_CODE},
        // Derived tables and set-operation branches are read as a whole.
        {"SELECT s.a FROM p JOIN (SELECT a, e FROM q) s ON p.a = s.a", NO_AUTH_CODE},
        {"SELECT u.a FROM (SELECT a FROM p UNION SELECT e FROM q) u", NO_AUTH_CODE},
        // A table read for its rows alone.
        {"SELECT p.b FROM p CROSS JOIN r", NO_AUTH_CODE},
        {"SELECT COUNT(*) FROM p JOIN r ON p.a = r.a", NO_AUTH_CODE},
        {"SELECT b FROM p WHERE EXISTS (SELECT 1 FROM r)", NO_AUTH_CODE},
        {"SELECT b FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.e = p.a)", NO_AUTH_CODE},
    };
    expect_as_guest(columns, std::size(columns), "column rights");

    grant(p, AOBJ_TABLE);
    grant(q, AOBJ_TABLE);
    // With both tables granted, what a join condition's sub-query reads is
    // still checked.
    const Case tables[] = {{"SELECT * FROM p JOIN q ON p.a = q.a AND EXISTS (SELECT 1 FROM p)", 0},
                           {"SELECT * FROM p JOIN q ON p.a = q.a AND EXISTS (SELECT 1 FROM r)", NO_AUTH_CODE},
                           {"SELECT * FROM p JOIN q ON p.a IN (SELECT a FROM r)", NO_AUTH_CODE}};
    expect_as_guest(tables, std::size(tables), "table rights");
}

// A secret column is refused to everyone, through a derived table or a
// join too.
TEST_F(AuthJoinTest, SecretColumnsAreRefusedThroughDerivedTablesAndJoins) {
    const Case cases[] = {{"SELECT s.n FROM (SELECT password n FROM sys_users) s", NO_AUTH_CODE},
                          {"SELECT s.n FROM p JOIN (SELECT password n FROM sys_users) s ON 1 = 1", NO_AUTH_CODE},
                          {"SELECT password FROM sys_users JOIN p ON 1 = 1", NO_AUTH_CODE},
                          {"SELECT s.user_name FROM p JOIN (SELECT * FROM sys_users) s ON 1 = 1", 0}};
    for (const Case& c : cases) expect_code(code_as(admin, c.sql), c, "administrator");
}

}  // namespace
