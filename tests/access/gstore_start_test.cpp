// The start-up of the global store directories: the check and repair of
// the numbering and free list, loading, mounting with the election of the
// freshest copy, replay of the directory's log records, and restarts after
// a failed creation and after a crash that tore a directory block.
#include <gtest/gtest.h>

#include <functional>

#include "gstore_util.h"
#include "storage/file/file_fault.h"
#include "storage/space/space_fmt.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

namespace {

class GStoreStart : public GStoreTest {
protected:
    // Runs check_gstores; what it printed.
    static std::string check() {
        testing::internal::CaptureStdout();
        check_gstores();
        return testing::internal::GetCapturedStdout();
    }
    // Forgets everything in memory and rebuilds it from the files and the
    // log records placed since the set-up, as a start after a crash does.
    void restart() {
        const std::vector<XRecord> recs = all_records();
        init_buff_mgr(80, 2);
        init_buff_io();
        close_all_space();
        init_space_mgr();
        open_all_tablespace(true);
        gsys = get_tablespace(1);
        ASSERT_NE(gsys, nullptr);
        init_store_mgr();
        init_gstore_mgr();
        init_xlog_image();
        for (const XRecord& r : recs) {
            if (!get_xlog_type(xlog_rec_type(r.data())).redo) continue;
            EXPECT_EQ(redo_xlog_rec(r.data(), static_cast<uint32_t>(r.size())), 1)
                << "type " << int(xlog_rec_type(r.data()));
        }
    }
    // Whether the directory is consistent: a clean check, and every used
    // record reachable from its chain's head.
    void expect_consistent(const std::vector<uint32_t>& used) {
        EXPECT_EQ(check(), "Check master file(1) ...ok.\r\n");
        for (uint32_t g : used) {
            GStore r{};
            ASSERT_TRUE(get_gstore(g, &r)) << g;
            Store s;
            get_store(r.store_no[0], s);
            EXPECT_EQ(s.gsto_no, g) << "the copy of " << g << " is lost";
        }
    }
};

}  // namespace

TEST_F(GStoreStart, HealthyDirectoryChecksOk) {
    create_gstore(40, 1, UNIT, STO_DATA);
    drop_gstores(create_gstore(41, 1, UNIT, STO_DATA));
    EXPECT_EQ(check(), "Check master file(1) ...ok.\r\n");
}

TEST_F(GStoreStart, DamagedDirectoryIsRenumberedWithAnEmptyFreeList) {
    const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"a record of a wrong number",
         [&] {
             GStore r = dir(9);
             r.gsto_no = 77;
             BuffGuard b(gsys, 0, BUF_LOCK_X);
             std::memcpy(b.page() + gsto_rec_off(gsto_index(9)), &r, sizeof r);
         }},
        {"a free list through a used record",
         [&] {
             GStore r = dir(5);
             r.next_no = g;
             put_dir(r);
         }},
        {"a free list that loops",
         [&] {
             GStore r = dir(6);
             r.next_no = 4;
             put_dir(r);
         }},
    };
    for (const Case& c : cases) {
        c.damage();
        EXPECT_EQ(check(), "Check master file(1) ... have error,repaired.\r\n") << c.what;
        for (uint32_t n : {1u, 2u, 9u, 100u}) EXPECT_EQ(dir(n).gsto_no, n);
        EXPECT_EQ(gsto_store_num(dir(g)), 1);
        // Every free record is back on the list, in order, emptied.
        EXPECT_EQ(free_list(4), (std::vector<uint32_t>{3, 4, 5, 6})) << c.what;
        EXPECT_EQ(dir(5).next_no, 6u);
        // Repaired: the next check is clean.
        EXPECT_EQ(check(), "Check master file(1) ...ok.\r\n") << c.what;
    }
    EXPECT_EQ(create_gstore(42, 1, UNIT, STO_DATA), 3u);
}

TEST_F(GStoreStart, LoadCachesUsedRecordsOnly) {
    const uint32_t a = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t b = append_gstore(a, 0, nullptr);
    init_gstore_mgr();
    testing::internal::CaptureStdout();
    load_all_gstores();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load all gstores...ok.\r\n");
    GStore r{};
    EXPECT_TRUE(cache_get_gstore(a, &r));
    EXPECT_TRUE(cache_get_gstore(b, &r));
    EXPECT_FALSE(cache_get_gstore(1, &r));
    EXPECT_FALSE(cache_get_gstore(b + 1, &r));
}

TEST_F(GStoreStart, MountElectsTheFreshestLiveCopy) {
    struct Case {
        const char* what;
        std::vector<uint16_t> dead;
        uint32_t lsn[3];  // counters of the copies on nodes 2, 3, 4
        int states[3];
    } cases[] = {
        {"primary's node down", {2}, {9, 5, 7}, {COPY_INVALID, COPY_INVALID, COPY_PRIMARY}},
        {"equal counters: first in slot order", {}, {7, 7, 7}, {COPY_PRIMARY, COPY_MIRROR, COPY_MIRROR}},
        {"repaired flag loses", {}, {0x80000009, 4, 4}, {COPY_INVALID, COPY_PRIMARY, COPY_MIRROR}},
        {"counter wrapped", {}, {0xFFFFF0, 3, 0xFFFFF0}, {COPY_INVALID, COPY_PRIMARY, COPY_INVALID}},
        {"unreadable counter", {}, {0, 6, 6}, {COPY_INVALID, COPY_PRIMARY, COPY_MIRROR}},
    };
    for (const Case& c : cases) {
        GCluster view = cluster_of(4);
        set_gsto_cluster(&view);
        set_gsto_remote(FakeNodes::remote());
        const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
        GStore r = dir(g);
        drop_gstore_copys(r);
        for (int i = 0; i < 3; ++i) {
            r.node_id[i] = static_cast<uint16_t>(i + 2);
            r.store_no[i] = 50u + i;
            FakeNodes::copies[{r.node_id[i], r.store_no[i]}].lsn = c.lsn[i];
            gsto_set_slot_state(r, i, i == 0 ? COPY_PRIMARY : COPY_MIRROR);
        }
        gsto_set_store_num(r, 3);
        sys_save_gstore(r);
        view = cluster_of(4, c.dead);
        set_gsto_cluster(&view);
        testing::internal::CaptureStdout();
        mount_all_gstores();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mount all gstore...ok.\r\n");
        const GStore m = dir(g);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(gsto_slot_state(m, i), c.states[i]) << c.what << ", slot " << i;
        // Saved without raising the record's count.
        EXPECT_EQ(m.lsn, r.lsn) << c.what;
        drop_gstores(g);
    }
}

TEST_F(GStoreStart, ReplayRebuildsTheDirectory) {
    const uint32_t a = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t b = append_gstore(a, 0, nullptr);
    const uint32_t c = create_gstore(41, 1, UNIT, STO_DATA);
    truncate_gstores(a);
    drop_gstores(c);
    std::vector<GStore> before;
    for (uint32_t g = 1; g < 12; ++g) before.push_back(dir(g));
    const uint32_t count = counter(), head = free_head();
    std::vector<XRecord> recs;
    for (const XRecord& r : all_records())
        if (xlog_rec_type(r.data()) >= X_CRE_GSTORE && xlog_rec_type(r.data()) <= X_DROP_GSTORE) recs.push_back(r);
    ASSERT_EQ(recs.size(), 6u);  // create, append, create, save, drop b, drop c
    // A directory of fresh numbering, then the records, twice.
    {
        MutexGuard m(&gsys->mutex);
        BuffGuard b0(gsys, 0, BUF_LOCK_X);
        std::memset(b0.page(), 0, blk_size() - 4);
        for (uint32_t i = 0; i < gsto_recs_per_blk(); ++i) {
            GStore f{};
            f.gsto_no = gsto_number(0, i);
            f.next_no = gsto_number(0, i + 1);
            std::memcpy(b0.page() + gsto_rec_off(i), &f, sizeof f);
        }
    }
    init_gstore_mgr();
    for (int round = 0; round < 2; ++round) {
        for (const XRecord& r : recs) EXPECT_EQ(replay(r), 1);
        for (uint32_t g = 1; g < 12; ++g) {
            const GStore now = dir(g);
            EXPECT_EQ(std::memcmp(&before[g - 1], &now, sizeof now), 0) << "round " << round << ", " << g;
        }
        EXPECT_EQ(counter(), count);
        EXPECT_EQ(free_head(), head);
    }
    GStore r{};
    EXPECT_TRUE(cache_get_gstore(a, &r));
    EXPECT_FALSE(cache_get_gstore(b, &r));
    // Damaged records fail without effect.
    XRecord cut = recs[0];
    cut.resize(30);
    EXPECT_EQ(replay(cut), 0);
    XRecord header = recs[5];
    const uint32_t one = 1;
    std::memcpy(header.data() + 8, &one, 4);
    EXPECT_EQ(replay(header), 0);
    EXPECT_EQ(free_head(), head);
    // A number beyond the directory, in each record type (for an append,
    // its head while the new member is in range).
    const uint32_t far = gsto_number(0, static_cast<uint32_t>(gsto_space_recs(gsys)) + 5);
    const struct {
        size_t rec;
        std::vector<uint32_t> offs;
    } beyond[] = {{0, {8, 16}}, {1, {8}}, {3, {8}}, {4, {8}}};
    for (const auto& c : beyond) {
        XRecord bad = recs[c.rec];
        for (uint32_t off : c.offs) std::memcpy(bad.data() + off, &far, 4);
        EXPECT_EQ(replay(bad), 0) << "type " << int(xlog_rec_type(bad.data()));
        EXPECT_EQ(counter(), count) << "type " << int(xlog_rec_type(bad.data()));
        EXPECT_EQ(free_head(), head) << "type " << int(xlog_rec_type(bad.data()));
        for (uint32_t g = 1; g < 12; ++g) {
            const GStore now = dir(g);
            EXPECT_EQ(std::memcmp(&before[g - 1], &now, sizeof now), 0) << "type " << int(xlog_rec_type(bad.data()))
                                                                       << ", " << g;
        }
    }
}

TEST_F(GStoreStart, FailedGrowthLeavesAConsistentDirectoryAfterRestart) {
    const uint32_t a = create_gstore(40, 1, UNIT, STO_DATA);
    {
        BuffGuard b0(gsys, 0, BUF_LOCK_X);
        gbuf_put32(b0.b, GDIR_FREE_OFF, 0);
    }
    {
        // The master space's file cannot grow (its growth comes first).
        FaultScope fault(FaultPlan{FaultKind::error, FileCall::allocate, 1, ENOSPC, 0, false, nullptr});
        EXPECT_EQ(raised([] { create_gstore(41, 1, UNIT, STO_DATA); }), ERR_DISK_SPACE) << err_text();
    }
    EXPECT_EQ(gsto_space_recs(gsys), 64u * MB / blk_size() * gsto_recs_per_blk());
    EXPECT_EQ(free_head(), 0u);
    restart();
    expect_consistent({a});
    // Once the file can grow, creation does.
    EXPECT_GT(create_gstore(41, 1, UNIT, STO_DATA), a);
}

TEST_F(GStoreStart, TornDirectoryWriteIsRepairedByReplay) {
    const uint32_t a = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t b = append_gstore(a, 0, nullptr);
    drop_gstores(create_gstore(41, 1, UNIT, STO_DATA));
    const uint32_t c = create_gstore(42, 1, UNIT, STO_DATA);
    const GStore want = dir(b);
    const uint32_t head = free_head();
    std::vector<uint8_t> page(blk_size());
    {
        BuffGuard b0(gsys, 0, BUF_LOCK_S);
        std::memcpy(page.data(), b0.page(), page.size());
    }
    {
        // The write-back of the directory's block 0 is cut short by a
        // crash after the drop: the file keeps a torn block.
        FaultScope fault(FaultPlan{FaultKind::torn_write, FileCall::write, 1, EIO, 100, true, nullptr});
        EXPECT_NE(raised([&] { write_blk(gsys, 0, page.data(), blk_size()); }), -1);
        EXPECT_TRUE(fault_fired());
    }
    restart();
    expect_consistent({a, b, c});
    const GStore got = dir(b);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
    EXPECT_EQ(free_head(), head);
}

TEST_F(GStoreStart, ReplayOfAppendsRestoresTheCountsTheyRaised) {
    // Appends to a chain of one (the head raised twice) and of two (head
    // and previous last once each): after a crash the directory holds the
    // records as they were, counts included, so that the partner and the
    // caches of other nodes do not take the next versions for older ones.
    const uint32_t a = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t b = append_gstore(a, 0, nullptr);
    const uint32_t c = append_gstore(a, 0, nullptr);
    const uint32_t chain[] = {a, b, c};
    GStore before[3];
    for (int i = 0; i < 3; ++i) before[i] = dir(chain[i]);
    ASSERT_EQ(before[0].lsn, 4u);
    // A second crash, before anything reached the files, replays it all again.
    for (int round = 0; round < 2; ++round) {
        restart();
        for (int i = 0; i < 3; ++i) {
            const GStore now = dir(chain[i]);
            EXPECT_EQ(std::memcmp(&now, &before[i], sizeof now), 0)
                << "round " << round << ", " << chain[i] << ": count " << now.lsn << ", was " << before[i].lsn;
            GStore cached{};
            EXPECT_TRUE(cache_get_gstore(chain[i], &cached) && cached.lsn == before[i].lsn) << chain[i];
        }
    }
}

namespace {

// Directories of 16 KB blocks.
class GStoreStart16K : public GStoreStart {
protected:
    static void SetUpTestSuite() { fixture_blk_size = 16384; }
    static void TearDownTestSuite() { fixture_blk_size = 8192; }
};

}  // namespace

// The start-up's repair of a damaged directory has no record of its own,
// and the last checkpoint lies before it: a crash that tears the write of
// a block it changed finds the block's image in the log.
TEST_F(GStoreStart16K, TornWriteOfTheRepairIsRepairedByReplay) {
    ASSERT_NE(space_blk_sum(gsys, 0), BlkSum::none);
    const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
    std::vector<uint8_t> damaged(blk_size());
    {
        GStore r = dir(9);
        r.gsto_no = 77;
        BuffGuard b0(gsys, 0, BUF_LOCK_X);
        std::memcpy(b0.page() + gsto_rec_off(gsto_index(9)), &r, sizeof r);
        std::memcpy(damaged.data(), b0.page(), damaged.size());
    }
    // Every block on disk, the damaged one too: the roll-forward starts
    // here.
    start_buff_threads();
    flush_all_buffs();
    stop_buff_threads();
    log_start = get_x_put_pos();
    ASSERT_EQ(check(), "Check master file(1) ... have error,repaired.\r\n");
    std::vector<uint8_t> page(blk_size());
    {
        BuffGuard b0(gsys, 0, BUF_LOCK_S);
        std::memcpy(page.data(), b0.page(), page.size());
    }
    write_torn(gsys, 0, damaged, page);
    restart();
    expect_consistent({g});
    EXPECT_EQ(dir(9).gsto_no, 9u);
}
