// The window operator over a scan of T(A, B, C): numbering and ranking per
// partition with ties and NULL keys, NTILE buckets, LEAD and LAG with
// defaults, FIRST_VALUE and LAST_VALUE, aggregates over ROWS and RANGE
// frames (both directions), DISTINCT aggregates, several groups at once,
// and output in arrival order.
#include <map>

#include "exec/group/window.h"
#include "op_util.h"
#include "types/agg_count.h"

using namespace zv::exec;

namespace optest {
namespace wintest {

// A miss is recorded with ADD_FAILURE, which lets the test run on, because ASSERT macros only work
// in functions returning void. The caller then gets null.
const Aggre* find_aggr(TypeRows rows, const char* name) {
    for (int i = 0; i < rows.aggr_count; ++i)
        if (!std::strcmp(rows.aggrs[i].name, name)) return &rows.aggrs[i];
    ADD_FAILURE() << "no aggregate " << name;
    return nullptr;
}

// Short names for the frame bounds in the Fn lists below. Any other bound is a row offset from the
// current row: -1 is the row before, 0 the row itself, 1 the row after.
constexpr int UP = WIN_UNBOUNDED_PRECEDING;
constexpr int UF = WIN_UNBOUNDED_FOLLOWING;

// One window function: its kind and argument column of T (-1 none).
struct Fn {
    // The tests fill this struct by position, so the order of the fields matters. {WIN_AGGR, 2,
    // UP, UF, 1, 0, {}, "COUNT", true} is COUNT(DISTINCT C) over the whole partition.
    int kind;
    int arg = -1;
    int start = UP;
    int end = UF;
    int offset = 1;
    int buckets = 0;
    // Left unset, the descriptor gets no default, and LEAD or LAG past the partition gives NULL.
    std::optional<int64_t> dflt{};
    const char* agg = nullptr;  // BIGINT aggregate name, or "COUNT"
    bool distinct = false;
    bool range = false;
    // Signed distances in the order key, used only when range is set. From -1 to 1 around key 2
    // covers the keys 1 to 3.
    int64_t range_start = 0;
    int64_t range_end = 0;
};
// An empty part makes the whole input one partition. With order empty too, the group has no sort
// keys at all.
struct Grp {
    std::vector<int> part;                  // columns of T
    std::vector<std::pair<int, int>> order; // column of T, order (1 or -1)
    std::vector<Fn> fns;
};

class WindowOpTest : public OpTest {
protected:
    // COUNT, SUM (over the column as NUMERIC) or a BIGINT aggregate.
    static bool is_sum(const Fn& f) { return f.agg && !std::strcmp(f.agg, "SUM"); }
    // The COUNT row is built once and kept static, since the plan keeps a pointer to it after this
    // call returns.
    static const Aggre* agg_row(const char* name) {
        static const Aggre count = count_aggre_row();
        if (!std::strcmp(name, "COUNT")) return &count;
        return find_aggr(!std::strcmp(name, "SUM") ? get_numeric_rows() : get_bigint_rows(), name);
    }
    // Relies on the order of the WIN_ constants: every kind up to WIN_NTILE yields an INTEGER,
    // while the kinds that return a column's value must lie above it.
    static TypeID fn_type(const Fn& f) {
        if (f.kind <= WIN_NTILE) return TypeID::Integer;
        if (f.kind == WIN_AGGR) return is_sum(f) ? TypeID::Numeric : TypeID::BigInt;
        return col_type(f.arg);
    }

    // The window over a scan of T, then the pass-through columns of T.
    Plan window(const std::vector<Grp>& layout, const std::vector<int>& pass, std::vector<TypeID>& types) {
        // The types follow the output columns: the functions of each group in layout order, then
        // the passed columns. run reads the rows by this list, so both orders must change
        // together.
        types.clear();
        for (const Grp& g : layout)
            for (const Fn& f : g.fns) types.push_back(fn_type(f));
        for (int c : pass) types.push_back(col_type(c));
        return plan([&] {
            SeqScan* s = seq();
            auto* groups = arr<WindowGroup>(static_cast<int>(layout.size()));
            for (size_t gi = 0; gi < layout.size(); ++gi) {
                const Grp& g = layout[gi];
                WindowGroup& w = groups[gi];
                const int p = static_cast<int>(g.part.size()), o = static_cast<int>(g.order.size());
                int nargs = 0;
                // Only functions with a column take a slot in exprs, so this count must agree with
                // the condition that fills the slots below.
                for (const Fn& f : g.fns) nargs += f.arg >= 0;
                w.expr_count = p + o + nargs;
                w.exprs = arr<Eval*>(w.expr_count);
                // One element more than needed, so the array is not empty for a group without
                // keys.
                CmpItem* k = arr<CmpItem>(p + o + 1);
                int e = 0;
                for (int c : g.part) {
                    // The key names its expression by 1-based position, hence e + 1, while k and
                    // exprs are indexed from 0. Partition keys sort ascending in every test.
                    k[e] = key(e + 1, 1, col_type(c));
                    w.exprs[e++] = col(s, c);
                }
                for (auto [c, ord] : g.order) {
                    k[e] = key(e + 1, ord, col_type(c));
                    w.exprs[e++] = col(s, c);
                }
                // Chains the keys with the partition keys first, so that rows of one partition end
                // up together and the order keys sort within it.
                for (int i = 0; i + 1 < p + o; ++i) k[i].next = &k[i + 1];
                w.keys = p + o ? k : nullptr;
                w.part_count = p;
                w.sort_flag = p + o;
                w.func_count = static_cast<int>(g.fns.size());
                w.funcs = arr<WinFuncDesc>(w.func_count);
                for (int fi = 0; fi < w.func_count; ++fi) {
                    const Fn& f = g.fns[static_cast<size_t>(fi)];
                    WinFuncDesc& d = w.funcs[fi];
                    if (f.arg >= 0) {
                        // SUM comes from the NUMERIC rows, so its BIGINT column is cast to match.
                        // agg_row and fn_type make the same choice through is_sum.
                        w.exprs[e] = is_sum(f) ? cast(col(s, f.arg), TypeID::BigInt, TypeID::Numeric) : col(s, f.arg);
                        // The argument is also a 1-based position, so e is raised before it is
                        // stored. With one partition key and one order key, the first argument
                        // sits in exprs[2] and arg is 3.
                        d.arg = ++e;
                    }
                    // The 1-based position of the first order key, right after the partition keys.
                    d.order_col = p + 1;
                    d.kind = f.kind;
                    d.frame_start = f.start;
                    d.frame_end = f.end;
                    d.offset = f.offset;
                    d.buckets = f.buckets;
                    if (f.dflt) var_set<int64_t>(&d.default_value, *f.dflt);
                    d.aggre = f.agg ? agg_row(f.agg) : nullptr;
                    d.distinct = f.distinct;
                    if (f.range) {
                        d.has_range = true;
                        var_set<int64_t>(&d.range_start, f.range_start);
                        var_set<int64_t>(&d.range_end, f.range_end);
                        // A range function needs an order key, and the operator and comparison
                        // chosen here expect it to be BIGINT. Descending order subtracts the
                        // distance: key 2 with start -1 gives 2 - (-1) = 3, which sorts before 2.
                        const bool desc = g.order[0].second < 0;
                        d.bound_op = find_oper(desc ? "-" : "+", "BIGINT", "BIGINT")->fn;
                        d.key_cmp = type_by_id(TypeID::BigInt)->cmp;
                    }
                }
            }
            // The extra element again avoids an empty array, here when no column is passed
            // through.
            auto** in = arr<Eval*>(static_cast<int>(pass.size()) + 1);
            for (size_t i = 0; i < pass.size(); ++i) in[i] = col(s, pass[i]);
            return new_scan<Window>(curr_mem(), s, in, static_cast<int32_t>(pass.size()), groups,
                                    static_cast<int32_t>(layout.size()));
        });
    }
    Rows run_window(const std::vector<Grp>& layout, const std::vector<int>& pass) {
        std::vector<TypeID> types;
        const Plan p = window(layout, pass, types);
        return run(p, types);
    }
};

TEST_F(WindowOpTest, EmptyInputGivesNoRows) {
    EXPECT_TRUE(run_window({{{0}, {{2, 1}}, {{WIN_ROW_NUMBER}, {WIN_RANK}}}}, {1}).empty());
}

TEST_F(WindowOpTest, NumberingAndRankingPerPartition) {
    // In partition 1 the keys 10, 10, 20 give the ranks 1, 1, 3 and the dense ranks 1, 1, 2, while
    // ROW_NUMBER still tells the tied rows apart.
    insert({{1, "a", 10}, {1, "b", 10}, {1, "c", 20}, {2, "d", 5}, {{}, "e", 1}, {{}, "f", 2}});
    const Rows rows = run_window({{{0}, {{2, 1}}, {{WIN_ROW_NUMBER}, {WIN_RANK}, {WIN_DENSE_RANK}}}}, {1});
    // NULL partition keys form one partition; rows come in arrival order.
    EXPECT_EQ(rows, (Rows{{"1", "1", "1", "a"},
                          {"2", "1", "1", "b"},
                          {"3", "3", "2", "c"},
                          {"1", "1", "1", "d"},
                          {"1", "1", "1", "e"},
                          {"2", "2", "2", "f"}}));
}

TEST_F(WindowOpTest, TiesAreDecidedOnTheFirstOrderKey) {
    // Rows x and y differ in C but share A = 1, so both rank 1. Row z follows with rank 3 and
    // dense rank 2, and the NULL key sorts last.
    insert({{1, "x", 1}, {1, "y", 2}, {2, "z", 0}, {{}, "n", 0}});
    const Rows rows = run_window({{{}, {{0, 1}, {2, 1}}, {{WIN_RANK}, {WIN_DENSE_RANK}}}}, {1});
    EXPECT_EQ(rows, (Rows{{"1", "1", "x"}, {"1", "1", "y"}, {"3", "2", "z"}, {"4", "3", "n"}}));
}

TEST_F(WindowOpTest, NtileSpreadsRowsOverBuckets) {
    std::vector<In> ten;
    // Inserted from 10 down to 1, so arrival order is the reverse of the sort order. The results
    // are therefore looked up by A.
    for (int i = 10; i >= 1; --i) ten.push_back({i, {}, {}});
    insert(ten);
    const Rows rows = run_window({{{}, {{0, 1}}, {{WIN_NTILE, -1, UP, UF, 1, 3}, {WIN_NTILE, -1, UP, UF, 1, 20}}}}, {0});
    std::map<std::string, std::pair<std::string, std::string>> by_a;
    for (const Row& r : rows) by_a[r[2]] = {r[0], r[1]};
    // Ten rows over three buckets make three each with one left over, which goes to the first
    // bucket: 4, 3, 3.
    const char* want3[] = {"1", "1", "1", "1", "2", "2", "2", "3", "3", "3"};
    for (int a = 1; a <= 10; ++a) {
        EXPECT_EQ(by_a[std::to_string(a)].first, want3[a - 1]) << "a=" << a;
        EXPECT_EQ(by_a[std::to_string(a)].second, std::to_string(a)) << "more buckets than rows, a=" << a;
    }
}

TEST_F(WindowOpTest, LeadAndLagTakeTheirDefaultPastThePartition) {
    insert({{1, "a", 1}, {1, "b", 2}, {1, "c", 3}, {2, "d", 4}});
    // The second function is LAG by 2 with default -1, the third LEAD by 2 with default 0. Row c
    // thus sees the 1 of row a behind it and the default 0 ahead.
    const Rows rows = run_window(
        {{{0}, {{2, 1}}, {{WIN_LEAD, 1}, {WIN_LAG, 2, UP, UF, 2, 0, -1}, {WIN_LEAD, 2, UP, UF, 2, 0, 0}}}}, {1});
    EXPECT_EQ(rows, (Rows{{"b", "-1", "3", "a"}, {"c", "-1", "0", "b"}, {"~", "1", "0", "c"}, {"~", "-1", "0", "d"}}));
}

TEST_F(WindowOpTest, FirstAndLastValueOverTheRunningFrame) {
    insert({{1, "a", 3}, {1, "b", 1}, {1, "c", 2}, {2, "d", 9}});
    // Sorted by C the partition runs b, c, a. LAST_VALUE up to the current row is the row itself,
    // while over the whole partition it is a.
    const Rows rows = run_window(
        {{{0}, {{2, 1}}, {{WIN_FIRST_VALUE, 1, UP, 0}, {WIN_LAST_VALUE, 1, UP, 0}, {WIN_LAST_VALUE, 1}}}}, {1});
    EXPECT_EQ(rows, (Rows{{"b", "a", "a", "a"}, {"b", "b", "a", "b"}, {"b", "c", "a", "c"}, {"d", "d", "d", "d"}}));
}

TEST_F(WindowOpTest, RunningSumLeavesLaterPeersOut) {
    // The first two rows tie on A, yet their sums are 10 and 30, because a ROWS frame ends at the
    // row and not at its last peer. The NULL adds nothing, so the last sum stays 60.
    insert({{1, {}, 10}, {1, {}, 20}, {2, {}, 30}, {3, {}, {}}});
    const Rows rows = run_window({{{}, {{0, 1}}, {{WIN_AGGR, 2, UP, 0, 1, 0, {}, "SUM"}}}}, {2});
    EXPECT_EQ(rows, (Rows{{"10", "10"}, {"30", "20"}, {"60", "30"}, {"60", "~"}}));
}

TEST_F(WindowOpTest, CountSkipsNullsAndDistinctCountsValuesOnce) {
    insert({{1, {}, 5}, {1, {}, {}}, {1, {}, 5}, {1, {}, 7}, {2, {}, {}}});
    // Partition 1 holds 5, NULL, 5, 7: COUNT is 3, the distinct count 2 and the distinct sum 5 + 7
    // = 12. Partition 2 holds only a NULL, where COUNT gives 0 but SUM gives NULL.
    const Rows rows = run_window({{{0},
                                   {},
                                   {{WIN_AGGR, 2, UP, UF, 1, 0, {}, "COUNT"},
                                    {WIN_AGGR, 2, UP, UF, 1, 0, {}, "COUNT", true},
                                    {WIN_AGGR, 2, UP, UF, 1, 0, {}, "SUM", true}}}},
                                 {});
    EXPECT_EQ(rows, (Rows{{"3", "2", "12"}, {"3", "2", "12"}, {"3", "2", "12"}, {"3", "2", "12"}, {"0", "0", "~"}}));
}

TEST_F(WindowOpTest, RowsFramesStopAtThePartitionEdges) {
    insert({{1, {}, 1}, {1, {}, 2}, {1, {}, 3}, {1, {}, 4}, {1, {}, 5}, {2, {}, 100}});
    // The frame from -1 to 2 is cut at both edges: the first row sums 1 + 2 + 3 = 6 and the fifth
    // 4 + 5 = 9, without reaching the 100 of the next partition.
    const Rows rows = run_window({{{0},
                                   {{2, 1}},
                                   {{WIN_AGGR, 2, -1, 2, 1, 0, {}, "SUM"},
                                    {WIN_AGGR, 2, 0, 0, 1, 0, {}, "SUM"},
                                    {WIN_AGGR, 2, 1, 2, 1, 0, {}, "SUM"},
                                    {WIN_FIRST_VALUE, 2, 1, 2}}}},
                                 {2});
    // The third and fourth frames are empty on a partition's last row.
    EXPECT_EQ(rows, (Rows{{"6", "1", "5", "2", "1"},
                          {"10", "2", "7", "3", "2"},
                          {"14", "3", "9", "4", "3"},
                          {"12", "4", "5", "5", "4"},
                          {"9", "5", "~", "~", "5"},
                          {"100", "100", "~", "~", "100"}}));
}

TEST_F(WindowOpTest, RangeFramesFollowTheSortDirection) {
    insert({{0, {}, 2}, {0, {}, 1}, {0, {}, 4}, {0, {}, {}}, {0, {}, 2}});
    Fn around{WIN_AGGR, 2, 0, 0, 1, 0, {}, "SUM"};
    around.range = true;
    around.range_start = -1;
    around.range_end = 1;
    Fn behind = around;
    behind.range_start = -2;
    behind.range_end = 0;
    const Rows asc = run_window({{{}, {{2, 1}}, {around, behind}}}, {2});
    // For key 4, behind covers the keys 2 to 4 and sums 2 + 2 + 4 = 8. Both rows with key 2 get
    // the same sums, as a RANGE frame takes in peers on either side.
    EXPECT_EQ(asc, (Rows{{"5", "5", "2"}, {"5", "1", "1"}, {"4", "8", "4"}, {"~", "~", "~"}, {"5", "5", "2"}}));
    // Descending, a preceding row has a larger key.
    const Rows desc = run_window({{{}, {{2, -1}}, {around, behind}}}, {2});
    // For key 2, behind now covers the keys 4 down to 2, which makes 4 + 2 + 2 = 8, and for key 1
    // the keys 3 down to 1, which makes 5.
    EXPECT_EQ(desc, (Rows{{"5", "8", "2"}, {"5", "5", "1"}, {"4", "4", "4"}, {"~", "~", "~"}, {"5", "8", "2"}}));
}

TEST_F(WindowOpTest, GroupsKeepTheirOwnOrderAndRowsComeInArrivalOrder) {
    // By A the rows number 3, 1, 2 and by C 1, 3, 2, while the group without keys numbers them 1,
    // 2, 3 as they arrived.
    insert({{3, "a", 1}, {1, "b", 3}, {2, "c", 2}});
    const Rows rows =
        run_window({{{}, {{0, 1}}, {{WIN_ROW_NUMBER}}}, {{}, {{2, 1}}, {{WIN_ROW_NUMBER}}}, {{}, {}, {{WIN_ROW_NUMBER}}}},
                   {1, 0});
    EXPECT_EQ(rows, (Rows{{"3", "1", "1", "a", "3"}, {"1", "3", "2", "b", "1"}, {"2", "2", "3", "c", "2"}}));
}

}  // namespace wintest
}  // namespace optest
