// Row counts over a chain of global stores: the primary copies on this node
// are counted here, those on other live nodes handed back for counting
// there, and members without a live primary passed by.
#include <gtest/gtest.h>

#include "access/heap/heap_count.h"
#include "gstore_util.h"

using namespace zv::access;

namespace {

class HeapCountTest : public GStoreTest {
protected:
    // Moves g's primary copy to node, store 77, in the directory and cache.
    void move_primary(uint32_t g, uint16_t node) {
        GStore r = dir(g);
        r.node_id[0] = node;
        r.store_no[0] = 77;
        put_dir(r);
        renew_gstore(g);
    }
};

}  // namespace

TEST_F(HeapCountTest, ChainSumsLocalPrimariesAndHandsBackRemoteOnes) {
    const uint32_t head = create_gstore(40, 1, 8 * MB, STO_DATA);
    const uint32_t second = append_gstore(head, head, nullptr);
    ASSERT_NE(second, 0u);
    get_store(dir(head).store_no[0])->row_num = 5;
    get_store(dir(second).store_no[0])->row_num = 7;
    std::vector<Tablet> remote;
    EXPECT_EQ(count_gstore_chain_rows(head, false, &remote), 12u);
    EXPECT_TRUE(remote.empty());
    EXPECT_EQ(count_gstore_chain_rows(0, false, &remote), 0u) << "an empty partition";

    const GCluster view = cluster_of(3, {3});
    set_gsto_cluster(&view);
    struct Case {
        uint16_t node;
        uint64_t rows;
        size_t remote;
    } cases[] = {{2, 5, 1}, {3, 5, 0}};
    for (const Case& c : cases) {
        move_primary(second, c.node);
        remote.clear();
        EXPECT_EQ(count_gstore_chain_rows(head, false, &remote), c.rows) << "primary on node " << c.node;
        ASSERT_EQ(remote.size(), c.remote) << c.node;
        if (c.remote) {
            EXPECT_EQ(remote[0].node, 2);
            EXPECT_EQ(remote[0].store, 77u);
        }
    }
}
