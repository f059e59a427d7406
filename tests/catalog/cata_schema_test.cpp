// Schemas: creation (ids, rows, cache, refusals), drop (its refusals, its
// objects, the session's current schema) and owner change, each in the
// caller's transaction with the cache equal to the rows after a commit or
// a rollback; the name lock and the fallback to a user of the same name.
#include <gtest/gtest.h>

#include <string>

#include "cata_sys_util.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/setup.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

// Runs the schema calls against real system tables and compares the SYS_SCHEMAS row, the schema
// cache and the id lookups after each step. The fixture adds database 4 with its user counter at
// 101 and acts as the internal user, so the first schema that does not take its owner's id gets
// 101. Catalog calls join the open transaction; commit() and rollback() end it and begin the next
// command. Upcalls bound by a test are undone by the base fixture, while name folding and the
// session's user are put back here.
constexpr int32_t SCHEMA_DB = 4;
constexpr int32_t SCHEMA_OWNER = 105;

// Filled by record_drop, a plain function that cannot reach the fixture, hence a file-level list
// cleared before each test.
std::vector<int32_t> dropped;
void record_drop(int32_t, const ObjInfo& info) { dropped.push_back(info.obj_id); }
int32_t user_named(int32_t, const char* name) { return std::string(name) == "BOB" ? 120 : 0; }

class SchemaTest : public SysCataTest {
protected:
    // Member initializers run before the constructor body, so this keeps the value from before
    // folding is switched on.
    bool fold = g_cata_fold_case;
    uint32_t user = curr_thd()->user_id;

    SchemaTest() {
        g_cata_fold_case = true;
        // The base fixture's may_drop_schema lets user -1 drop a schema of any owner.
        curr_thd()->user_id = static_cast<uint32_t>(-1);
        add_db(SCHEMA_DB, FIRST_OBJ_ID, 1024, 101);
        dropped.clear();
    }
    ~SchemaTest() override {
        g_cata_fold_case = fold;
        curr_thd()->user_id = user;
        curr_thd()->schema_id = 1;
    }
    void commit() {
        commit_trans();
        begin_command(false);
    }
    void rollback() {
        rollback_trans();
        begin_command(false);
    }
    // The row of the schema id: found, its owner and IS_SYS.
    bool row(int32_t id, int32_t* owner = nullptr, bool* is_sys = nullptr) {
        // The scan also finds a row the open transaction wrote and has not committed; the out
        // values stay untouched when no row is found.
        ZVVar key{};
        var_set<int32_t>(&key, id);
        CScanPtr c(new CScan(SCHEMA_DB, sys_table("SYS_SCHEMAS"), "SCHEMA_ID", &key, false));
        const bool f = c->begin() && c->next();
        if (f && owner) *owner = get_field_i4(c.get(), "USER_ID");
        if (f && is_sys) *is_sys = get_field_bool(c.get(), "IS_SYS");
        return f;
    }
    int32_t obj_owner(int32_t id) { return get_obj_info(SCHEMA_DB, id).owner_id; }
};

}  // namespace

TEST_F(SchemaTest, CreationTakesTheOwnersIdOrTheNextUserId) {
    // A true fourth argument gives the schema its owner's id, 105; the false one below draws the
    // next id from the user counter.
    create_schema(SCHEMA_DB, "S1", SCHEMA_OWNER, true, true, nullptr);
    create_schema(SCHEMA_DB, "s2", SCHEMA_OWNER, false, false, "second");
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "S1"), SCHEMA_OWNER);
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "S2"), 101) << "the next user id";
    // S1 drew nothing from the counter: S2 took 101, so the next is 102.
    EXPECT_EQ(alloc_uid(SCHEMA_DB), 102);
    EXPECT_EQ(get_schema_owner(SCHEMA_DB, 101), SCHEMA_OWNER);
    int32_t owner = 0;
    bool is_sys = false;
    ASSERT_TRUE(row(SCHEMA_OWNER, &owner, &is_sys));
    EXPECT_EQ(owner, SCHEMA_OWNER);
    EXPECT_TRUE(is_sys);
    ASSERT_TRUE(row(101, &owner, &is_sys));
    EXPECT_FALSE(is_sys);
    EXPECT_STREQ(get_schema_name(SCHEMA_DB, 101), "S2") << "stored folded";
}

TEST_F(SchemaTest, CreationRefusesAMissingTakenOrOverlongName) {
    create_schema(SCHEMA_DB, "S1", SCHEMA_OWNER, false, false, nullptr);
    EXPECT_EQ(raised_row([] { create_schema(SCHEMA_DB, nullptr, SCHEMA_OWNER, false, false, nullptr); }),
              ERR_SCHEMA_INVALID);
    EXPECT_EQ(raised_row([] { create_schema(SCHEMA_DB, "s1", 7, false, false, nullptr); }), ERR_SCHEMA_EXIST);
    // A name of exactly CATA_NAME_MAX characters is already too long.
    const std::string longer(CATA_NAME_MAX, 'L');
    // The true fourth argument would give this schema id 105, which is why the check below looks
    // for that row; S1 itself has id 101.
    EXPECT_EQ(raised_row([&] { create_schema(SCHEMA_DB, longer.c_str(), SCHEMA_OWNER, true, false, nullptr); }),
              NAME_TOO_LONG);
    EXPECT_FALSE(row(SCHEMA_OWNER)) << "a refused name writes no row";
}

TEST_F(SchemaTest, ARolledBackCreationLeavesNeitherRowNorCacheEntry) {
    // The database row with its id counter must be committed first, or the rollback below would
    // take it away too.
    commit();
    create_schema(SCHEMA_DB, "GONE", SCHEMA_OWNER, false, false, nullptr);
    Schema s{};
    EXPECT_TRUE(cache_get_schema(SCHEMA_DB, "GONE", s));
    rollback();
    EXPECT_FALSE(cache_get_schema(SCHEMA_DB, "GONE", s));
    EXPECT_FALSE(cache_get_schema(SCHEMA_DB, 101, s));
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "GONE"), 0);
    EXPECT_FALSE(row(101));
    EXPECT_EQ(alloc_uid(SCHEMA_DB), 101) << "the id is given back";
}

TEST_F(SchemaTest, TwoNamesDifferingInCaseShareOneLock) {
    EXPECT_EQ(schema_name_lock_id("Sales"), schema_name_lock_id("SALES"));
    EXPECT_NE(schema_name_lock_id("SALES"), schema_name_lock_id("SALE"));
    EXPECT_EQ(schema_name_lock_id(""), 0xE000000000000000ull);
    g_cata_fold_case = false;
    EXPECT_NE(schema_name_lock_id("Sales"), schema_name_lock_id("SALES"));
}

TEST_F(SchemaTest, ANameWithoutSchemaFallsBackOnAUserOfThatName) {
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "BOB"), 0) << "no users: no such schema";
    g_catalog_up.schema_user_id = user_named;
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "BOB"), 120);
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "NOBODY"), 0);
}

TEST_F(SchemaTest, DropRefusesWhatItMustAndDropsTheRestWithItsObjects) {
    create_schema(SCHEMA_DB, "DEF", SCHEMA_OWNER, true, false, nullptr);
    create_schema(SCHEMA_DB, "APP", SCHEMA_OWNER, false, false, nullptr);
    reg_obj_info(SCHEMA_DB, SCHEMA_OWNER, 101, 2000001, "T1", 5, false);
    reg_obj_info(SCHEMA_DB, SCHEMA_OWNER, 101, 2000002, "I1", 10, false);
    commit();
    EXPECT_EQ(raised_row([] { drop_schema(SCHEMA_DB, "NONE"); }), SCHEMA_NOT_EXIST);
    EXPECT_EQ(raised_row([] { drop_schema(SCHEMA_DB, "DEF"); }), ERR_DROP_DEF_SCHEMA);
    // User 77 is neither the owner nor the internal user. The owner, tried next, passes that check
    // and so gets as far as the unbound drop_table upcall.
    curr_thd()->user_id = 77;
    EXPECT_EQ(raised_row([] { drop_schema(SCHEMA_DB, "APP"); }), ERR_NO_AUTH);
    curr_thd()->user_id = SCHEMA_OWNER;
    EXPECT_EQ(raised_row([] { drop_schema(SCHEMA_DB, "APP"); }), ERR_NO_SUPPORT) << "a table no code can drop yet";
    rollback();
    EXPECT_TRUE(row(101));
    g_catalog_up.drop_table = record_drop;
    cache_del_schema(SCHEMA_DB, 101);  // not used since the start: loaded first
    // Makes the schema to be dropped the session's current one, so the drop has to move the
    // session to schema 105, the user's own id.
    curr_thd()->schema_id = 101;
    drop_schema(SCHEMA_DB, "app");
    EXPECT_EQ(dropped, std::vector<int32_t>{2000001}) << "the index is no registered kind of its own";
    EXPECT_EQ(curr_thd()->schema_id, static_cast<uint32_t>(SCHEMA_OWNER)) << "back to the user's default schema";
    EXPECT_FALSE(row(101));
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "APP"), 0);
    rollback();
    EXPECT_EQ(get_schema_id(SCHEMA_DB, "APP"), 101) << "a rolled-back drop leaves the schema";
    drop_schema(SCHEMA_DB, "APP");
    commit();
    Schema s{};
    EXPECT_FALSE(cache_get_schema(SCHEMA_DB, 101, s));
    EXPECT_FALSE(schema_exists(SCHEMA_DB, 101));
}

TEST_F(SchemaTest, OwnerChangesFollowTheTransaction) {
    create_schema(SCHEMA_DB, "APP", SCHEMA_OWNER, false, false, nullptr);
    reg_obj_info(SCHEMA_DB, SCHEMA_OWNER, 101, 2000001, "T1", 5, false);
    reg_obj_info(SCHEMA_DB, SCHEMA_OWNER, 101, 2000003, "V1", 9, false);
    // Same owner but in schema 105: a change by schema must pass it by, a change by owner must
    // reach it.
    reg_obj_info(SCHEMA_DB, SCHEMA_OWNER, SCHEMA_OWNER, 2000004, "ELSEWHERE", 5, false);
    // The cache keeps a pointer to this local object, so the owner change shows in head itself,
    // and the entry must leave the cache before the test returns.
    ZVDBObj head{2000001, SCHEMA_DB, 101, SCHEMA_OWNER, 0, "T1", 5, false};
    cache_add_obj(SCHEMA_DB, 101, "T1", &head);
    commit();
    // Two calls are needed: the first changes the schema's own owner, the second that of the
    // objects in it.
    chg_schema_owner(SCHEMA_DB, 101, 130);
    chg_schema_objs_owner(SCHEMA_DB, 101, 130);
    EXPECT_EQ(get_schema_owner(SCHEMA_DB, 101), 130) << "the transaction sees its change";
    EXPECT_EQ(head.owner_id, 130);
    rollback();
    EXPECT_EQ(get_schema_owner(SCHEMA_DB, 101), SCHEMA_OWNER);
    EXPECT_EQ(head.owner_id, SCHEMA_OWNER) << "the cached head too";
    EXPECT_EQ(obj_owner(2000001), SCHEMA_OWNER);
    chg_schema_owner(SCHEMA_DB, 101, 130);
    chg_schema_objs_owner(SCHEMA_DB, 101, 130);
    commit();
    int32_t owner = 0;
    ASSERT_TRUE(row(101, &owner));
    EXPECT_EQ(owner, 130);
    EXPECT_EQ(get_schema_owner(SCHEMA_DB, 101), 130);
    EXPECT_EQ(obj_owner(2000001), 130);
    EXPECT_EQ(obj_owner(2000003), 130);
    EXPECT_EQ(obj_owner(2000004), SCHEMA_OWNER) << "another schema's object";
    // This call selects by owner: of the three objects only 2000004 still belongs to 105.
    chg_user_objs_owner(SCHEMA_DB, SCHEMA_OWNER, 1);
    EXPECT_EQ(obj_owner(2000004), 1);
    EXPECT_EQ(raised_row([] { chg_schema_owner(SCHEMA_DB, 999, 1); }), SCHEMA_NOT_EXIST);
    ASSERT_NE(cache_remove_obj(SCHEMA_DB, 2000001), nullptr);
}
