// The global stores of the system tables on the one-node cluster: a new
// system database gets one store per storage slot, numbered by the slot
// rule, of the slot's type; a second run makes none; a store gone missing
// later is catalog damage with its own error and a trace line.
#include "access/gstore_util.h"
#include "catalog/dict/cata_systable.h"
#include "runtime/log_dir.h"
#include "runtime/trace.h"
#include "test_thd.h"

using namespace zv::catalog;

using SysStoreTest = GStoreTest;

TEST_F(SysStoreTest, NewDatabaseGetsOneStorePerSlotAndASecondRunMakesNone) {
    ASSERT_EQ(init_sys_table_gstores(), SYS_SLOT_NUM);
    SysSlot slots[SYS_SLOT_NUM];
    list_sys_slots(slots);
    for (const SysSlot& s : slots) {
        GStore g{};
        ASSERT_TRUE(get_gstore(static_cast<uint32_t>(s.slot) + 1, &g)) << "slot " << s.slot;
        EXPECT_TRUE(gsto_is_head(g)) << s.slot;
        EXPECT_EQ(g.obj_id, static_cast<uint32_t>(s.seed)) << s.slot;
        EXPECT_EQ(gsto_copy_type(g), s.slot >= 41 && s.slot <= 50 ? STO_LOB : STO_DATA) << s.slot;
        EXPECT_EQ(gsto_store_num(g), 1) << "one node holds one copy";
    }
    // The published examples: SYS_TABLES, the large objects of
    // SYS_PROCEDURES.DEFINE, REL_IDX.
    EXPECT_EQ(sys_gstore_no(7, 7), 8u);
    EXPECT_EQ(sys_gstore_no(41, 18), 42u);
    EXPECT_EQ(sys_gstore_no(61, 7), 62u);
    GStore next{};
    EXPECT_FALSE(get_gstore(SYS_SLOT_NUM + 2, &next)) << "nothing beyond the last slot";

    EXPECT_EQ(init_sys_table_gstores(), 0);
    EXPECT_EQ(raised_row([] { check_sys_table_gstores(); }), -1);
}

TEST_F(SysStoreTest, AMissingStoreIsCatalogDamageNamedInTheTrace) {
    ASSERT_EQ(init_sys_table_gstores(), SYS_SLOT_NUM);
    TempLogDir logs;
    ASSERT_TRUE(init_err_mgr(logs.path.c_str()));
    drop_gstores(sys_gstore_no(7, 7));  // SYS_TABLES
    const int row = raised_row([] { check_sys_table_gstores(); });
    EXPECT_EQ(row, ERR_CATA_DAMAGED);
    EXPECT_NE(row, ERR_TAB_NO_EXIST);
    close_err_mgr();
    EXPECT_NE(logs.read("TRACE.LOG").find("system slot 7 (SYS_TABLES): global store 8 is missing"), std::string::npos)
        << logs.read("TRACE.LOG");
    // The bootstrap, run again, would make it afresh: that is for a new
    // database only, which the start-up decides (boot.cpp).
    EXPECT_EQ(init_sys_table_gstores(), 1);
}

TEST_F(SysStoreTest, ASlotWhoseNumberAnotherObjectHoldsIsRefused) {
    // Another object took the first number before the bootstrap ran: it is
    // not the store of SYS_DATABASES, neither for the bootstrap nor later.
    TempLogDir logs;
    ASSERT_TRUE(init_err_mgr(logs.path.c_str()));
    create_gstore(40, 1, 8 * 1024 * 1024, STO_DATA);
    EXPECT_EQ(raised_row([] { init_sys_table_gstores(); }), ERR_CATA_DAMAGED);
    EXPECT_EQ(raised_row([] { check_sys_table_gstores(); }), ERR_CATA_DAMAGED);
    close_err_mgr();
    EXPECT_NE(logs.read("TRACE.LOG").find("system slot 1, global store 2: the number is held by object 40"),
              std::string::npos)
        << logs.read("TRACE.LOG");
}
