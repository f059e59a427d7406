// Row-position lists: the set operations against the standard algorithms
// on random sorted lists with duplicates, the listed edge cases, sorting in
// signed order, and the mapping to local positions through a fake
// global-store directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "access/row/rowpos.h"
#include "runtime/upcall.h"
#include "test_thd.h"

using namespace zv::access;

namespace {

// Keeps the order of v and does not sort, so callers of the set operations must pass values
// already ascending.
RowPosList list_of(const std::vector<int64_t>& v) {
    RowPosList l{};
    for (int64_t x : v) l.push_back(x);
    return l;
}

template <class T>
std::vector<T> vec_of(const XVector<T>& l) {
    std::vector<T> v;
    for (uint32_t i = 0; i < l.count; ++i) v.push_back(l[i]);
    return v;
}

// Global store -> primary copy, and how often it was looked up.
std::map<uint32_t, MajorInfo> majors;
int lookups = 0;
// at() throws for a store missing from majors, so an unexpected lookup fails the test instead of
// yielding an empty entry.
void fake_major(uint32_t gstore, MajorInfo* out) {
    ++lookups;
    *out = majors.at(gstore);
}

class RowPosTest : public ::testing::Test {
protected:
    TestThd t;
    // GoogleTest builds a new fixture for each test, so the count starts at zero every time.
    RowPosTest() {
        g_access_up.get_major_info = fake_major;
        lookups = 0;
    }
    // Unhooks the fake so that it does not stay installed after the test.
    ~RowPosTest() override { g_access_up.get_major_info = nullptr; }
};

}  // namespace

TEST_F(RowPosTest, SetOperationsOnTheListedCases) {
    using V = std::vector<int64_t>;
    // Inputs a and b are ascending. For {2, 2, 3} and {2}, the merge keeps the larger number of
    // copies (2, 2, 3), the intersection the smaller (2), and the difference loses both 2s,
    // leaving 3.
    struct Case {
        V a, b, merged, common, minus;
    } cases[] = {
        {{1, 3, 5}, {2, 3, 4}, {1, 2, 3, 4, 5}, {3}, {1, 5}},
        {{1, 2, 3}, {}, {1, 2, 3}, {}, {1, 2, 3}},
        {{}, {4}, {4}, {}, {}},
        {{2, 2, 3}, {2}, {2, 2, 3}, {2}, {3}},
        {{-5, 0, 7}, {-5, 7, 9}, {-5, 0, 7, 9}, {-5, 7}, {0}},
    };
    for (const Case& c : cases) {
        RowPosList a = list_of(c.a), b = list_of(c.b);
        EXPECT_EQ(vec_of(merge_rowpos_tab(&a, &b)), c.merged);
        EXPECT_EQ(a.pages, nullptr) << "the inputs are taken over";
        EXPECT_EQ(b.count, 0u);
        // The previous call emptied both lists, so each operation needs freshly built ones.
        a = list_of(c.a), b = list_of(c.b);
        EXPECT_EQ(vec_of(intersect_rowpos_tab(&a, &b)), c.common);
        a = list_of(c.a), b = list_of(c.b);
        EXPECT_EQ(vec_of(minus_rowpos_tab(&a, &b)), c.minus);
    }
    RowPosList d = list_of({4, 4, 4, 7, 7, 9});
    distinct_rowpos_tab(&d);
    EXPECT_EQ(vec_of(d), (V{4, 7, 9}));
    EXPECT_EQ(d.count, 3u);
}

// Random sorted lists with duplicates, across several pages: union and
// intersection are the multiset ones; difference drops every copy.
TEST_F(RowPosTest, SetOperationsAgreeWithTheStandardAlgorithms) {
    // The fixed seed makes every run draw the same lists, so a reported iter can be reproduced.
    std::mt19937_64 rnd(3);
    for (int iter = 0; iter < 50; ++iter) {
        std::vector<int64_t> va(rnd() % 1500), vb(rnd() % 1500);
        // A small spread forces duplicates and a large one leaves gaps. Values run from -(spread /
        // 2) up, so a spread of 5 gives -2 to 2 and a spread of 1 only zeros.
        const int64_t spread = 1 + static_cast<int64_t>(rnd() % 3000);
        for (auto& x : va) x = static_cast<int64_t>(rnd() % static_cast<uint64_t>(spread)) - spread / 2;
        for (auto& x : vb) x = static_cast<int64_t>(rnd() % static_cast<uint64_t>(spread)) - spread / 2;
        std::sort(va.begin(), va.end());
        std::sort(vb.begin(), vb.end());
        std::vector<int64_t> u, in, m;
        std::set_union(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(u));
        std::set_intersection(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(in));
        // std::set_difference would cancel copies one for one, turning {2, 2, 3} minus {2} into
        // {2, 3}. Searching vb for each value drops every copy and gives {3}.
        std::copy_if(va.begin(), va.end(), std::back_inserter(m),
                     [&](int64_t x) { return !std::binary_search(vb.begin(), vb.end(), x); });
        RowPosList a = list_of(va), b = list_of(vb);
        ASSERT_EQ(vec_of(merge_rowpos_tab(&a, &b)), u) << iter;
        a = list_of(va), b = list_of(vb);
        ASSERT_EQ(vec_of(intersect_rowpos_tab(&a, &b)), in) << iter;
        a = list_of(va), b = list_of(vb);
        ASSERT_EQ(vec_of(minus_rowpos_tab(&a, &b)), m) << iter;
        RowPosList d = list_of(va);
        distinct_rowpos_tab(&d);
        std::vector<int64_t> uniq = va;
        // std::unique removes only adjacent repeats, which is enough because va is sorted.
        uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
        ASSERT_EQ(vec_of(d), uniq);
    }
}

TEST_F(RowPosTest, SortingIsSignedAndHandlesAnyShape) {
    std::mt19937_64 rnd(9);
    std::vector<int64_t> random(3000);
    // 64 high words times 5 low words give at most 320 different values, so 3000 entries must
    // repeat.
    for (auto& x : random) x = static_cast<int64_t>(rnd() % 64) << 32 | static_cast<int64_t>(rnd() % 5);
    // As signed numbers the second and fourth values are negative, so the sorted order is second,
    // fourth, 5, then 1 << 32.
    std::vector<int64_t> high = {int64_t{1} << 32, static_cast<int64_t>(0x80000000ull << 32), 5,
                                 static_cast<int64_t>(0xFFFFFFFFull << 32 | 3)};
    std::vector<int64_t> descending;
    for (int64_t i = 1000; i > 0; --i) descending.push_back(i);
    const std::vector<std::vector<int64_t>> inputs = {{}, {42}, std::vector<int64_t>(700, 9), descending, random, high};
    for (const auto& in : inputs) {
        RowPosList l = list_of(in);
        sort_rowpos_tab(&l);
        std::vector<int64_t> want = in;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(vec_of(l), want) << in.size();
    }
    // Global stores from 2^31 up are negative numbers: they come first.
    RowPosList h = list_of(high);
    sort_rowpos_tab(&h);
    // The cast comes before the shift because shifting the negative value itself would extend its
    // sign and not give 0x80000000.
    EXPECT_EQ(static_cast<uint64_t>(h[0]) >> 32, 0x80000000u);
}

TEST_F(RowPosTest, LocalPositionsGroupByNodeThenStore) {
    // Each entry maps a global store to its node and local store. Ordered by node and then local
    // store, the global stores come out as 3, 2, 1, the reverse of the input.
    majors = {{1, {2, 70}}, {2, {1, 90}}, {3, {1, 80}}};
    // Sorted global positions: stores 1, 2 and 3 in runs.
    RowPosList l = list_of({1ll << 32 | 0x00050001, 1ll << 32 | 0x00060002, 2ll << 32 | 0x00010001,
                            2ll << 32 | 0x00010003, 3ll << 32 | 0x00090000});
    // The low 32 bits survive and the local store replaces the high word: 2 << 32 | 0x00010003
    // becomes node 1, 90 << 32 | 0x00010003.
    LPosList lp = GPos2LPos(&l);
    EXPECT_EQ(lookups, 3) << "one lookup per run of a global store";
    EXPECT_EQ(l.count, 5u) << "the input stays";
    const std::vector<std::pair<uint16_t, int64_t>> want = {
        {1, 80ll << 32 | 0x00090000}, {1, 90ll << 32 | 0x00010001}, {1, 90ll << 32 | 0x00010003},
        {2, 70ll << 32 | 0x00050001}, {2, 70ll << 32 | 0x00060002}};
    // Stops the test on a mismatch, since the loop below indexes want by lp.count.
    ASSERT_EQ(lp.count, want.size());
    for (uint32_t i = 0; i < lp.count; ++i) {
        EXPECT_EQ(lp[i].node, want[i].first) << i;
        EXPECT_EQ(lp[i].pos, want[i].second) << i;
    }

    struct Cmp {
        int64_t p, q;
        // Expected sign of cmp_rpos(p, q), 1 when p sorts after q. The block 32768 row would flip
        // if the low word were compared as a signed 32-bit number.
        int sign;
    } cmps[] = {
        {1ll << 32, 2ll << 32, 1},                            // node 2 after node 1
        {2ll << 32 | 5, 3ll << 32 | 1, 1},                    // same node: store 90 after 80
        {2ll << 32 | 0x00010000, 2ll << 32 | 0x80000000, -1}, // block 1 before block 32768
        {2ll << 32 | 0x00010002, 2ll << 32 | 0x00010001, 1},  // then the slot
        {3ll << 32 | 7, 3ll << 32 | 7, 0},
    };
    for (const Cmp& c : cmps) {
        const int r = cmp_rpos(c.p, c.q);
        // Reduces the result to -1, 0 or 1, so the size of a nonzero answer does not matter.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::hex << c.p << " " << c.q;
    }
    RowPosList r2 = list_of({1ll << 32 | 4, 3ll << 32 | 2, 2ll << 32 | 1, 1ll << 32 | 3});
    // Orders by mapped location but leaves the global positions in the list. Plain sort_rowpos_tab
    // would put store 1 first, while here it comes last because it lives on node 2.
    sort_rowpos_tab2(&r2);
    EXPECT_EQ(vec_of(r2), (std::vector<int64_t>{3ll << 32 | 2, 2ll << 32 | 1, 1ll << 32 | 3, 1ll << 32 | 4}));
}
