// Placing and settling the copies of global stores over a cluster view
// whose other nodes are fakes that keep their stores in a table: the
// number of copies, round-robin primaries, dead and failing nodes,
// temporary global stores, the primary's election after a node dies, and
// the questions about copies.
#include <gtest/gtest.h>

#include "gstore_util.h"

using namespace zv::access;

namespace {

class GStoreCopy : public GStoreTest {
protected:
    void use(const GCluster& c) {
        set_gsto_cluster(&c);
        set_gsto_remote(FakeNodes::remote());
    }
    // A new record as creation hands it to the copy code.
    static GStore fresh(uint32_t g, uint16_t asking) {
        GStore r{};
        r.gsto_no = g;
        r.node_id[0] = asking;
        return r;
    }
};

}  // namespace

TEST_F(GStoreCopy, CopiesFollowTheNodesThatCanTakeThem) {
    struct Case {
        uint16_t nodes;
        std::vector<uint16_t> dead;
        int asked;
        int store_num;
        int states[3];
    } cases[] = {
        {1, {}, 3, 1, {COPY_PRIMARY, 0, 0}},
        {3, {}, 3, 3, {COPY_PRIMARY, COPY_MIRROR, COPY_MIRROR}},
        {3, {}, 2, 2, {COPY_PRIMARY, COPY_MIRROR, 0}},
        // One of three storage nodes dead: the third copy cannot be placed.
        {3, {3}, 3, 3, {COPY_PRIMARY, COPY_MIRROR, COPY_INVALID}},
    };
    for (const Case& c : cases) {
        use(cluster_of(c.nodes, c.dead));
        seed_gsto_random(7);
        GStore r = fresh(5, 1);
        create_gstore_copys(r, c.asked, UNIT, STO_DATA);
        EXPECT_EQ(gsto_store_num(r), c.store_num) << c.nodes << " nodes";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(gsto_slot_state(r, i), c.states[i]) << "slot " << i;
        // Valid copies sit on distinct live nodes, each with a store.
        for (int i = 0; i < c.store_num; ++i) {
            if (c.states[i] == COPY_INVALID) continue;
            EXPECT_TRUE(gsto_node_alive(r.node_id[i]));
            EXPECT_NE(r.store_no[i], 0u);
            for (int j = 0; j < i; ++j) EXPECT_NE(r.node_id[i], r.node_id[j]);
        }
        EXPECT_EQ(r.copy_blks, UNIT / blk_size());
    }
}

TEST_F(GStoreCopy, PrimariesTakeTheStorageNodesInTurn) {
    use(cluster_of(3, {2}));
    seed_gsto_random(1);
    std::vector<uint16_t> got;
    for (uint32_t g = 2; g < 6; ++g) {
        GStore r = fresh(g, 1);
        create_gstore_copys(r, 1, UNIT, STO_DATA);
        got.push_back(r.node_id[0]);
    }
    // Node 2 is dead and skipped.
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 3, 1, 3}));
}

TEST_F(GStoreCopy, TemporaryStoreStaysOnTheAskingNode) {
    use(cluster_of(5));
    GStore r = fresh(9, 5);
    create_gstore_copys(r, 2, UNIT, STO_TEMP_TABLE);
    EXPECT_EQ(r.node_id[0], 5);
    EXPECT_NE(r.store_no[0], 0u);
    EXPECT_EQ(gsto_slot_state(r, 0), COPY_PRIMARY);
    EXPECT_EQ(r.node_id[1], 0);
    EXPECT_EQ(gsto_store_num(r), 2);
    EXPECT_EQ(gsto_copy_type(r), STO_TEMP_TABLE);
}

TEST_F(GStoreCopy, NoLiveStorageNodeIsNoRoom) {
    GCluster c = cluster_of(3, {2, 3});
    c.stosrvs = {2, 3};
    use(c);
    GStore r = fresh(5, 1);
    EXPECT_EQ(raised([&] { create_gstore_copys(r, 3, UNIT, STO_DATA); }), ERR_DISK_SPACE);
    use(cluster_of(2));
    FakeNodes::failing = {2};
    GStore s = fresh(6, 1);
    // Node 2 fails every creation: node 1 takes the primary, the mirror is invalid.
    create_gstore_copys(s, 2, UNIT, STO_DATA);
    EXPECT_EQ(s.node_id[0], 1);
    EXPECT_EQ(gsto_slot_state(s, 1), COPY_INVALID);
}

TEST_F(GStoreCopy, DeadPrimaryHandsOverToTheFirstMirror) {
    use(cluster_of(3));
    GStore r = fresh(5, 1);
    r.node_id[0] = 2;
    r.node_id[1] = 3;
    r.node_id[2] = 1;
    r.store_no[0] = 11;
    r.store_no[1] = 12;
    r.store_no[2] = 13;
    gsto_set_store_num(r, 3);
    gsto_set_slot_state(r, 0, COPY_PRIMARY);
    gsto_set_slot_state(r, 1, COPY_MIRROR);
    gsto_set_slot_state(r, 2, COPY_MIRROR);
    FakeNodes::copies[{3, 12}] = {};
    GCluster c = cluster_of(3, {2});
    set_gsto_cluster(&c);
    Store* own = create_store(5, UNIT, STO_DATA, STA_MIRROR);
    r.store_no[2] = own->store_no;
    renew_mirror_info(r);
    EXPECT_EQ(gsto_slot_state(r, 0), COPY_INVALID);
    EXPECT_EQ(gsto_slot_state(r, 1), COPY_PRIMARY);
    EXPECT_EQ(gsto_slot_state(r, 2), COPY_MIRROR);
    // Each live copy was told the states; the local one took its own.
    EXPECT_EQ(FakeNodes::copies[std::make_pair(uint16_t{3}, 12u)].mirror_states, gsto_states(r));
    EXPECT_EQ(store_state(get_store(own->store_no)), STA_MIRROR);
    EXPECT_EQ(own->mirror_nid1, 2);
    EXPECT_EQ(own->mirror_sto2, 12u);
}

TEST_F(GStoreCopy, DropClearsEverySlotEvenOnUnreachableNodes) {
    use(cluster_of(3));
    GStore r = fresh(5, 1);
    r.node_id[0] = 2;
    r.node_id[1] = 3;
    r.store_no[0] = 21;
    r.store_no[1] = 22;
    gsto_set_store_num(r, 2);
    FakeNodes::failing = {3};
    drop_gstore_copys(r);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.node_id[i], 0);
        EXPECT_EQ(r.store_no[i], 0u);
    }
    EXPECT_TRUE(FakeNodes::copies[std::make_pair(uint16_t{2}, 21u)].dropped);
}

TEST_F(GStoreCopy, StoreUsedOnlyForTheRecordedCopy) {
    const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
    const GStore r = dir(g);
    EXPECT_TRUE(check_store_used(g, 1, r.store_no[0]));
    EXPECT_FALSE(check_store_used(g, 1, r.store_no[0] + 1));
    EXPECT_FALSE(check_store_used(g, 2, r.store_no[0]));
    EXPECT_FALSE(check_store_used(g + 1, 1, r.store_no[0]));
    EXPECT_EQ(sys_get_store_lsn(1, r.store_no[0]), 1u);
    EXPECT_EQ(sys_get_store_lsn(1, r.store_no[0] + 1), 0u);
    // Another node that cannot be asked counts as unknown.
    EXPECT_EQ(sys_get_store_lsn(2, 5), 0u);
    // The start-up's question about this node's copy, before and after the drop.
    Store copy;
    get_store(r.store_no[0], copy);
    EXPECT_TRUE(gstore_copy_in_use(&copy));
    drop_gstores(g);
    EXPECT_FALSE(gstore_copy_in_use(&copy));
}

// A copy of a global store whose directory is not open on its master (this
// node) cannot be judged: the start-up keeps it rather than drop it as
// unused.
TEST_F(GStoreCopy, CopyOfADirectoryNotOpenIsKept) {
    struct Groups {
        Groups() { space_master_groups = 2; }
        ~Groups() { space_master_groups = 1; }
    } two;
    GCluster c = cluster_of(1);
    c.masters = {{1, 0}, {1, 0}};
    use(c);
    ASSERT_EQ(gsto_space(1), nullptr);
    EXPECT_TRUE(check_store_used(2, 1, 21));
    Store copy{};
    copy.gsto_no = 2;
    copy.store_no = 21;
    EXPECT_TRUE(gstore_copy_in_use(&copy));
}
