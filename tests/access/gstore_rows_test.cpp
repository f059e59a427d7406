// The rows of the global store tables: SYS_LGSTORES shows every record the
// cache holds, SYS_GSTORES what the active master of the session's group
// lists (its records with copies), asked of another node when the master
// is elsewhere.
#include <gtest/gtest.h>

#include "access/gstore/gstore_rows.h"
#include "gstore_util.h"

using namespace zv::access;

namespace {

class GStoreRows : public GStoreTest {
protected:
    static std::vector<int32_t> numbers(const std::vector<GStoreRow>& rows) {
        std::vector<int32_t> out;
        for (const GStoreRow& r : rows) out.push_back(r.col[0]);
        return out;
    }
    static inline std::vector<GStore> remote_recs;
    static inline uint16_t asked = 0;
};

}  // namespace

TEST_F(GStoreRows, RowsShowEveryFieldOfTheRecord) {
    GStore g{};
    g.gsto_no = 77;
    g.head_no = 70;
    g.next_no = 81;
    gsto_set_split_num(g, 9);
    gsto_set_slot_state(g, 0, COPY_PRIMARY);
    gsto_set_slot_state(g, 1, COPY_MIRROR);
    gsto_set_slot_state(g, 2, COPY_INVALID);
    gsto_set_store_num(g, 3);
    g.node_id[0] = 1;
    g.node_id[1] = 2;
    g.node_id[2] = 65535;
    g.store_no[0] = 10;
    g.store_no[1] = 0x80000000;
    g.store_no[2] = 12;
    g.lsn = 0xFFFFFFFF;
    const GStoreRow r = gstore_row(g);
    const int32_t want[GSTORE_ROW_COLS] = {77, 70, 81, 9, 1 | 2 << 2 | 3 << 4, 3, 1, 2, 65535, 10, INT32_MIN, 12, -1};
    for (int i = 0; i < GSTORE_ROW_COLS; ++i) EXPECT_EQ(r.col[i], want[i]) << gstore_row_cols[i];
}

TEST_F(GStoreRows, LocalRowsListTheCacheAndMasterRowsTheCopiedRecords) {
    const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t second = append_gstore(head, 0, nullptr);
    const uint32_t other = create_gstore(41, 1, UNIT, STO_DATA);
    // A record cached without copies (as a truncation or a repair may
    // leave one) is shown by the cache, not by the master.
    GStore bare{};
    bare.gsto_no = 3000;
    bare.head_no = 3000;
    bare.lsn = 1;
    ASSERT_TRUE(cache_set_gstore(bare));
    const std::vector<GStoreRow> local = sys_lgstores_rows_maker();
    EXPECT_EQ(numbers(local), (std::vector<int32_t>{static_cast<int32_t>(head), static_cast<int32_t>(second),
                                                    static_cast<int32_t>(other), 3000}));
    const std::vector<GStoreRow> master = sys_gstores_rows_maker(1);
    ASSERT_EQ(numbers(master), (std::vector<int32_t>{static_cast<int32_t>(head), static_cast<int32_t>(second),
                                                     static_cast<int32_t>(other)}));
    // Each row is the directory's record as created.
    for (size_t i = 0; i < master.size(); ++i) {
        const GStoreRow want = gstore_row(dir(static_cast<uint32_t>(master[i].col[0])));
        EXPECT_EQ(std::memcmp(&master[i], &want, sizeof want), 0) << "row " << i;
        EXPECT_EQ(std::memcmp(&local[i], &want, sizeof want), 0) << "row " << i;
    }
    EXPECT_EQ(master[0].col[2], static_cast<int32_t>(second)) << "the head's NEXT_NO";
    EXPECT_EQ(master[0].col[1], static_cast<int32_t>(second)) << "the head's HEAD_NO names its last member";
    EXPECT_EQ(master[1].col[5], 1) << "one copy on one node";
    drop_gstores(head);
    EXPECT_EQ(numbers(sys_gstores_rows_maker(1)), (std::vector<int32_t>{static_cast<int32_t>(other)}));
}

TEST_F(GStoreRows, AnotherMasterIsAskedForItsRecords) {
    // A record of this node's directory, then this node becomes the
    // standby of the pair: node 2 is the active master.
    create_gstore(40, 1, UNIT, STO_DATA);
    GCluster c = cluster_of(2);
    c.nodes[1].role |= ROLE_STANDBY;
    c.masters = {{1, 2}};
    set_gsto_cluster(&c);
    GStore rec{};
    rec.gsto_no = 7;
    rec.head_no = 7;
    gsto_set_store_num(rec, 1);
    remote_recs = {rec, rec};
    remote_recs[1].gsto_no = remote_recs[1].head_no = 9;
    asked = 0;
    // No way to reach the master: no rows.
    EXPECT_TRUE(sys_gstores_rows_maker(1).empty());
    GStoreRemote r = FakeNodes::remote();
    r.get_gstores = [](uint16_t master, std::vector<GStore>* out) {
        asked = master;
        *out = remote_recs;
    };
    set_gsto_remote(r);
    EXPECT_EQ(numbers(sys_gstores_rows_maker(1)), (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(asked, 2);
}
