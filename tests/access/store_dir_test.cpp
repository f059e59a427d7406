// The store directory and its cache: look-ups across cache pages, records
// not in use, saving with and without a log record and its replay, state
// and mirror changes with the node counters, the change counter read,
// chain walks, the checkpoint write-back and the start-up flag clearing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "access/store/store_lsn.h"
#include "store_util.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

namespace {

class StoreDir : public StoreTest {};

}  // namespace

TEST_F(StoreDir, NewDirectoryHasChainHeadsAndFreeRecords) {
    // Records 0 and 1 are empty heads; record 2 heads the free chain 3, 4...
    EXPECT_EQ(dir(STO_DELAY_HEAD).next_no, 0u);
    EXPECT_EQ(dir(STO_DROPPED_HEAD).next_no, 0u);
    EXPECT_EQ(dir(STO_FREE_HEAD).next_no, STO_FIRST);
    EXPECT_EQ(dir(STO_FIRST).next_no, STO_FIRST + 1);
    EXPECT_EQ(dir(STO_FIRST).store_no, STO_FIRST);
    for (uint32_t no : {0u, 3u, 135u, 136u, 137u}) EXPECT_EQ(get_store(no), nullptr) << no;
}

TEST_F(StoreDir, LookupFillsCacheAcrossPages) {
    const uint32_t nos[] = {3, 135, 136, 1023, 1024, 1025, 5000};
    for (uint32_t no : nos) put_dir(rec(no, no));
    for (uint32_t no : nos) {
        Store* s = get_store(no);
        ASSERT_NE(s, nullptr) << no;
        EXPECT_TRUE(same(*s, rec(no, no))) << no;
        // The same slot on every later look-up, from the cache.
        EXPECT_EQ(get_store(no), s) << no;
    }
    // The cache holds the live copy: a later change of the block is not seen.
    Store changed = rec(1024, 7);
    put_dir(changed);
    EXPECT_EQ(get_store(1024)->gsto_no, 1024u);
    // A copying look-up yields zeros for a record not in use.
    Store out;
    std::memset(&out, 0xAB, sizeof out);
    get_store(1026, out);
    EXPECT_TRUE(same(out, Store{}));
    get_store(1025, out);
    EXPECT_TRUE(same(out, rec(1025, 1025)));
    // Beyond the system space's files: not found.
    EXPECT_EQ(get_store(8192 * store_recs_per_blk()), nullptr);
}

// Look-ups of cached records take no mutex: while another thread brings
// records into the cache, across new cache pages and a growth of the page
// table, every record already brought in is found whole in its slot.
TEST_F(StoreDir, CachedRecordsAreFoundWholeWhileOthersComeIn) {
    std::vector<uint32_t> nos;
    for (uint32_t base : {3u, 1023u, 2047u, 1048575u})
        for (uint32_t i = 0; i < 6; ++i) nos.push_back(base + i);
    ASSERT_LT(nos.back(), 8192 * store_recs_per_blk());
    for (uint32_t no : nos) put_dir(rec(no, no));
    std::atomic<size_t> in{0};
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const size_t n = in.load();
                for (size_t i = 0; i < n; ++i) {
                    const Store* s = get_store(nos[i]);
                    if (!s || !same(*s, rec(nos[i], nos[i]))) bad.fetch_add(1);
                }
            }
        });
    for (size_t i = 0; i < nos.size(); ++i) {
        ASSERT_NE(get_store(nos[i]), nullptr) << nos[i];
        in.store(i + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(StoreDir, DroppedStoreIsFoundFromTheDirectory) {
    put_dir(rec(9, 0, STA_DROPPED));
    Store* s = get_store(9);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(store_state(s), STA_DROPPED);
    // A freed record (no blocks) is not found, whatever else it holds.
    Store freed = rec(10);
    freed.blk_num = 0;
    put_dir(freed);
    EXPECT_EQ(get_store(10), nullptr);
}

TEST_F(StoreDir, SaveLogsStampsAndReplays) {
    put_dir(rec(40));
    Store* s = get_store(40);
    ASSERT_NE(s, nullptr);
    s->row_num = 77;
    s->hot_blk_no = 5;
    s->flags |= STO_CHANGED;
    save_store_ctl(s, true);
    EXPECT_EQ(s->flags & STO_CHANGED, 0);
    EXPECT_TRUE(same(dir(40), *s));
    auto saves = records_of(X_SAVE_STORE);
    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(saves[0].size(), 72u);
    EXPECT_EQ(std::memcmp(saves[0].data() + 12, s, sizeof(Store)), 0);
    {
        // Write-ahead: the block carries the position of the record.
        BuffGuard b(sys_space, store_rec_blk(40), BUF_LOCK_S);
        EXPECT_GT(b.b->redo_pos, log_start);
        EXPECT_LE(b.b->redo_pos, get_x_put_pos());
    }
    // The block's first logged change since the checkpoint carries its image.
    EXPECT_EQ(records_of(X_PAGE_IMAGE).size(), 1u);
    // Without a log record nothing is placed.
    s->del_num = 3;
    save_store_ctl(s, false);
    EXPECT_EQ(records_of(X_SAVE_STORE).size(), 1u);
    EXPECT_EQ(dir(40).del_num, 3u);

    // Replay puts the logged record back into the block and the cache.
    put_dir(rec(40));
    ASSERT_EQ(replay(saves[0]), 1);
    Store d = dir(40);
    EXPECT_EQ(d.row_num, 77u);
    EXPECT_EQ(d.del_num, 0u);
    EXPECT_EQ(get_store(40)->del_num, 0u);
    // A short record, or one whose number disagrees with its body, fails.
    XRecord bad = saves[0];
    bad.resize(60);
    EXPECT_EQ(replay(bad), 0);
    bad = saves[0];
    bad[8] = 41;
    EXPECT_EQ(replay(bad), 0);
    EXPECT_EQ(dir(41).blk_num, 0);
}

TEST_F(StoreDir, StateChangesKeepTheCounters) {
    struct Step {
        uint32_t no;
        int state;
        uint32_t store_num, major_num;  // after the step
    } steps[] = {
        {20, STA_PRIMARY, 2, 1},   // already primary: no change
        {20, STA_MIRROR, 2, 0},    // primary to mirror
        {21, STA_DROPPED, 1, 0},   // mirror to dropped
        {22, STA_MIRROR, 1, 0},    // node-local store: never counted
        {23, STA_MIRROR, 1, 0},    // copy of global store 1: never counted
        {20, STA_PRIMARY, 1, 1},   // back to primary
        {999, STA_PRIMARY, 1, 1},  // no such store
    };
    put_dir(rec(20, 5, STA_PRIMARY));
    put_dir(rec(21, 6, STA_MIRROR));
    put_dir(rec(22, 0, STA_PRIMARY));
    put_dir(rec(23, 1, STA_PRIMARY));
    // The start-up recount gives 20 and 21.
    set_store_counts(2, 1);
    size_t logged = 0;
    for (const Step& st : steps) {
        Store before;
        get_store(st.no, before);
        set_store_state(st.no, st.state);
        Store after;
        get_store(st.no, after);
        if (before.blk_num) {
            EXPECT_EQ(store_state(&after), st.state) << st.no;
            Store d = dir(st.no);
            EXPECT_EQ(store_state(&d), st.state) << st.no;
            if (store_state(&before) != st.state) ++logged;
        }
        EXPECT_EQ(records_of(X_SAVE_STORE).size(), logged) << st.no << " to " << st.state;
        EXPECT_EQ(get_store_num(), st.store_num) << st.no << " to " << st.state;
        EXPECT_EQ(get_major_num(), st.major_num) << st.no << " to " << st.state;
    }
}

TEST_F(StoreDir, MirrorsFromTheCopyList) {
    const uint16_t self = store_node_id;
    const uint16_t other1 = static_cast<uint16_t>(self + 1), other2 = static_cast<uint16_t>(self + 2);
    struct Case {
        const char* what;
        int states;  // copy i at bits 2i
        uint16_t nodes[3];
        uint32_t stores[3];
        int own;  // expected own state
        uint16_t nid1, nid2;
        uint32_t sto1, sto2;
        int sta1, sta2;
    } cases[] = {
        {"own copy first, mirrors behind", 1 | 2 << 2 | 2 << 4, {self, other1, other2}, {30, 71, 72}, 1, other1, other2,
         71, 72, 2, 2},
        {"own copy last, another primary", 1 | 2 << 2 | 2 << 4, {other1, other2, self}, {71, 72, 30}, 2, other1, other2,
         71, 72, 2, 2},
        {"one other copy dropped", 2 | 3 << 2 | 1 << 4, {other2, other1, self}, {72, 71, 30}, 1, other2, other1, 72,
         71, 2, 3},
    };
    put_dir(rec(30, 9, STA_PRIMARY));
    set_store_counts(1, 1);
    for (const Case& c : cases) {
        const int old = store_state(get_store(30));
        testing::internal::CaptureStdout();
        set_store_mirror(30, c.states, c.nodes, c.stores);
        const std::string out = testing::internal::GetCapturedStdout();
        Store d = dir(30);
        EXPECT_TRUE(same(d, *get_store(30))) << c.what;
        EXPECT_EQ(store_state(&d), c.own) << c.what;
        EXPECT_EQ(d.mirror_nid1, c.nid1) << c.what;
        EXPECT_EQ(d.mirror_nid2, c.nid2) << c.what;
        EXPECT_EQ(d.mirror_sto1, c.sto1) << c.what;
        EXPECT_EQ(d.mirror_sto2, c.sto2) << c.what;
        EXPECT_EQ(store_mirror_state(&d, 1), c.sta1) << c.what;
        EXPECT_EQ(store_mirror_state(&d, 2), c.sta2) << c.what;
        EXPECT_EQ(get_store_num(), 1u) << c.what;
        EXPECT_EQ(get_major_num(), c.own == STA_PRIMARY ? 1u : 0u) << c.what;
        const std::string msg = old == c.own ? "" : "Chg store 30 state from " + std::to_string(old) + " to " +
                                                        std::to_string(c.own) + "\r\n";
        EXPECT_EQ(out, msg) << c.what;
    }
    EXPECT_EQ(records_of(X_SAVE_STORE).size(), std::size(cases));
}

TEST_F(StoreDir, LsnShowsTheRepairedFlag) {
    Store s = rec(50);
    s.lsn = 0x12345678;
    s.flags |= STO_REPAIRED;
    put_dir(s);
    EXPECT_EQ(get_store_lsn(50), 0x80345678u);
    set_store_state(50, STA_PRIMARY);  // no state change, flag still cleared
    EXPECT_EQ(get_store_lsn(50), 0x345678u);
    EXPECT_EQ(get_store_lsn(51), 0u);
}

TEST_F(StoreDir, SeekFollowsTheChain) {
    // 60 <-> 61 <-> 62 <-> 63; 64 links to 65, which is not in use.
    for (uint32_t no = 60; no <= 64; ++no) {
        Store s = rec(no);
        s.prev_no = no == 60 ? 0 : no - 1;
        s.next_no = no == 63 ? 0 : no + 1;
        put_dir(s);
    }
    struct Case {
        uint32_t from;
        int n;
        uint32_t to;  // 0: null
    } cases[] = {{61, 0, 61}, {61, 1, 62}, {61, 2, 63}, {61, 9, 63}, {61, -1, 60}, {61, -9, 60}, {63, -3, 60},
                 {64, 1, 0},  {64, -1, 63}};
    for (const Case& c : cases) {
        Store* got = seek_store(get_store(c.from), c.n);
        EXPECT_EQ(got ? got->store_no : 0u, c.to) << c.from << " by " << c.n;
    }
}

TEST_F(StoreDir, CheckpointWritesChangedRecordsOnly) {
    put_dir(rec(70));
    put_dir(rec(71));
    Store* a = get_store(70);
    Store* b = get_store(71);
    a->row_num = 5;
    a->flags |= STO_CHANGED;
    b->row_num = 6;  // changed without the flag: not written
    // A chain head in the cache is never written back.
    Store head = dir(STO_FREE_HEAD);
    head.blk_num = 1;
    head.space_id = SYS_SPACE_ID;
    head.next_no = 999;
    head.flags |= STO_CHANGED;
    cache_set_store(&head);
    save_store_ctls();
    EXPECT_EQ(dir(70).row_num, 5u);
    EXPECT_EQ(a->flags & STO_CHANGED, 0);
    EXPECT_EQ(dir(71).row_num, 0u);
    EXPECT_EQ(dir(STO_FREE_HEAD).next_no, STO_FIRST);
    EXPECT_TRUE(records_of(X_SAVE_STORE).empty());
}

// Write-backs racing the change counter (a checkpoint beside running
// changes): no change is left unsaved with its flag cleared, so once the
// changes stop, one more write-back leaves the directory with the counter
// the cache holds; each saved counter is one the store had.
TEST_F(StoreDir, CheckpointRacingCounterChangesLosesNone) {
    put_dir(rec(70));
    Store* s = get_store(70);
    constexpr uint32_t BUMPS = 200000;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (uint32_t i = 0; i < BUMPS; ++i) bump_store_lsn(s);
        done = true;
    });
    uint32_t last = 0;
    while (!done) {
        save_store_ctls();
        const uint32_t saved = dir(70).lsn;
        EXPECT_GE(saved, last) << "the saved counter went back";
        EXPECT_LE(saved, BUMPS + 1);
        last = saved;
    }
    changer.join();
    save_store_ctls();
    EXPECT_EQ(dir(70).lsn, BUMPS + 1);
    EXPECT_EQ(s->lsn, BUMPS + 1);
}

TEST_F(StoreDir, StartUpClearsRepairedFlags) {
    const uint32_t nos[] = {3, 200, 5000};
    for (uint32_t no : nos) {
        Store s = rec(no);
        s.flags |= STO_REPAIRED | STO_HAVE_OV;
        put_dir(s);
    }
    clr_repaired_flags();
    for (uint32_t no : nos) {
        Store d = dir(no);
        EXPECT_EQ(d.flags & STO_REPAIRED, 0) << no;
        EXPECT_EQ(d.flags & STO_HAVE_OV, STO_HAVE_OV) << no;
        EXPECT_EQ(d.blk_num, blks_per_unit()) << no;
    }
}
