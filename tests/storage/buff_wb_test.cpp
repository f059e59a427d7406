// Write-back: the write-ahead rule, a failed write stopping the server, the
// checkpoint flush by the dirty clock, and the dirty-buffer maintainer's
// choices. The writer tests run with the synchronous writers and with the
// list-I/O writer.
#include <gtest/gtest.h>

#include "buff_util.h"
#include "runtime/trace.h"
#include "storage/file/file_fault.h"

using namespace zv::storage;

using zvb::FakeLog;
using zvb::TestThread;
using zvb::wait_until;

class WriterTest : public BuffTest, public ::testing::WithParamInterface<bool> {
protected:
    WriterTest() {
        g_datafile_use_aio = GetParam();
        if (GetParam()) g_write_back_thd_num = 1;
        init_err_mgr((top + "/ZVLOG").c_str());
    }
    ~WriterTest() override { close_err_mgr(); }

    std::string error_log() { return zvs::slurp(top + "/ZVLOG/ERROR.LOG"); }

    // Runs a flush on its own thread; the row it raised, or -1.
    struct Flush {
        std::atomic<int> row{-2};
        TestThread th;
        explicit Flush(std::function<void()> f)
            : th([this, f] {
                  try {
                      f();
                      row = -1;
                  } catch (const RkError&) {
                      row = curr_thd()->err.row;
                  }
              }) {}
        bool done() const { return row.load() != -2; }
    };
};

INSTANTIATE_TEST_SUITE_P(Writers, WriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ListIo" : "Sync"; });

// A dirty block whose last change lies past the log on disk is not written
// while the log stays behind, also by one position; it is once the log
// catches up.
TEST_P(WriterTest, ABlockIsWrittenOnlyOnceTheLogReachesItsLastChange) {
    start_thds();
    const uint32_t blk = first_page() + 3;
    const std::string before = stamp_of(on_disk(blk), 12);
    FakeLog::the().hold_at(50);
    dirty(blk, "logged at 99", 100);
    Flush flush([] { flush_all_buffs(); });
    ASSERT_TRUE(FakeLog::the().was_asked(100));
    for (uint64_t pos : {50u, 99u}) {
        FakeLog::the().move_to(pos);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(flush.done());
        EXPECT_EQ(stamp_of(on_disk(blk), 12), before);
    }
    FakeLog::the().move_to(100);
    flush.th.join();
    EXPECT_EQ(flush.row.load(), -1);
    EXPECT_EQ(stamp_of(on_disk(blk), 12), "logged at 99");
    EXPECT_EQ(dirty_count(), 0);
    EXPECT_EQ(zvb::stops.load(), 0);
}

// When the log cannot get there, the block is not written, stays dirty,
// the server stops (status 1) and no flush completes afterwards.
TEST_P(WriterTest, ALogThatCannotReachTheBlockStopsTheServer) {
    start_thds();
    const uint32_t blk = first_page() + 4;
    const std::string before = stamp_of(on_disk(blk), 6);
    FakeLog::the().hold_at(50);
    dirty(blk, "behind", 100);
    Flush flush([] { flush_all_buffs(); });
    ASSERT_TRUE(FakeLog::the().was_asked(100));
    FakeLog::the().stop_waiting();
    flush.th.join();
    EXPECT_EQ(flush.row.load(), ERR_WB_FAILED);
    // The failure is marked first, so the flush may raise while the writer
    // still puts the buffer back on the dirty list and stops the server.
    EXPECT_TRUE(wait_until([] { return zvb::stops.load() == 1 && dirty_count() == 1; })) << dirty_count();
    EXPECT_EQ(zvb::stop_status.load(), 1);
    EXPECT_EQ(stamp_of(on_disk(blk), 6), before);
    EXPECT_NE(error_log().find("was not written: the log is on disk up to position 50 only, short of 100"),
              std::string::npos)
        << error_log();
    FakeLog::the().hold_at(UINT64_MAX);
    EXPECT_EQ(raised([] { flush_buffs(buff_now()); }), ERR_WB_FAILED);
    EXPECT_EQ(stamp_of(on_disk(blk), 6), before);
}

// A write the file layer fails: logged, the buffer stays dirty and cached,
// the server stops, and nothing is written or flushed afterwards.
TEST_P(WriterTest, AFailedWriteStopsTheServerAndKeepsTheBlockDirty) {
    start_thds();
    const uint32_t blk = first_page() + 5, later = first_page() + 7;
    const std::string before = stamp_of(on_disk(blk), 4);
    dirty(blk, "lost", 0);
    {
        FaultScope fs({FaultKind::error, FileCall::write, 1, EIO});
        EXPECT_EQ(raised([] { flush_all_buffs(); }), ERR_WB_FAILED) << err_text();
    }
    EXPECT_TRUE(wait_until([] { return zvb::stops.load() == 1 && dirty_count() == 1; })) << dirty_count();
    EXPECT_EQ(zvb::stop_status.load(), 1);
    EXPECT_EQ(stamp_of(on_disk(blk), 4), before);
    EXPECT_NE(error_log().find("writing block"), std::string::npos) << error_log();
    Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
    EXPECT_EQ(stamp_of(b, 4), "lost");  // still cached as it was changed
    unlock_buff(b, 1);

    dirty(later, "after", 0);
    EXPECT_EQ(raised([] { flush_all_buffs(); }), ERR_WB_FAILED);
    EXPECT_EQ(stamp_of(on_disk(blk), 4), before);
    EXPECT_EQ(stamp_of(on_disk(later), 5), stamp_of(std::string(blk_size(), '\0'), 5));
    EXPECT_EQ(zvb::stops.load(), 1);
}

// How often b is on its group's dirty list and first-dirty list; the walk
// is bounded, so a list a fault made loop reads as too many.
static std::pair<int, int> listed(Buffer* b) {
    BuffGroup* g = group_of(&data_pool, b->blk_no);
    WordGuard gl(&g->mutex);
    int d = 0, f = 0, steps = 0;
    for (Buffer* x = g->dirty_list.head; x && steps < 1000; x = x->dirty_next, ++steps) d += x == b;
    for (Buffer* x = g->fdirty_list.head; x && steps < 2000; x = x->fdirty_next, ++steps) f += x == b;
    return {d, f};
}

// A block whose write failed stays dirty on both lists, once; changed
// again and flushed (after the writers were restarted), its newest content
// is written in one write and the lists and the count end empty.
TEST_P(WriterTest, AFailedWriteThenAChangeIsFlushedOnceWithItsNewestContent) {
    start_thds();
    const uint32_t blk = first_page() + 8;
    dirty(blk, "first", 0);
    {
        FaultScope fs({FaultKind::error, FileCall::write, 1, EIO});
        EXPECT_EQ(raised([] { flush_all_buffs(); }), ERR_WB_FAILED);
    }
    ASSERT_TRUE(wait_until([] { return zvb::stops.load() == 1 && dirty_count() == 1; })) << dirty_count();
    stop_buff_thds();
    stop_wb_thds();
    stop_lbuff_thds();
    threads = false;
    init_buff_io();
    Buffer* b = lock_space_buff(space, blk, BUF_LOCK_X);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stamp_of(b, 5), "first");
    stamp(b, "second");
    unlock_buff(b, 1);
    EXPECT_TRUE(b->flags & BUF_DIRTY);
    EXPECT_EQ(listed(b), std::make_pair(1, 1));
    ASSERT_EQ(dirty_count(), 1);
    start_thds();
    const uint64_t writes = get_wb_stats().writes;
    EXPECT_EQ(raised([] { flush_all_buffs(); }), -1) << err_text();
    EXPECT_EQ(get_wb_stats().writes - writes, 1u);
    EXPECT_EQ(stamp_of(on_disk(blk), 6), "second");
    EXPECT_EQ(dirty_count(), 0);
    for (uint32_t i = 0; i < data_pool.group_num; ++i) {
        EXPECT_EQ(data_pool.groups[i].dirty_list.head, nullptr);
        EXPECT_EQ(data_pool.groups[i].fdirty_list.head, nullptr);
    }
}

// The checkpoint flush writes what became dirty up to its clock, waiting
// for an X holder of such a block, and leaves younger blocks dirty. The
// clock is far past 32 bits of milliseconds.
TEST_P(WriterTest, TheCheckpointFlushWritesWhatWasDirtyByItsClock) {
    start_thds();
    const int64_t t0 = (int64_t{1} << 32) + 500;
    const uint32_t old_a = first_page() + 20, old_x = first_page() + 21, young = first_page() + 22;
    sys_mclock = t0;
    dirty(old_a, "old a");
    std::atomic<bool> release{false};
    std::atomic<bool> released{false};
    TestThread holder([&] {
        Buffer* b = lock_space_buff(space, old_x, BUF_LOCK_X);
        stamp(b, "old x");
        wait_until([&] { return release.load(); });
        stamp(b, "old x, done");
        released = true;
        unlock_buff(b, 1);
    });
    ASSERT_TRUE(wait_until([&] { return dirty_count() == 2; }));
    sys_mclock = t0 + 10;
    dirty(young, "young");
    Flush flush([&] { flush_buffs(t0 + 5); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(flush.done());
    release = true;
    flush.th.join();
    EXPECT_EQ(flush.row.load(), -1);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(stamp_of(on_disk(old_a), 5), "old a");
    EXPECT_EQ(stamp_of(on_disk(old_x), 11), "old x, done");
    EXPECT_NE(stamp_of(on_disk(young), 5), "young");
    EXPECT_EQ(dirty_count(), 1);
}

// A block that left the dirty lists but whose thread still waits for a
// queue slot holds back a checkpoint's flush. One slot, one writer: the
// writer holds block b's write until the log reaches it, another thread's
// flush of block a waits for the slot; the checkpoint returns only once a
// is on disk, not when b is.
TEST_P(WriterTest, ACheckpointWaitsForABlockThatWaitsForAQueueSlot) {
    g_write_back_thd_num = 1;
    g_max_aio_queue_length = 1;
    init_buff_io();
    start_thds();
    const uint32_t a = first_page() + 30, b = first_page() + 31;
    const std::string before = stamp_of(on_disk(a), 5);
    FakeLog::the().hold_at(50);
    dirty(b, "blk b", 100);
    dirty(a, "blk a", 200);
    flush_store_buffs(space, b, 1);
    ASSERT_TRUE(FakeLog::the().was_asked(100));
    Flush of_a([&] { flush_store_buffs(space, a, 1); });
    ASSERT_TRUE(wait_until([] { return dirty_count() == 0; }));
    Flush ckpt([] { flush_buffs(buff_now()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    FakeLog::the().move_to(150);
    ASSERT_TRUE(wait_until([&] { return stamp_of(on_disk(b), 5) == "blk b"; }));
    ASSERT_TRUE(FakeLog::the().was_asked(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ckpt.done());
    EXPECT_EQ(stamp_of(on_disk(a), 5), before);
    FakeLog::the().move_to(200);
    ckpt.th.join();
    of_a.th.join();
    EXPECT_EQ(ckpt.row.load(), -1);
    EXPECT_EQ(stamp_of(on_disk(a), 5), "blk a");
    EXPECT_EQ(zvb::stops.load(), 0);
}

// The dirty-buffer maintainer writes a block dirty for checkpoint_time - 1
// seconds whatever the policy, and with policy 2 a block untouched for
// delay_write_time while no block was read for 3 s.
TEST_F(BuffTest, TheDirtyMaintainerWritesOldAndIdleBlocks) {
    struct Case {
        int64_t dirty_ms;  // how long the block has been dirty
        int64_t idle_ms;   // since the last block read and the last touch of the block
        bool written[2];   // with policy 1, with policy 2
    } cases[] = {
        {899001, 0, {true, true}},
        {899000, 0, {false, false}},
        {10000, 3001, {false, true}},
        {10000, 2999, {false, false}},
    };
    g_checkpoint_time = 900;
    g_delay_write_time = 3000;
    uint32_t blk = first_page() + 40;
    for (int policy : {1, 2}) {
        g_write_back_policy = policy;
        init_buff_io();
        start_thds();
        for (const Case& c : cases) {
            const int64_t t0 = sys_mclock.load() + 1000000, touched = t0 + c.dirty_ms - c.idle_ms;
            // The clock moves forward only after the marks it is compared
            // with, so that no step on the way makes the block look idle.
            last_rbt = touched;
            sys_mclock = t0;
            dirty(blk, "maintained");
            sys_mclock = touched;
            Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
            unlock_buff(b, 1);
            sys_mclock = t0 + c.dirty_ms;
            const bool want = c.written[policy - 1];
            const bool written =
                zvb::wait_until([&] { return stamp_of(on_disk(blk), 10) == "maintained"; }, want ? 5000 : 100);
            EXPECT_EQ(written, want) << policy << " " << c.dirty_ms << " " << c.idle_ms;
            ++blk;
        }
        stop_buff_thds();
        stop_wb_thds();
        stop_lbuff_thds();
        threads = false;
    }
}

// A pass of idle writes wakes the writers once per few buffers, at its
// end: every block of a pass larger than that still reaches its file.
TEST_F(BuffTest, EveryBlockOfALongIdlePassIsWritten) {
    g_checkpoint_time = 900;
    g_delay_write_time = 3000;
    g_write_back_policy = 2;
    init_buff_io();
    start_thds();
    const uint32_t first = first_page() + 60;
    const int n = 3 * WB_POSTS_PER + 1;
    const int64_t t0 = sys_mclock.load() + 1000000;
    last_rbt = t0;
    sys_mclock = t0;
    for (int i = 0; i < n; ++i) dirty(first + static_cast<uint32_t>(i), "idle" + std::to_string(i));
    sys_mclock = t0 + 10000;
    for (int i = 0; i < n; ++i) {
        const std::string want = "idle" + std::to_string(i);
        EXPECT_TRUE(zvb::wait_until(
            [&] { return stamp_of(on_disk(first + static_cast<uint32_t>(i)), want.size()) == want; }, 5000))
            << i;
    }
    stop_buff_thds();
    stop_wb_thds();
    stop_lbuff_thds();
    threads = false;
}

// Idle-time writes take a third of the free queue slots, none while a
// block is being read; waiting with nothing queued returns at once.
TEST_F(BuffTest, IdleWritesUseAThirdOfTheFreeQueueSlots) {
    EXPECT_TRUE(wait_wb_finish());
    dirty(first_page(), "a");
    dirty(first_page() + 1, "b");
    flush_store_buffs(space, first_page(), 2);  // queued; no writer runs yet
    EXPECT_EQ(get_wb_allow_num(), 10);
    {
        zvb::ReadGate gate;
        TestThread reader([&] {
            Buffer* b = lock_space_buff(space, first_page() + 9, BUF_LOCK_S);
            unlock_buff(b, 1);
        });
        ASSERT_TRUE(wait_until([] { return zvb::ReadGate::waiting().load() == 1; }));
        EXPECT_EQ(get_wb_allow_num(), 0);
        zvb::ReadGate::set(true);
    }
    start_thds();
    EXPECT_TRUE(wait_wb_finish());
    EXPECT_EQ(get_wb_allow_num(), 10);
    EXPECT_EQ(stamp_of(on_disk(first_page() + 1), 1), "b");
}

namespace {

// Times the buffer threads (the memory, dirty-buffer and swap-pool
// maintainers and the writers) gave up the processor of their own accord.
long buffer_thread_sleeps() {
    std::vector<uint32_t> tids;
    {
        MutexGuard g(&thd_spin);
        for (Thd* t = thd_list.next; t != &thd_list; t = t->next)
            if (t->kind == THD_BUFF_MEM || t->kind == THD_BUFF_MAINT || t->kind == THD_LBUFF_MAINT ||
                t->kind == THD_WRITE_BACK)
                tids.push_back(t->tid);
    }
    EXPECT_EQ(tids.size(), 3u + static_cast<size_t>(g_write_back_thd_num));
    long n = 0;
    for (uint32_t tid : tids) {
        const std::string status = zvs::slurp("/proc/self/task/" + std::to_string(tid) + "/status");
        const size_t at = status.find("\nvoluntary_ctxt_switches:");
        EXPECT_NE(at, std::string::npos) << status;
        if (at != std::string::npos) n += std::atol(status.c_str() + at + std::strlen("\nvoluntary_ctxt_switches:"));
    }
    return n;
}

}  // namespace

// With nothing to do the buffer threads sleep until work arrives: over a
// second they wake a few times at most (the dirty-buffer maintainer looks
// once a second), where polling every millisecond would wake them a
// thousand times.
TEST_F(BuffTest, TheBufferThreadsSleepWhileThePoolIsIdle) {
    start_thds();
    dirty(first_page(), "settled");
    flush_all_buffs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = buffer_thread_sleeps();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(buffer_thread_sleeps() - before, 100);
}

// A group that falls below its mark of free frames is refilled by the
// memory maintainer, which the taking of the frame that crossed the mark
// woke: nothing else wakes it here.
TEST_F(BuffTest, TheMemoryMaintainerRefillsAGroupThatFellBelowItsMark) {
    start_thds();
    BuffGroup* g = &data_pool.groups[0];
    const auto free_frames = [g] {
        WordGuard gl(&g->mutex);
        return g->free_frames;
    };
    ASSERT_EQ(free_frames(), g->frames);
    // Distinct blocks of the group, read and released: one frame each, the
    // last of them one below the mark.
    uint32_t takes = g->frames - g->refill_below + 1;
    for (uint32_t blk = first_page(); takes > 0; ++blk) {
        if (group_of(&data_pool, blk) != g) continue;
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
        ASSERT_NE(b, nullptr);
        unlock_buff(b, 1);
        --takes;
    }
    EXPECT_TRUE(wait_until([&] { return free_frames() >= g->refill_below; }, 5000));
}
