// Lets that fill up and split into more lets: keys inserted ascending,
// descending and at random until the index has several lets, then deleted
// in halves; after each phase, and after a restart, every let passes its
// own check and a search of the whole index gives each entry exactly once,
// in key order. A reader that searches while lets split sees each entry
// once; a split stopped at any of its steps by a crash leaves a valid
// index that splits again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "btree_util.h"

namespace {

// Long keys, and lets that look full once they take LET_BLKS more blocks,
// so that a let fills after about a hundred rows.
constexpr size_t KEY_LEN = 900;
constexpr int LET_BLKS = 14;

std::string pad(int n) {
    std::string s = std::to_string(1000000 + n);
    s.resize(KEY_LEN, 'x');
    return s;
}

class BtreeSplit : public BtreeTest {
protected:
    Model model;
    uint64_t next_pos = 1;

    bool small = true;

    BtreeSplit() { start_buff_threads(); }

    // Every let whose store has more room than LET_BLKS blocks looks as if
    // it had only that much left.
    void small_lets() {
        for (uint32_t g : chain()) {
            uint16_t node;
            uint32_t store;
            get_major_info(g, &node, &store);
            Store* s = get_store(store);
            const int hot = s->blk_num - 10 - LET_BLKS;
            if (s->hot_blk_no < hot) s->hot_blk_no = static_cast<int16_t>(hot);
        }
    }
    uint64_t insert(int a) {
        if (small && next_pos % 16 == 0) small_lets();
        const MKey k{a, pad(a % 7)};
        const uint64_t pos = uint64_t{gsto} << 32 | next_pos++;
        insert_btidx(&idx, row_of(k), pos);
        model.emplace(k, pos);
        return pos;
    }
    // Deletes every second entry of the model (all of them with all), and
    // runs the removals once they are due.
    void delete_half(bool all) {
        bool take = true;
        for (auto it = model.begin(); it != model.end();) {
            if (all || take) {
                delete_btidx(&idx, row_of(it->first), it->second);
                it = model.erase(it);
            } else {
                ++it;
            }
            take = !take;
        }
        commit_trans();
        begin_command(false);
        run_btidx_deletes(-1);
    }
    // The lets of the partition, as its chain holds them.
    std::vector<uint32_t> chain() {
        std::vector<uint32_t> out;
        for (uint32_t g = gsto; g; g = get_next_gstore(g, nullptr)) out.push_back(g);
        return out;
    }
    // Every let passes its check, and the whole index, searched through
    // the let list, is the model in key order.
    void verify(const std::string& when) {
        ASSERT_EQ(static_cast<size_t>(parti.count), chain().size()) << when;
        for (const BtLetLoc& loc : pick_btlets(&bi, 0))
            ASSERT_EQ(btlet_check(get_store(loc.store), types, 2), "") << when << ", let " << loc.gstore;
        std::vector<uint64_t> want;
        for (const auto& [k, pos] : model) want.push_back(pos);
        const Q none;
        const std::vector<uint64_t> got = search(none, none);
        ASSERT_EQ(got.size(), want.size()) << when;
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        ASSERT_TRUE(diff.first == got.end()) << when << ": entry " << diff.first - got.begin() << " is row "
                                             << (*diff.first & 0xFFFFFFFF) << ", not " << (*diff.second & 0xFFFFFFFF);
        // A point search of a few keys finds their entries through the
        // let boundaries.
        for (int a = 0; a < 1600; a += 97) {
            Q k;
            k.count = 1;
            k.k.a = a;
            ASSERT_EQ(search(k, k), model_search(model, k, k)) << when << ", key " << a;
        }
    }
    // The last let's store looks full: its next leaf split answers full.
    void look_full() {
        uint16_t node;
        uint32_t store;
        get_major_info(chain().back(), &node, &store);
        Store* s = get_store(store);
        s->hot_blk_no = static_cast<int16_t>(s->blk_num - 10);
    }
    // A crash: the open transaction ends with it (its locks go; entries
    // have no undo), then recovery from the log.
    void restart() {
        if (trans()->active) rollback_trans();
        stop_buff_threads();
        crash_and_recover();
        start_buff_threads();
        begin_command(false);
        open_btidx_parti(&bi, 0, gsto);
    }
};

enum class Order { Ascending, Descending, Random };

class BtreeSplitOrder : public BtreeSplit, public ::testing::WithParamInterface<Order> {};

TEST_P(BtreeSplitOrder, LetsSplitSeveralTimesAndEveryEntryStaysFoundOnce) {
    std::mt19937 rng(7);
    constexpr int N = 1600;
    for (int i = 0; i < N; ++i) {
        const int a = GetParam() == Order::Ascending    ? i
                      : GetParam() == Order::Descending ? N - i
                                                        : static_cast<int>(rng() % (N / 4));
        insert(a);
        if (i % 400 == 399) commit_trans(), begin_command(false);
    }
    EXPECT_GE(parti.count, 6) << "the let split several times";
    verify("filled");
    restart();
    verify("filled, restarted");
    delete_half(false);
    verify("half deleted");
    delete_half(true);
    verify("all deleted");
    int live = 0;
    for (const BtLetLoc& loc : pick_btlets(&bi, 0)) live += btlet_count_irow_num(get_store(loc.store));
    EXPECT_EQ(live, 0) << "every delete found its entry, whichever let it went to";
    restart();
    verify("all deleted, restarted");
}

INSTANTIATE_TEST_SUITE_P(Orders, BtreeSplitOrder, ::testing::Values(Order::Ascending, Order::Descending, Order::Random));

// A reader searching the whole index while the writer's inserts split lets
// finds each entry that was there before it began exactly once.
TEST_F(BtreeSplit, AReaderDuringSplitsSeesEveryEntryOnce) {
    std::vector<uint64_t> stable;
    for (int i = 0; i < 300; ++i) stable.push_back(insert(i * 4));
    commit_trans();
    begin_command(false);
    std::sort(stable.begin(), stable.end());
    std::atomic<bool> done{false};
    std::atomic<int> scans{0}, faults{0};
    std::thread reader([&] {
        zvt::TxnThd me;
        while (!done.load()) {
            begin_command(false);
            const Q none;
            std::vector<uint64_t> got = search(none, none);
            commit_trans();
            std::sort(got.begin(), got.end());
            if (std::adjacent_find(got.begin(), got.end()) != got.end()) ++faults;
            if (!std::includes(got.begin(), got.end(), stable.begin(), stable.end())) ++faults;
            ++scans;
        }
    });
    const int before = parti.count;
    for (int i = 0; i < 1200 && (parti.count < before + 4 || scans.load() < 20); ++i) {
        insert((i * 7919) % 1200 + 1 + i % 3);
        if (i % 100 == 99) commit_trans(), begin_command(false);
    }
    done = true;
    reader.join();
    EXPECT_GE(parti.count, before + 4);
    EXPECT_GT(scans.load(), 0);
    EXPECT_EQ(faults.load(), 0);
    verify("after the reader");
}

// A crash stops a split at each of its steps: after recovery the index is
// whole (one let before the switch, two after), holds every entry once,
// and the next full let splits.
struct Crash {};

TEST_F(BtreeSplit, ASplitCutShortByACrashAtAnyStepLeavesAValidIndex) {
    static int stop_at;
    small = false;
    for (stop_at = 1; stop_at <= 8; ++stop_at) {
        SCOPED_TRACE("crash at step " + std::to_string(stop_at));
        gsto = create_gstore(41, 1, 8 * MB, STO_DATA);
        open_btidx_parti(&bi, 0, gsto);
        model.clear();
        for (int i = 0; i < 60; ++i) insert(i);
        commit_trans();
        begin_command(false);
        look_full();
        bt_split_step_hook = [](int step) {
            if (step == stop_at) throw Crash{};
        };
        bool crashed = false;
        try {
            for (int i = 60; i < 200; ++i) insert(i);
        } catch (const Crash&) {
            crashed = true;
        }
        bt_split_step_hook = nullptr;
        ASSERT_TRUE(crashed);
        // The insert that asked for the split never happened (nor entered
        // the model).
        restart();
        verify("recovered");
        EXPECT_EQ(parti.count, stop_at >= 6 ? 2 : 1);
        const int lets = parti.count;
        look_full();
        for (int i = 200; i < 400; ++i) insert(i);
        commit_trans();
        begin_command(false);
        verify("split again");
        EXPECT_EQ(parti.count, lets + 1);
    }
}

}  // namespace
