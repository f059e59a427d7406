// The lock of a heap page at a row's position: what the guard held goes
// first, whatever the outcome; a heap page at or below the append page is
// then held in the mode asked, any other position leaves the guard empty.
#include <gtest/gtest.h>

#include "access/heap/heap_int.h"
#include "heap_util.h"

using namespace zv::access;

TEST_F(HeapTest, LockingAHeapPageReleasesWhatTheGuardHeldFirst) {
    begin_command(false);
    while (heap->hot_blk_no < 1) insert({big(3000, 'a')});
    const int past = heap->hot_blk_no + 1;
    Buffer* pages[2] = {};
    for (int b : {0, 1}) {
        BuffGuard g;
        ASSERT_TRUE(lock_heap_page(g, heap, b, BUF_LOCK_S)) << b;
        pages[b] = g.b;
    }
    struct Case {
        const char* what;
        int held;  // the page the guard holds X before (-1: none)
        int blk;
        int mode;
        bool want;
    } cases[] = {
        {"nothing held, S", -1, 0, BUF_LOCK_S, true},
        {"nothing held, X", -1, 1, BUF_LOCK_X, true},
        {"another page held", 0, 1, BUF_LOCK_X, true},
        {"the same page held", 1, 1, BUF_LOCK_S, true},
        {"held, a position before the store", 0, -1, BUF_LOCK_S, false},
        {"held, past the append page", 1, past, BUF_LOCK_X, false},
        {"nothing held, past the append page", -1, past, BUF_LOCK_S, false},
    };
    for (const Case& c : cases) {
        const uint32_t base = t.thd.res_count;
        BuffGuard g;
        if (c.held >= 0) {
            ASSERT_TRUE(lock_heap_page(g, heap, c.held, BUF_LOCK_X)) << c.what;
        }
        EXPECT_EQ(lock_heap_page(g, heap, c.blk, c.mode), c.want) << c.what;
        EXPECT_EQ(t.thd.res_count, base + (c.want ? 1u : 0u)) << c.what;
        // A write may hold the released page S meanwhile, never X.
        if (c.held >= 0 && !(c.want && c.blk == c.held)) {
            EXPECT_FALSE(buff_pin(pages[c.held]) & PIN_X) << c.what;
        }
        if (!c.want) {
            EXPECT_EQ(g.b, nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(g.b, pages[c.blk]) << c.what;
        EXPECT_EQ((buff_pin(g.b) & PIN_X) != 0, c.mode == BUF_LOCK_X) << c.what;
    }
    EXPECT_EQ(t.thd.res_count, 0u);
}
