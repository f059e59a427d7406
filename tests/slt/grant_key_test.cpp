// A column's privileges and dependencies are keyed by its table's id and
// its number in ten bits. A table or view with a column past the ten bits
// is refused, so a right on such a column can never name a column of the
// next table made; a table of 1024 columns, the most the key holds, takes
// a right on its last column like any other.
#include <gtest/gtest.h>

#include <string>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/ids/cata_ids.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;

namespace {

constexpr int32_t KEY_TOO_MANY_COLS = 5156;
constexpr int32_t KEY_TAB_NO_EXIST = 5021;

struct KeyCase {
    const char* who;  // "ADMIN" or "GUEST"
    std::string sql;
    int32_t code;     // 0 when it runs
};

class GrantKeyTest : public SqlDbTest {
protected:
    int32_t admin = 0, guest = 0;

    GrantKeyTest() {
        remove_acl_cache_of_db(DB);
        begin_command(false);
        init_sys_auths(DB, SYS_ADMIN_NAME);
        end_command();
        commit_trans();
        admin = get_user_id(DB, "ADMIN");
        guest = get_user_id(DB, "GUEST");
    }
    ~GrantKeyTest() override { remove_acl_cache_of_db(DB); }

    // "name (c0 INTEGER, ... c<n-1> INTEGER)" and "c0 AS c0, ...".
    static std::string columns(int n, bool as_select) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i) s += ", ";
            s += as_select ? "a AS c" + std::to_string(i) : "c" + std::to_string(i) + " INTEGER";
        }
        return s;
    }
    void expect_cases(const KeyCase* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            SltLocalBackend b(DB, static_cast<uint32_t>(std::string(cases[i].who) == "ADMIN" ? admin : guest));
            const SltReply r = cases[i].sql.rfind("SELECT", 0) == 0 ? b.run_query(cases[i].sql)
                                                                     : b.run_statement(cases[i].sql);
            EXPECT_EQ(r.ok ? 0 : r.code, cases[i].code) << i << ": " << cases[i].who << ": " << cases[i].sql.substr(0, 60)
                                                        << ": " << r.error;
        }
    }
};

TEST_F(GrantKeyTest, NoColumnRightNamesAColumnOfAnotherTable) {
    ASSERT_GT(guest, 0);
    static_assert(column_key_fits(LAST_KEYED_ID, KEYED_COLUMNS - 1) && !column_key_fits(LAST_KEYED_ID + 1, 0) &&
                  !column_key_fits(FIRST_OBJ_ID, KEYED_COLUMNS) && !column_key_fits(-5, 0));
    const KeyCase cases[] = {
        {"ADMIN", "CREATE TABLE sysdba.kwide (" + columns(KEYED_COLUMNS + 1, false) + ")", KEY_TOO_MANY_COLS},
        {"ADMIN", "CREATE TABLE sysdba.knext (a INTEGER)", 0},
        {"ADMIN", "INSERT INTO sysdba.knext VALUES (1)", 0},
        {"ADMIN", "GRANT SELECT (c1024) ON sysdba.kwide TO GUEST", KEY_TAB_NO_EXIST},
        {"GUEST", "SELECT a FROM sysdba.knext", NO_AUTH_CODE},
        {"ADMIN", "CREATE VIEW sysdba.kview AS SELECT " + columns(KEYED_COLUMNS + 1, true) + " FROM sysdba.knext",
         KEY_TOO_MANY_COLS},
        {"ADMIN", "GRANT SELECT (c1024) ON sysdba.kview TO GUEST", KEY_TAB_NO_EXIST},
        {"ADMIN", "CREATE TABLE sysdba.kfull (" + columns(KEYED_COLUMNS, false) + ")", 0},
        {"ADMIN", "CREATE TABLE sysdba.kafter (a INTEGER)", 0},
        {"ADMIN", "INSERT INTO sysdba.kfull (c0, c1023) VALUES (1, 2)", 0},
        {"ADMIN", "GRANT SELECT (c1023) ON sysdba.kfull TO GUEST", 0},
        {"GUEST", "SELECT c1023 FROM sysdba.kfull", 0},
        {"GUEST", "SELECT c0 FROM sysdba.kfull", NO_AUTH_CODE},
        {"GUEST", "SELECT a FROM sysdba.kafter", NO_AUTH_CODE},
    };
    expect_cases(cases, std::size(cases));
}

}  // namespace
