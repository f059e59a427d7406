// Buffer locks of the shared pool: misses and hits, lock compatibility and
// waiting, upgrades, the age buckets and the dirty lists, and release of
// the locks an error leaves behind.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>
#include <sys/mman.h>

#include "buff_util.h"
#include "runtime/trace.h"
#include "storage/page/blk.h"

using namespace zv::storage;

using zvb::TestThread;
using zvb::wait_until;

namespace {

int hold_of(Buffer* b) { return static_cast<int>(holds_of(buff_pin(b))); }
bool held_x(Buffer* b) { return buff_pin(b) & PIN_X; }

// The committed bytes of [at, at + n), counted in 4 KB pages: those of
// the committed prefix, and all of them.
std::pair<uint64_t, uint64_t> committed(const uint8_t* at, uint64_t n) {
    std::vector<unsigned char> in_core(n / 4096);
    EXPECT_EQ(::mincore(const_cast<uint8_t*>(at), n, in_core.data()), 0);
    const auto first_out = std::find_if(in_core.begin(), in_core.end(), [](unsigned char c) { return !(c & 1); });
    const auto all = std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; });
    return {static_cast<uint64_t>(first_out - in_core.begin()) * 4096, static_cast<uint64_t>(all) * 4096};
}

}  // namespace

TEST_F(BuffTest, AMissReadsTheBlockOnceAndAReadPastTheFilesLeavesNothing) {
    const uint32_t blk = first_page() + 5;
    {
        std::vector<uint8_t> img(blk_size(), 0);
        std::memcpy(img.data() + 32, "on disk", 7);
        write_blk(space, blk, img.data(), blk_size());
    }
    const uint64_t before = get_buff_rn();
    for (int i = 0; i < 2; ++i) {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(stamp_of(b, 7), "on disk");
        unlock_buff(b, 1);
    }
    EXPECT_EQ(get_buff_rn() - before, 2u);
    EXPECT_EQ(group_of(&data_pool, blk)->reads, 1u);
    EXPECT_EQ(dirty_count(), 0);

    const uint32_t past = static_cast<uint32_t>(64 * MB / blk_size());
    BuffGroup* g = group_of(&data_pool, past);
    const uint32_t hashed = g->hashed, free_frames = g->free_frames;
    EXPECT_EQ(lock_space_buff(space, past, BUF_LOCK_S), nullptr);
    EXPECT_EQ(g->hashed, hashed);
    EXPECT_EQ(g->free_frames, free_frames);
    EXPECT_EQ(t.thd.res_count, 0u);
}

// Two threads want the same uncached block: the first reads it holding it
// X; a second S request is granted when the read ends, an X request only
// when the reader lets go.
TEST_F(BuffTest, RequestsForABlockBeingReadWaitForTheRead) {
    const uint32_t blk = first_page();
    for (int second_mode : {BUF_LOCK_S, BUF_LOCK_X}) {
        yield_store_buffs(space, blk, 1);
        const uint64_t reads = group_of(&data_pool, blk)->reads;
        std::atomic<bool> got{false};
        std::atomic<bool> reader_done{false};
        std::atomic<bool> let_go{false};
        {
            zvb::ReadGate gate;
            TestThread reader([&] {
                Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
                reader_done = true;
                wait_until([&] { return let_go.load(); });
                unlock_buff(b, 1);
            });
            ASSERT_TRUE(wait_until([] { return zvb::ReadGate::waiting().load() == 1; }));
            TestThread second([&] {
                Buffer* b = lock_space_buff(space, blk, second_mode);
                got = true;
                unlock_buff(b, 1);
            });
            ASSERT_TRUE(wait_until([&] { return second.waiting_for_buffer(); }));
            EXPECT_FALSE(got.load());
            zvb::ReadGate::set(true);
            ASSERT_TRUE(wait_until([&] { return reader_done.load(); }));
            if (second_mode == BUF_LOCK_S) {
                EXPECT_TRUE(wait_until([&] { return got.load(); }));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                EXPECT_FALSE(got.load());
            }
            let_go = true;
            second.join();
            EXPECT_TRUE(got.load());
        }
        EXPECT_EQ(group_of(&data_pool, blk)->reads, reads + 1);
    }
}

// A read that fails its checksum is an error for the reader and for a
// thread queued behind it, and leaves no buffer behind.
TEST_F(BuffTest, AFailedReadRaisesForEveryRequester) {
    const uint32_t blk = first_page() + 1;
    {
        std::vector<uint8_t> img(blk_size(), 0x5A);
        int64_t off = 0;
        int fd = get_file_off_of_blk(space, blk, &off);
        ASSERT_EQ(file_write_at(fd, img.data(), img.size(), off), 0);
    }
    std::atomic<int> first_row{-1}, second_row{-1};
    auto lock_row = [&](std::atomic<int>& row) {
        try {
            lock_space_buff(space, blk, BUF_LOCK_S);
        } catch (const RkError&) {
            row = curr_thd()->err.row;
        }
    };
    {
        zvb::ReadGate gate;
        TestThread reader([&] { lock_row(first_row); });
        ASSERT_TRUE(wait_until([] { return zvb::ReadGate::waiting().load() == 1; }));
        TestThread second([&] { lock_row(second_row); });
        ASSERT_TRUE(wait_until([&] { return second.waiting_for_buffer(); }));
        zvb::ReadGate::set(true);
    }
    EXPECT_EQ(first_row.load(), ERR_BLK_CHECKSUM);
    EXPECT_EQ(second_row.load(), ERR_BLK_CHECKSUM);
    EXPECT_EQ(raised([&] { lock_space_buff(space, blk, BUF_LOCK_S); }), ERR_BLK_CHECKSUM);
    EXPECT_EQ(find_hashed(&data_pool, space, blk), nullptr);
    EXPECT_EQ(t.thd.res_count, 0u);
}

// S joins S holders even while an X request waits behind them; the X
// request is granted when the last S holder leaves.
TEST_F(BuffTest, SharedRequestsPassAWaitingExclusiveOne) {
    const uint32_t blk = first_page() + 2;
    Buffer* s1 = lock_space_buff(space, blk, BUF_LOCK_S);
    std::atomic<bool> x_got{false};
    TestThread x([&] {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_X);
        x_got = true;
        unlock_buff(b, 1);
    });
    ASSERT_TRUE(wait_until([&] { return x.waiting_for_buffer(); }));
    Buffer* s2 = lock_space_buff(space, blk, BUF_LOCK_S);
    EXPECT_EQ(s2, s1);
    EXPECT_EQ(hold_of(s1), 2);
    unlock_buff(s1, 1);
    EXPECT_FALSE(x_got.load());
    unlock_buff(s2, 1);
    x.join();
    EXPECT_TRUE(x_got.load());
    EXPECT_EQ(hold_of(s1), 0);
}

TEST_F(BuffTest, AnUpgradeWaitsOnlyForOtherSharedHolders) {
    const uint32_t blk = first_page() + 3;
    Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
    EXPECT_EQ(chg_buff_lock(b, BUF_LOCK_X), 0);
    EXPECT_TRUE(held_x(b));
    EXPECT_TRUE(b->flags & BUF_DIRTY);
    EXPECT_EQ(chg_buff_lock(b, BUF_LOCK_S), 0);
    EXPECT_FALSE(held_x(b));

    std::atomic<bool> other_released{false};
    std::atomic<bool> release{false};
    TestThread other([&] {
        Buffer* o = lock_space_buff(space, blk, BUF_LOCK_S);
        wait_until([&] { return release.load(); });
        other_released = true;
        unlock_buff(o, 1);
    });
    ASSERT_TRUE(wait_until([&] { return hold_of(b) == 2; }));
    TestThread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    EXPECT_EQ(chg_buff_lock(b, BUF_LOCK_X), 1);
    EXPECT_TRUE(other_released.load());
    EXPECT_EQ(hold_of(b), 1);
    EXPECT_TRUE(held_x(b));
    unlock_buff(b, 1);
    EXPECT_EQ(t.thd.res_count, 0u);
}

TEST_F(BuffTest, UnlockingABufferNotHeldChangesNothingAndIsTraced) {
    init_err_mgr((top + "/ZVLOG").c_str());
    const uint32_t blk = first_page() + 4;
    Buffer* b = nullptr;
    TestThread holder([&] { b = lock_space_buff(space, blk, BUF_LOCK_S); });
    holder.join();
    unlock_buff(b, 1);
    EXPECT_EQ(hold_of(b), 1);
    close_err_mgr();
    const std::string trace = zvs::slurp(top + "/ZVLOG/TRACE.LOG");
    EXPECT_NE(trace.find("UNLK_BUF_ERR"), std::string::npos);
    EXPECT_NE(trace.find("Not owned(space=" + std::to_string(DATA_SPACE_ID) + " blk=" + std::to_string(blk) + ")"),
              std::string::npos)
        << trace;
    nochk_unlock_buff(b, 1);
    EXPECT_EQ(hold_of(b), 0);
}

// The retention class picks the age bucket: class 0 the newest, each class
// three buckets older, a class out of range the nearest; nochk_unlock_buff
// only ever lowers the class.
TEST_F(BuffTest, RetentionClassesPickTheAgeBucket) {
    const uint32_t blk = first_page() + 6;
    BuffGroup* g = group_of(&data_pool, blk);
    struct Case {
        int stored;  // class given by unlock_buff first
        int nochk;   // then locked again and released by nochk_unlock_buff with this class (-1: not)
        int want;    // class in effect
    } cases[] = {{0, -1, 0}, {1, -1, 1}, {2, -1, 2}, {3, -1, 3}, {1, 3, 1}, {3, 0, 0},
                 {7, -1, 3}, {-2, -1, 0}, {256, -1, 3}};  // out of range: the nearest class
    for (const Case& c : cases) {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_S);
        unlock_buff(b, c.stored);
        if (c.nochk >= 0) {
            b = lock_space_buff(space, blk, BUF_LOCK_S);
            // Released the way the error unwinding does: off the stack first.
            ASSERT_TRUE(buff_res_pop(&t.thd, b));
            nochk_unlock_buff(b, c.nochk);
        }
        EXPECT_EQ(b->keep_level, c.want);
        EXPECT_TRUE(b->flags & BUF_AGED);
        EXPECT_EQ(b->bucket, (g->age_cursor + 31 - 3 * c.want) % 32) << c.stored << " " << c.nochk;
        EXPECT_EQ(g->ages[b->bucket].head, b);
    }
}

// X twice: one entry on each dirty list, moved to the tail of the dirty
// list but not of the first-dirty list; fresh on a cached block zeroes it
// and makes it dirty.
TEST_F(BuffTest, ExclusiveLocksKeepTheDirtyListsInOrder) {
    const uint32_t a = first_page() + 8, b2 = first_page() + 10;  // both in group 0
    BuffGroup* g = group_of(&data_pool, a);
    ASSERT_EQ(g, group_of(&data_pool, b2));
    dirty(a, "first");
    dirty(b2, "second");
    // Again, and once more while it is the newest: the lists stay two long.
    for (const char* what : {"again", "at the tail"}) {
        dirty(a, what);
        EXPECT_EQ(g->dirty, 2u) << what;
        EXPECT_EQ(g->dirty_list.head->blk_no, b2) << what;
        EXPECT_EQ(g->dirty_list.head->dirty_next, g->dirty_list.tail) << what;
        EXPECT_EQ(g->dirty_list.tail->blk_no, a) << what;
        EXPECT_EQ(g->dirty_list.tail->dirty_next, nullptr) << what;
        EXPECT_EQ(g->fdirty_list.head->blk_no, a) << what;
        EXPECT_EQ(g->fdirty_list.tail->blk_no, b2) << what;
    }

    const uint32_t c = first_page() + 12;
    Buffer* x = lock_space_buff(space, c, BUF_LOCK_S);
    stamp(x, "clean");  // a reader scribbling: the fresh lock must not keep it
    unlock_buff(x, 1);
    x = lock_space_buff(space, c, BUF_LOCK_S, false, true);
    EXPECT_TRUE(held_x(x));
    EXPECT_TRUE(x->flags & BUF_DIRTY);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(x->frame), blk_size()), std::string(blk_size(), '\0'));
    unlock_buff(x, 1);
}

// An error raised while a thread holds buffer locks of both pools releases
// them through its error frame: other threads get the blocks at once.
TEST_F(BuffTest, AnErrorReleasesTheBufferLocksHeld) {
    Tablespace* temp = space;
    const uint32_t blk = first_page() + 14;
    Buffer* held[3] = {};
    int level = 0;
    {
        ExFrame fr;
        try {
            held[0] = lock_space_buff(space, blk, BUF_LOCK_X);
            held[1] = lock_space_buff(space, blk + 1, BUF_LOCK_S);
            held[2] = lock_space_lbuff(temp, first_page() + 64, BUF_LOCK_X, true);
            EXPECT_EQ(t.thd.res_count, 3u);
            rk_throw(LV_ERROR, ERR_INVALID_BLK);
        } catch (const RkError& e) {
            fr.caught(e);
            level = e.level;
        }
    }
    EXPECT_EQ(level, LV_ERROR);
    EXPECT_EQ(t.thd.res_count, 0u);
    for (Buffer* b : held) EXPECT_EQ(hold_of(b), 0);
    TestThread other([&] {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_X);
        unlock_buff(b, 1);
        b = lock_space_lbuff(temp, first_page() + 64, BUF_LOCK_X);
        unlock_lbuff(b, 1);
    });
    other.join();
    EXPECT_EQ(held[0]->keep_level, 1);  // the unwinding releases with class 1
}

// A full held-resource stack refuses the lock before anything is taken:
// of a block not cached, and of the one the thread locked last (its note
// names it).
TEST_F(BuffTest, AFullResourceStackRefusesTheLock) {
    const uint32_t blk = first_page() + 20;
    std::vector<Buffer*> held;
    for (int i = 0; i < THD_RES_MAX; ++i) held.push_back(lock_space_buff(space, blk, BUF_LOCK_S));
    EXPECT_EQ(hold_of(held[0]), THD_RES_MAX);
    // With checks compiled in a full stack is a bug that stops the process
    // (a child started afresh: this one runs other threads).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (uint32_t b : {blk + 1, blk}) {
        for (int mode : {BUF_LOCK_S, BUF_LOCK_X}) {
            if (zv_asserts_on) EXPECT_DEATH(lock_space_buff(space, b, mode), "^Internal error");
            else EXPECT_EQ(raised([&] { lock_space_buff(space, b, mode); }), ERR_NO_SUPPORT) << b << mode;
        }
    }
    EXPECT_EQ(find_hashed(&data_pool, space, blk + 1), nullptr);
    EXPECT_EQ(hold_of(held[0]), THD_RES_MAX);
    EXPECT_EQ(t.thd.res_count, static_cast<uint32_t>(THD_RES_MAX));
    for (Buffer* b : held) unlock_buff(b, 1);
    EXPECT_EQ(hold_of(held[0]), 0);
}

// Locks released in any order, in the class the buffers have or another:
// every release takes its own stack entry, leaves the other lock held and
// files the buffer by its class.
TEST_F(BuffTest, LocksReleasedOutOfOrderLeaveTheOthersHeld) {
    const uint32_t a = first_page() + 28, b2 = first_page() + 30;
    for (bool oldest_first : {true, false}) {
        for (int keep : {1, 1, 3, 3}) {
            Buffer* x = lock_space_buff(space, a, BUF_LOCK_X);
            Buffer* y = lock_space_buff(space, b2, BUF_LOCK_S);
            Buffer* first = oldest_first ? x : y;
            Buffer* second = oldest_first ? y : x;
            unlock_buff(first, keep);
            EXPECT_EQ(hold_of(first), 0) << oldest_first << keep;
            EXPECT_EQ(hold_of(second), 1) << oldest_first << keep;
            EXPECT_EQ(held_x(x), !oldest_first) << oldest_first << keep;
            EXPECT_EQ(first->keep_level, keep) << oldest_first << keep;
            ASSERT_EQ(t.thd.res_count, 1u) << oldest_first << keep;
            EXPECT_EQ(t.thd.res[0].obj, second) << oldest_first << keep;
            unlock_buff(second, keep);
            EXPECT_EQ(hold_of(second), 0) << oldest_first << keep;
            EXPECT_FALSE(held_x(x)) << oldest_first << keep;
            EXPECT_EQ(t.thd.res_count, 0u) << oldest_first << keep;
        }
    }
}

// Every lock request finds its group and chain by multiplying instead of
// dividing: the results must be those of / and % for any block number.
TEST(FastDivTest, MatchesDivisionAndRemainder) {
    const uint32_t divisors[] = {1, 2, 3, 4, 7, 64, 1000, 8192, 65521, 1u << 20, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t d : divisors) {
        FastDiv f;
        f.set(d);
        const uint32_t nums[] = {0, 1, d - 1, d, d + 1, 2 * d - 1, 1023 * 1024 + 77, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (uint32_t a : nums) {
            EXPECT_EQ(f.div(a), a / d) << a << " / " << d;
            EXPECT_EQ(f.mod(a), a % d) << a << " % " << d;
        }
    }
}

// The number of groups does not change what a hit costs: the hash chains
// of a pool are shared out among its groups, not made per group, and the
// frames of all groups lie in one mapping (which huge pages can cover),
// interleaved, so that the first frames the groups hand out are the first
// frames of the mapping. Building the pool touches no frame, so its memory
// is committed only as blocks come in.
TEST(BuffPoolLayoutTest, GroupsShareTheChainsAndOneUntouchedFrameMapping) {
    constexpr uint32_t MB = 16, FRAME = 8192;
    for (uint32_t groups : {2u, 4u, 64u}) {
        SCOPED_TRACE(groups);
        BuffPool p;
        init_pool(&p, uint64_t{MB} << 20, groups, FRAME, MB * 128, 64, false);
        EXPECT_EQ(uint64_t{p.hash_tab_size} * groups, uint64_t{MB} * 128);
        uintptr_t lo = UINTPTR_MAX, hi = 0;
        uint64_t frames = 0;
        for (uint32_t i = 0; i < groups; ++i) {
            const BuffGroup& g = p.groups[i];
            frames += g.frames;
            EXPECT_EQ(g.free_frames, g.frames);
            EXPECT_EQ(static_cast<uint64_t>(g.fresh_end - g.fresh_frame), uint64_t{g.frames - 1} * groups * FRAME + FRAME);
            EXPECT_EQ(g.fresh_frame, p.groups[0].fresh_frame + uint64_t{i} * FRAME);
            lo = std::min(lo, reinterpret_cast<uintptr_t>(g.fresh_frame));
            hi = std::max(hi, reinterpret_cast<uintptr_t>(g.fresh_end));
        }
        EXPECT_EQ(frames, (uint64_t{MB} << 20) / FRAME);
        EXPECT_EQ(hi - lo, uint64_t{MB} << 20);
        std::vector<unsigned char> in_core((hi - lo) / 4096);
        ASSERT_EQ(::mincore(reinterpret_cast<void*>(lo), hi - lo, in_core.data()), 0);
        EXPECT_EQ(std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; }), 0);
        for (const auto& [m, n] : p.maps) ::munmap(m, n);
    }
}

// The memory maintainer's commit ahead of use: after frames are handed out
// (which touches none), the frames are committed from the start to the end
// of the 2 MB piece that holds the byte 8 MB past the highest frame handed
// out, and not a page more, nor past the pool's end; a second pass changes
// nothing.
TEST(BuffPoolLayoutTest, FramesAreCommittedABoundedDistanceAheadOfTheHighestHandedOut) {
    constexpr uint64_t KB = 1024, FRAME = 8 * KB;
    struct Case {
        uint64_t pool;
        uint32_t groups;
        uint32_t handed;  // frames of blocks 0 to handed - 1, spread over the groups
        uint64_t want;
    };
    const Case cases[] = {
        {32 << 20, 2, 0, 8 << 20},        // nothing handed out yet: the first 8 MB
        {12 << 20, 4, 3, 10 << 20},       // ends at 24 KB: the piece holding 8 MB + 24 KB
        {32 << 20, 2, 1001, 16 << 20},    // group 0 is one ahead: its frame 500 ends at 8008 KB
        {32 << 20, 2, 4096, 32 << 20},    // every frame handed out: the whole pool
        {5 << 20, 2, 0, 5 << 20},         // a pool smaller than the distance: up to its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pool / KB << " KB, " << c.groups << " groups, " << c.handed << " frames");
        BuffPool p;
        init_pool(&p, c.pool, c.groups, static_cast<int32_t>(FRAME), 1024, 64, false);
        uint8_t* base = p.groups[0].fresh_frame;
        Tablespace ts{};
        ts.id = 3;
        for (uint32_t blk = 0; blk < c.handed; ++blk) {
            BuffGroup* g = group_of(&p, blk);
            WordGuard gl(&g->mutex);
            ASSERT_NE(alloc_free_buff(&p, g, gl, &ts, blk)->frame, nullptr);
        }
        EXPECT_EQ(committed(base, c.pool), std::make_pair(uint64_t{0}, uint64_t{0}));
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(populate_frames(&p), c.want);
            EXPECT_EQ(committed(base, c.pool), std::make_pair(c.want, c.want));
            EXPECT_EQ(committed(base + c.pool, 4096).second, 0u);
        }
        for (const auto& [m, n] : p.maps) ::munmap(m, n);
    }
}

// The server's memory maintainer does it as it runs: the first 8 MB before
// any block comes in, and the commit follows the fresh blocks.
TEST_F(BuffTest, TheMemoryMaintainerCommitsFramesAheadOfFreshBlocks) {
    constexpr uint64_t POOL = uint64_t{32} << 20, BLOCKS = 1200;
    build(32, 2, 4);
    const uint8_t* base = data_pool.groups[0].fresh_frame;
    start_thds();
    const auto settles_at = [&](uint64_t want) {
        const auto exactly = std::make_pair(want, want);
        if (!zvb::wait_until([&] { return committed(base, POOL) == exactly; })) return false;
        // Later passes go no further.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return committed(base, POOL) == exactly;
    };
    EXPECT_TRUE(settles_at(POPULATE_AHEAD));
    // Spread evenly over both groups: the highest frame ends at
    // BLOCKS frames from the start.
    for (uint32_t blk = first_page(); blk < first_page() + BLOCKS; ++blk) {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_X, false, true);
        ASSERT_NE(b, nullptr);
        unlock_buff(b, 1);
    }
    const uint64_t ahead = BLOCKS * blk_size() + POPULATE_AHEAD;
    EXPECT_TRUE(settles_at(std::min((ahead + POPULATE_PIECE - 1) / POPULATE_PIECE * POPULATE_PIECE, POOL)));
}
