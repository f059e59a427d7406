// The B-tree index scan over a hand-built heap table with an index on
// (A INTEGER, B VARCHAR): key ranges with open and closed ends, NULL keys,
// duplicates and merged ranges against the rows a sequential scan finds;
// the whole index in key order against a sort of the scanned rows; probe
// lists; what other transactions' changes look like through the snapshot;
// the filter tested again on the version returned; row locks; the fetch
// cursor passing vanished positions; a scan that cannot start; the output
// cells emptied by clean wherever the rows stopped.
#include <algorithm>
#include <chrono>
#include <future>
#include <unistd.h>

#include "access/btree_util.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec_util.h"
#include "txn/txn_util.h"

using namespace zv::exec;

namespace {

struct Row {
    std::optional<int32_t> a;
    std::optional<std::string> b;
    int32_t id;  // column C: the row's name in the test
};
using Ids = std::vector<int32_t>;

// A bound side: up to two fields, each a value (nullopt: NULL) or open.
struct B {
    enum Kind { VAL, OPEN } kind[2] = {OPEN, OPEN};
    MKey k;
    int count = 0;
    static B a(std::optional<int32_t> v) {
        B x;
        x.count = 1;
        x.kind[0] = VAL;
        x.k.a = v;
        return x;
    }
    static B ab(int32_t v, std::optional<std::string> s) {
        B x = a(v);
        x.count = 2;
        x.kind[1] = VAL;
        x.k.b = std::move(s);
        return x;
    }
    static B open() { return B{}; }
};

class IdxScanTest : public BtreeTest {
protected:
    TestTable tt;
    Table* tab = nullptr;
    std::vector<Row> model;  // by id

    IdxScanTest() {
        start_types_once();
        tt = heap_table("IX", {int_col("A"), varchar_col("B", 100), int_col("C", true)});
        tt.indexes = {idx};
        tab = tt.table();
        bi.table = tab;
        eval_regs() = EvalRegs{};
    }
    ~IdxScanTest() override { eval_regs() = EvalRegs{}; }

    Record* record(const Row& r) {
        Record* rec = new_record(curr_mem(), 3);
        if (r.a) var_set<int32_t>(&record_cells(rec)[0], *r.a);
        if (r.b) SetStrVar(&record_cells(rec)[1], r.b->data(), static_cast<uint32_t>(r.b->size()));
        var_set<int32_t>(&record_cells(rec)[2], r.id);
        return rec;
    }
    RowId add(std::optional<int32_t> a, std::optional<std::string> b) {
        Row r{a, std::move(b), static_cast<int32_t>(model.size())};
        model.push_back(r);
        return insert_table_row(tab, record(r));
    }
    // Changes the row's key (as another statement would: old and new row).
    void set_a(RowId id, int32_t id_c, int32_t a) {
        Row now = model[static_cast<size_t>(id_c)];
        Record* old = record(now);
        now.a = a;
        Record* rec = record(now);
        for (int i = 0; i < 3; ++i) record_cells(rec)[i].cap |= CAP_ASSIGNED;
        update_table_row(tab, id, old, rec, false);
    }
    void next_command() {
        end_command();
        renew_trans_visibility();
        begin_command(false);
    }

    Eval* col(int i) { return make_field_val(curr_mem(), tab, i, 0, 0); }
    Eval** targets() {
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), 3 * sizeof(Eval*)));
        for (int i = 0; i < 3; ++i) t[i] = col(i);
        return t;
    }
    Eval* a_is(int32_t v) { return Ev::op("=", "INTEGER", col(0), Ev::i32(v)); }

    // The IKey of a bound side, in the current context.
    IKey ikey(const B& b, bool low) {
        auto* w = static_cast<intptr_t*>(mc_alloc0(curr_mem(), 2 * sizeof(intptr_t)));
        for (int i = 0; i < 2; ++i) {
            if (i >= b.count || b.kind[i] == B::OPEN) {
                w[i] = low ? IKEY_NO_LOW : IKEY_NO_HIGH;
                continue;
            }
            if (i == 0) w[i] = ikey_eval(b.k.a ? Ev::i32(*b.k.a) : Ev::null(TypeID::Integer));
            else w[i] = ikey_eval(b.k.b ? Ev::text(*b.k.b) : Ev::null(TypeID::Char));
        }
        return IKey{2, w};
    }
    BtIdxScan* scan(const std::vector<std::pair<B, B>>& ranges, Eval* filter = nullptr, bool update = false) {
        const auto n = static_cast<uint32_t>(ranges.size());
        auto* lo = static_cast<IKey*>(mc_alloc0(curr_mem(), n * sizeof(IKey)));
        auto* hi = static_cast<IKey*>(mc_alloc0(curr_mem(), n * sizeof(IKey)));
        for (uint32_t i = 0; i < n; ++i) {
            lo[i] = ikey(ranges[i].first, true);
            hi[i] = ikey(ranges[i].second, false);
        }
        return new_scan<BtIdxScan>(curr_mem(), curr_mem(), &tab->indexes[0], targets(), 3, lo, hi,
                                   static_cast<int32_t>(n), filter, nullptr, update, false);
    }
    template <class Build>
    std::pair<Scan*, uint32_t> plan(Build build) {
        const uint32_t saved = start_plan_state();
        Scan* root = build();
        return {root, end_plan_state(saved)};
    }
    // Runs a plan: the C column of each row; keys, when given, starts the
    // scan with the key-list form.
    Ids run(const std::pair<Scan*, uint32_t>& p, std::vector<const Key*>* keys = nullptr) {
        std::vector<char> state(p.second, 0);
        Ids out;
        Scan* root = p.first;
        root->init(state.data());
        const bool began = keys ? static_cast<BtIdxScan*>(root)->begin(state.data(), *keys) : root->begin(state.data());
        if (began) {
            while (root->next(state.data())) out.push_back(var_get<int32_t>(&root->head(state.data())->cells[2]));
            EXPECT_FALSE(root->next(state.data()));
        }
        root->stop(state.data());
        root->clean(state.data());
        return out;
    }
    Ids run_ranges(const std::vector<std::pair<B, B>>& ranges, Eval* filter = nullptr, bool update = false) {
        return run(plan([&] { return scan(ranges, filter, update); }));
    }
    // The ids of the rows a sequential scan finds, in its order.
    Ids seq_ids() {
        return run(plan([&] { return new_scan<SeqScan>(curr_mem(), tab, targets(), 3, nullptr, nullptr, false, false); }));
    }
    // The model's test of a row against a range, as the let orders keys.
    static bool in_range(const Row& r, const B& lo, const B& hi) {
        const MKey k{r.a, r.b};
        const auto side = [&](const B& b, int open) {
            Q q;
            q.count = b.count;
            for (int i = 0; i < b.count; ++i) q.bound[i] = b.kind[i] == B::OPEN ? open : 0;
            q.k = b.k;
            return cmp_q(q, k);
        };
        return side(lo, -1) <= 0 && side(hi, 1) >= 0;
    }
};

TEST_F(IdxScanTest, KeyRangesGiveTheRowsASequentialScanFindsInThem) {
    std::mt19937 rng(7);
    const char* bs[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 600; ++i) {
        const int a = static_cast<int>(rng() % 12);
        const int b = static_cast<int>(rng() % 5);
        add(rng() % 20 ? std::optional<int32_t>(a) : std::nullopt,
            b < 4 ? std::optional<std::string>(bs[b]) : std::nullopt);
    }
    commit_trans();
    begin_command(false);
    ASSERT_GT(depth(), 1) << "the let has split";
    const Ids all = seq_ids();
    ASSERT_EQ(all.size(), model.size());
    using Rs = std::vector<std::pair<B, B>>;
    const std::vector<Rs> cases = {
        {{B::a(5), B::a(5)}},                                  // a point
        {{B::a(3), B::a(8)}},                                  // closed ends
        {{B::a(7), B::open()}},                                // open upper end
        {{B::ab(4, "b"), B::ab(4, "c")}},                      // on both columns
        {{B::ab(4, std::nullopt), B::ab(4, std::nullopt)}},    // NULL second column
        {{B::ab(2, "c"), B::ab(9, "a")}},                      // across first values
        {{B::a(1), B::a(3)}, {B::a(5), B::a(7)}, {B::a(9), B::a(9)}, {B::a(3), B::a(5)}},  // merged to [1,7], [9,9]
        {{B::a(6), B::a(2)}},                                  // empty
        {{B::a(std::nullopt), B::a(std::nullopt)}},            // a NULL bound: no entry holds one
        {{B::a(20), B::open()}},                               // past the last key
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        Ids want;
        for (int32_t id : all)
            for (const auto& [lo, hi] : cases[c])
                if (model[static_cast<size_t>(id)].a && in_range(model[static_cast<size_t>(id)], lo, hi)) {
                    want.push_back(id);
                    break;
                }
        EXPECT_EQ(run_ranges(cases[c]), want) << "case " << c;
    }
    // A bound open on the leading column but not the first range's: the
    // upper end alone.
    Ids below4;
    for (int32_t id : all)
        if (model[static_cast<size_t>(id)].a && *model[static_cast<size_t>(id)].a <= 3) below4.push_back(id);
    EXPECT_EQ(run_ranges({{B::a(0), B::a(0)}, {B::open(), B::a(3)}}), below4);
    EXPECT_EQ(check(), "");
}

TEST_F(IdxScanTest, TheWholeIndexIsReadInKeyOrderWithEveryRowOnce) {
    std::mt19937 rng(11);
    std::vector<RowId> ids;
    for (int i = 0; i < 400; ++i) {
        const int a = static_cast<int>(rng() % 30);
        ids.push_back(add(rng() % 10 ? std::optional<int32_t>(a) : std::nullopt,
                          rng() % 6 ? std::optional<std::string>(std::string(1, static_cast<char>('a' + rng() % 5)))
                                    : std::nullopt));
    }
    commit_trans();
    begin_command(false);
    // Key changes rolled back leave entries of keys their rows do not hold.
    for (int i = 0; i < 20; ++i) {
        const auto k = static_cast<size_t>(rng() % ids.size());
        if (model[k].a) set_a(ids[k], static_cast<int32_t>(k), -5 + static_cast<int32_t>(rng() % 50));
    }
    rollback_trans();
    begin_command(false);
    // Another transaction changes keys and has not committed.
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        for (size_t k = 0; k < 30; ++k)
            if (model[k].a) set_a(ids[k], static_cast<int32_t>(k), 100 - static_cast<int32_t>(k));
    });
    Ids want = seq_ids();
    ASSERT_EQ(want.size(), model.size());
    std::stable_sort(want.begin(), want.end(), [&](int32_t x, int32_t y) {
        const Row& p = model[static_cast<size_t>(x)];
        const Row& q = model[static_cast<size_t>(y)];
        return MKey{p.a, p.b} < MKey{q.a, q.b};
    });
    const Ids got = run_ranges({{B::open(), B::open()}});
    ASSERT_EQ(got.size(), want.size());
    // Equal keys may stand in either order; the keys may not.
    for (size_t i = 0; i < got.size(); ++i) {
        const Row& p = model[static_cast<size_t>(got[i])];
        const Row& q = model[static_cast<size_t>(want[i])];
        const MKey kp{p.a, p.b}, kq{q.a, q.b};
        ASSERT_FALSE(kp < kq || kq < kp) << "at " << i;
    }
    Ids sg = got, sw = want;
    std::sort(sg.begin(), sg.end());
    std::sort(sw.begin(), sw.end());
    EXPECT_EQ(sg, sw) << "every row once";
    w.now([] { rollback_trans(); });
}

// The planner's lookup by the whole key gives both ends the same bound
// words: the scan knows it for a point when it is made, and still finds
// only the rows whose version holds that key (a moved row's old entry
// leads nowhere), as the same bounds taken for a range find.
TEST_F(IdxScanTest, ALookupByTheWholeKeyFindsTheRowsThatHoldItNow) {
    add(4, "b");
    add(4, "c");
    const RowId moved = add(4, "b");
    add(4, std::nullopt);
    add(5, "b");
    add(4, "b");
    commit_trans();
    begin_command(false);
    set_a(moved, 2, 8);
    model[2].a = 8;
    next_command();
    for (const B& key : {B::ab(4, "b"), B::ab(8, "b"), B::ab(4, std::nullopt), B::ab(9, "z")}) {
        BtIdxScan* op = nullptr;
        const auto p = plan([&] {
            auto* k = static_cast<IKey*>(mc_alloc0(curr_mem(), sizeof(IKey)));
            *k = ikey(key, true);
            return op = new_scan<BtIdxScan>(curr_mem(), curr_mem(), &tab->indexes[0], targets(), 3, k, k, 1, nullptr,
                                            nullptr, false, false);
        });
        EXPECT_TRUE(op->point_lookup);
        Ids want;
        for (const Row& r : model)
            if (r.a && in_range(r, key, key)) want.push_back(r.id);
        EXPECT_EQ(run(p), want) << *key.k.a << (key.k.b ? *key.k.b : "NULL");
        // The range path, which the point's key stands in for, finds the same.
        op->point_lookup = false;
        EXPECT_EQ(run(p), want) << "as a range: " << *key.k.a << (key.k.b ? *key.k.b : "NULL");
    }
    EXPECT_FALSE(scan({{B::ab(4, "b"), B::ab(4, "b")}})->point_lookup) << "bounds of their own: a range";
    rollback_trans();
    begin_command(false);
}

// The index of a partitioned table holds the rows of every partition: one
// taken offline gives none of its rows to a lookup or a range, as a
// sequential scan skips it, and online again gives them all.
TEST_F(IdxScanTest, AnOfflinePartitionsRowsAreNotFoundThroughTheIndex) {
    tt = heap_table("IP", {int_col("A"), varchar_col("B", 100), int_col("C", true)}, 2);
    tt.indexes = {idx};
    tab = tt.table();
    bi.table = tab;
    // Partition: A modulo 2.
    for (int32_t a = 0; a < 6; ++a) add(a, "x");
    commit_trans();
    begin_command(false);
    const auto look = [&](int32_t a) { return run_ranges({{B::ab(a, "x"), B::ab(a, "x")}}); };
    EXPECT_EQ(look(2), (Ids{2}));
    EXPECT_EQ(look(3), (Ids{3}));
    const uint8_t only_p1 = 0x2;
    tt.t.parti_online = &only_p1;
    EXPECT_EQ(look(2), Ids{});
    EXPECT_EQ(look(3), (Ids{3}));
    EXPECT_EQ(run_ranges({{B::a(1), B::a(4)}}), (Ids{1, 3}));
    EXPECT_EQ(seq_ids(), (Ids{1, 3, 5}));
    tt.t.parti_online = nullptr;
    EXPECT_EQ(run_ranges({{B::a(1), B::a(4)}}).size(), 4u);
}

// The entry of the version a snapshot sees stays after a later key change
// commits: the row keeps its place in the snapshot's key order.
TEST_F(IdxScanTest, AWholeIndexReadKeepsTheKeyOrderOfItsSnapshotAfterAKeyChange) {
    tt.fields[0].not_null = true;
    tab = tt.table();
    const RowId r0 = add(5, "p");
    add(6, "q");
    add(7, "r");
    commit_trans();
    trans()->iso_level = ISO_REPEATABLE_READ;
    begin_command(false);
    const std::pair<B, B> all{B::open(), B::open()};
    EXPECT_EQ(run_ranges({all}), (Ids{0, 1, 2}));
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        set_a(r0, 0, 9);
        commit_trans();
    });
    end_command();
    begin_command(false);
    EXPECT_EQ(run_ranges({all}), (Ids{0, 1, 2}));
    rollback_trans();
    trans()->iso_level = ISO_READ_COMMITTED;
    begin_command(false);
}

// A key change and a delete committed after a snapshot was taken: the
// snapshot still finds each row through a bounded range or a probe on the
// key its version holds, once, and never through a key it does not hold.
TEST_F(IdxScanTest, AnOlderSnapshotFindsRowsByTheKeysTheirVersionsHold) {
    const RowId r0 = add(5, "p");
    const RowId r1 = add(6, "q");
    add(7, "r");
    commit_trans();
    trans()->iso_level = ISO_REPEATABLE_READ;
    begin_command(false);
    const std::pair<B, B> five{B::a(5), B::a(5)}, six{B::a(6), B::a(6)}, five_six{B::a(5), B::a(6)};
    EXPECT_EQ(run_ranges({five_six}), (Ids{0, 1}));
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        set_a(r0, 0, 6);
        delete_table_row(tab, r1, record(model[1]));
        commit_trans();
    });
    next_command();
    EXPECT_EQ(run_ranges({five}), (Ids{0}));
    EXPECT_EQ(run_ranges({six}), (Ids{1}));
    EXPECT_EQ(run_ranges({five_six}), (Ids{0, 1}));
    KeyField f{types[0], 0, {}};
    var_set<int32_t>(&f.value, 6);
    const Key k6{1, &f};
    std::vector<const Key*> keys{&k6};
    EXPECT_EQ(run(plan([&] { return scan({five}); }), &keys), (Ids{1}));
    EXPECT_EQ(run_btidx_deletes(-1), 0) << "the old entries stay while this snapshot lasts";
    rollback_trans();
    trans()->iso_level = ISO_READ_COMMITTED;
    begin_command(false);
    EXPECT_EQ(run_ranges({five}), Ids{});
    EXPECT_EQ(run_ranges({six}), (Ids{0}));
    EXPECT_EQ(run_btidx_deletes(-1), 2);
    EXPECT_EQ(run_ranges({five_six}), (Ids{0}));
    EXPECT_EQ(check(), "");
}

TEST_F(IdxScanTest, AKeyListGivesEachMatchingRowOnce) {
    for (int a : {1, 3, 3, 5, 7}) add(a, "x");
    add(3, std::nullopt);
    commit_trans();
    begin_command(false);
    std::vector<KeyField> f(3);
    for (int i = 0; i < 3; ++i) {
        f[i].type = types[0];
        var_set<int32_t>(&f[i].value, i == 1 ? 1 : 3);
    }
    const Key k0{1, &f[0]}, k1{1, &f[1]}, k2{1, &f[2]};
    std::vector<const Key*> keys{&k0, &k1, &k2};
    const auto p = plan([&] { return scan({{B::a(0), B::a(0)}}); });
    EXPECT_EQ(run(p, &keys), (Ids{0, 1, 2, 5}));
    EXPECT_EQ(keys[0], &k1) << "sorted in place";
    // A probe on both columns, NULL included.
    KeyField two[2];
    two[0] = KeyField{types[0], 0, {}};
    two[1] = KeyField{types[1], 0, {}};
    var_set<int32_t>(&two[0].value, 3);
    const Key kn{2, two};
    std::vector<const Key*> nulls{&kn};
    EXPECT_EQ(run(p, &nulls), (Ids{5}));
}

TEST_F(IdxScanTest, OtherTransactionsChangesAreSeenThroughTheSnapshot) {
    const RowId r0 = add(5, "p");
    const RowId r1 = add(5, "q");
    add(6, "r");
    commit_trans();
    begin_command(false);
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        set_a(r0, 0, 50);                         // moves to 50, not committed
        delete_table_row(tab, r1, record(model[1]));  // deleted, not committed
        Row extra{5, "s", 99};
        insert_table_row(tab, record(extra));     // inserted, not committed
    });
    const std::pair<B, B> five{B::a(5), B::a(5)}, fifty{B::a(50), B::a(50)};
    // The older versions are found, with the filter tested on them.
    EXPECT_EQ(run_ranges({five}, a_is(5)), (Ids{0, 1}));
    // The new entry of key 50 leads to a row whose version here holds 5:
    // the scan keeps it out, with or without a filter.
    EXPECT_EQ(run_ranges({fifty}, a_is(50)), Ids{});
    EXPECT_EQ(run_ranges({fifty}), Ids{});
    w.now([] { commit_trans(); });
    next_command();
    EXPECT_EQ(run_ranges({five}, a_is(5)), (Ids{99}));
    EXPECT_EQ(run_ranges({fifty}, a_is(50)), (Ids{0}));
}

TEST_F(IdxScanTest, ALockingScanWaitsForTheHolderAndTestsTheFilterAgain) {
    const RowId r0 = add(5, "p");
    add(5, "q");
    commit_trans();
    begin_command(false);
    zvt::Worker holder, other;
    holder.now([&] {
        begin_command(false);
        set_a(r0, 0, 6);
    });
    // This scan locks row 1 and waits for row 0's holder, whose commit
    // makes row 0 fail the filter.
    auto locked = other.run([&] {
        begin_command(false);
        return run_ranges({{B::a(5), B::a(5)}}, a_is(5), true);
    });
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout) << "waits for the holder";
    holder.now([] { commit_trans(); });
    EXPECT_EQ(locked.get(), (Ids{1}));
    // Row 1 is now locked by the other transaction: a third one waits.
    auto third = holder.run([&] {
        begin_command(false);
        return run_ranges({{B::a(5), B::a(6)}}, nullptr, true);
    });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout) << "row 1 is locked";
    other.now([] { commit_trans(); });
    EXPECT_EQ(third.get(), (Ids{0, 1}));
    holder.now([] { commit_trans(); });
}

TEST_F(IdxScanTest, ALockingScanWaitsWhileTheStoreCopyMigrates) {
    add(1, "a");
    add(2, "b");
    commit_trans();
    begin_command(false);
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(tt.chains[0], &node, &store);
    // The copy is not the primary one until another thread makes it so.
    set_store_state(store, STA_MIRROR);
    zvt::Worker w;
    auto back = w.run([&] {
        ::usleep(150 * 1000);
        set_store_state(store, STA_PRIMARY);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_ranges({{B::a(1), B::a(2)}}, nullptr, true), (Ids{0, 1}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100)) << "waited for the copy";
    back.get();
}

TEST_F(IdxScanTest, TheFetchCursorPassesPositionsThatHoldNoRow) {
    const RowId r0 = add(1, "a");
    const RowId r1 = add(2, "b");
    commit_trans();
    begin_command(false);
    const uint64_t pos[] = {r0.pos, r0.pos + 500, r1.pos, (r1.pos & ~0xFFFFFFFFull) | 3000u << 16};
    UIdxScan* u = nullptr;
    const auto p = plan([&] { return u = new_scan<UIdxScan>(curr_mem(), targets(), 3, nullptr, false, true); });
    std::vector<char> state(p.second, 0);
    u->init(state.data());
    uint16_t node;
    uint32_t store;
    get_major_info(rowpos_store(r0.pos), &node, &store);
    u->set_group(state.data(), node, store, pos, 0, 3);
    ASSERT_TRUE(u->begin(state.data()));
    Ids got;
    while (u->next(state.data())) got.push_back(var_get<int32_t>(&u->head(state.data())->cells[2]));
    EXPECT_EQ(got, (Ids{0, 1}));
    u->set_group(state.data(), node, store, pos, 2, 1);
    EXPECT_FALSE(u->begin(state.data())) << "an empty group";
    u->clean(state.data());
}

TEST_F(IdxScanTest, CleanEmptiesTheOutputCellsWhereverTheRowsStopped) {
    add(1, "a text longer than a cell holds in place");
    add(1, "another text of key one, also a long one");
    add(2, "b");
    commit_trans();
    begin_command(false);
    const auto p = plan([&] { return scan({{B::a(1), B::a(1)}}); });
    // Rows read before the stop: one of two; both and the end; one, then
    // the scan begun again and read to its end.
    struct Case {
        int first_run;
        bool again;
    };
    for (const Case c : {Case{1, false}, Case{3, false}, Case{1, true}}) {
        SCOPED_TRACE(testing::Message() << c.first_run << (c.again ? " and again" : ""));
        std::vector<char> state(p.second, 0);
        Scan* root = p.first;
        root->init(state.data());
        ZVVar* cells = nullptr;
        ASSERT_TRUE(root->begin(state.data()));
        for (int i = 0; i < c.first_run && root->next(state.data()); ++i) {
            cells = root->head(state.data())->cells;
            ASSERT_GT(var_len(&cells[1]), 8u) << "the row's long text is in the cells";
        }
        ASSERT_NE(cells, nullptr);
        if (c.again) {
            root->stop(state.data());
            ASSERT_TRUE(root->begin(state.data()));
            int rows = 0;
            while (root->next(state.data())) ++rows;
            EXPECT_EQ(rows, 2);
        }
        root->stop(state.data());
        root->clean(state.data());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(cells[i].len, 0u) << "cell " << i;
            EXPECT_EQ(cells[i].buf, nullptr) << "cell " << i;
        }
    }
}

TEST_F(IdxScanTest, AScanThatCannotStartRaises) {
    add(1, "a");
    commit_trans();
    begin_command(false);
    const auto p = plan([&] { return scan({{B::a(1), B::a(1)}}, Ev::truth(Truth::False)); });
    EXPECT_EQ(run(p), Ids{}) << "a constant FALSE filter reads nothing";
    drop_gstores(tt.chains[0]);
    commit_trans();
    begin_command(false);
    const auto q = plan([&] { return scan({{B::a(1), B::a(1)}}); });
    std::vector<char> state(q.second, 0);
    q.first->init(state.data());
    EXPECT_EQ(raised_row([&] { q.first->begin(state.data()); }), ERR_STORE_CREATE) << "never \"no rows\"";
    q.first->clean(state.data());
}

}  // namespace
