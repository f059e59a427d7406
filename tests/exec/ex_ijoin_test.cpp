// The index join over a heap table with a B-tree index on (A, B), both
// BIGINT: inner joins and joins keeping the outer input, by one and by two
// index columns, with NULL and repeated keys on both sides, an extra join
// condition and a filter, against the nested-loop oracle; empty sides; a
// second begin; the memory limit.
#include <random>

#include "exec/join/ijoin.h"
#include "ijoin_util.h"

using namespace zv::exec;

namespace {

bool ij_eq(const Num& a, const Num& b) { return a && b && *a == *b; }
bool ij_lt(const Num& a, const Num& b) { return a && b && *a < *b; }

class IndexJoinTest : public IndexTabTest {
protected:
    // outer JOIN T ON o.A = T.A [AND o.B = T.B when both] [AND o.B < T.B
    // when extra], the targets the outer columns then T's; a kept outer
    // input gets the filter T.B <> 3 when extra.
    template <class MkO>
    JPlan join(MkO mk_outer, JType kind, bool both_cols, bool extra) {
        return plan([&] {
            Scan* o = mk_outer();
            BtIdxScan* i = index_scan();
            Eval* cond = big("=", col(o, 0), col(i, 0));
            if (both_cols) cond = make_bool_and(curr_mem(), cond, big("=", col(o, 1), col(i, 1)));
            if (extra) cond = make_bool_and(curr_mem(), cond, big("<", col(o, 1), col(i, 1)));
            Eval* filter = extra && kind != JOIN_INNER ? big("<>", col(i, 1), Ev::i64(3)) : nullptr;
            const int n = both_cols ? 2 : 1;
            Eval** ok = both_cols ? arr({col(o, 0), col(o, 1)}) : arr({col(o, 0)});
            Eval** ik = both_cols ? arr({col(i, 0), col(i, 1)}) : arr({col(i, 0)});
            return new_scan<IndexJoin>(curr_mem(), curr_mem(), 4, both(o, i), i, o, n, ok, n, ik, ok, cond, filter,
                                       kind, 0, 0);
        });
    }
    static NRows expect(const NRows& o, const NRows& i, JType kind, bool both_cols, bool extra) {
        return sorted(oracle_join(
            o, i, 2, 2, kind == JOIN_RIGHT ? JOIN_LEFT : kind,
            [&](const NRow& a, const NRow& b) {
                return ij_eq(a[0], b[0]) && (!both_cols || ij_eq(a[1], b[1])) && (!extra || ij_lt(a[1], b[1]));
            },
            [&](const NRow&, const NRow& b) { return !extra || (b[1] && *b[1] != 3); }));
    }
};

}  // namespace

// 400 outer rows over 120 keys against 3000 table rows over 150 keys (so
// some outer keys find nothing and most find several rows), NULLs on both
// sides.
TEST_F(IndexJoinTest, BothKindsMatchTheOracle) {
    std::mt19937 rnd(19);
    const NRows orows = ab_rows(rnd, 400, 120), trows = ab_rows(rnd, 3000, 150);
    fill(tab, trows);
    for (JType kind : {JOIN_INNER, JOIN_RIGHT})
        for (auto [both_cols, extra] : {std::pair{false, false}, {false, true}, {true, false}}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " both " << both_cols << " extra " << extra);
            const NRows want = expect(orows, trows, kind, both_cols, extra);
            EXPECT_EQ(sorted(run(join([&] { return rows(orows); }, kind, both_cols, extra))), want);
            EXPECT_FALSE(want.empty());
        }
}

// Three outer rows of one key and two table rows of it give six rows; a
// kept outer row with no match, or a NULL key, comes once NULL-extended.
TEST_F(IndexJoinTest, RepeatedAndMissingKeys) {
    fill(tab, {{5, 1}, {5, 2}, {6, 0}, {Num{}, 1}});
    const NRows outer = {{5, 0}, {5, 1}, {5, 2}, {7, 0}, {Num{}, 0}};
    for (JType kind : {JOIN_INNER, JOIN_RIGHT}) {
        SCOPED_TRACE(kind);
        const NRows got = sorted(run(join([&] { return rows(outer); }, kind, false, false)));
        NRows want = {{5, 0, 5, 1}, {5, 0, 5, 2}, {5, 1, 5, 1}, {5, 1, 5, 2}, {5, 2, 5, 1}, {5, 2, 5, 2}};
        if (kind == JOIN_RIGHT) {
            want.push_back({7, 0, Num{}, Num{}});
            want.push_back({Num{}, 0, Num{}, Num{}});
        }
        EXPECT_EQ(got, sorted(want));
    }
}

// An empty outer input gives no row and begin answers false, whether its
// begin answers false or it has no rows; an empty table keeps every outer
// row of JOIN_RIGHT and none of JOIN_INNER.
TEST_F(IndexJoinTest, EmptySides) {
    for (JType kind : {JOIN_INNER, JOIN_RIGHT})
        for (bool begin_false : {false, true}) {
            bool began = true;
            EXPECT_TRUE(run(join([&] { return rows(NRows{}, begin_false); }, kind, false, false), &began).empty());
            EXPECT_FALSE(began);
        }
    const NRows outer = {{1, 1}, {Num{}, 2}};
    EXPECT_TRUE(run(join([&] { return rows(outer); }, JOIN_INNER, false, false)).empty());
    EXPECT_EQ(sorted(run(join([&] { return rows(outer); }, JOIN_RIGHT, false, false))),
              sorted(NRows{{1, 1, Num{}, Num{}}, {Num{}, 2, Num{}, Num{}}}));
}

// A second begin without stop keeps the table and probes again, the
// unmatched outer rows included; after stop the outer input is read again.
TEST_F(IndexJoinTest, ABeginAgainGivesTheSameRows) {
    std::mt19937 rnd(23);
    const NRows orows = ab_rows(rnd, 200, 60), trows = ab_rows(rnd, 500, 80);
    fill(tab, trows);
    const JPlan p = join([&] { return rows(orows); }, JOIN_RIGHT, false, true);
    const NRows want = expect(orows, trows, JOIN_RIGHT, false, true);
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(p.root->begin(state.data()));
        EXPECT_EQ(sorted(drain(p.root, state.data())), want) << "pass " << pass;
        if (pass == 1) p.root->stop(state.data());
    }
    p.root->stop(state.data());
    p.root->clean(state.data());
}

// The outer input never spills: more rows than the work blocks allow fail
// with ERR_MEM_ALLOC, and stop returns every block.
TEST_F(IndexJoinTest, TheOuterInputOutgrowingItsMemoryRaises) {
    std::mt19937 rnd(29);
    const NRows orows = ab_rows(rnd, 12000, 100);
    work_blocks(1);
    const JPlan p = join([&] { return rows(orows); }, JOIN_INNER, false, false);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(st.data()); }), ERR_MEM_ALLOC);
    EXPECT_EQ(temp_stores_made(), 0);
    p.root->stop(st.data());
    p.root->clean(st.data());
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
}

// Range bounds: each outer row gives a key range (a null end open), alone
// or after an equal leading column; the join condition decides within it.
TEST_F(IndexJoinTest, KeyRangesMatchTheOracle) {
    std::mt19937 rnd(43);
    const NRows orows = ab_rows(rnd, 80, 60), trows = ab_rows(rnd, 600, 80);
    fill(tab, trows);
    using Pred = std::function<bool(const NRow&, const NRow&)>;
    struct Case {
        const char* name;
        int width;
        // Over the outer scan o and the index scan i: lows, highs, condition.
        std::function<void(Scan*, Scan*, Eval**&, Eval**&, Eval*&)> make;
        Pred pred;
    };
    const Case cases[] = {
        {"o.A <= T.A <= o.A + 2", 1,
         [](Scan* o, Scan* i, Eval**& lo, Eval**& hi, Eval*& cond) {
             Eval* top = big("+", col(o, 0), Ev::i64(2));
             lo = arr({col(o, 0)});
             hi = arr({top});
             cond = make_bool_and(curr_mem(), big("<=", col(o, 0), col(i, 0)), big("<=", col(i, 0), top));
         },
         [](const NRow& a, const NRow& b) { return a[0] && b[0] && *a[0] <= *b[0] && *b[0] <= *a[0] + 2; }},
        {"T.A > o.A", 1,
         [](Scan* o, Scan* i, Eval**& lo, Eval**& hi, Eval*& cond) {
             lo = arr({col(o, 0)});
             hi = arr({nullptr});
             cond = big(">", col(i, 0), col(o, 0));
         },
         [](const NRow& a, const NRow& b) { return a[0] && b[0] && *b[0] > *a[0]; }},
        {"T.A = o.A AND T.B >= o.B", 2,
         [](Scan* o, Scan* i, Eval**& lo, Eval**& hi, Eval*& cond) {
             lo = arr({col(o, 0), col(o, 1)});
             hi = arr({col(o, 0), nullptr});
             cond = make_bool_and(curr_mem(), big("=", col(o, 0), col(i, 0)), big(">=", col(i, 1), col(o, 1)));
         },
         [](const NRow& a, const NRow& b) { return ij_eq(a[0], b[0]) && a[1] && b[1] && *b[1] >= *a[1]; }},
    };
    for (const Case& c : cases)
        for (JType kind : {JOIN_INNER, JOIN_RIGHT}) {
            SCOPED_TRACE(testing::Message() << c.name << " kind " << kind);
            const JPlan p = plan([&] {
                Scan* o = rows(orows);
                BtIdxScan* i = index_scan();
                Eval** lo;
                Eval** hi;
                Eval* cond;
                c.make(o, i, lo, hi, cond);
                auto* j = new_scan<IndexJoin>(curr_mem(), curr_mem(), 4, both(o, i), i, o, c.width, lo, 0, nullptr,
                                              nullptr, cond, nullptr, kind, 0, 0);
                j->ikey_highs = hi;
                return j;
            });
            const NRows want = sorted(oracle_join(orows, trows, 2, 2, kind == JOIN_RIGHT ? JOIN_LEFT : kind, c.pred,
                                                  [](const NRow&, const NRow&) { return true; }));
            EXPECT_EQ(sorted(run(p)), want);
            EXPECT_FALSE(want.empty());
        }
}
