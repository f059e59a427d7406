// Lets that fill up and split into more lets: keys inserted ascending,
// descending and at random until the index has several lets, then deleted
// in halves; after each phase, and after a restart, every let passes its
// own check and a search of the whole index gives each entry exactly once,
// in key order. A reader that searches while lets split sees each entry
// once; a split stopped at any of its steps by a crash leaves a valid
// index that splits again.
//
// Indexes built over a filled table, in bulk (sorted rows cut into lets)
// and row by row, hold the same entries in the same order; a unique build
// over two equal keys is refused before anything is written. A run of one
// key longer than a let is built into lets that fit their stores, and
// stays found through inserts and deletes of the key.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "btree_util.h"

using namespace zv::access;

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
        // Each entry once, in key order (equal keys in any order: a run of
        // one key may be cut between lets).
        std::map<uint64_t, const MKey*> key_of;
        for (const auto& [k, pos] : model) key_of[pos] = &k;
        const Q none;
        std::vector<uint64_t> got = search(none, none);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(key_of.count(got[i])) << when << ": entry " << i << " is no row of the model";
            if (i > 0) {
                ASSERT_FALSE(*key_of[got[i]] < *key_of[got[i - 1]]) << when << ": entry " << i << " out of order";
            }
        }
        std::sort(got.begin(), got.end());
        ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << when << ": an entry found twice";
        ASSERT_EQ(got.size(), model.size()) << when;
        // A point search of a few keys finds their entries through the
        // let boundaries.
        for (int a = 0; a < 1600; a += 97) {
            Q k;
            k.count = 1;
            k.k.a = a;
            std::vector<uint64_t> got_k = search(k, k), want_k = model_search(model, k, k);
            std::sort(got_k.begin(), got_k.end());
            std::sort(want_k.begin(), want_k.end());
            ASSERT_EQ(got_k, want_k) << when << ", key " << a;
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

enum class Order { Ascending, Descending, Random, OneKey };

class BtreeSplitOrder : public BtreeSplit, public ::testing::WithParamInterface<Order> {};

TEST_P(BtreeSplitOrder, LetsSplitSeveralTimesAndEveryEntryStaysFoundOnce) {
    std::mt19937 rng(7);
    constexpr int N = 1600;
    for (int i = 0; i < N; ++i) {
        const int a = GetParam() == Order::Ascending    ? i
                      : GetParam() == Order::Descending ? N - i
                      : GetParam() == Order::OneKey     ? 97
                                                        : static_cast<int>(rng() % (N / 4));
        insert(a);
        // Transactions the fixture's small log holds twice over (for
        // their rollback), as the server requires.
        if (i % 100 == 99) commit_trans(), begin_command(false);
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

INSTANTIATE_TEST_SUITE_P(Orders, BtreeSplitOrder, ::testing::Values(Order::Ascending, Order::Descending, Order::Random,
                                                                     Order::OneKey));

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

namespace {

class BtreeBuild : public BtreeTest {
protected:
    TestTable tt;
    Table* tab = nullptr;
    Model model;

    BtreeBuild() {
        start_buff_threads();
        tt = heap_table("BB", {int_col("A"), varchar_col("B", 1000)});
        tab = tt.table();
        bi.table = tab;
    }
    void add_row(const MKey& k) {
        const RowId id = insert_heap_table(tab, row_of(k));
        if (k.a) model.emplace(k, id.pos);
    }
    // A new empty index like the fixture's, over its own head let.
    struct Other {
        BtParti parti{};
        BtIndex bi{};
        Index idx{};
    };
    void make_other(Other& o, int32_t chunk) {
        o.bi = bi;
        o.bi.partis = &o.parti;
        o.bi.chunk_size = chunk;
        o.idx = Index{IDX_BTREE, 2, cols, &o.bi};
        open_btidx_parti(&o.bi, 0, create_gstore(41, 1, 8 * MB, STO_DATA));
    }
    static std::vector<uint64_t> all(BtIndex* b) {
        const Key none{0, nullptr};
        std::vector<uint64_t> out;
        for (const BtLetLoc& loc : pick_btlets(b, 0)) btlet_get_rowposs(get_store(loc.store), &none, &none, 2, out);
        return out;
    }
    std::string check_lets(BtIndex* b) {
        for (const BtLetLoc& loc : pick_btlets(b, 0)) {
            const std::string r = btlet_check(get_store(loc.store), types, 2);
            if (!r.empty()) return r;
        }
        return "";
    }
    int live(BtIndex* b) {
        int n = 0;
        for (const BtLetLoc& loc : pick_btlets(b, 0)) n += btlet_count_irow_num(get_store(loc.store));
        return n;
    }
};

TEST_F(BtreeBuild, BulkAndRowByRowBuildsHoldTheSameEntriesAndEveryOneCanBeDeleted) {
    std::mt19937 rng(11);
    for (int i = 0; i < 700; ++i) {
        std::optional<int32_t> a = static_cast<int32_t>(rng() % 150);
        std::optional<std::string> b = std::string(100 + rng() % 700, static_cast<char>('a' + rng() % 3));
        if (i % 50 == 7) a.reset();
        if (i % 40 == 3) b.reset();
        add_row(MKey{a, b});
        if (i % 100 == 99) commit_trans(), begin_command(false);
    }
    commit_trans();
    begin_command(false);
    std::vector<uint64_t> want;
    for (const auto& [k, pos] : model) want.push_back(pos);

    build_btree_index(&idx, tab, BtBuildWay::RowByRow);
    EXPECT_EQ(all(&bi), want);
    // Lets of a few pages each: the bulk build cuts many.
    Other o;
    make_other(o, 40000);
    build_btree_index(&o.idx, tab, BtBuildWay::Bulk);
    EXPECT_GE(o.parti.count, 10);
    EXPECT_EQ(check_lets(&o.bi), "");
    EXPECT_EQ(all(&o.bi), want);
    for (int a = 0; a < 150; a += 13) {
        KeyField f{types[0], 0, {}};
        var_set<int32_t>(&f.value, a);
        const Key k{1, &f};
        std::vector<uint64_t> got;
        for (const BtLetLoc& loc : pick_btlets(&o.bi, &k, &k, 0)) btlet_get_rowposs(get_store(loc.store), &k, 2, got);
        Q q;
        q.count = 1;
        q.k.a = a;
        EXPECT_EQ(got, model_search(model, q, q)) << "key " << a;
    }
    // Every entry leaves through its key, the first of each let included.
    for (const auto& [k, pos] : model) delete_btidx(&o.idx, row_of(k), pos);
    commit_trans();
    begin_command(false);
    run_btidx_deletes(-1);
    EXPECT_EQ(live(&o.bi), 0);
    EXPECT_EQ(check_lets(&o.bi), "");
    forget_btidx_deletes(&o.bi);
}

// A unique build refuses two equal keys (NULLs are never equal) and then
// leaves the index as it was: its head let alone, empty, no store made.
TEST_F(BtreeBuild, AUniqueBuildOverEqualKeysIsRefusedAndLeavesNothing) {
    struct Case {
        std::vector<MKey> rows;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{MKey{1, "a"}, MKey{2, "a"}, MKey{1, "a"}}, true},
        {{MKey{1, std::nullopt}, MKey{1, std::nullopt}}, false},
        {{MKey{1, "a"}, MKey{1, "b"}, MKey{std::nullopt, "a"}, MKey{std::nullopt, "a"}}, false},
    };
    for (const BtBuildWay way : {BtBuildWay::Bulk, BtBuildWay::RowByRow})
        for (size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE("case " + std::to_string(c) + (way == BtBuildWay::Bulk ? " bulk" : " row by row"));
            tt = heap_table("BU", {int_col("A"), varchar_col("B", 1000)});
            tab = tt.table();
            for (const MKey& k : cases[c].rows) insert_heap_table(tab, row_of(k));
            Other o;
            make_other(o, 40000);
            o.bi.is_unique = true;
            const uint32_t stores = get_store_num();
            const int row = raised_row([&] { build_btree_index(&o.idx, tab, way); });
            EXPECT_EQ(row, cases[c].refused ? ERR_DUP_VAL_ON_INDEX : -1);
            if (!cases[c].refused) continue;
            EXPECT_EQ(get_store_num(), stores);
            EXPECT_EQ(o.parti.count, 1);
            EXPECT_EQ(get_next_gstore(o.parti.first_gstore, nullptr), 0u);
            EXPECT_EQ(live(&o.bi), 0);
        }
}

}  // namespace

// A run of one key several lets long: the bulk build cuts it into lets that
// each fit their store (short rows take far more room in the leaves than
// their bytes), and entries of the key inserted one by one afterwards, which
// split the let the key routes to again and again, and the deletes of half
// of them, leave every entry found by its key, by a range and by a full
// scan.
TEST_F(BtreeBuild, ARunOfOneKeyLongerThanALetFitsItsLetsAndStaysFound) {
    // Lets of six blocks.
    const int32_t CHUNK = 6 * static_cast<int32_t>(blk_size());
    const std::vector<std::pair<int32_t, int>> runs = {{0, 40}, {1, 4000}, {2, 300}};
    for (const auto& [a, n] : runs)
        for (int i = 0; i < n; ++i) {
            add_row(MKey{a, std::nullopt});
            if (i % 500 == 499) commit_trans(), begin_command(false);
        }
    commit_trans();
    begin_command(false);
    Other o;
    make_other(o, CHUNK);
    build_btree_index(&o.idx, tab, BtBuildWay::Bulk);
    EXPECT_GE(o.parti.count, 3);
    for (const BtLetLoc& loc : pick_btlets(&o.bi, 0))
        EXPECT_LE((get_store(loc.store)->hot_blk_no + 1) * static_cast<int64_t>(blk_size()), CHUNK)
            << "let " << loc.gstore << " outgrows its store";

    const auto by_key = [&](const Q& lo, const Q& hi) {
        const std::vector<KeyField> fl = key_fields(lo), fh = key_fields(hi);
        const Key kl{lo.count, fl.data()}, kh{hi.count, fh.data()};
        std::vector<uint64_t> got;
        for (const BtLetLoc& loc : pick_btlets(&o.bi, &kl, &kh, 0))
            btlet_get_rowposs(get_store(loc.store), &kl, &kh, 2, got);
        std::vector<uint64_t> want = model_search(model, lo, hi);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        return got == want;
    };
    const auto verify = [&](const std::string& when) {
        EXPECT_EQ(check_lets(&o.bi), "") << when;
        std::vector<uint64_t> got = all(&o.bi), want;
        for (const auto& [k, pos] : model) want.push_back(pos);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << when;
        for (const auto& [a, n] : runs) {
            Q k;
            k.count = 1;
            k.k.a = a;
            EXPECT_TRUE(by_key(k, k)) << when << ", key " << a;
        }
        Q lo, hi;
        lo.count = hi.count = 1;
        lo.k.a = 1;
        hi.k.a = 2;
        EXPECT_TRUE(by_key(lo, hi)) << when << ", keys 1 to 2";
    };
    verify("built");

    // A split makes stores of the let size, and no store is smaller than
    // 8 MB: the lets keep their size by looking full a few blocks on.
    o.bi.chunk_size = 8 * MB;
    const auto small_lets = [&] {
        for (const BtLetLoc& loc : pick_btlets(&o.bi, 0)) {
            Store* s = get_store(loc.store);
            const int hot = s->blk_num - 10 - CHUNK / static_cast<int>(blk_size());
            if (s->hot_blk_no < hot) s->hot_blk_no = static_cast<int16_t>(hot);
        }
    };
    const int32_t lets_built = o.parti.count;
    for (uint64_t i = 1; i <= 3000; ++i) {
        if (i % 16 == 1) small_lets();
        const MKey k{1, std::nullopt};
        const uint64_t pos = uint64_t{o.parti.first_gstore} << 32 | i;
        insert_btidx(&o.idx, row_of(k), pos);
        model.emplace(k, pos);
        if (i % 500 == 0) commit_trans(), begin_command(false);
    }
    commit_trans();
    begin_command(false);
    EXPECT_GT(o.parti.count, lets_built) << "the inserts split lets";
    verify("inserted one by one");

    bool take = true;
    for (auto it = model.begin(); it != model.end();) {
        if (take) {
            delete_btidx(&o.idx, row_of(it->first), it->second);
            it = model.erase(it);
        } else {
            ++it;
        }
        take = !take;
    }
    commit_trans();
    begin_command(false);
    run_btidx_deletes(-1);
    EXPECT_EQ(live(&o.bi), static_cast<int>(model.size()));
    verify("half deleted");
    forget_btidx_deletes(&o.bi);
}
