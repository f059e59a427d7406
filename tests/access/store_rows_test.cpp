// The rows of the store tables: SYS_STORES lists the cached copies of
// global stores in store order with every column taken from its record;
// the chain tables follow their chains, with DELAY_DROP NULL, and the free
// chain stops at 10000 rows.
#include <gtest/gtest.h>

#include "access/store/store_rows.h"
#include "store_util.h"

using namespace zv::access;

namespace {

class StoreRows : public StoreSpaceTest {
protected:
    static std::vector<int32_t> first_col(const std::vector<StoreRow>& rows) {
        std::vector<int32_t> out;
        for (const StoreRow& r : rows) out.push_back(r.col[0]);
        return out;
    }
};

}  // namespace

TEST_F(StoreRows, StoresShowTheCachedCopiesInOrder) {
    // A node-local store and a temporary file are not listed, nor a record
    // never looked up; store 1500 lies on the second cache page.
    Store full = rec(1500, 9, STA_MIRROR);
    full.prev_no = 1499;
    full.next_no = 1501;
    full.chunk_no = 77;
    full.hot_blk_no = 5;
    full.root_blk_no = -1;
    full.flags |= STO_LOB | STO_HAVE_OV;
    full.flags2 = STO_DELAY_DROP | (2 | 3 << 2) << STO_MIRROR_STA_SHIFT;
    full.mirror_nid1 = 2;
    full.mirror_nid2 = 3;
    full.mirror_sto1 = 40;
    full.mirror_sto2 = 0x80000001;
    full.row_num = 1234;
    full.del_num = 17;
    full.lsn = 0xFFFFFFFF;
    put_dir(full);
    put_dir(rec(1600, 9));
    ASSERT_NE(get_store(1500), nullptr);
    create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);       // 3
    create_store(0, 8 * MB, STO_TEMP_FILE, STA_PRIMARY);  // 4
    create_store(6, 8 * MB, STO_DATA, STA_PRIMARY);       // 5
    const std::vector<StoreRow> rows = sys_stores_rows_maker();
    EXPECT_EQ(first_col(rows), (std::vector<int32_t>{5, 1500}));
    ASSERT_EQ(rows.size(), 2u);
    const int32_t want[STORE_ROW_COLS] = {1500, 1499, 1501, 9, 77, static_cast<int32_t>(blk_size()),
                                          static_cast<int32_t>(blks_per_unit()), DATA_SPACE_ID, 5, -1, STO_LOB, 1,
                                          STA_MIRROR, 2 | 3 << 2, 2, 3, 40, INT32_MIN + 1, 1234, 17, -1, 1};
    for (int i = 0; i < STORE_ROW_COLS; ++i) EXPECT_EQ(rows[1].col[i], want[i]) << store_row_cols[i];
    EXPECT_EQ(rows[1].nulls, 0u);
}

TEST_F(StoreRows, ChainTablesFollowTheirChains) {
    EXPECT_TRUE(sys_delay_stores_rows_maker().empty());
    EXPECT_TRUE(sys_droped_stores_rows_maker().empty());
    std::vector<uint32_t> nos;
    for (uint32_t g = 20; g < 24; ++g) nos.push_back(create_store(g, 8 * MB, STO_DATA, STA_PRIMARY)->store_no);
    delay_drop_store(nos[0]);
    delay_drop_store(nos[1]);
    drop_store(nos[2]);
    drop_store(nos[3]);
    const std::vector<StoreRow> delay = sys_delay_stores_rows_maker();
    EXPECT_EQ(first_col(delay), (std::vector<int32_t>{3, 4}));
    for (const StoreRow& r : delay) {
        EXPECT_EQ(r.col[12], STA_MIRROR);
        EXPECT_EQ(r.nulls, 1u << STORE_COL_DELAY_DROP);
    }
    const std::vector<StoreRow> dropped = sys_droped_stores_rows_maker();
    EXPECT_EQ(first_col(dropped), (std::vector<int32_t>{6, 5}));
    EXPECT_EQ(dropped[0].col[12], STA_DROPPED);
    const std::vector<StoreRow> free_rows = sys_free_stores_rows_maker();
    ASSERT_EQ(free_rows.size(), 10000u);
    EXPECT_EQ(free_rows[0].col[0], 7);
    EXPECT_EQ(free_rows[9999].col[0], 10006);
}
