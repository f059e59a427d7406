// Heap store maintenance: the vacuum's limits and its freeing of overflow
// values, the consistency check on damaged pages, the drop that gives a
// store's overflow values back, and the maintenance thread that runs the
// vacuum and the delayed drops.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../runtime/log_dir.h"
#include "access/store/store_blk.h"
#include "access/store/store_maint.h"
#include "runtime/sys_state.h"
#include "heap_util.h"
#include "runtime/trace.h"
#include "txn/txn_util.h"

using namespace zv::access;

namespace {

// Free pieces of the first overflow store, as its bitmap block counts them.
uint32_t ov_free_pieces() {
    BuffGuard g;
    lock_store_page(g, get_store(STO_FIRST), 0, BUF_LOCK_S);
    return blk_get32(g.page(), 12);
}

std::vector<uint8_t> page_copy(const Store* s, uint32_t b) {
    BuffGuard g;
    lock_store_page(g, s, b, BUF_LOCK_S);
    return std::vector<uint8_t>(g.page(), g.page() + blk_size());
}

template <class F>
void with_page(const Store* s, uint32_t b, F&& f) {
    BuffGuard g;
    lock_store_page(g, s, b, BUF_LOCK_X);
    f(g.page());
}

class HeapMaintTest : public HeapTest {
protected:
    // Rows on page 0 (an overflowed row takes what is left of it), then
    // the append page moved past it, so that the vacuum and the check
    // visit page 0.
    void fill_page0(const std::vector<Vals>& rows) {
        for (const Vals& r : rows) ASSERT_EQ(row_pos_blk(insert(r)), 0u);
        heap->hot_blk_no = 1;
    }
    // Two rows on page 0, committed, then both deleted by a committed
    // transaction, whose id it returns.
    uint64_t fill_and_empty_page0() {
        begin_command(false);
        fill_page0({{"a"}, {"b"}});
        commit_trans();
        begin_command(false);
        EXPECT_EQ(delete_heap_row(heap, 0, 0), HEAP_OK);
        EXPECT_EQ(delete_heap_row(heap, 0, 1), HEAP_OK);
        const uint64_t deleter = trans()->tid;
        commit_trans();
        return deleter;
    }
    // The store-maintenance loop on a thread of its own, ticking every
    // tick_ms, until stop.
    std::thread start_maint(int32_t tick_ms) {
        init_maint_thds();
        std::atomic<bool> up{false};
        std::thread th([tick_ms, &up] {
            TestThd me;
            take_own_trans(&me.thd);
            up = true;
            run_store_maint(&me.thd, tick_ms);
            give_back_own_trans(&me.thd);
        });
        while (!up) std::this_thread::yield();
        return th;
    }
    template <class P>
    static bool within_ms(int ms, P done) {
        for (int i = 0; i < ms && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    int vacuum(uint64_t limit) {
        int32_t cursor = -1;
        return reclaim_heap_space(heap, limit, &cursor, 100);
    }
};

}  // namespace

TEST_F(HeapMaintTest, VacuumWithoutPagesBelowTheAppendPageRemovesNothing) {
    begin_command(false);
    insert({"x"});
    ASSERT_EQ(delete_heap_row(heap, 0, 0), HEAP_OK);
    commit_trans();
    ASSERT_EQ(heap->hot_blk_no, 0);
    begin_command(false);
    EXPECT_EQ(vacuum(get_max_trans_id()), 0);
    uint32_t len;
    EXPECT_NE(blk_tup(page_copy(heap, 0).data(), 0, &len), nullptr) << "the append page is not visited";
    commit_trans();
}

// A rolled-back insert leaves its row marked deleted by writer 0: any
// positive limit removes it, and its overflow value goes with it. The one
// slot freed on a page of live rows heads the chain alone.
TEST_F(HeapMaintTest, VacuumRemovesUndoneInsertsAndFreesTheirOverflowValues) {
    const uint32_t free_before = ov_free_pieces();
    begin_command(false);
    fill_page0({{"keep1"}, {"keep2"}});
    commit_trans();
    begin_command(false);
    heap->hot_blk_no = 0;
    const uint64_t gone = insert({std::string(3 * blk_size(), 'v')});
    ASSERT_EQ(row_pos_blk(gone), 0u);
    ASSERT_EQ(row_pos_slot(gone), 2u);
    ASSERT_LT(ov_free_pieces(), free_before);
    rollback_trans();
    heap->hot_blk_no = 1;
    begin_command(false);
    EXPECT_EQ(vacuum(1), 1);
    commit_trans();
    const std::vector<uint8_t> p = page_copy(heap, 0);
    EXPECT_EQ(blk_get16(p.data(), BLK_FREE_HEAD), 3);
    EXPECT_EQ(blk_slot(p.data(), 2), SLOT_FREE) << "the only free entry ends the chain";
    EXPECT_EQ(ov_free_pieces(), free_before);
    EXPECT_EQ(current(make_row_pos(heap->store_no, 0, 1)), (Vals{"keep2"}));
}

TEST_F(HeapMaintTest, ARunThatCannotGetTheStoreLockInTimePassesTheStoreOver) {
    begin_command(false);
    fill_page0({{"a"}});
    ASSERT_EQ(delete_heap_row(heap, 0, 0), HEAP_OK);
    commit_trans();
    free_trans_locks(0);
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        heap->hot_blk_no = 0;
        insert({"writer holds the store"}, nullptr, 99);
    });
    begin_command(false);
    int32_t cursor = 5;
    EXPECT_EQ(reclaim_heap_space(heap, get_max_trans_id(), &cursor, 100, 20), -1);
    EXPECT_EQ(cursor, 5) << "the next run starts where this one would have";
    w.now([] {
        commit_trans();
        free_trans_locks(0);
    });
    cursor = -1;
    EXPECT_EQ(reclaim_heap_space(heap, get_max_trans_id(), &cursor, 100, 20), 1);
    commit_trans();
}

TEST_F(HeapMaintTest, APageOfRowsDeletedAtOrAboveTheLimitIsLeftAsItIs) {
    const uint64_t deleter = fill_and_empty_page0();
    const std::vector<uint8_t> before = page_copy(heap, 0);
    begin_command(false);
    EXPECT_EQ(vacuum(deleter), 0);
    EXPECT_EQ(page_copy(heap, 0), before);
    EXPECT_EQ(heap->root_blk_no, -1);
    EXPECT_EQ(vacuum(deleter + 1), 2);
    EXPECT_EQ(blk_slot_count(page_copy(heap, 0).data()), 0u);
    EXPECT_EQ(heap->root_blk_no, 0) << "the emptied page is listed";
    commit_trans();
}

TEST_F(HeapMaintTest, CheckCountsLiveRowsBelowTheAppendPage) {
    begin_command(false);
    fill_page0({{"a", "b"}, {"c"}, {"d"}, {std::string(2 * blk_size(), 'o')}});
    ASSERT_EQ(delete_heap_row(heap, 0, 2), HEAP_OK);
    heap->hot_blk_no = 0;
    ASSERT_EQ(row_pos_blk(insert({"on the append page"}, nullptr, 99)), 1u);
    commit_trans();
    EXPECT_EQ(check_heap(heap), 3);
}

// Each kind of damage is traced under its tag and the damaged row removed
// by a logged change; the sound rows stay and count.
TEST_F(HeapMaintTest, CheckTracesAndRemovesDamagedRows) {
    TempLogDir dir;
    ASSERT_TRUE(init_err_mgr(dir.path.c_str()));
    begin_command(false);
    fill_page0({{"a", "b"}, {"cd", "ef"}, {"g"}, {std::string(2 * blk_size(), 'o')}});
    commit_trans();
    with_page(heap, 0, [](uint8_t* p) {
        uint32_t len;
        blk_put16(p, BLK_KIND, 7);
        // Slot 0: the row claims two more fields than its tuple holds.
        uint8_t* t = const_cast<uint8_t*>(blk_tup(p, 0, &len));
        put_row_hdr(t, static_cast<uint16_t>(row_hdr(t) + 40));
        // Slot 1: field 1 starts past the data bytes.
        t = const_cast<uint8_t*>(blk_tup(p, 1, &len));
        t[ROW_HDR_OFF + 2 + 1 + 1] = 0xF0;
        // Slot 3: the overflow id names the bitmap block.
        t = const_cast<uint8_t*>(blk_tup(p, 3, &len));
        const uint64_t bad = uint64_t{STO_FIRST} << 32;
        std::memcpy(t + len - 8, &bad, 8);
    });
    begin_command(false);
    const size_t removes = records_of(X_HEAP_DEL).size();
    EXPECT_EQ(check_heap(heap), 1);
    commit_trans();
    EXPECT_EQ(records_of(X_HEAP_DEL).size(), removes + 3);
    const std::vector<uint8_t> p = page_copy(heap, 0);
    EXPECT_EQ(blk_get16(p.data(), BLK_KIND), HEAP_PAGE_KIND);
    uint32_t len;
    for (uint32_t slot : {0u, 1u, 3u}) EXPECT_EQ(blk_tup(p.data(), slot, &len), nullptr) << slot;
    EXPECT_EQ(current(make_row_pos(heap->store_no, 0, 2)), (Vals{"g"}));
    close_err_mgr();
    const std::string trace = dir.read("TRACE.LOG");
    const uint32_t no = heap->store_no;
    for (const std::string& line :
         {"Block type error(Store=" + std::to_string(no) + ",BLK_NO=0,BLK_SN=0)",
          "Row len error(Store=" + std::to_string(no) + ",BLK_NO=0,BLK_SN=0,ROW_NO=0)",
          "Col error(Store=" + std::to_string(no) + ",BLK_NO=0,BLK_SN=0,ROW_NO=1)",
          "Ov error(Store=" + std::to_string(no) + ",BLK_NO=0,BLK_SN=0,ROW_NO=3)"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    EXPECT_EQ(check_heap(heap), 1) << "a second check finds nothing more";
}

TEST_F(HeapMaintTest, DropFreesTheOverflowValuesOfTheStoresRows) {
    const uint32_t free_before = ov_free_pieces();
    begin_command(false);
    insert({std::string(2 * blk_size(), 'p')});
    insert({"small"});
    insert({std::string(3 * blk_size(), 'q')});
    commit_trans();
    ASSERT_TRUE(heap->flags & STO_HAVE_OV);
    ASSERT_LT(ov_free_pieces(), free_before);
    const uint32_t no = heap->store_no;
    drop_heap(heap);
    EXPECT_EQ(ov_free_pieces(), free_before);
    Store rec;
    get_store(no, rec);
    EXPECT_EQ(store_state(&rec), STA_DROPPED);
}

TEST_F(HeapMaintTest, RowsDeletedUnseenByAnOpenSnapshotAreKept) {
    // R's snapshot is taken while the deleter D is active: R must go on
    // seeing the rows after D commits, until R ends.
    begin_command(false);
    fill_page0({{"a"}, {"b"}});
    commit_trans();
    free_trans_locks(0);
    zvt::Worker d, r;
    d.now([] { begin_command(false); });
    r.now([] { begin_command(true); });
    d.now([&] {
        EXPECT_EQ(delete_heap_row(heap, 0, 0), HEAP_OK);
        EXPECT_EQ(delete_heap_row(heap, 0, 1), HEAP_OK);
        commit_trans();
        free_trans_locks(0);
    });
    vacuum_stores_round();
    EXPECT_EQ(blk_slot_count(page_copy(heap, 0).data()), 2u) << "the open snapshot still sees the rows";
    r.now([] { commit_trans(); });
    for (int i = 0; i < 3 && blk_slot_count(page_copy(heap, 0).data()) != 0; ++i) vacuum_stores_round();
    EXPECT_EQ(blk_slot_count(page_copy(heap, 0).data()), 0u) << "once it ends they go";
}

TEST_F(HeapMaintTest, MaintenanceThreadVacuumsAndDropsADelayedStoreWhenDue) {
    fill_and_empty_page0();
    free_trans_locks(0);
    const int64_t saved_time = sys_time.load();
    const int32_t saved_delay = g_delay_drop_time;
    g_delay_drop_time = 2;
    sys_time = 600 * 60;
    Store* queued = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    const uint32_t no = queued->store_no;
    delay_drop_store(no);
    auto state = [no] {
        Store rec;
        get_store(no, rec);
        return store_state(&rec);
    };
    std::thread th = start_maint(2);
    // The thread changes the cached record: its saved copy is read, under
    // the directory block's lock.
    EXPECT_TRUE(within_ms(5000, [&] { return dir(heap->store_no).root_blk_no == 0; }))
        << "the deleted rows' page is vacuumed";
    EXPECT_EQ(blk_slot_count(page_copy(heap, 0).data()), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(state(), STA_DROPPED) << "not due before its time";
    sys_time = 602 * 60;
    EXPECT_TRUE(within_ms(5000, [&] { return state() == STA_DROPPED; }));
    stop_maint_thds();
    th.join();
    EXPECT_EQ(heap->root_blk_no, 0);
    sys_time = saved_time;
    g_delay_drop_time = saved_delay;
}

TEST_F(HeapMaintTest, MaintenanceThreadStopsWithoutWaitingOutItsSleep) {
    std::thread th = start_maint(60 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    stop_maint_thds();
    th.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}
