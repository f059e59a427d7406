// The work-memory pool: its limits, keeping and giving back blocks made on
// demand, and blocks returning through the owner's resource list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "runtime/mem_layout.h"
#include "runtime/sga.h"
#include "svc_util.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

class SgaTest : public ::testing::Test {
protected:
    MemOnce mem_once_;
    TestThd thd{THD_TASK};
};

TEST_F(SgaTest, LimitsAndKeepingOfBlocksMadeOnDemand) {
    struct Case {
        int32_t min, max;
        int take;          // blocks asked for
        int granted;       // blocks given (the rest are null)
        int32_t kept;      // blocks the pool holds once all are returned
    } cases[] = {
        {4, 16, 20, 16, 7},   // keeps up to 4 + (16 - 4) / 4
        {2, 0, 10, 10, 2},    // no maximum: every block made on demand is freed
        {0, 3, 5, 3, 0},      // keeps up to 0 + 3 / 4 = 0: all freed
        {8, 8, 9, 8, 8},      // minimum equals maximum
    };
    for (const Case& c : cases) {
        init_sga_mgr(c.min, c.max);
        SgaInfo info = get_sga_mem_info();
        EXPECT_EQ(info.blocks, c.min);
        EXPECT_EQ(info.free, c.min);
        std::vector<SgaBlock*> got;
        int nulls = 0;
        for (int i = 0; i < c.take; ++i) {
            SgaBlock* b = alloc_sga_mem();
            if (!b) {
                ++nulls;
                continue;
            }
            std::memset(sga_space(b), 0x5A, SGA_BLOCK_SIZE);  // the whole work space is ours
            got.push_back(b);
        }
        EXPECT_EQ(static_cast<int>(got.size()), c.granted) << "min " << c.min << " max " << c.max;
        EXPECT_EQ(nulls, c.take - c.granted);
        info = get_sga_mem_info();
        EXPECT_EQ(info.in_use, c.granted);
        EXPECT_EQ(info.peak, c.granted);
        for (SgaBlock* b : got) free_sga_mem(b);
        info = get_sga_mem_info();
        EXPECT_EQ(info.blocks, std::max(c.kept, c.min)) << "min " << c.min << " max " << c.max;
        EXPECT_EQ(info.free, info.blocks);
        EXPECT_EQ(info.in_use, 0);
        EXPECT_EQ(info.block_size, 262144);
    }
}

TEST_F(SgaTest, BlocksReturnWithTheResourceList) {
    init_sga_mgr(1, 4);
    SgaBlock* a = alloc_sga_mem();
    SgaBlock* b = alloc_sga_mem();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(thd.thd.res_list.next, &b->item);  // newest first
    EXPECT_EQ(b->item.next, &a->item);
    thd_release_res_items(&thd.thd);
    EXPECT_EQ(thd.thd.res_list.next, &thd.thd.res_list);
    SgaInfo info = get_sga_mem_info();
    EXPECT_EQ(info.in_use, 0);
    // 2 blocks > 1 + (4 - 1) / 4: the one made on demand went back to the heap.
    EXPECT_EQ(info.blocks, 1);
    EXPECT_EQ(info.free, 1);
}

TEST_F(SgaTest, BlockTakenOverByAnotherListIsUnlinkedFromIt) {
    init_sga_mgr(0, 0);
    SgaBlock* b = alloc_sga_mem();
    ASSERT_NE(b, nullptr);
    ResItem cursor_list{&cursor_list, &cursor_list, nullptr};
    thd_unlink_res_item(&b->item);
    b->item.next = cursor_list.next;
    b->item.prev = &cursor_list;
    cursor_list.next->prev = &b->item;
    cursor_list.next = &b->item;
    free_sga_mem(b);
    EXPECT_EQ(cursor_list.next, &cursor_list);
    EXPECT_EQ(cursor_list.prev, &cursor_list);
    EXPECT_EQ(thd.thd.res_list.next, &thd.thd.res_list);
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
}

void* no_heap(size_t) { return nullptr; }

TEST_F(SgaTest, ExhaustedHeapRaisesMemoryErrorAndLeavesCountsRight) {
    init_sga_mgr(0, 10);
    SysMallocFn saved = g_sys_malloc;
    g_sys_malloc = no_heap;
    int level = 0;
    {
        ExFrame fr;
        try {
            alloc_sga_mem();
        } catch (const RkError& e) {
            fr.caught(e);
            level = e.level;
        }
    }
    g_sys_malloc = saved;
    stop_ex_mode();
    EXPECT_EQ(level, LV_MEMORY);
    SgaInfo info = get_sga_mem_info();
    EXPECT_EQ(info.blocks, 0);
    EXPECT_EQ(info.in_use, 0);
    SgaBlock* b = alloc_sga_mem();
    ASSERT_NE(b, nullptr);
    free_sga_mem(b);
}

}  // namespace
