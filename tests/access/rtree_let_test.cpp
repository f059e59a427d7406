// R-tree lets against a model (the list of entries searched one by one):
// inserts that split pages down a tree several levels deep, many equal and
// degenerate boxes, deletes, packed builds of given leaf counts, and a let
// split when the let runs out of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"
#include "table_util.h"

using namespace zv::access;

namespace {

class RtreeLetTest : public TableTest {
protected:
    BtParti rt_parti{};
    BtIndex rt_bi{};
    uint32_t rt_gsto = 0;
    MemCtx* rt_mem = as_ctx(create_link_mem(nullptr, true));
    std::vector<RtLRow> model;
    std::mt19937 rng{7};

    RtreeLetTest() {
        init_rtree_xlog();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        rt_gsto = create_gstore(43, 1, 8 * MB, STO_DATA);
        rt_bi.mem = rt_mem;
        rt_bi.key_num = 1;
        rt_bi.parti_num = rt_bi.subparti_num = 1;
        rt_bi.partis = &rt_parti;
        rt_bi.copy_num = 1;
        rt_bi.chunk_size = 8 * MB;
        open_rtidx_parti(&rt_bi, 0, rt_gsto);
        // Thousands of changes ask for checkpoints, which need the writers.
        start_buff_threads();
    }
    ~RtreeLetTest() override {
        forget_rtidx_deletes(&rt_bi);
        destroy_mem(rt_mem);
    }

    // The store of let i of the partition.
    Store* let(int i) {
        const BtLetLocs ls = all_rtlets(&rt_bi, 0);
        return get_store(ls.begin()[i].store);
    }
    int lets() {
        const BtLetLocs ls = all_rtlets(&rt_bi, 0);
        return static_cast<int>(ls.end() - ls.begin());
    }
    double coord() { return std::uniform_int_distribution<int>(-500, 500)(rng) / 4.0; }
    Rect random_rect(double most) {
        const double x = coord(), y = coord();
        const double w = std::uniform_real_distribution<double>(0, most)(rng);
        const double h = std::uniform_real_distribution<double>(0, most)(rng);
        return Rect{x, y, x + w, y + h};
    }
    void add(const Rect& r) {
        const RtLRow e{r, uint64_t{rt_gsto} << 32 | (model.size() + 1)};
        insert_rtlet_row(&rt_bi, 0, e);
        model.push_back(e);
    }
    // The positions every let gives for q, sorted, against the model's.
    void expect_search(const Rect& q) {
        std::vector<uint64_t> got, want;
        for (const BtLetLoc& loc : pick_rtlets(&rt_bi, 0, &q, 1)) rtlet_get_rowposs(get_store(loc.store), &q, 1, got);
        // Edges that touch meet.
        for (const RtLRow& e : model)
            if (!(e.r.maxx < q.minx || q.maxx < e.r.minx || e.r.maxy < q.miny || q.maxy < e.r.miny))
                want.push_back(e.pos);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want) << "window " << q.minx << "," << q.miny << "," << q.maxx << "," << q.maxy;
    }
    void expect_valid() {
        uint64_t total = 0;
        for (int i = 0; i < lets(); ++i) {
            uint64_t n = 0;
            EXPECT_EQ(rtlet_check(let(i), &n), "") << "let " << i;
            total += n;
        }
        EXPECT_EQ(total, model.size());
    }
    void expect_windows(int n) {
        for (int i = 0; i < n; ++i) expect_search(random_rect(40));
        // Windows that only touch entries' edges find them.
        for (int i = 0; i < 10 && !model.empty(); ++i) {
            const Rect& e = model[rng() % model.size()].r;
            expect_search(Rect{e.maxx, e.maxy, e.maxx + 1, e.maxy + 1});
        }
    }
    // The start-up after a crash: every page the log holds replayed onto
    // the files as the writers left them, the let list loaded again.
    void crash_and_reopen() {
        if (trans()->active) rollback_trans();
        stop_buff_threads();
        flush_redo_log(0);
        close_redo_log(false);
        reopen_files();
        repair_database();
        clr_repaired_flags();
        start_buff_threads();
        begin_command(false);
        open_rtidx_parti(&rt_bi, 0, rt_gsto);
    }
    // Levels from the root of let i down to its leaves.
    int depth(int i) {
        Store* s = let(i);
        if (s->root_blk_no < 0) return 0;
        uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
        for (int d = 1;; ++d) {
            BuffGuard g;
            rt_lock_page(g, s, blk, BUF_LOCK_S);
            if (rt_is_leaf(g.page())) return d;
            blk = rt_child(rt_entry(g.page(), 0));
        }
    }
};

}  // namespace

TEST_F(RtreeLetTest, InsertsSplitPagesIntoATreeSeveralLevelsDeep) {
    expect_search(Rect{-1000, -1000, 1000, 1000});  // an empty let has no entry
    for (int i = 0; i < 30000; ++i) add(random_rect(i % 3 ? 0 : 8));  // points and boxes
    EXPECT_GE(depth(0), 3);
    expect_valid();
    expect_windows(60);
}

TEST_F(RtreeLetTest, ManyEqualAndDegenerateBoxesSplitAndAreAllFound) {
    // Equal boxes leave no seed pair with waste; flat ones have no area.
    for (int i = 0; i < 3000; ++i) add(Rect{1, 1, 2, 2});
    for (int i = 0; i < 3000; ++i) add(Rect{5, 0, 5, 9});
    for (int i = 0; i < 3000; ++i) add(Rect{-3, -3, -3, -3});
    expect_valid();
    for (const Rect& q : {Rect{1, 1, 1, 1}, Rect{5, 4, 6, 4}, Rect{-3, -3, -3, -3}, Rect{2, 2, 5, 2}, Rect{0, 0, 0.5, 0.5}})
        expect_search(q);
}

TEST_F(RtreeLetTest, DeletesRemoveOneEntryEach) {
    for (int i = 0; i < 5000; ++i) add(random_rect(i % 2 ? 0 : 6));
    // Two entries of one row with equal boxes: one delete takes one.
    add(Rect{3, 3, 4, 4});
    const RtLRow twin = model.back();
    insert_rtlet_row(&rt_bi, 0, twin);
    model.push_back(twin);
    std::shuffle(model.begin(), model.end(), rng);
    for (int i = 0; i < 2600; ++i) {
        bool found = false;
        ASSERT_EQ(rtlet_delete(let(0), &model.back(), &found), RT_OK);
        ASSERT_TRUE(found);
        model.pop_back();
    }
    bool found = true;
    const RtLRow none{Rect{9999, 9999, 9999, 9999}, 1};
    EXPECT_EQ(rtlet_delete(let(0), &none, &found), RT_OK);
    EXPECT_FALSE(found);
    expect_valid();
    expect_windows(40);
}

TEST_F(RtreeLetTest, PackedBuildsMakeOneUpperPageOver204LeavesAndTwoOver205) {
    const uint32_t cap = rt_page_cap();
    ASSERT_EQ(cap, 204u);
    for (uint32_t leaves : {1u, cap, cap + 1}) {
        SCOPED_TRACE(leaves);
        Store* s = let(0);
        model.clear();
        std::vector<RtLRow> leaf;
        RtLetBuild b;
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
        open_rtlet_build(b, s);
        for (uint32_t l = 0; l < leaves; ++l) {
            leaf.clear();
            for (int i = 0; i < 3; ++i) {
                leaf.push_back(RtLRow{random_rect(2), uint64_t{rt_gsto} << 32 | (model.size() + 1)});
                model.push_back(leaf.back());
            }
            add_rtlet_leaf(b, leaf.data(), static_cast<int>(leaf.size()));
        }
        close_rtlet_build(b);
        sl.release();
        // The list reads the let's rectangle from its root.
        open_rtidx_parti(&rt_bi, 0, rt_gsto);
        // Leaves, then the upper pages, then a root over two of them.
        const int uppers = leaves == 1 ? 0 : leaves <= cap ? 1 : 3;
        EXPECT_EQ(s->hot_blk_no + 1, static_cast<int>(leaves) + uppers);
        EXPECT_EQ(depth(0), leaves == 1 ? 1 : leaves <= cap ? 2 : 3);
        expect_valid();
        expect_windows(20);
    }
}

TEST_F(RtreeLetTest, AFullLetSplitsInTwoByAreaAndKeepsEveryEntry) {
    for (int i = 0; i < 20000; ++i) add(random_rect(i % 4 ? 0 : 5));
    ASSERT_EQ(lets(), 1);
    // The let looks as if ten blocks were left: the next leaf split
    // answers full, and the insert loop splits the let.
    Store* s = let(0);
    s->hot_blk_no = static_cast<int16_t>(s->blk_num - 10);
    const uint32_t old_store = s->store_no;
    for (int i = 0; i < 400 && lets() == 1; ++i) add(random_rect(0));
    ASSERT_EQ(lets(), 2);
    EXPECT_EQ(store_state(get_store(old_store)), STA_MIRROR);
    expect_valid();
    uint64_t a = 0, b = 0;
    rtlet_check(let(0), &a);
    rtlet_check(let(1), &b);
    EXPECT_GT(a, model.size() / 10);
    EXPECT_GT(b, model.size() / 10);
    // Both halves take inserts and deletes again.
    for (int i = 0; i < 500; ++i) add(random_rect(3));
    for (int i = 0; i < 300; ++i) {
        delete_rtlet_row(&rt_bi, 0, model.back());
        model.pop_back();
    }
    expect_valid();
    expect_windows(40);
}

TEST_F(RtreeLetTest, ReplayAfterACrashKeepsEveryEntryOfEverySplit) {
    // Leaf splits below a parent with room, and splits climbing to a new
    // root, all replayed from the log.
    for (int i = 0; i < 6000; ++i) {
        add(random_rect(i % 2 ? 0 : 4));
        if (i % 500 == 499) commit_trans(), begin_command(false);
    }
    commit_trans();
    crash_and_reopen();
    EXPECT_GE(depth(0), 2);
    expect_valid();
    expect_windows(30);
}
