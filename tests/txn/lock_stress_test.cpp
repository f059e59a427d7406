// Many transactions on a few ids at once, with conversions, time-outs,
// deadlocks broken by the checker and cluster-wide ids: the modes held
// never conflict, and everything is released at the end. The partitions of
// the table: while threads lock and release ids of every partition, a
// circle of waits through two partitions is still found and its survivor
// woken; a release of holds spread over every partition wakes each waiter;
// two threads of one transaction lock in different partitions at once and
// the transaction's list keeps every hold. Meant for the thread sanitizer
// as much as for its assertions.
#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans_auto.h"
#include "txn_util.h"

using namespace zv::txn;

using namespace zvt;

namespace {

constexpr int IDS = 4;
// Holders per lock: the local ids first, then the cluster-wide ones.
std::atomic<int> x_in[2 * IDS], s_in[2 * IDS];
std::atomic<int> conflicts{0};

uint64_t id_of(int i, bool global) {
    const uint64_t id = make_lock_id(LCLS_STORE, 300 + static_cast<uint64_t>(i));
    return global ? id | LOCK_GLOBAL_BIT : id;
}

// Counts a hold that was granted and checks that nobody else holds a
// conflicting one.
void enter(int i, bool x) {
    (x ? x_in : s_in)[i]++;
    if (x ? (x_in[i] != 1 || s_in[i] != 0) : x_in[i] != 0) conflicts++;
}

void worker(unsigned seed, int rounds, std::atomic<int>& victims) {
    TxnThd me;
    std::mt19937 rnd(seed);
    for (int r = 0; r < rounds; ++r) {
        const bool global = rnd() % 4 == 0;
        std::vector<std::pair<int, bool>> held;  // id, exclusive
        const int level = raised_level([&] {
            begin_command(false);
            for (int k = 0; k < 3; ++k) {
                const int i = static_cast<int>(rnd() % IDS);
                const bool x = rnd() % 2;
                const int32_t timeout = rnd() % 3 == 0 ? 5 : -1;
                auto have = std::find_if(held.begin(), held.end(), [&](auto& h) { return h.first == i; });
                if (have != held.end() && (have->second || !x)) continue;
                const int32_t got = global ? glock(id_of(i, false), x ? LOCK_X : LOCK_S, timeout)
                                           : lock(id_of(i, false), x ? LOCK_X : LOCK_S, timeout);
                if (!got) continue;
                const int slot = global ? IDS + i : i;
                if (have != held.end()) {
                    s_in[slot]--;
                    have->second = true;
                } else {
                    held.push_back({i, x});
                }
                enter(slot, x);
                std::this_thread::sleep_for(std::chrono::microseconds(100));  // let the others collide
            }
        });
        if (level == LV_DEADLOCK) victims++;
        for (auto [i, x] : held) (x ? x_in : s_in)[global ? IDS + i : i]--;
        if (level) abort_trans();
        else stop_trans();
    }
}

TEST(LockStress, ConcurrentTransactionsNeverHoldConflictingModes) {
    TxnThd me;
    std::atomic<bool> done{false};
    std::atomic<int> victims{0};
    const uint64_t victims_before = get_lock_stats().dead_lock_n;
    std::thread checker([&] {
        TxnThd me;
        LinkMem* scratch = create_link_mem(nullptr, false);
        while (!done.load()) {
            MemSwitch to(as_ctx(scratch));
            dead_lock_check(lock_clock_seconds() + 5, 0);
            LockRow* rows;
            sys_locks_rows(curr_mem(), &rows);
            TransRow* trows;
            sys_trans_rows(curr_mem(), &trows);
            as_ctx(scratch)->reset(as_ctx(scratch));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        destroy_mem(as_ctx(scratch));
    });
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < 8; ++t) workers.emplace_back([t, &victims] { worker(t + 1, 150, victims); });
    for (auto& w : workers) w.join();
    done = true;
    checker.join();
    EXPECT_EQ(conflicts.load(), 0);
    const LockStats s = get_lock_stats();
    for (uint32_t n : s.held_n) EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.wait_n, 0u);
    EXPECT_EQ(s.dead_lock_n - victims_before, static_cast<uint64_t>(victims.load()));
    EXPECT_EQ(get_active_trans_num(), 0u);
    LockRow* rows;
    const uint32_t n = sys_locks_rows(curr_mem(), &rows);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].own_gl_type, LOCK_S) << "only cached shared grants stay";
        EXPECT_STREQ(rows[i].ref, "[0]0,[1]0,[2]0,[3]0,[4]0");
    }
}

// Ids of class STORE from base on, one in each of n partitions.
std::vector<uint64_t> part_ids(uint64_t base, int n) {
    std::vector<uint64_t> ids;
    bool seen[LOCK_PARTS] = {};
    for (uint64_t k = base; static_cast<int>(ids.size()) < n; ++k) {
        const uint64_t id = make_lock_id(LCLS_STORE, k);
        if (seen[part_index(id)]) continue;
        seen[part_index(id)] = true;
        ids.push_back(id);
    }
    return ids;
}

// The holds on t's lists of savepoint level l, over every partition.
int holds_at_level(const TransCtl* t, int l) {
    int n = 0;
    for (int p = 0; p < LOCK_PARTS; ++p)
        for (const LockLink* e = t->lock_lists[p][l].next; e != &t->lock_lists[p][l]; e = e->next) ++n;
    return n;
}

void expect_no_hold_or_wait() {
    const LockStats s = get_lock_stats();
    for (uint32_t n : s.held_n) EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.wait_n, 0u);
}

TEST(LockParts, CircleThroughTwoPartitionsIsFoundWhileOthersLock) {
    TxnThd me;
    const std::vector<uint64_t> ids = part_ids(600, LOCK_PARTS);
    const uint64_t p = ids[0], q = ids[1];
    // Others take the remaining ids exclusively, in one order (no circle
    // among them), and count who is inside each.
    std::atomic<bool> stop{false};
    std::atomic<int> inside[LOCK_PARTS] = {};
    std::atomic<int> conflicts{0};
    std::atomic<long> rounds{0};
    std::vector<std::thread> others;
    for (int k = 0; k < 4; ++k) {
        others.emplace_back([&] {
            TxnThd t;
            while (!stop.load()) {
                for (size_t i = 2; i < ids.size(); ++i) {
                    ASSERT_NE(lock(ids[i], LOCK_X, -1), 0);
                    if (++inside[i] != 1) conflicts++;
                }
                for (size_t i = 2; i < ids.size(); ++i) --inside[i];
                free_trans_locks(0);
                rounds++;
            }
        });
    }
    Worker t1, t2;
    lock_at_once(t1, p, LOCK_X);
    lock_at_once(t2, q, LOCK_X);
    auto f1 = ask_then_release(t1, q, LOCK_X);
    auto f2 = ask_then_release(t2, p, LOCK_X);
    const uint64_t before = get_lock_stats().dead_lock_n;
    EXPECT_EQ(dead_lock_check(lock_clock_seconds() + 5, 0), 1);
    EXPECT_EQ(f1.get(), ERR_DEADLOCK) << "the older waiter is the victim";
    EXPECT_EQ(f2.get(), -1) << "the survivor is woken by the victim's release";
    EXPECT_EQ(get_lock_stats().dead_lock_n, before + 1);
    EXPECT_TRUE(eventually([&] { return rounds.load() >= 20; }));
    stop = true;
    for (std::thread& t : others) t.join();
    EXPECT_EQ(conflicts.load(), 0);
    expect_no_hold_or_wait();
}

TEST(LockParts, ReleaseOverEveryPartitionWakesEachWaiter) {
    TxnThd me;
    const std::vector<uint64_t> ids = part_ids(700, LOCK_PARTS);
    Worker holder;
    for (uint64_t id : ids) lock_at_once(holder, id, LOCK_X);
    std::vector<std::unique_ptr<Worker>> waiters;
    std::vector<std::future<int32_t>> got;
    for (uint64_t id : ids) {
        waiters.push_back(std::make_unique<Worker>());
        got.push_back(waiters.back()->run([id] { return lock(id, LOCK_S, -1); }));
        EXPECT_TRUE(eventually([&] { return queued(*waiters.back()); }));
    }
    EXPECT_EQ(get_lock_stats().wait_n, static_cast<uint32_t>(ids.size()));
    holder.now([] { free_trans_locks(0); return 0; });
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(got[i].get(), ~0) << "waiter " << i;
        EXPECT_EQ(lock_ref(ids[i]), ref_of({{LOCK_S, 1}}));
    }
    for (auto& w : waiters) w->now([] { free_trans_locks(0); return 0; });
    expect_no_hold_or_wait();
}

TEST(LockParts, TwoThreadsOfOneTransactionLockInDifferentPartitions) {
    TxnThd me;
    TransCtl* t = me.trans();
    const std::vector<uint64_t> ids = part_ids(800, LOCK_PARTS);
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            TestThd thd;
            attach_trans(&thd.thd, t);
            const size_t half = ids.size() / 2;
            for (int r = 0; r < 300; ++r) {
                for (size_t i = k * half; i < (k + 1) * half; ++i) ASSERT_EQ(lock(ids[i], LOCK_X, 0), 1);
                for (size_t i = k * half; i < (k + 1) * half; ++i) unlock(ids[i], LOCK_X);
            }
            for (size_t i = k * half; i < (k + 1) * half; ++i) ASSERT_EQ(lock(ids[i], LOCK_X, 0), 1);
            attach_trans(&thd.thd, nullptr);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(holds_at_level(t, t->sp_level), static_cast<int>(ids.size()));
    for (uint64_t id : ids) EXPECT_EQ(held_lock_mode(id), LOCK_X);
    free_trans_locks(0);
    for (uint64_t id : ids) EXPECT_EQ(held_lock_mode(id), LOCK_NONE);
    expect_no_hold_or_wait();
}

// Two transactions taking one insertion lock and giving it back row by
// row, as two sessions inserting into one store do: never both inside,
// and nothing held, waiting or shown afterwards.
TEST(LockStress, ShortHoldsOnOneIdExcludeEachOther) {
    const uint64_t ins = make_lock_id(LCLS_HEAP_INS, 77);
    std::atomic<int> inside{0}, both{0}, refused{0};
    auto rows = [&] {
        TxnThd me;
        for (int i = 0; i < 20000; ++i) {
            if (lock_brief(ins, LOCK_X, -1) == 0) refused++;
            if (inside.fetch_add(1) != 0) both++;
            inside.fetch_sub(1);
            unlock(ins, LOCK_X);
        }
    };
    std::thread a(rows), b(rows);
    a.join();
    b.join();
    EXPECT_EQ(both.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    TxnThd me;
    EXPECT_EQ(lock_ref(ins), "");
    expect_no_hold_or_wait();
}

}  // namespace
