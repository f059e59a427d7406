// CREATE DATABASE is one transaction: stopped after any of its steps, it
// leaves no row, no principal and no cached entry behind, and the name is
// free for the next try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/auth/auth_sys.h"
#include "catalog/db/cata_db.h"
#include "ddl_fixture.h"
#include "runtime/error.h"
#include "slt/slt_local.h"
#include "sql/ddl/ddl_frame.h"

using namespace zv::net;

namespace {

class DbCreateTest : public SqlDbTest {
protected:
    ~DbCreateTest() override { g_ddl_step_hook = nullptr; }

    static SltReply run(const std::string& sql, bool query) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return query ? b.run_query(sql) : b.run_statement(sql);
    }
    static std::string count(const std::string& sql) {
        const SltReply r = run(sql, true);
        EXPECT_TRUE(r.ok && r.rows.size() == 1) << sql << ": " << r.error;
        return r.ok && r.rows.size() == 1 ? r.rows[0][0].text : "";
    }
};

int stop_at = 0;

TEST_F(DbCreateTest, AStoppedCreateLeavesNothingBehind) {
    // After the database row, then after its principals.
    for (int step : {40, 41}) {
        stop_at = step;
        g_ddl_step_hook = [](int s) {
            if (s == stop_at) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        };
        const SltReply r = run("CREATE DATABASE made", false);
        g_ddl_step_hook = nullptr;
        EXPECT_FALSE(r.ok) << step;
        EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_ID > 1"), "0") << step;
        EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_USERS WHERE DB_ID > 1"), "0") << step;
        EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_SCHEMAS WHERE DB_ID > 1"), "0") << step;
        DBInfo info{};
        EXPECT_FALSE(get_db_info("MADE", &info)) << step;
    }
    const SltReply r = run("CREATE DATABASE made", false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYS_USERS WHERE DB_ID > 1"), "10");
    ASSERT_TRUE(run("DROP DATABASE made", false).ok);
}

// A new database's built-in users have the default passwords: the start-up
// check, which goes over every database, names them.
TEST_F(DbCreateTest, ANewDatabasesDefaultPasswordsAreNamed) {
    ASSERT_TRUE(run("CREATE DATABASE made", false).ok);
    DBInfo info{};
    ASSERT_TRUE(get_db_info("MADE", &info));
    begin_command(true);
    std::vector<std::string> dbs;
    for (const DbName& d : list_databases()) dbs.push_back(std::to_string(d.id) + " " + d.name);
    DBInfo first{};
    ASSERT_TRUE(get_db_info(1, &first));
    EXPECT_EQ(dbs, (std::vector<std::string>{std::string("1 ") + first.name, std::to_string(info.db_id) + " MADE"}));
    EXPECT_EQ(warn_default_passwords(info.db_id, info.name), 4);
    end_command();
    ASSERT_TRUE(run("DROP DATABASE made", false).ok);
}

}  // namespace
