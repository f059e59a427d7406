// Identifier generators: the per-database counters of SYS_DATABASES move on
// in the caller's transaction from their floors, refuse a database without
// a row and give their ids back on rollback; temporary ids are negative,
// distinct and start at the range's bottom; GUIDs differ and carry the node
// head; record ids survive a crash through the log, database ids through
// the control file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cata_sys_util.h"
#include "catalog/ids/cata_ids.h"

using namespace zv::catalog;

namespace {

// Draws ids from each generator and checks both the value returned and what is stored for the next
// call. Counter tests first insert a database row with chosen start values, then allocate and read
// the row back through a new scan. The record and database id tests look at the control file's
// data instead, after a simulated crash or a reload. The id manager is set up anew for each test
// with a port number, which the GUID test relies on.
class IdsTest : public SysCataTest {
protected:
    const CataTable* dbs = sys_table("SYS_DATABASES");

    IdsTest() { init_id_mgr(5138); }
    int32_t stored(int32_t db, const char* col) {
        CScanPtr c(new CScan(db, dbs, nullptr, nullptr, false));
        EXPECT_TRUE(c->begin() && c->next());
        const int32_t v = get_field_i4(c.get(), col);
        return v;
    }
};

struct CounterCase {
    const char* col;
    int32_t (*alloc)(int32_t);
    int32_t stored;
    int32_t first;  // the first id; the next is first + 1
};

}  // namespace

TEST_F(IdsTest, CountersStartAtTheirFloorsAndMoveOn) {
    // Each counter is tried below and above its floor, or at two plain values for users. A stored
    // 1024 for packages is lifted to 8192, while 9000 is used as it is.
    const CounterCase cases[] = {
        {"MAX_OBJ_ID", alloc_oid, 5, FIRST_OBJ_ID},
        {"MAX_OBJ_ID", alloc_oid, 2000000, 2000000},
        {"MAX_PACK_ID", alloc_pack_id, 1024, 8192},
        {"MAX_PACK_ID", alloc_pack_id, 9000, 9000},
        {"MAX_USER_ID", alloc_uid, 1, 1},
        {"MAX_USER_ID", alloc_uid, 101, 101},
    };
    // Every case gets a database of its own, 11 to 16, so no counter is moved by another case.
    int32_t db = 10;
    for (const CounterCase& k : cases) {
        ++db;
        add_db(db, k.stored, k.stored, k.stored);
        EXPECT_EQ(k.alloc(db), k.first) << k.col << " from " << k.stored;
        // The row holds the next id to give, not the last one given: after 8192 is handed out it
        // reads 8193.
        EXPECT_EQ(stored(db, k.col), k.first + 1) << k.col;
        EXPECT_EQ(k.alloc(db), k.first + 1) << k.col;
    }
}

TEST_F(IdsTest, PackageIdsEndAtTheirLimit) {
    add_db(7, 0, LAST_PACK_ID, 0);
    // The limit itself is still handed out; only the call after it is refused, with the counter
    // one past the limit.
    EXPECT_EQ(alloc_pack_id(7), LAST_PACK_ID);
    EXPECT_EQ(raised_row([] { alloc_pack_id(7); }), 1130);
    EXPECT_EQ(stored(7, "MAX_PACK_ID"), LAST_PACK_ID + 1) << "a refusal writes nothing";
}

// Past LAST_KEYED_ID an object's column ids would name other objects'
// columns.
TEST_F(IdsTest, ObjectIdsEndWhereColumnIdsEnd) {
    add_db(8, LAST_KEYED_ID, 8192, 0);
    EXPECT_EQ(alloc_oid(8), LAST_KEYED_ID);
    EXPECT_EQ(raised_row([] { alloc_oid(8); }), ERR_OBJ_ID_FULL);
    EXPECT_EQ(stored(8, "MAX_OBJ_ID"), LAST_KEYED_ID + 1) << "a refusal writes nothing";
}

TEST_F(IdsTest, ADatabaseWithoutItsRowGetsNoId) {
    add_db(3, 5, 5, 5);
    for (auto* alloc : {alloc_oid, alloc_pack_id, alloc_uid})
        EXPECT_EQ(raised_row([&] { alloc(4); }), ERR_DB_NO_EXIST);
}

TEST_F(IdsTest, ARollbackGivesTheIdsBack) {
    add_db(3, FIRST_OBJ_ID, 8192, 1);
    // The row must be committed first, or the rollback below would remove it with the ids and the
    // next allocation would find no database.
    commit_trans();
    begin_command(false);
    EXPECT_EQ(alloc_oid(3), FIRST_OBJ_ID);
    EXPECT_EQ(alloc_uid(3), 1);
    rollback_trans();
    begin_command(false);
    EXPECT_EQ(alloc_oid(3), FIRST_OBJ_ID);
    EXPECT_EQ(alloc_uid(3), 1);
}

TEST_F(IdsTest, TemporaryIdsAreNegativeDistinctAndGoOn) {
    const int32_t first = alloc_temp_oid(1);
    // This is minus 2 to the power of 30; later ids count upwards from it towards zero.
    EXPECT_EQ(first, -1073741824);
    EXPECT_EQ(alloc_temp_oid(1), first + 1);
    release_temp_oid(1, first);
    release_temp_oid(1, 12345);  // never handed out: nothing changes
    // Releasing first does not move the position back: the next id is first + 2, not first again.
    EXPECT_EQ(alloc_temp_oid(2), first + 2) << "the position moves on for every database";
    std::set<int32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const int32_t id = alloc_temp_oid(1);
        EXPECT_LT(id, 0);
        EXPECT_TRUE(seen.insert(id).second);
    }
    EXPECT_FALSE(seen.count(first + 1)) << "held by database 1";
}

TEST_F(IdsTest, GuidsDifferAndCarryTheNodeHead) {
    uint8_t a[16], b[16];
    alloc_guid(a);
    alloc_guid(b);
    EXPECT_NE(std::memcmp(a, b, 4), 0) << "the counter part differs";
    EXPECT_EQ(std::memcmp(a + 8, b + 8, 8), 0);
    // 5138 is 20 * 256 + 18, so byte 8 holds 18 and byte 9 holds 20, low byte first. Port 6000
    // gives 112 in byte 8.
    EXPECT_EQ(a[8], 5138 & 0xFF);
    EXPECT_EQ(a[9], 5138 >> 8);
    init_id_mgr(6000);
    alloc_guid(b);
    EXPECT_EQ(b[8], 6000 & 0xFF) << "another port, another head";
}

TEST_F(IdsTest, RecordIdsAreNeverHandedOutTwiceAcrossACrash) {
    init_id_xlog();
    const int64_t first = alloc_rec_id();
    for (int i = 0; i < 20; ++i) alloc_rec_id();
    const int64_t last = alloc_rec_id();
    // Twenty ids in the loop and one after it follow the first, hence 21.
    EXPECT_EQ(last, first + 21);
    crash_and_recover();
    // Here the stored value is the last id handed out, unlike the database counters, which store
    // the next.
    EXPECT_EQ(CtlEdit{}->rec_id, static_cast<uint64_t>(last)) << "replayed from the log";
    EXPECT_EQ(alloc_rec_id(), last + 1);
}

TEST_F(IdsTest, DatabaseIdsStartAtTwoAndSurviveInTheControlFile) {
    // Starts of 0 and 1 are both lifted to 2, so neither number is given to a database.
    for (uint32_t start : {0u, 1u}) {
        CtlEdit{}->next_db_id = start;
        EXPECT_EQ(alloc_db_id(), 2);
        EXPECT_EQ(CtlEdit{}->next_db_id, 3u);
    }
    EXPECT_EQ(alloc_db_id(), 3);
    // Sets the control data up anew and reads it from the file, so the 4 checked below is the
    // saved value.
    init_ctl_mgr();
    ASSERT_TRUE(load_ctl());
    EXPECT_EQ(CtlEdit{}->next_db_id, 4u) << "saved before it was handed out";
    EXPECT_EQ(alloc_db_id(), 4);
}
