// Eight threads insert and delete overlapping keys in one let, splitting
// its pages, while two readers scan it: every scan finds each of the rows
// that stay throughout exactly once, and at the end the let holds exactly
// the entries the writers kept and passes its own check. Built for the
// thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "btree_util.h"

using namespace zv::access;

namespace {

TEST_F(BtreeTest, ConcurrentWritersAndReadersKeepTheLetWhole) {
    constexpr int WRITERS = 8, ROUNDS = 40, PER_ROUND = 12;
    // Rows that stay throughout, spread over the key range.
    std::set<uint64_t> stable;
    for (int i = 0; i < 60; ++i) {
        const uint64_t pos = uint64_t{gsto} << 32 | (0xF00000u + static_cast<uint32_t>(i));
        insert_btidx(&idx, row_of(MKey{i, std::string(200, 's')}), pos);
        stable.insert(pos);
    }
    commit_trans();

    std::mutex m;
    std::multiset<uint64_t> kept(stable.begin(), stable.end());
    std::atomic<bool> done{false};
    std::atomic<int> scans{0};
    const auto all = [&] {
        const Q none;
        return search(none, none);
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
        threads.emplace_back([&, w] {
            zvt::TxnThd me;
            std::mt19937 rng(static_cast<uint32_t>(w));
            std::vector<std::pair<MKey, uint64_t>> mine;
            uint32_t n = 0;
            const int row = raised_row([&] {
                for (int r = 0; r < ROUNDS; ++r) {
                    begin_command(false);
                    for (int i = 0; i < PER_ROUND; ++i) {
                        const MKey k{static_cast<int32_t>(rng() % 60), std::string(100 + rng() % 300, 'k')};
                        const uint64_t pos = uint64_t{gsto} << 32 | static_cast<uint32_t>(w) << 16 | n++;
                        insert_btidx(&idx, row_of(k), pos);
                        mine.emplace_back(k, pos);
                    }
                    // Deletes are queued at commit, or dropped by a rollback.
                    for (int i = 0; i < PER_ROUND / 2 && !mine.empty(); ++i) {
                        const size_t at = rng() % mine.size();
                        delete_btidx(&idx, row_of(mine[at].first), mine[at].second);
                        if (r % 5 != 4) mine.erase(mine.begin() + static_cast<long>(at));
                    }
                    if (r % 5 == 4) rollback_trans();
                    else commit_trans();
                }
            });
            EXPECT_EQ(row, -1) << "writer " << w << " raised";
            std::lock_guard<std::mutex> g(m);
            for (const auto& e : mine) kept.insert(e.second);
        });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            zvt::TxnThd me;
            while (!done.load()) {
                std::vector<uint64_t> got;
                const int row = raised_row([&] {
                    begin_command(true);
                    got = all();
                    commit_trans();
                });
                ASSERT_EQ(row, -1);
                std::multiset<uint64_t> seen(got.begin(), got.end());
                for (uint64_t p : stable) ASSERT_EQ(seen.count(p), 1u) << "stable row " << (p & 0xFFFF);
                ++scans;
            }
        });
    for (std::thread& t : threads) t.join();
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_GT(scans.load(), 0);

    begin_command(true);
    run_btidx_deletes(-1);
    std::vector<uint64_t> got = all();
    std::multiset<uint64_t> have(got.begin(), got.end());
    EXPECT_EQ(have, kept);
    EXPECT_EQ(check(), "");
    EXPECT_GE(depth(), 2);
}

}  // namespace

namespace {

// Two transactions that delete in two lets in opposite orders (as commits
// of deletes in two indexes do) both finish: a let delete keeps no lock
// once it returns.
TEST_F(BtreeTest, DeletesInTwoLetsInOppositeOrdersDoNotWaitForEachOther) {
    Store* lets[2] = {create_store(0, 8 * MB, STO_DATA, STA_PRIMARY), create_store(0, 8 * MB, STO_DATA, STA_PRIMARY)};
    std::vector<uint8_t> row;
    ASSERT_TRUE(make_bt_irow(&idx, row_of(MKey{1, "a"}), 5, row));
    for (Store* s : lets) ASSERT_EQ(btlet_insert(s, reinterpret_cast<const BtLRow*>(row.data()), types, 2), BT_OK);
    commit_trans();
    std::atomic<int> first_done{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 2; ++t)
        ts.emplace_back([&, t] {
            zvt::TxnThd me;
            const int row_raised = raised_row([&] {
                begin_command(false);
                EXPECT_EQ(btlet_delete(lets[t], reinterpret_cast<const BtLRow*>(row.data()), types, 2), BT_OK);
                ++first_done;
                while (first_done.load() < 2) std::this_thread::yield();
                EXPECT_EQ(btlet_delete(lets[1 - t], reinterpret_cast<const BtLRow*>(row.data()), types, 2), BT_OK);
                commit_trans();
            });
            EXPECT_EQ(row_raised, -1);
            ++finished;
        });
    for (int i = 0; i < 2000 && finished.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (finished.load() < 2) {
        ADD_FAILURE() << "the two transactions wait for each other";
        std::_Exit(1);
    }
    for (std::thread& t : ts) t.join();
    begin_command(true);
    for (Store* s : lets) EXPECT_EQ(btlet_count_irow_num(s), 0);
}

}  // namespace
