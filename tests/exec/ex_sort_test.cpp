// The sort operator over a scan of T: both directions with NULLs, several
// keys, LIMIT and OFFSET at their edges, DISTINCT by the keys' own
// comparisons, WITH TIES, label and rewind, marks, and a sort that spills
// past its work memory delivering the order it gives in memory.
#include <algorithm>
#include <random>
#include <strings.h>

#include "exec/set/distinct.h"
#include "exec/sort/sort.h"
#include "op_util.h"

using namespace zv::exec;

namespace optest {
namespace {

class SortOpTest : public OpTest {
protected:
    // ORDER BY over A, B, C with the given keys.
    OrderBy* order(const CmpItem* k, int ties = 0, bool distinct = false, bool marks = false) {
        SeqScan* s = seq();
        Eval** e = arr<Eval*>({col(s, 0), col(s, 1), col(s, 2)});
        return new_scan<OrderBy>(curr_mem(), curr_mem(), s, 3, e, k, ties, distinct, marks);
    }
    static std::vector<std::string> firsts(const Rows& rows, size_t i = 0) {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r[i]);
        return out;
    }
    using Strs = std::vector<std::string>;
};

// Compares the first len bytes without letter case: a key function that
// makes 'a' and 'A' one value.
int nocase_cmp(const void* a, int al, const void* b, int bl) {
    const int r = strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b),
                              static_cast<size_t>(std::min(al, bl)));
    return r ? r : (al > bl) - (al < bl);
}

}  // namespace

TEST_F(SortOpTest, NullsComeLastAscendingAndFirstDescending) {
    insert({{3, "c", 1}, {std::nullopt, "n", 2}, {1, "a", 3}, {2, "b", 4}, {std::nullopt, "m", 5}});
    EXPECT_EQ(firsts(run(plan([&] { return order(keys({key(0, 1, TypeID::BigInt), key(2, 1, TypeID::BigInt)})); }))),
              (Strs{"1", "2", "3", "~", "~"}));
    EXPECT_EQ(firsts(run(plan([&] { return order(keys({key(0, -1, TypeID::BigInt), key(2, 1, TypeID::BigInt)})); })), 2),
              (Strs{"2", "5", "1", "4", "3"}));
}

TEST_F(SortOpTest, LaterKeysBreakTiesInTheirOwnDirection) {
    insert({{1, "b", 0}, {2, "a", 0}, {1, "a", 0}, {2, std::nullopt, 0}, {2, "c", 0}, {1, "a", 1}});
    // A DESC, B ASC, C DESC.
    const Rows rows = run(plan([&] {
        return order(keys({key(0, -1, TypeID::BigInt), key(1, 1, TypeID::Char), key(2, -1, TypeID::BigInt)}));
    }));
    EXPECT_EQ(rows, (Rows{{"2", "a", "0"}, {"2", "c", "0"}, {"2", "~", "0"}, {"1", "a", "1"}, {"1", "a", "0"},
                          {"1", "b", "0"}}));
}

TEST_F(SortOpTest, LimitAndOffsetKeepTheirWindowAtEveryEdge) {
    insert({{5, "", 0}, {3, "", 0}, {1, "", 0}, {4, "", 0}, {2, "", 0}});
    struct Case {
        int64_t limit, offset;
        Strs want;
    } cases[] = {
        {-1, 0, {"1", "2", "3", "4", "5"}}, {0, 0, {}},         {2, 0, {"1", "2"}},      {2, 1, {"2", "3"}},
        {-1, 3, {"4", "5"}},                {10, 4, {"5"}},     {3, 5, {}},              {1, 100, {}},
        {5, 0, {"1", "2", "3", "4", "5"}},  {0, 2, {}},
    };
    for (const Case& c : cases) {
        const Rows rows = run(plan([&] {
            OrderBy* o = order(keys({key(0, 1, TypeID::BigInt)}));
            o->set_limit(c.limit, c.offset);
            return o;
        }));
        EXPECT_EQ(firsts(rows), c.want) << "limit " << c.limit << " offset " << c.offset;
    }
}

TEST_F(SortOpTest, DistinctMatchesValuesByTheirTypesComparison) {
    insert({{1, "1.0", 0}, {1, "1.00", 0}, {1, "2", 0}, {1, "1", 0}, {2, "1.0", 0}, {1, std::nullopt, 0},
            {1, std::nullopt, 0}});
    // DISTINCT A, CAST(B AS NUMERIC): 1.0, 1.00 and 1 are one value; two
    // NULLs are one row.
    const Rows rows = run(plan([&] {
        SeqScan* s = seq();
        Eval** e = arr<Eval*>({col(s, 0), cast(col(s, 1), TypeID::Char, TypeID::Numeric)});
        return new_scan<OrderBy>(curr_mem(), curr_mem(), s, 2, e,
                                 keys({key(0, 1, TypeID::BigInt), key(1, 1, TypeID::Numeric)}), 0, true, false);
    }));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(firsts(rows), (Strs{"1", "1", "1", "2"}));
    EXPECT_DOUBLE_EQ(std::stod(rows[0][1]), 1.0);
    EXPECT_EQ(rows[1][1], "2");
    EXPECT_EQ(rows[2][1], "~");
    // A key function without letter case makes 'x' and 'X' duplicates, not
    // their bytes.
    insert({{9, "x", 0}, {9, "X", 0}, {9, "y", 0}});
    const Rows words = run(plan([&] {
        SeqScan* s = seq();
        Eval** e = arr<Eval*>({col(s, 1)});
        CmpItem* k = keys({key(0, 1, TypeID::Char)});
        k->cmp = nocase_cmp;
        OrderBy* o = new_scan<OrderBy>(curr_mem(), curr_mem(), s, 1, e, k, 0, true, false);
        o->set_limit(-1, 4);  // after 1, 1.0, 1.00, 2
        return o;
    }));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_TRUE(words[0][0] == "x" || words[0][0] == "X") << words[0][0];
    EXPECT_EQ(words[1][0], "y");
    EXPECT_EQ(words[2][0], "~");
}

TEST_F(SortOpTest, DistinctTellsTheEmptyStringFromNull) {
    insert({{1, "", 0}, {1, std::nullopt, 0}, {1, "", 0}, {1, std::nullopt, 0}});
    const Rows rows = run(plan([&] {
        SeqScan* s = seq();
        return new_scan<OrderBy>(curr_mem(), curr_mem(), s, 1, arr<Eval*>({col(s, 1)}), keys({key(0, 1, TypeID::Char)}), 0,
                                 true, false);
    }));
    EXPECT_EQ(rows, (Rows{{""}, {"~"}}));
}

TEST_F(SortOpTest, WithTiesKeepsRowsEqualToTheLastOnEveryKey) {
    insert({{2, "", 1}, {1, "", 2}, {2, "", 3}, {3, "", 4}, {2, "", 5}});
    const CmpItem* k = keys({key(0, 1, TypeID::BigInt)});
    EXPECT_EQ(firsts(run(plan([&] { return order(k, 2); }))), (Strs{"1", "2", "2", "2"}));
    EXPECT_EQ(firsts(run(plan([&] { return order(k, 3); }))), (Strs{"1", "2", "2", "2"}));
    EXPECT_EQ(firsts(run(plan([&] { return order(k, 5); }))), (Strs{"1", "2", "2", "2", "3"}));
    EXPECT_EQ(firsts(run(plan([&] { return order(k, 1); }))), (Strs{"1"}));
}

TEST_F(SortOpTest, RewindReturnsToTheLabelAndBeginAgainReadsTheSortedRows) {
    insert({{4, "", 0}, {1, "", 0}, {6, "", 0}, {2, "", 0}, {5, "", 0}, {3, "", 0}});
    const Plan p = plan([&] { return order(keys({key(0, 1, TypeID::BigInt)}), 0, false, true); });
    std::vector<char> st(p.size, 0);
    char* state = st.data();
    const auto types = types_of(p.root);
    auto first = [&] { return read_row(p.root, state, types)[0]; };
    p.root->init(state);
    ASSERT_TRUE(p.root->begin(state));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.root->next(state));
    p.root->label(state);
    p.root->mark(state);  // row 3
    ASSERT_TRUE(p.root->next(state));
    ASSERT_TRUE(p.root->next(state));
    EXPECT_EQ(first(), "5");
    p.root->rewind(state);
    ASSERT_TRUE(p.root->next(state));
    EXPECT_EQ(first(), "4");
    // A second pass without stop: the same rows, the mark kept.
    ASSERT_TRUE(p.root->begin(state));
    std::vector<std::string> seen;
    std::vector<bool> marked;
    while (p.root->next(state)) {
        seen.push_back(first());
        marked.push_back(p.root->marked(state));
    }
    EXPECT_EQ(seen, (Strs{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(marked, (std::vector<bool>{false, false, true, false, false, false}));
    p.root->stop(state);
    p.root->clean(state);
}

TEST_F(SortOpTest, EmptyInputDeliversNothing) {
    const Plan p = plan([&] { return order(keys({key(0, 1, TypeID::BigInt)})); });
    EXPECT_TRUE(run(p).empty());
}

// Random rows whose keys repeat (few A values, B from a small alphabet,
// NULLs in both), sorted by B, A DESC, C: once with work memory to spare
// and once with none beyond the sort's two own blocks, where about 1 MB
// of rows must spill. Both give the model's order.
TEST_F(SortOpTest, ASpilledSortGivesTheInMemoryOrder) {
    std::mt19937 rnd(47);
    std::vector<In> in;
    for (int i = 0; i < 6000; ++i) {
        std::optional<int64_t> a;
        if (rnd() % 7) a = static_cast<int64_t>(rnd() % 5);
        std::optional<std::string> b;
        if (rnd() % 9) b = std::string(1, static_cast<char>('a' + rnd() % 4)) + std::string(150, 'p');
        in.emplace_back(a, b, i);
    }
    insert(in);
    auto model = in;
    // NULL after every value; A descending.
    auto less_opt = [](const auto& x, const auto& y) { return x && y ? *x < *y : x && !y; };
    std::sort(model.begin(), model.end(), [&](const In& x, const In& y) {
        if (std::get<1>(x) != std::get<1>(y)) return less_opt(std::get<1>(x), std::get<1>(y));
        if (std::get<0>(x) != std::get<0>(y)) return less_opt(std::get<0>(y), std::get<0>(x));
        return std::get<2>(x) < std::get<2>(y);
    });
    Strs want;
    for (const In& r : model) want.push_back(std::to_string(*std::get<2>(r)));
    auto sorted = [&] {
        return firsts(run(plan([&] {
                          return order(keys({key(1, 1, TypeID::Char), key(0, -1, TypeID::BigInt),
                                             key(2, 1, TypeID::BigInt)}));
                      })),
                      2);
    };
    EXPECT_TRUE(sorted() == want) << "in memory";
    EXPECT_EQ(temp_stores_made(), 0);
    no_work_memory();
    const Strs spilled = sorted();
    EXPECT_GT(temp_stores_made(), 0) << "the rows did not spill";
    ASSERT_EQ(spilled.size(), want.size());
    EXPECT_TRUE(spilled == want) << "spilled";
}

}  // namespace optest

namespace optest {

TEST_F(SortOpTest, DistinctWithAnOrderOnSomeColumnsDropsEveryDuplicate) {
    insert({{1, "x", 0}, {2, "x", 0}, {1, "x", 0}, {1, std::nullopt, 0}, {1, std::nullopt, 0}, {2, "", 0}});
    // DISTINCT A, B ORDER BY B DESC: A becomes a trailing key.
    const Rows rows = run(plan([&] {
        SeqScan* s = seq();
        Eval** e = arr<Eval*>({col(s, 0), col(s, 1)});
        return new_scan<OrderBy>(curr_mem(), curr_mem(), s, 2, e,
                                 make_distinct_keys(curr_mem(), keys({key(1, -1, TypeID::Char)}), e, 2), 0, true, false);
    }));
    EXPECT_EQ(rows, (Rows{{"1", "~"}, {"1", "x"}, {"2", "x"}, {"2", ""}}));
    // Without an order: every column a key.
    const Rows plain = run(plan([&] {
        SeqScan* s = seq();
        Eval** e = arr<Eval*>({col(s, 1), col(s, 0)});
        return new_scan<OrderBy>(curr_mem(), curr_mem(), s, 2, e, make_distinct_keys(curr_mem(), nullptr, e, 2), 0, true,
                                 false);
    }));
    EXPECT_EQ(plain, (Rows{{"", "2"}, {"x", "1"}, {"x", "2"}, {"~", "1"}}));
}

}  // namespace optest

namespace optest {

TEST_F(SortOpTest, ACancelledRequestEndsTheSortAtItsNextRow) {
    insert({{2, "", 0}, {1, "", 0}});
    const Plan p = plan([&] { return order(keys({key(0, 1, TypeID::BigInt)})); });
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    ASSERT_TRUE(p.root->begin(st.data()));
    ASSERT_TRUE(p.root->next(st.data()));
    curr_thd()->interrupt = THD_INT_CANCEL;
    EXPECT_EQ(raised_row([&] { p.root->next(st.data()); }), ERR_ABORT);
    curr_thd()->interrupt = 0;
    // Stopped: a new begin sorts the input again.
    ASSERT_TRUE(p.root->begin(st.data()));
    ASSERT_TRUE(p.root->next(st.data()));
    EXPECT_EQ(read_row(p.root, st.data(), types_of(p.root))[0], "1");
    p.root->stop(st.data());
    p.root->clean(st.data());
}

}  // namespace optest
