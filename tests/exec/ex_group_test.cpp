// Aggregation without grouping and sort grouping over a scan of T: the
// aggregates over rows, NULLs and empty input, DISTINCT aggregates by
// their type's comparison, an overflowing SUM, re-running after stop;
// groups in key order with NULL and empty-string keys apart, type-equal
// keys together, HAVING, and grouping past the work memory.
#include <map>
#include <random>

#include "exec/group/aggr.h"
#include "exec/sort/sort.h"
#include "exec/group/sgroup.h"
#include "op_util.h"
#include "types/agg_count.h"
#include "types/type_float.h"

using namespace zv::exec;

namespace optest {
namespace {

// Runs the ungrouped aggregation and the sort grouping over a scan of T and compares their output
// rows, read back as text with "~" for NULL, with results worked out by hand or by a model. A test
// describes its aggregates as AggUse entries; aggr() and group_scan() turn these into the parallel
// arrays the operators take, and report the output types needed to read the rows. Tests of the
// life cycle drive the operator themselves over a zeroed state buffer: init once, then begin, next
// and stop for each pass, and clean at the end. Most others leave that to run().
const Aggre* find_aggr(TypeRows rows, const char* name) {
    // Names are unique keys for the tests, so the first match is taken.
    for (int i = 0; i < rows.aggr_count; ++i)
        if (!std::strcmp(rows.aggrs[i].name, name)) return &rows.aggrs[i];
    // ADD_FAILURE marks the test as failed but does not leave the function, so the null still goes
    // to the caller.
    ADD_FAILURE() << "no aggregate " << name;
    return nullptr;
}

// out has to be the type of the aggregate's result, not of its argument: COUNT delivers a BIGINT
// whatever it counts.
struct Agg {
    const Aggre* row;
    TypeID out;
};

class GroupOpTest : public OpTest {
protected:
    static const Aggre* count_row() {
        // Static, because plans keep the address of the row and need it to stay valid after this
        // call.
        static const Aggre row = count_aggre_row();
        return &row;
    }
    static Agg count() { return {count_row(), TypeID::BigInt}; }
    // These rows work on NUMERIC, so the argument has to be cast first, as num_a does for the
    // BIGINT column A.
    static Agg num(const char* name) { return {find_aggr(get_numeric_rows(), name), TypeID::Numeric}; }
    static Agg big(const char* name) { return {find_aggr(get_bigint_rows(), name), TypeID::BigInt}; }

    // A as NUMERIC, for SUM and AVG.
    static Eval* num_a(Scan* s) { return cast(col(s, 0), TypeID::BigInt, TypeID::Numeric); }

    // The argument is a function of the scan because a column node needs the scan it reads from,
    // and that exists only while the plan is being built.
    struct AggUse {
        Agg agg;
        std::function<Eval*(Scan*)> arg;
        bool distinct = false;
    };
    // The aggregates over a scan of T, and the output types.
    Plan aggr(const std::vector<AggUse>& uses, std::vector<TypeID>& types) {
        // types is an output: one entry per aggregate, in the order of uses, which is also the
        // order of the result columns.
        types.clear();
        for (const AggUse& u : uses) types.push_back(u.agg.out);
        return plan([&] {
            SeqScan* s = seq();
            const int n = static_cast<int>(uses.size());
            // Index i means the same aggregate in all three arrays.
            Eval** args = arr<Eval*>(n);
            auto** rows = arr<const Aggre*>(n);
            bool* d = arr<bool>(n);
            for (int i = 0; i < n; ++i) {
                args[i] = uses[i].arg(s);
                rows[i] = uses[i].agg.row;
                d[i] = uses[i].distinct;
            }
            return new_scan<Aggr>(curr_mem(), curr_mem(), s, args, n, rows, d);
        });
    }
    Rows run_aggr(const std::vector<AggUse>& uses) {
        std::vector<TypeID> types;
        const Plan p = aggr(uses, types);
        return run(p, types);
    }
    // The constant is never NULL, so counting it counts every row, as COUNT(*) does.
    static Eval* one(Scan*) { return Ev::i32(1); }
    static Eval* a(Scan* s) { return col(s, 0); }

    // GROUP BY the keys, then the aggregates (argument, DISTINCT); the
    // output types are the keys' then the aggregates'.
    Plan group(const std::vector<std::function<Eval*(Scan*)>>& key_exprs, const std::vector<CmpItem>& key_items,
               const std::vector<AggUse>& uses, std::vector<TypeID>& types,
               std::function<Eval*(Scan*)> having = nullptr) {
        return plan([&] { return group_scan(key_exprs, key_items, uses, types, having); });
    }
    // The same operator, built inside the caller's plan.
    SortGroup* group_scan(const std::vector<std::function<Eval*(Scan*)>>& key_exprs,
                          const std::vector<CmpItem>& key_items, const std::vector<AggUse>& uses,
                          std::vector<TypeID>& types, std::function<Eval*(Scan*)> having = nullptr) {
        types.clear();
        {
            SeqScan* s = seq();
            const int nk = static_cast<int>(key_exprs.size()), na = static_cast<int>(uses.size());
            // One array holds both parts: the keys at 0 to nk - 1 and the aggregate arguments from
            // nk on. With one key and two aggregates the arguments are at 1 and 2.
            Eval** e = arr<Eval*>(nk + na);
            for (int i = 0; i < nk; ++i) {
                e[i] = key_exprs[i](s);
                // A key's output type is taken from its own expression, so a cast key is read back
                // as the type it was cast to.
                types.push_back(static_cast<TypeID>(e[i]->result_type));
            }
            auto** rows = arr<const Aggre*>(na);
            bool* d = arr<bool>(na);
            for (int j = 0; j < na; ++j) {
                e[nk + j] = uses[j].arg(s);
                rows[j] = uses[j].agg.row;
                d[j] = uses[j].distinct;
                types.push_back(uses[j].agg.out);
            }
            // The items are copied into an array of the plan because they are linked by address,
            // and the caller's vector may be a temporary.
            CmpItem* k = arr<CmpItem>(nk);
            for (int i = 0; i < nk; ++i) {
                k[i] = key_items[static_cast<size_t>(i)];
                // Links each item to the next one; the last is left as the caller made it. With
                // two keys, only k[0] gets a new link.
                if (i + 1 < nk) k[i].next = &k[i + 1];
            }
            auto* g = new_scan<SortGroup>(curr_mem(), curr_mem(), s, nk, na, e, k, rows, d, 10.0);
            // Built after the operator, since HAVING reads the operator's own output columns: keys
            // first, then aggregates from column nk.
            if (having) g->having = having(g);
            return g;
        }
    }
};

}  // namespace

TEST_F(GroupOpTest, AggregatesSkipNullsAndNoteThem) {
    insert({{1, "", 0}, {4, "", 0}, {std::nullopt, "", 0}, {2, "", 0}});
    // Cleared so that the note found at the end can only come from this run.
    curr_thd()->err.row = 0;
    // Over A = 1, 4, NULL, 2 the constant counts 4 rows and A counts 3; the sum is 7, and the
    // average divides by 3, not by 4.
    const Rows rows = run_aggr({{count(), one}, {count(), a}, {num("SUM"), num_a}, {num("AVG"), num_a},
                                {big("MIN"), a}, {big("MAX"), a}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "4");
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[0][2], "7");
    EXPECT_NEAR(std::stod(rows[0][3]), 7.0 / 3, 1e-6);
    EXPECT_EQ(rows[0][4], "1");
    EXPECT_EQ(rows[0][5], "4");
    EXPECT_EQ(curr_thd()->err.row, ERR_NULL_IGNORED) << "the NULL was noted";
}

TEST_F(GroupOpTest, EmptyOrAllNullInputGivesOneRowOfZeroCountAndNulls) {
    const std::vector<AggUse> uses = {{count(), one}, {count(), a}, {num("SUM"), num_a}, {num("AVG"), num_a},
                                     {big("MIN"), a}, {big("MAX"), a}, {count(), a, true}};
    // The same uses run first on an empty table and then on two rows of NULL; only the count of
    // the constant moves, from 0 to 2.
    EXPECT_EQ(run_aggr(uses), (Rows{{"0", "0", "~", "~", "~", "~", "0"}}));
    insert({{std::nullopt, "", 0}, {std::nullopt, "", 0}});
    EXPECT_EQ(run_aggr(uses), (Rows{{"2", "0", "~", "~", "~", "~", "0"}}));
}

TEST_F(GroupOpTest, DistinctAggregatesCountTypeEqualValuesOnce) {
    insert({{1, "1.0", 0}, {1, "1.00", 0}, {2, "2", 0}, {std::nullopt, std::nullopt, 0}, {2, "1", 0}});
    auto b_num = [](Scan* s) { return cast(col(s, 1), TypeID::Char, TypeID::Numeric); };
    const Rows rows = run_aggr({{count(), a, true}, {num("SUM"), num_a, true}, {count(), b_num, true},
                                {num("SUM"), b_num, true}, {count(), b_num}});
    // A has the distinct values 1 and 2, giving count 2 and sum 3. B as NUMERIC has 1.0, 1.00, 2
    // and 1, again two distinct values with sum 3, while the plain count takes all 4 and leaves
    // out the NULL.
    EXPECT_EQ(rows, (Rows{{"2", "3", "2", "3", "4"}}));
}

TEST_F(GroupOpTest, AnOverflowingSumRaisesAndTheOperatorCleansUp) {
    const std::string big9(38, '9');
    // 38 nines fit; five of them summed do not.
    insert({{1, big9, 0}, {1, big9, 0}, {1, big9, 0}, {1, big9, 0}, {1, big9, 0}});
    std::vector<TypeID> types;
    const Plan p = aggr({{num("SUM"), [](Scan* s) { return cast(col(s, 1), TypeID::Char, TypeID::Numeric); }}}, types);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    // The input is consumed in begin, so the overflow surfaces there and no row is ever asked for.
    EXPECT_EQ(raised_row([&] { p.root->begin(st.data()); }), ERR_DATA_LEN);
    // stop and clean must cope with an operator whose begin ended halfway.
    p.root->stop(st.data());
    p.root->clean(st.data());
}

TEST_F(GroupOpTest, BeginAfterStopAggregatesAgainAndTheNullRowFlagBlanksTheRow) {
    insert({{5, "", 0}, {6, "", 0}});
    std::vector<TypeID> types;
    const Plan p = aggr({{count(), a}, {big("MAX"), a}}, types);
    std::vector<char> st(p.size, 0);
    char* state = st.data();
    p.root->init(state);
    // The second pass shows that begin starts from fresh accumulators; a count carried over would
    // read 4 and not 2.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(p.root->begin(state));
        ASSERT_TRUE(p.root->next(state));
        EXPECT_EQ(read_row(p.root, state, types), (Row{"2", "6"})) << pass;
        // Without grouping there is exactly one row, so the second call has to answer false.
        EXPECT_FALSE(p.root->next(state));
        p.root->stop(state);
    }
    // The flag is set in the operator's state between two passes. The row is still delivered, but
    // its columns read NULL although the table has rows.
    p.root->head(state)->null_row = 1;
    ASSERT_TRUE(p.root->begin(state));
    ASSERT_TRUE(p.root->next(state));
    EXPECT_EQ(read_row(p.root, state, types), (Row{"~", "~"}));
    p.root->stop(state);
    p.root->clean(state);
}

TEST_F(GroupOpTest, GroupsComeInKeyOrderWithNullAndEmptyStringApart) {
    insert({{1, "b", 0}, {2, "a", 0}, {3, "b", 0}, {4, std::nullopt, 0}, {5, "", 0}, {6, std::nullopt, 0},
            {1, "b", 0}, {std::nullopt, "a", 0}});
    std::vector<TypeID> types;
    auto b = [](Scan* s) { return col(s, 1); };
    // For "b" the A values are 1, 3 and 1: three rows, two distinct values, minimum 1. For "a"
    // they are 2 and NULL: the row count is 2, but only one value is counted.
    const Plan p = group({b}, {key(0, 1, TypeID::Char)}, {{count(), one}, {count(), a, true}, {big("MIN"), a}}, types);
    EXPECT_EQ(run(p, types), (Rows{{"", "1", "1", "5"}, {"a", "2", "1", "2"}, {"b", "3", "2", "1"},
                                   {"~", "2", "2", "4"}}));
    // A direction of -1 reverses the whole order, so the NULL group, last when ascending, now
    // comes first.
    const Plan desc = group({b}, {key(0, -1, TypeID::Char)}, {{count(), one}}, types);
    EXPECT_EQ(run(desc, types), (Rows{{"~", "2"}, {"b", "3"}, {"a", "2"}, {"", "1"}}));
}

TEST_F(GroupOpTest, TypeEqualKeysFormOneGroup) {
    insert({{1, "1.0", 0}, {2, "1.00", 0}, {3, "2", 0}, {4, "1", 0}});
    std::vector<TypeID> types;
    const Plan p = group({[](Scan* s) { return cast(col(s, 1), TypeID::Char, TypeID::Numeric); }},
                         {key(0, 1, TypeID::Numeric)}, {{count(), one}, {num("SUM"), num_a}}, types);
    // The three spellings of one make a single group with A = 1 + 2 + 4 = 7, and "2" stands alone
    // with A = 3.
    const Rows rows = run(p, types);
    ASSERT_EQ(rows.size(), 2u);
    // Which spelling represents the group is left open, so the key is compared as a number and not
    // as text.
    EXPECT_DOUBLE_EQ(std::stod(rows[0][0]), 1.0);
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[0][2], "7");
    EXPECT_EQ(rows[1], (Row{"2", "1", "3"}));
}

TEST_F(GroupOpTest, HavingDropsGroupsAndEmptyInputMakesNoGroup) {
    std::vector<TypeID> types;
    auto c = [](Scan* s) { return col(s, 2); };
    // HAVING COUNT(*) > 1, over the operator's own output.
    auto having = [](Scan* g) { return Ev::op(">", "BIGINT", col(g, 1, TypeID::BigInt), Ev::i64(1)); };
    const Plan p = group({c}, {key(0, 1, TypeID::BigInt)}, {{count(), one}}, types, having);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    EXPECT_FALSE(p.root->begin(st.data())) << "no rows, no group";
    // Asking for a row after begin answered false is allowed and must answer false again.
    EXPECT_FALSE(p.root->next(st.data()));
    p.root->stop(st.data());
    p.root->clean(st.data());
    insert({{1, "", 7}, {2, "", 8}, {3, "", 7}, {4, "", 9}, {5, "", 9}, {6, "", 9}, {7, "", 10}});
    // The counts are 2, 1, 3 and 1 for C = 7, 8, 9 and 10. A group is dropped both in the middle
    // and at the very end, so the search for the next group has to skip one and also run out.
    EXPECT_EQ(run(p, types), (Rows{{"7", "2"}, {"9", "3"}}));
}

// Random keys over many groups with rows wide enough that, without work
// memory beyond the sort's own blocks, the rows spill: the groups and
// their counts and sums are the model's either way.
TEST_F(GroupOpTest, GroupingPastTheWorkMemoryGivesTheSameGroups) {
    // The fixed seed makes every run see the same rows.
    std::mt19937 rnd(470);
    std::vector<In> in;
    // An ordered map, so walking it yields the groups in ascending C, the order the operator must
    // deliver.
    std::map<int64_t, std::pair<int64_t, int64_t>> model;  // C -> count, sum of A
    for (int i = 0; i < 5000; ++i) {
        const auto c = static_cast<int64_t>(rnd() % 700);
        const auto av = static_cast<int64_t>(rnd() % 1000);
        in.emplace_back(av, std::string(200, 'w'), c);
        model[c].first += 1;
        model[c].second += av;
    }
    insert(in);
    Rows want;
    for (auto& [c, cs] : model) want.push_back({std::to_string(c), std::to_string(cs.first), std::to_string(cs.second)});
    std::vector<TypeID> types;
    auto c = [](Scan* s) { return col(s, 2); };
    // This run has the usual work memory and sets the result that the spilling run has to repeat.
    EXPECT_EQ(run(group({c}, {key(0, 1, TypeID::BigInt)}, {{count(), one}, {num("SUM"), num_a}}, types), types), want);
    // The wide B as a second key (one value: the groups stay C's) makes
    // the packed rows large enough to spill.
    no_work_memory();
    const Plan wide = group({c, [](Scan* s) { return col(s, 1); }}, {key(0, 1, TypeID::BigInt), key(1, 1, TypeID::Char)},
                            {{count(), one}, {num("SUM"), num_a}}, types);
    Rows rows = run(wide, types);
    // Removes the constant B, leaving C, count and sum to compare with the model.
    for (Row& r : rows) r.erase(r.begin() + 1);
    EXPECT_EQ(rows, want);
    // Equal rows alone would not prove that the temporary files were used.
    EXPECT_GT(temp_stores_made(), 0) << "the rows did not spill";
}

}  // namespace optest

namespace optest {

TEST_F(GroupOpTest, ACancelledRequestEndsTheGroupingAtItsNextGroup) {
    // Two values of C make two groups, so one is still to come when the cancel arrives.
    insert({{1, "", 1}, {2, "", 2}});
    std::vector<TypeID> types;
    const Plan p = group({[](Scan* s) { return col(s, 2); }}, {key(0, 1, TypeID::BigInt)}, {{count(), one}}, types);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    ASSERT_TRUE(p.root->begin(st.data()));
    ASSERT_TRUE(p.root->next(st.data()));
    // Set between two calls, so the first group has already been delivered and the next call is
    // the one that notices.
    curr_thd()->interrupt = THD_INT_CANCEL;
    EXPECT_EQ(raised_row([&] { p.root->next(st.data()); }), ERR_ABORT);
    // The flag is cleared before the last call, so its false shows that the operator has ended and
    // is not a second reaction to the cancel.
    curr_thd()->interrupt = 0;
    EXPECT_FALSE(p.root->next(st.data())) << "stopped";
    p.root->clean(st.data());
}

}  // namespace optest

namespace optest {

// GROUP BY C ORDER BY COUNT(*) over no rows: the grouping's begin answers
// false, and a parent may still ask the sort for a row.
TEST_F(GroupOpTest, ASortOverAGroupingWithoutGroupsDeliversNothing) {
    std::vector<TypeID> types;
    const Plan p = plan([&] {
        // group_scan is used and not group, because the sort has to be built over the grouping
        // within the same plan.
        SortGroup* g = group_scan({[](Scan* s) { return col(s, 2); }}, {key(0, 1, TypeID::BigInt)}, {{count(), one}}, types);
        Eval** e = arr<Eval*>({col(g, 0, TypeID::BigInt), col(g, 1, TypeID::BigInt)});
        // The sort key is column 1 of its own expressions, the count, while column 0 carries the
        // group key along.
        return new_scan<OrderBy>(curr_mem(), curr_mem(), g, 2, e, keys({key(1, 1, TypeID::BigInt)}), 0, false, false);
    });
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    EXPECT_FALSE(p.root->begin(st.data()));
    EXPECT_FALSE(p.root->next(st.data()));
    // Even with no row delivered, the output columns can be read, and they read NULL.
    EXPECT_EQ(read_row(p.root, st.data(), types), (Row{"~", "~"}));
    p.root->clean(st.data());
}

}  // namespace optest
