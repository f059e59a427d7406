// The change counter of one store under many owners of its blocks: the
// numbers they take, a checkpoint writing the record back beside them, and
// the replay of their changes over blocks written before all of them; and
// a checkpoint's copies meeting bumps of many stores in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "access/store/store_blk.h"
#include "access/store/store_int.h"
#include "access/store/store_lsn.h"
#include "runtime/guard.h"
#include "storage/page/blk.h"
#include "store_util.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

namespace {

class StoreLsn : public StoreSpaceTest {};

// One change of a block as its owner logged it.
struct StampedChange {
    uint32_t blk;
    uint32_t seq;
};

}  // namespace

// Owners of different blocks of one store change them at once, each under
// its block's X lock, as the heap and index layers do: every change gets a
// number of its own, above its block's stamp, and the counter ends at the
// last one handed out. With a checkpoint writing the record back beside
// them, no change is left with its flag cleared and unsaved. Replaying all
// changes, in the order they were numbered, over the blocks as written
// before any of them applies each one, and the counter (reset as a restart
// finds it) follows the log to where the run left it.
TEST_F(StoreLsn, OwnersOfOneStoreGetDistinctRisingNumbersAndReplayAppliesAll) {
    constexpr uint32_t THREADS = 8, CHANGES = 20000;
    for (bool ckpt : {false, true}) {
        SCOPED_TRACE(ckpt ? "with a checkpoint beside" : "alone");
        Store* s = nullptr;
        ASSERT_EQ(raised([&] { s = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY); }), -1) << err_text();
        ASSERT_NE(s, nullptr);
        const uint32_t start = s->lsn;
        for (uint32_t b = 0; b < THREADS; ++b) {
            BuffGuard g;
            lock_store_page(g, s, b, BUF_LOCK_X, true);
            std::fill(g.page(), g.page() + blk_size(), uint8_t{0});
        }
        std::vector<std::vector<StampedChange>> logs(THREADS);
        std::atomic<uint32_t> running{THREADS};
        std::vector<std::thread> owners;
        for (uint32_t t = 0; t < THREADS; ++t)
            owners.emplace_back([&, t] {
                TestThd me;
                for (uint32_t i = 0; i < CHANGES; ++i) {
                    BuffGuard g;
                    lock_store_page(g, s, t, BUF_LOCK_X);
                    const uint32_t seq = bump_store_lsn(s);
                    blk_put32(g.page(), BLK_STAMP, seq);
                    logs[t].push_back({t, seq});
                }
                --running;
            });
        uint32_t last_saved = 0;
        while (ckpt && running > 0) {
            save_store_ctls();
            const uint32_t saved = dir(s->store_no).lsn;
            EXPECT_GE(saved, last_saved) << "the saved counter went back";
            last_saved = saved;
        }
        for (std::thread& o : owners) o.join();

        std::vector<StampedChange> all;
        for (uint32_t t = 0; t < THREADS; ++t) {
            for (size_t i = 1; i < logs[t].size(); ++i)
                ASSERT_GT(logs[t][i].seq, logs[t][i - 1].seq) << "block " << t << " change " << i;
            all.insert(all.end(), logs[t].begin(), logs[t].end());
        }
        std::sort(all.begin(), all.end(), [](const StampedChange& a, const StampedChange& b) { return a.seq < b.seq; });
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i].seq, start + 1 + i) << "numbers handed out twice or skipped";
        EXPECT_EQ(s->lsn, start + THREADS * CHANGES);
        save_store_ctls();
        EXPECT_EQ(dir(s->store_no).lsn, s->lsn) << "a change was left unsaved with its flag cleared";

        for (uint32_t b = 0; b < THREADS; ++b) {
            BuffGuard g;
            lock_store_page(g, s, b, BUF_LOCK_X);
            blk_put32(g.page(), BLK_STAMP, start);
        }
        const uint32_t end = s->lsn;
        s->lsn = start;
        uint32_t applied = 0;
        for (const StampedChange& c : all) {
            ReplayBlock r(s->store_no, c.blk);
            ASSERT_TRUE(r.live);
            if (!r.newer(c.seq)) continue;
            r.done(c.seq);
            ++applied;
        }
        EXPECT_EQ(applied, all.size()) << "replay skipped changes";
        EXPECT_EQ(s->lsn & XLOG_SEQ_MASK, end & XLOG_SEQ_MASK);
    }
}

// A checkpoint's copies of many records meet an owner bumping the same
// records in the same order, round after round: the owner's walk, kept
// slower, is overtaken somewhere along the records, so copies meet bumps
// in flight. Once both are done, a record whose changed flag is clear has
// its last number in the directory; a copy that read the counter before a
// bump and cleared the flag after it leaves the flag clear and the number
// unsaved, which nothing would write back before the next change. The
// owner's start follows the meeting towards the middle: later while most
// bumps land before the copies (their flags end clear), earlier while after.
TEST_F(StoreLsn, CheckpointCopiesMeetingBumpsLeaveNoNumberUnsavedWithTheFlagClear) {
    // At least ROUNDS rounds, and more until MEETINGS of them met (on a
    // loaded machine fewer rounds meet), at most MAX_ROUNDS.
    constexpr uint32_t FIRST = 10, STORES = 128, ROUNDS = 2000, MEETINGS = 200, MAX_ROUNDS = 40000, GAP = 16;
    constexpr uint32_t STOP = ~0u;
    std::vector<Store*> recs;
    for (uint32_t no = FIRST; no < FIRST + STORES; ++no) {
        put_dir(rec(no));
        recs.push_back(get_store(no));
        ASSERT_NE(recs.back(), nullptr);
    }
    auto spin = [](uint32_t n) {
        for (; n > 0; --n) std::atomic_signal_fence(std::memory_order_seq_cst);
    };
    std::atomic<uint32_t> go{0}, done{0}, delay{0};
    std::thread owner([&] {
        TestThd me;
        for (uint32_t r = 1;; ++r) {
            uint32_t g;
            while ((g = go.load()) != r && g != STOP) {
            }
            if (g == STOP) return;
            spin(delay.load());
            for (Store* s : recs) {
                bump_store_lsn(s);
                spin(GAP);
            }
            done.store(r);
        }
    });
    uint32_t unsaved = 0, met = 0;
    for (uint32_t r = 1; r <= MAX_ROUNDS && (r <= ROUNDS || met < MEETINGS); ++r) {
        go.store(r);
        save_store_ctls();
        while (done.load() != r) {
        }
        uint32_t before = 0;
        for (Store* s : recs) {
            if (s->flags & STO_CHANGED) continue;
            if (dir(s->store_no).lsn == s->lsn)
                ++before;
            else
                ++unsaved;
        }
        if (before > 0 && before < STORES) ++met;
        const int64_t next = delay.load() + (static_cast<int64_t>(before) - STORES / 2);
        delay.store(static_cast<uint32_t>(std::clamp<int64_t>(next, 0, 1 << 20)));
    }
    go.store(STOP);
    owner.join();
    EXPECT_EQ(unsaved, 0u) << "numbers left unsaved with the flag clear";
    EXPECT_GE(met, MEETINGS) << "the walks seldom met: the rounds tested little";
}

// A change of state, made beside an owner's bump without the operation
// mutex, keeps the changed flag the bump set: a plain read-modify-write of
// the flags that read them before the bump's or and wrote after it would
// clear the flag again, and the change would stay unsaved.
TEST_F(StoreLsn, StateChangesBesideBumpsKeepTheChangedFlag) {
    put_dir(rec(10));
    Store* s = get_store(10);
    ASSERT_NE(s, nullptr);
    constexpr uint32_t BUMPS = 200000;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int state = 0; !done.load(std::memory_order_relaxed); state ^= 1)
            put_store_state(s, state ? STA_MIRROR : STA_PRIMARY);
    });
    uint32_t lost = 0;
    for (uint32_t i = 0; i < BUMPS; ++i) {
        clear_store_flags(s, STO_CHANGED);
        bump_store_lsn(s);
        if (!(std::atomic_ref<uint8_t>(s->flags).load() & STO_CHANGED)) ++lost;
    }
    done.store(true);
    changer.join();
    EXPECT_EQ(lost, 0u) << "changed flags lost to state changes";
}

// The cache's copies (what the maintenance thread and the store views
// read) meet a store's owners changing its counts under the operation
// mutex and bumping its counter: each copy sees a change of the counts
// whole.
TEST_F(StoreLsn, CopiesOfTheCacheMeetingChangesSeeEachChangeWhole) {
    put_dir(rec(10));
    Store* s = get_store(10);
    ASSERT_NE(s, nullptr);
    std::atomic<bool> done{false};
    std::thread owner([&] {
        TestThd me;
        for (uint32_t i = 1; !done.load(std::memory_order_relaxed); ++i) {
            {
                MutexGuard op(store_op_mutex(10));
                s->row_num = i;
                s->del_num = i;
            }
            bump_store_lsn(s);
        }
    });
    uint32_t torn = 0, copies = 0;
    for (int round = 0; round < 5000; ++round)
        for (const Store& c : cached_stores()) {
            if (c.store_no != 10) continue;
            ++copies;
            torn += c.row_num != c.del_num;
        }
    done.store(true);
    owner.join();
    EXPECT_EQ(copies, 5000u);
    EXPECT_EQ(torn, 0u) << "copies with half a change of the counts";
}
