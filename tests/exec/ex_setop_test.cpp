// Set operations over row sources: every kind, with and without ALL,
// against a multiset oracle (NULLs and duplicates on both sides, empty
// sides), in memory and spilled to partition files; UNION ALL's order;
// values equal by type rather than by bytes; a second pass after stop.
#include <map>
#include <random>

#include "exec/set/setop.h"
#include "join_util.h"

using namespace zv::exec;

namespace {

struct SetKind {
    uint32_t kind;
    bool all;
};
constexpr SetKind SET_KINDS[] = {{SETOP_KIND_UNION, false},     {SETOP_KIND_UNION, true},  {SETOP_KIND_INTERSECT, false},
                          {SETOP_KIND_INTERSECT, true}, {SETOP_KIND_EXCEPT, false}, {SETOP_KIND_EXCEPT, true}};

// The result by counting: a row that appears l times on the left and r
// times on the right appears, sorted, as often as the kind says.
NRows set_oracle(const NRows& left, const NRows& right, SetKind k) {
    std::map<NRow, std::pair<int64_t, int64_t>> counts;
    for (const NRow& r : left) ++counts[r].first;
    for (const NRow& r : right) ++counts[r].second;
    NRows out;
    for (const auto& [row, c] : counts) {
        const auto [l, r] = c;
        int64_t n;
        if (k.kind == SETOP_KIND_UNION) n = k.all ? l + r : 1;
        else if (k.kind == SETOP_KIND_INTERSECT) n = k.all ? std::min(l, r) : (l > 0 && r > 0);
        else n = k.all ? std::max<int64_t>(l - r, 0) : (l > 0 && r == 0);
        for (int64_t i = 0; i < n; ++i) out.push_back(row);
    }
    return out;
}

NRows random_set_rows(std::mt19937& rnd, int n, uint32_t keys) {
    NRows r;
    for (int i = 0; i < n; ++i)
        r.push_back({rnd() % 15 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % keys)},
                     rnd() % 20 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 3)}});
    return r;
}

class SetOpTest : public JoinTest {
protected:
    static const TypeID* bigints() {
        static const TypeID t[] = {TypeID::BigInt, TypeID::BigInt};
        return t;
    }
    JPlan setop(const NRows& left, const NRows& right, SetKind k) {
        return plan([&] {
            auto* l = new_scan<RowsScan>(curr_mem(), left, 2);
            auto* r = new_scan<RowsScan>(curr_mem(), right, 2);
            l->empty_false = r->empty_false = true;
            return new_set_oper(curr_mem(), l, r, bigints(), k.kind, k.all);
        });
    }
};

}  // namespace

// The edge cases of each kind, then random inputs with many repeats.
TEST_F(SetOpTest, EveryKindMatchesTheMultisetOracle) {
    const NRows one_one_null = {{1, 0}, {1, 0}, {Num{}, 0}};
    const NRows null_two = {{Num{}, 0}, {2, 0}, {1, 0}};
    const NRows none;
    std::mt19937 rnd(121);
    const NRows a = random_set_rows(rnd, 700, 40), b = random_set_rows(rnd, 500, 60);
    const std::pair<NRows, NRows> inputs[] = {
        {one_one_null, null_two}, {none, null_two}, {one_one_null, none}, {none, none}, {a, b}, {b, a}};
    for (const SetKind k : SET_KINDS)
        for (const auto& [l, r] : inputs)
            EXPECT_EQ(sorted(run(setop(l, r, k))), set_oracle(l, r, k))
                << "kind " << k.kind << (k.all ? " ALL" : "") << ", " << l.size() << " x " << r.size();
}

TEST_F(SetOpTest, UnionAllGivesTheLeftRowsThenTheRightOnesInOrder) {
    const NRows l = {{3, 1}, {1, Num{}}, {3, 1}}, r = {{Num{}, 2}, {0, 0}};
    NRows want = l;
    want.insert(want.end(), r.begin(), r.end());
    EXPECT_EQ(run(setop(l, r, {SETOP_KIND_UNION, true})), want);
    bool began = true;
    EXPECT_EQ(run(setop({}, r, {SETOP_KIND_UNION, true}), &began), r);
    EXPECT_TRUE(began);
    EXPECT_TRUE(run(setop({}, {}, {SETOP_KIND_UNION, true}), &began).empty());
    EXPECT_FALSE(began);
}

// 9000 rows on the left (about 7800 distinct) and 3000 on the right against
// a pool of one work block: the table goes to partition files, and every
// kind still gives exactly the oracle's rows.
TEST_F(SetOpTest, ASpilledTableGivesTheSameRows) {
    std::mt19937 rnd(7);
    const NRows l = random_set_rows(rnd, 9000, 10000), r = random_set_rows(rnd, 3000, 10000);
    for (const SetKind k : SET_KINDS) {
        if (k.kind == SETOP_KIND_UNION && k.all) continue;
        work_blocks(1);
        temp_stores_made() = 0;
        EXPECT_EQ(sorted(run(setop(l, r, k))), set_oracle(l, r, k)) << "kind " << k.kind << (k.all ? " ALL" : "");
        EXPECT_GT(temp_stores_made(), 0) << "kind " << k.kind << ": the table did not spill";
    }
}

// NUMERIC 1.0 and 1.00 are one value: read as text and converted, they
// meet in every hashing kind.
TEST_F(SetOpTest, ValuesMatchByTheirTypeNotTheirBytes) {
    const TypeID numeric[] = {TypeID::Numeric};
    auto as_numeric = [](std::vector<Text> v) {
        Scan* src = new_scan<TextScan>(curr_mem(), [&] {
            std::vector<std::vector<Text>> rows;
            for (const Text& t : v) rows.push_back({t});
            return rows;
        }(), 1);
        Eval** t = arr({make_cast_node(curr_mem(), col(src, 0, TypeID::Char), TypeID::Char, TypeID::Numeric, -1)});
        return static_cast<Scan*>(new_scan<SubQry>(curr_mem(), src, t, 1, nullptr));
    };
    auto count = [&](uint32_t kind, bool all) {
        const JPlan p = plan([&] {
            return new_set_oper(curr_mem(), as_numeric({"1.0", "2.50"}), as_numeric({"1.00", "2.5", "2.500"}), numeric,
                                kind, all);
        });
        std::vector<char> st(p.size, 0);
        p.root->init(st.data());
        size_t n = 0;
        if (p.root->begin(st.data()))
            while (p.root->next(st.data())) ++n;
        p.root->stop(st.data());
        p.root->clean(st.data());
        return n;
    };
    EXPECT_EQ(count(SETOP_KIND_UNION, false), 2u);
    EXPECT_EQ(count(SETOP_KIND_INTERSECT, false), 2u);
    EXPECT_EQ(count(SETOP_KIND_INTERSECT, true), 2u);
    EXPECT_EQ(count(SETOP_KIND_EXCEPT, false), 0u);
    EXPECT_EQ(count(SETOP_KIND_UNION, true), 5u);
}

TEST_F(SetOpTest, ASecondPassAfterStopGivesTheSameRows) {
    const NRows l = {{1, 1}, {1, 1}, {2, 2}, {3, Num{}}}, r = {{1, 1}, {3, Num{}}};
    for (const SetKind k : SET_KINDS) {
        const JPlan p = setop(l, r, k);
        std::vector<char> st(p.size, 0);
        p.root->init(st.data());
        for (int pass = 0; pass < 2; ++pass) {
            NRows rows;
            if (p.root->begin(st.data())) rows = drain(p.root, st.data());
            EXPECT_EQ(sorted(rows), set_oracle(l, r, k)) << "kind " << k.kind << " pass " << pass;
            p.root->stop(st.data());
        }
        p.root->clean(st.data());
    }
}
