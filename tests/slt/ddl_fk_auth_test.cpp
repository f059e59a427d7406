// The REFERENCES right of foreign keys: a user who may create tables but
// does not own the referenced table needs the REFERENCES right on it, or
// on every column of the referenced key; a column right on another column
// does not do.
#include <gtest/gtest.h>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_user.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

constexpr int32_t FK_NO_REF_AUTH = 18056;
constexpr int32_t FK_VIOLATED = 13005;
// The database-wide CREATE TABLE right and the REFERENCES right bits.
constexpr uint64_t FK_CREATE_TABLE_BIT = 0x100;
constexpr uint64_t FK_REFERENCES_BIT = 0x10;

class FkAuthTest : public SqlDbTest {
protected:
    SltLocalBackend admin{DB, 1};
    int32_t user = 0;
    int32_t parent = 0;

    FkAuthTest() {
        admin.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        for (const char* sql : {"CREATE TABLE fp (a INTEGER PRIMARY KEY, b INTEGER NOT NULL UNIQUE, c INTEGER)",
                                "INSERT INTO fp VALUES (1, 10, 100)"}) {
            const SltReply rep = admin.run_statement(sql);
            EXPECT_TRUE(rep.ok) << sql << ": " << rep.error;
        }
        begin_command(false);
        user = sys_create_user(DB, "FK_MAKER", nullptr, "Secret9", true, nullptr, 0, 0, false, false, nullptr,
                               default_quota());
        parent = static_cast<int32_t>(open_table(DB, "FP", LOCK_IS, -1)->tab.id);
        end_command();
        commit_trans();
        grant(0, AOBJ_TABLE, FK_CREATE_TABLE_BIT);
    }
    void grant(int32_t obj, int8_t type, uint64_t bits) {
        begin_command(false);
        sys_grant(DB, INTERNAL_USER_ID, INTERNAL_USER_ID, "FK_MAKER", obj, type, bits, false);
        end_command();
        commit_trans();
    }
    int32_t code_as_user(const std::string& sql) {
        SltLocalBackend b(DB, static_cast<uint32_t>(user));
        const SltReply rep = b.run_statement(sql);
        return rep.ok ? 0 : rep.code;
    }
};

struct FkCase {
    const char* ddl;
    int32_t code;
};

void expect_fk_cases(FkAuthTest* t, int32_t (FkAuthTest::*run)(const std::string&), const FkCase* cases, size_t n,
                     const char* phase) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ((t->*run)(cases[i].ddl), cases[i].code) << phase << ": " << cases[i].ddl;
}

class FkAuthCases : public FkAuthTest {
public:
    using FkAuthTest::code_as_user;
};

TEST_F(FkAuthCases, ForeignKeysToAnotherOwnersTableNeedTheReferencesRight) {
    ASSERT_GT(user, 0);
    // The user may create tables: one without a foreign key passes.
    EXPECT_EQ(code_as_user("CREATE TABLE own0 (x INTEGER)"), 0);
    // No right: refused by the primary key and by named columns, and
    // nothing is made.
    const FkCase none[] = {
        {"CREATE TABLE c1 (x INTEGER REFERENCES sysdba.fp)", FK_NO_REF_AUTH},
        {"CREATE TABLE c1 (x INTEGER REFERENCES sysdba.fp (b))", FK_NO_REF_AUTH},
        {"CREATE TABLE c1 (x INTEGER, FOREIGN KEY (x) REFERENCES sysdba.fp (a))", FK_NO_REF_AUTH},
    };
    expect_fk_cases(this, &FkAuthCases::code_as_user, none, std::size(none), "no right");
    EXPECT_EQ(code_as_user("CREATE TABLE c1 (x INTEGER)"), 0) << "a refused CREATE left its table";

    // A column right on b alone: a key on b passes, the primary key (a)
    // does not.
    grant(column_auth_id(parent, 1), AOBJ_COLUMN, FK_REFERENCES_BIT);
    const FkCase column[] = {
        {"CREATE TABLE c2 (x INTEGER REFERENCES sysdba.fp (b))", 0},
        {"INSERT INTO c2 VALUES (10)", 0},
        {"INSERT INTO c2 VALUES (11)", FK_VIOLATED},
        {"UPDATE c2 SET x = 10 WHERE x = 10", 0},
        {"DELETE FROM c2", 0},
        {"CREATE TABLE c3 (x INTEGER REFERENCES sysdba.fp)", FK_NO_REF_AUTH},
        {"CREATE TABLE c3 (x INTEGER REFERENCES sysdba.fp (a))", FK_NO_REF_AUTH},
    };
    expect_fk_cases(this, &FkAuthCases::code_as_user, column, std::size(column), "column right");

    // The table's right covers every key.
    grant(parent, AOBJ_TABLE, FK_REFERENCES_BIT);
    const FkCase table[] = {
        {"CREATE TABLE c3 (x INTEGER REFERENCES sysdba.fp)", 0},
        {"CREATE TABLE c4 (x INTEGER REFERENCES sysdba.fp (a))", 0},
    };
    expect_fk_cases(this, &FkAuthCases::code_as_user, table, std::size(table), "table right");
}

// A user holding only the CREATE TABLE right owns what it makes in its own
// schema (made on first use) and may do anything with it; a table it makes
// in another user's schema belongs to that schema's owner, so it may not
// even read it.
TEST_F(FkAuthCases, TheOwnerOfATableHoldsEveryRightOnIt) {
    ASSERT_GT(user, 0);
    const FkCase cases[] = {
        {"CREATE TABLE own1 (x INTEGER PRIMARY KEY, y INTEGER)", 0},
        {"INSERT INTO own1 VALUES (1, 1), (2, 2)", 0},
        {"UPDATE own1 SET y = 3 WHERE x = 2", 0},
        {"SELECT x, y FROM fk_maker.own1 WHERE y = 3", 0},
        {"CREATE INDEX own1_y ON own1 (y)", 0},
        {"DELETE FROM own1 WHERE x = 1", 0},
        {"CREATE TABLE own2 (z INTEGER REFERENCES own1)", 0},
        {"INSERT INTO own2 VALUES (2)", 0},
        {"INSERT INTO own2 VALUES (5)", FK_VIOLATED},
        {"CREATE TABLE sysdba.theirs (x INTEGER)", 0},
        {"INSERT INTO sysdba.theirs VALUES (1)", NO_AUTH_CODE},
        {"SELECT x FROM sysdba.theirs", NO_AUTH_CODE},
        {"DROP TABLE own2", 0},
    };
    expect_fk_cases(this, &FkAuthCases::code_as_user, cases, std::size(cases), "owner");
}

}  // namespace
