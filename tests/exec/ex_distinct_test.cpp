// Duplicate removal by hashing over a scan of T: NULLs and empty strings,
// type-equal values, a table that spills to partitions and one whose
// partition cannot be loaded back, and a second pass after stop.
#include <algorithm>
#include <random>
#include <set>

#include "exec/set/distinct.h"
#include "op_util.h"

using namespace zv::exec;

namespace optest {
namespace {

class DistinctOpTest : public OpTest {
protected:
    // Few partitions: each takes two temporary files, and the test's
    // temporary space is small.
    DistinctOpTest() : saved_partis(g_hash_parti_num) { g_hash_parti_num = 3; }
    ~DistinctOpTest() override { g_hash_parti_num = saved_partis; }
    int32_t saved_partis;

    // DISTINCT over the given columns of T, rows sorted for comparison.
    Plan distinct(std::function<Eval**(Scan*)> exprs, int n) {
        return plan([&] {
            SeqScan* s = seq();
            return new_distinct(curr_mem(), s, exprs(s), n, 10);
        });
    }
    static Rows sorted(Rows r) {
        std::sort(r.begin(), r.end());
        return r;
    }
};

}  // namespace

TEST_F(DistinctOpTest, NullsMatchEachOtherAndNotTheEmptyString) {
    insert({{1, std::nullopt, 0}, {1, std::nullopt, 0}, {1, "x", 0}, {1, "", 0}, {1, "", 0}, {std::nullopt, "x", 0},
            {1, "x", 0}});
    const Plan p = distinct([](Scan* s) { return arr<Eval*>({col(s, 0), col(s, 1)}); }, 2);
    EXPECT_EQ(sorted(run(p)), (Rows{{"1", ""}, {"1", "x"}, {"1", "~"}, {"~", "x"}}));
}

TEST_F(DistinctOpTest, TypeEqualValuesAreOneRow) {
    insert({{1, "1.0", 0}, {1, "1.00", 0}, {1, "1", 0}, {1, "2", 0}, {2, "1.0", 0}});
    const Rows rows = sorted(run(distinct(
        [](Scan* s) { return arr<Eval*>({col(s, 0), cast(col(s, 1), TypeID::Char, TypeID::Numeric)}); }, 2)));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_DOUBLE_EQ(std::stod(rows[0][1]), 1.0);
    EXPECT_EQ(rows[1], (Row{"1", "2"}));
    EXPECT_EQ(rows[2][0], "2");
}

TEST_F(DistinctOpTest, EmptyInputAndASecondPassAfterStop) {
    const Plan p = distinct([](Scan* s) { return arr<Eval*>({col(s, 0)}); }, 1);
    EXPECT_TRUE(run(p).empty());
    insert({{3, "", 0}, {3, "", 0}, {4, "", 0}});
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(p.root->begin(st.data()));
        Rows rows;
        while (p.root->next(st.data())) rows.push_back(read_row(p.root, st.data(), {TypeID::BigInt}));
        EXPECT_EQ(sorted(rows), (Rows{{"3"}, {"4"}})) << pass;
        p.root->stop(st.data());
    }
    p.root->clean(st.data());
}

// 7000 distinct rows, every seventh twice, against a work memory of two
// blocks: the rows go to the partitions once the blocks are full, and
// every distinct row still comes out exactly once.
TEST_F(DistinctOpTest, ASpilledTableDeliversEveryDistinctRowOnce) {
    std::mt19937 rnd(4747);
    std::vector<In> in;
    std::set<Row> want;
    for (int i = 0; i < 8000; ++i) {
        const auto a = static_cast<int64_t>(i < 7000 ? i : (i - 7000) * 7);
        std::string b = std::string(1, static_cast<char>('a' + a % 3)) + std::string(100, 'd');
        want.insert({std::to_string(a), b});
        in.emplace_back(a, b, static_cast<int64_t>(rnd()));
    }
    std::shuffle(in.begin(), in.end(), rnd);
    insert(in);
    init_sga_mgr(0, 2);
    const Rows rows = run(distinct([](Scan* s) { return arr<Eval*>({col(s, 0), col(s, 1)}); }, 2));
    EXPECT_GT(temp_stores_made(), 0) << "the table did not spill";
    EXPECT_EQ(rows.size(), want.size());
    EXPECT_TRUE(std::set<Row>(rows.begin(), rows.end()) == want);
}

// No work block at all: the table spills once its single rows are used
// up, and the first partition cannot be loaded back.
TEST_F(DistinctOpTest, APartitionThatCannotBeLoadedRaises) {
    std::vector<In> in;
    for (int i = 0; i < 3000; ++i) in.emplace_back(i, std::string(100, 'p'), 0);
    insert(in);
    no_work_memory();
    const Plan p = distinct([](Scan* s) { return arr<Eval*>({col(s, 0), col(s, 1)}); }, 2);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(st.data()); }), ERR_MEM_ALLOC);
    p.root->stop(st.data());
    p.root->clean(st.data());
}

}  // namespace optest
