// Many transactions on a few ids at once, with conversions, time-outs,
// deadlocks broken by the checker and cluster-wide ids: the modes held
// never conflict, and everything is released at the end. Meant for the
// thread sanitizer as much as for its assertions.
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "txn/lock/deadlock.h"
#include "txn/trans/trans_auto.h"
#include "txn_util.h"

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

}  // namespace
