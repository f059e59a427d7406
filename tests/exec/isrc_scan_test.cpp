// The index-source scan and the index builds over it, on a hand-built heap
// table (A INTEGER, B VARCHAR, C INTEGER) while another transaction has
// rows updated, deleted and inserted and not committed: the row-by-row
// build through the scan and both ways of the access layer's build hold
// the same entries, one per key a version of a row holds, so that each row
// is found by its key whether that transaction commits or rolls back.
#include <map>

#include "access/btree_util.h"
#include "exec/scan/isrc.h"
#include "exec/scan/seq_scan.h"
#include "exec_util.h"
#include "txn/txn_util.h"

using namespace zv::exec;

namespace {

using Entries = std::map<std::optional<int32_t>, std::vector<uint64_t>>;

class ISrcScanTest : public BtreeTest {
protected:
    TestTable tt;
    Table* tab = nullptr;

    struct Built {
        BtParti parti{};
        BtIndex bi{};
        Index idx{};
    };

    ISrcScanTest() {
        start_types_once();
        tt = heap_table("IX", {int_col("A"), varchar_col("B", 100), int_col("C", true)});
        tt.indexes = {idx};
        tab = tt.table();
        bi.table = tab;
        eval_regs() = EvalRegs{};
    }
    ~ISrcScanTest() override { eval_regs() = EvalRegs{}; }

    Record* record(std::optional<int32_t> a, const std::string& b, int32_t c) {
        Record* rec = new_record(curr_mem(), 3);
        if (a) var_set<int32_t>(&record_cells(rec)[0], *a);
        SetStrVar(&record_cells(rec)[1], b.data(), static_cast<uint32_t>(b.size()));
        var_set<int32_t>(&record_cells(rec)[2], c);
        return rec;
    }
    void set_a(RowId id, int32_t from, int32_t to, const std::string& b, int32_t c) {
        Record* rec = record(to, b, c);
        for (int i = 0; i < 3; ++i) record_cells(rec)[i].cap |= CAP_ASSIGNED;
        update_table_row(tab, id, record(from, b, c), rec, false);
    }
    void build(Built& x, int way, bool unique = false) {
        x.bi = bi;
        x.bi.partis = &x.parti;
        x.bi.is_unique = unique;
        x.idx = Index{IDX_BTREE, 2, cols, &x.bi};
        open_btidx_parti(&x.bi, 0, create_gstore(41, 1, 8 * MB, STO_DATA));
        if (way == 0) fill_index_rows(tab, &x.idx, unique);
        else build_btree_index(&x.idx, tab, way == 1 ? BtBuildWay::RowByRow : BtBuildWay::Bulk);
    }
    // The positions under each value of A that the index holds.
    static Entries entries(BtIndex* b, const std::vector<std::optional<int32_t>>& as) {
        Entries out;
        for (const auto& a : as) {
            KeyField f{static_cast<uint8_t>(TypeID::Integer), 0, {}};
            if (a) var_set<int32_t>(&f.value, *a);
            const Key k{1, &f};
            std::vector<uint64_t>& got = out[a];
            for (const BtLetLoc& loc : pick_btlets(b, &k, &k, 0)) btlet_get_rowposs(get_store(loc.store), &k, 1, got);
            std::sort(got.begin(), got.end());
        }
        return out;
    }
    std::string check_lets(BtIndex* b) {
        for (const BtLetLoc& loc : pick_btlets(b, 0)) {
            const std::string r = btlet_check(get_store(loc.store), types, 2);
            if (!r.empty()) return r;
        }
        return "";
    }
    // The (A, position) of every row the sequential scan finds.
    std::vector<std::pair<std::optional<int32_t>, uint64_t>> seq_rows() {
        auto** t = static_cast<Eval**>(mc_alloc0(curr_mem(), 2 * sizeof(Eval*)));
        t[0] = make_field_val(curr_mem(), tab, 0, 0, 0);
        t[1] = make_field_val(curr_mem(), tab, COL_ROWPOS, 0, 0);
        const uint32_t saved = start_plan_state();
        Scan* s = new_scan<SeqScan>(curr_mem(), tab, t, 2, nullptr, nullptr, false, false);
        std::vector<char> state(end_plan_state(saved), 0);
        std::vector<std::pair<std::optional<int32_t>, uint64_t>> out;
        s->init(state.data());
        if (s->begin(state.data()))
            while (s->next(state.data())) {
                const ZVVar* c = s->head(state.data())->cells;
                out.emplace_back(var_is_null(&c[0]) ? std::nullopt : std::optional<int32_t>(var_get<int32_t>(&c[0])),
                                 static_cast<uint64_t>(var_get<int64_t>(&c[1])));
            }
        s->stop(state.data());
        s->clean(state.data());
        return out;
    }
};

TEST_F(ISrcScanTest, EveryBuildHoldsEachKeyTheVersionsOfOpenTransactionsHold) {
    const RowId r0 = insert_table_row(tab, record(5, "p", 0));
    const RowId r1 = insert_table_row(tab, record(5, "q", 1));
    const RowId r2 = insert_table_row(tab, record(6, "r", 2));
    insert_table_row(tab, record(std::nullopt, "n", 3));
    commit_trans();
    begin_command(false);
    zvt::Worker w;
    RowId r4{};
    w.now([&] {
        begin_command(false);
        set_a(r0, 5, 50, "p", 0);
        delete_table_row(tab, r1, record(5, "q", 1));
        r4 = insert_table_row(tab, record(5, "t", 4));
    });
    const std::vector<std::optional<int32_t>> as{5, 6, 50, std::nullopt};
    const Entries want{{5, {r0.pos, r1.pos, r4.pos}}, {6, {r2.pos}}, {50, {r0.pos}}, {std::nullopt, {}}};
    Built b[3];
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE("way " + std::to_string(way));
        build(b[way], way);
        const Entries got = entries(&b[way].bi, as);
        Entries sorted = want;
        for (auto& [a, v] : sorted) std::sort(v.begin(), v.end());
        EXPECT_EQ(got, sorted);
        EXPECT_EQ(check_lets(&b[way].bi), "");
    }
    // The writer gives up: each row is found by the key it holds again.
    w.now([] { rollback_trans(); });
    end_command();
    renew_trans_visibility();
    begin_command(false);
    const auto rows = seq_rows();
    ASSERT_EQ(rows.size(), 4u);
    for (int way = 0; way < 3; ++way)
        for (const auto& [a, pos] : rows) {
            if (!a) continue;
            const std::vector<uint64_t> at = entries(&b[way].bi, {a})[a];
            EXPECT_NE(std::find(at.begin(), at.end(), pos), at.end()) << "way " << way << ", key " << *a;
        }
    for (Built& x : b) forget_btidx_deletes(&x.bi);
}

// A row deleted by a transaction every snapshot sees makes no entry; an
// older version repeating a live key does not make a unique build fail,
// two live rows with one key do.
TEST_F(ISrcScanTest, AUniqueBuildLooksAtLiveRowsOnly) {
    const RowId r0 = insert_table_row(tab, record(1, "a", 0));
    const RowId r1 = insert_table_row(tab, record(2, "a", 1));
    const RowId r2 = insert_table_row(tab, record(3, "a", 2));
    commit_trans();
    begin_command(false);
    delete_table_row(tab, r2, record(3, "a", 2));
    commit_trans();
    begin_command(false);
    zvt::Worker w;
    w.now([&] {
        begin_command(false);
        set_a(r1, 2, 4, "a", 1);
        insert_table_row(tab, record(2, "a", 3));
    });
    for (int way = 1; way < 3; ++way) {
        SCOPED_TRACE("way " + std::to_string(way));
        Built b;
        build(b, way, true);
        const Entries got = entries(&b.bi, {2, 3});
        EXPECT_EQ(got.at(2).size(), 2u) << "the older version of one row, the new row";
        EXPECT_EQ(got.at(3).size(), 0u) << "deleted before the build";
        forget_btidx_deletes(&b.bi);
    }
    w.now([&] { set_a(r0, 1, 4, "a", 0); });
    for (int way = 1; way < 3; ++way) {
        Built b;
        EXPECT_EQ(raised_row([&] { build(b, way, true); }), ERR_DUP_VAL_ON_INDEX) << "way " << way;
        forget_btidx_deletes(&b.bi);
    }
    w.now([] { rollback_trans(); });
}

}  // namespace
