// Databases: the row reg_database writes (defaults replaced, counters at
// their starting points) and get_db_info's loads by name and id, with the
// character-set and time-zone readings and the cache filled on first use.
#include <gtest/gtest.h>

#include <string>

#include "cata_sys_util.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/db/cata_db.h"
#include "catalog/ids/cata_ids.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

// Registers databases in SYS_DATABASES and checks them three ways: the raw row through text(),
// flag() and i4(), the loaded record from get_db_info, and the cache through cache_get_dbinfo.
// Since get_db_info fills the cache, a check that something is not cached has to come before the
// next load. Several tests end the transaction themselves, and each such commit or rollback is
// followed by begin_command before the tables are read again.
class DbTest : public SysCataTest {
protected:
    const CataTable* dbs = sys_table("SYS_DATABASES");
    // Initialised before the constructor body switches folding on, so the destructor can put back
    // the value found at the start.
    bool fold = g_cata_fold_case;

    DbTest() {
        g_cata_fold_case = true;
        init_auth_mgr(256, 256, 256, 4);
        init_audit_mgr(256, 4);
    }
    ~DbTest() override { g_cata_fold_case = fold; }

    static DbDef def(int32_t id, const char* name, const char* cs, const char* tz) {
        // Owner 7, no comment, encryption off, policy and audit on. The limits are all set to -1
        // below, which is what MAX_JOB_NUM and MAX_USER_NUM are later expected to hold.
        DbDef d{id, name, 7, cs, tz, "", {}, false, true, true};
        for (int32_t& l : d.limits) l = -1;
        return d;
    }
    // Whether db has a row, and its column as text (null for NULL).
    std::string text(int32_t db, const char* col, bool* found = nullptr) {
        ZVVar key{};
        var_set<int32_t>(&key, db);
        CScanPtr c(new CScan(0, dbs, "DB_ID", &key, false));
        const bool f = c->begin() && c->next();
        if (found) *found = f;
        // A missing row and a NULL column both give "<null>"; a caller that must tell them apart
        // passes found.
        std::string v = f && !cata_test_null(c.get(), col) ? get_field_str(c.get(), col) : "<null>";
        return v;
    }
    bool flag(int32_t db, const char* col) {
        ZVVar key{};
        var_set<int32_t>(&key, db);
        CScanPtr c(new CScan(0, dbs, "DB_ID", &key, false));
        EXPECT_TRUE(c->begin() && c->next());
        return get_field_bool(c.get(), col);
    }
    int32_t i4(int32_t db, const char* col) {
        ZVVar key{};
        var_set<int32_t>(&key, db);
        CScanPtr c(new CScan(0, dbs, "DB_ID", &key, false));
        EXPECT_TRUE(c->begin() && c->next());
        const int32_t v = get_field_i4(c.get(), col);
        return v;
    }
};

}  // namespace

TEST_F(DbTest, TheRowHoldsTheDefaultsAndTheCountersStartingPoints) {
    DbDef sys = def(1, "SYSTEM", "UTF8.UTF8_GENERAL_CI", "DEFAULT");
    sys.owner = -1;
    reg_database(sys);
    // The word default in any case and a null pointer both stand for the server's setting, whereas
    // the empty strings of database 3 are kept as they are.
    reg_database(def(2, "LOW", "default", nullptr));
    reg_database(def(3, "EMPTY", "", ""));
    EXPECT_EQ(i4(1, "USER_ID"), -1);
    EXPECT_EQ(i4(1, "MAX_OBJ_ID"), 0x100000);
    // Package ids start at 1024 in database 1, but the first one handed out for database 2 below
    // is 8192.
    EXPECT_EQ(i4(1, "MAX_PACK_ID"), 1024);
    EXPECT_EQ(i4(1, "MAX_USER_ID"), 1);
    EXPECT_EQ(i4(1, "MAX_JOB_NUM"), -1);
    EXPECT_EQ(i4(1, "MAX_USER_NUM"), -1);
    EXPECT_EQ(text(1, "CHAR_SET"), "UTF8.UTF8_GENERAL_CI");
    EXPECT_EQ(text(1, "TIME_ZONE"), g_default_timezone);
    EXPECT_EQ(text(1, "COMMENTS"), "<null>") << "an empty comment is none";
    EXPECT_EQ(text(2, "CHAR_SET"), g_default_char_set) << "default in lower case";
    EXPECT_EQ(text(2, "TIME_ZONE"), g_default_timezone);
    EXPECT_EQ(text(3, "CHAR_SET"), "") << "an empty set is stored as it is";
    EXPECT_EQ(text(3, "TIME_ZONE"), "");
    ZVVar key{};
    var_set<int32_t>(&key, 1);
    CScanPtr c(new CScan(0, dbs, "DB_ID", &key, false));
    ASSERT_TRUE(c->begin() && c->next());
    EXPECT_FALSE(get_field_bool(c.get(), "ENABLE_ENCRY"));
    EXPECT_TRUE(get_field_bool(c.get(), "ENABLE_POLICY"));
    EXPECT_TRUE(get_field_bool(c.get(), "ENABLE_AUDIT"));
    EXPECT_TRUE(get_field_bool(c.get(), "ONLINE"));
    EXPECT_FALSE(get_field_bool(c.get(), "DELETED"));
    EXPECT_EQ(alloc_pack_id(2), 8192) << "a new database's first package id";
    // The first object id handed out is the starting value itself, 0x100000, not the one after it.
    EXPECT_EQ(alloc_oid(2), 0x100000);
}

TEST_F(DbTest, LoadsByNameOrIdIntoTheCache) {
    reg_database(def(5, "SALES", "gb2312", "default"));
    reg_database(def(6, "HR", "UTF8", "GMT+01:00"));
    DBInfo info{};
    // Registering a database does not put it in the cache; the lookup by name on the next line
    // does, under both its name and its id.
    EXPECT_FALSE(cache_get_dbinfo(5, info));
    ASSERT_TRUE(get_db_info("sales", &info)) << "names fold";
    EXPECT_EQ(info.db_id, 5);
    EXPECT_EQ(info.owner_id, 7);
    EXPECT_STREQ(info.name, "SALES");
    // The set was registered as gb2312 and is read back as GBK.
    EXPECT_STREQ(info.cs_name, "GBK");
    EXPECT_STREQ(info.time_zone, g_default_timezone);
    EXPECT_TRUE(info.online);
    EXPECT_NE(info.charset, nullptr);
    EXPECT_TRUE(cache_get_dbinfo(5, info)) << "cached under its id too";
    DBInfo by_id{};
    ASSERT_TRUE(get_db_info(6, &by_id));
    EXPECT_STREQ(by_id.name, "HR");
    EXPECT_STREQ(by_id.time_zone, "GMT+01:00");
    // An unknown name, an unknown id and a null name all return false without raising, and the
    // failed lookup of 99 leaves no cache entry behind.
    EXPECT_FALSE(get_db_info("NOSUCH", &info));
    EXPECT_FALSE(get_db_info(99, &info));
    EXPECT_FALSE(get_db_info(nullptr, &info));
    EXPECT_FALSE(cache_get_dbinfo(99, info));
}

TEST_F(DbTest, ARolledBackRegistrationLeavesNoRow) {
    // Ends the fixture's transaction, so the rollback below undoes the registration of GONE and
    // nothing earlier.
    commit_trans();
    begin_command(false);
    reg_database(def(8, "GONE", nullptr, nullptr));
    DBInfo seen{};
    ASSERT_TRUE(get_db_info("GONE", &seen)) << "the transaction sees its own row";
    rollback_trans();
    begin_command(false);
    // Starts as true so that the false expected below can only come from the scan.
    bool found = true;
    text(8, "DB_NAME", &found);
    EXPECT_FALSE(found);
    DBInfo info{};
    EXPECT_FALSE(cache_get_dbinfo(8, info)) << "nothing cached from the rolled-back row";
    EXPECT_FALSE(get_db_info(8, &info));
    EXPECT_FALSE(get_db_info("GONE", &info));
}

// The flag goes to the row and the cache drops the database, so the next
// lookup reads what was committed; the caller's transaction goes on.
TEST_F(DbTest, TheOnlineFlagAndTheCacheFollowTheRow) {
    reg_database(def(5, "SALES", nullptr, nullptr));
    commit_trans();
    begin_command(false);
    DBInfo info{};
    ASSERT_TRUE(get_db_info("SALES", &info));
    EXPECT_TRUE(info.online);
    zvt::Worker other;
    // The database starts online, so each of the three rounds really changes the flag.
    for (bool online : {false, true, false}) {
        EXPECT_TRUE(set_database_online("sales", online));
        EXPECT_TRUE(trans()->active) << "the caller's transaction goes on";
        // The other worker asks for the catalog lock in shared mode; a nonzero result means it got
        // it. It frees its locks at once, or the next round's change would run into them.
        EXPECT_NE(other.now([] {
            const int32_t r = glock(DB_CATA_LOCK_ID, LOCK_S, 0);
            free_trans_locks(0);
            return r;
        }), 0) << "the catalog lock went with the change's own transaction";
        EXPECT_FALSE(cache_get_dbinfo(5, info)) << "dropped from the cache";
        // Reloads the entry just dropped, so the new flag is seen through the cache path as well
        // as in the row.
        ASSERT_TRUE(get_db_info(5, &info));
        EXPECT_EQ(info.online, online);
        EXPECT_EQ(flag(5, "ONLINE"), online);
        // Ends the caller's transaction without committing; the flag survives because
        // set_database_online committed it separately.
        rollback_trans();
        begin_command(false);
        ASSERT_TRUE(get_db_info("SALES", &info));
        EXPECT_EQ(info.online, online) << "committed: a later rollback keeps it";
    }
    EXPECT_FALSE(set_database_online("NOSUCH", false));
}

// A dropped database leaves no row of its own, its principals or schemas,
// and nothing cached; a rolled-back drop keeps all of it; the system
// database and unknown ids are refused.
TEST_F(DbTest, DropRemovesTheDatabaseOrARollbackKeepsIt) {
    const CataTable* users = sys_table("SYS_USERS");
    const CataTable* schemas = sys_table("SYS_SCHEMAS");
    auto rows = [](int32_t db, const CataTable* t) {
        // A null key scans all rows of the given database.
        CScanPtr c(new CScan(db, t, nullptr, nullptr, false));
        int n = 0;
        if (c->begin())
            while (c->next()) ++n;
        return n;
    };
    reg_database(def(6, "HR", nullptr, nullptr));
    init_sys_auths(6, SYS_ADMIN_NAME);
    // Committed first, so that the rolled-back round has principals and schemas to return to.
    commit_trans();
    // The rollback round has to come first, as the committed drop leaves nothing for a second
    // round.
    for (bool commit : {false, true}) {
        begin_command(false);
        DBInfo info{};
        // Loads the database into the cache, so the drop has an entry to remove.
        ASSERT_TRUE(get_db_info(6, &info));
        ASSERT_GT(get_user_id(6, "ADMIN"), 0);
        EXPECT_TRUE(drop_database(6));
        commit ? commit_trans() : rollback_trans();
        begin_command(false);
        bool found = false;
        text(6, "DB_NAME", &found);
        EXPECT_EQ(found, !commit);
        EXPECT_EQ(rows(6, users) > 0, !commit);
        EXPECT_EQ(rows(6, schemas) > 0, !commit);
        // Empty after a rollback too, not just after a commit. This must be checked before the
        // lookup by name below, which would fill the cache again.
        EXPECT_EQ(cache_get_dbinfo(6, info), false) << "commit " << commit;
        EXPECT_EQ(get_db_info("HR", &info), !commit);
        int32_t id = 0;
        EXPECT_EQ(sys_check_login(6, "ADMIN", g_admin_password, 0, &id, nullptr), !commit) << "commit " << commit;
        commit_trans();
    }
    begin_command(false);
    // Database 1 gets a row first, so its refusal is not merely that of an unknown id, which 99
    // shows.
    reg_database(def(1, "SYSTEM", nullptr, nullptr));
    EXPECT_FALSE(drop_database(1));
    EXPECT_FALSE(drop_database(99));
}
