// The catalog's own virtual tables: DUAL has one row, ID 1; SYS_SYSTEM_TABLES
// lists every system table in dictionary order with its id, schema, owner
// and, for a stored table, its store; each call makes its own list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/dict/cata_sys_rows.h"
#include "catalog/dict/cata_systable.h"
#include "access/gstore/gstore_node.h"
#include "test_thd.h"
#include "vt_rows_util.h"

using namespace zv::catalog;

namespace {

// Members are built in declaration order, so t exists before curr_mem() is called for ctx, and the
// destructor body gives ctx back while t is still alive. Keep t first.
struct RowsTest : ::testing::Test {
    TestThd t;
    MemCtx* ctx = as_ctx(create_link_mem(curr_mem(), false));
    ~RowsTest() override { destroy_mem(ctx); }
};

}  // namespace

TEST_F(RowsTest, DualHasOneRowWithIdOne) {
    TmpRow* a = dual_rows_maker(ctx, nullptr);
    TmpRow* b = dual_rows_maker(ctx, nullptr);
    ASSERT_NE(a, b) << "every scan gets its own rows";
    for (TmpRow* head : {a, b}) {
        auto rows = rows_of(head);
        // ASSERT and not EXPECT, because the next lines read rows[0], which an empty list would
        // not have.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(srow_count(rows[0]), 1u);
        EXPECT_FALSE(srow_is_null(rows[0], 0));
        EXPECT_EQ(int_at(rows[0], 0), 1);
    }
}

TEST_F(RowsTest, SystemTablesListsEveryTableWithItsIdAndStore) {
    set_gsto_cluster(nullptr);  // one master group
    const SysTabDef& shown = sys_tab_defs[find_sys_tab_def("SYS_SYSTEM_TABLES")];
    auto col = [&](const char* name) { return sys_col_no(shown, name); };
    auto rows = rows_of(systab_rows_maker(ctx, nullptr));
    // Guards the indexing below, both rows[i] in the loop and the fixed rows[40] after it.
    ASSERT_EQ(rows.size(), static_cast<size_t>(SYS_TAB_NUM));
    for (int i = 0; i < SYS_TAB_NUM; ++i) {
        const SysTabDef& t = sys_tab_defs[i];
        const uint8_t* r = rows[static_cast<size_t>(i)];
        ASSERT_EQ(srow_count(r), 43u);
        EXPECT_EQ(int_at(r, col("DB_ID")), 1);
        EXPECT_EQ(int_at(r, col("TABLE_ID")), t.id);
        EXPECT_EQ(text_at(r, col("TABLE_NAME")), t.name);
        EXPECT_EQ(int_at(r, col("SCHEMA_ID")), t.schema_id);
        EXPECT_EQ(int_at(r, col("USER_ID")), t.schema_id);
        // The store number is the slot plus one: slot 58 is shown as GSTO_NO 59. A table whose
        // slot is not above 0 has no store, and its cell must be NULL, not 0.
        if (t.slot > 0)
            EXPECT_EQ(int_at(r, col("GSTO_NO")), t.slot + 1) << t.name;
        else
            EXPECT_TRUE(srow_is_null(r, static_cast<uint32_t>(col("GSTO_NO")))) << t.name;
        int nulls = 0;
        for (uint32_t c = 0; c < 43; ++c) nulls += srow_is_null(r, c);
        // Of 43 columns a stored table fills DB_ID, TABLE_ID, TABLE_NAME, SCHEMA_ID, USER_ID and
        // GSTO_NO, which leaves 43 - 6 = 37 NULL; without a store GSTO_NO is NULL too, giving 38.
        EXPECT_EQ(nulls, t.slot > 0 ? 37 : 38) << t.name << ": only the six columns are set";
    }
    // The published example: SYS_AUDIT_RESULTS in store 59, in schema 3.
    const uint8_t* audit = rows[40];
    // 40 is the position in sys_tab_defs, not the table id, which is 58; a definition inserted
    // before it moves the row.
    EXPECT_EQ(text_at(audit, col("TABLE_NAME")), "SYS_AUDIT_RESULTS");
    EXPECT_EQ(int_at(audit, col("TABLE_ID")), 58);
    EXPECT_EQ(int_at(audit, col("SCHEMA_ID")), 3);
    EXPECT_EQ(int_at(audit, col("GSTO_NO")), 59);
}

// The maker must still return a list head, since rows_of follows head->next at once.
TEST_F(RowsTest, UnboundSourcesGiveNoRows) { EXPECT_TRUE(rows_of(empty_rows_maker(ctx, nullptr)).empty()); }
