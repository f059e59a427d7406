// The index link in both directions against the hash link over the same
// rows (a sequential scan where the index link reads through the index):
// the link kinds with NULL and repeated keys on both sides, a second begin,
// an empty side, the memory limit.
#include "exec/link/hlink.h"
#include "exec/link/ilink.h"
#include "exec/scan/seq_scan.h"
#include "ijoin_util.h"
#include "types/type_table.h"

using namespace zv::exec;

namespace {

struct LinkKind {
    SubLkT kind;
    ROp op;
};

class IndexLinkTest : public IndexTabTest {
protected:
    // outer (A, B) against sub (A, B): key o.A = s.A, comparison o.B op
    // s.B. Direction 1 reads the sub-query's rows from T through the index,
    // direction 0 the outer rows; the other side is the given rows. hash:
    // the hash link over a sequential scan of T instead.
    JPlan link(LinkKind k, const NRows& other, int32_t direction, bool hash) {
        return plan([&] {
            Scan* t = hash ? static_cast<Scan*>(seq(tab, 2)) : index_scan();
            Scan* outer = direction == 0 ? t : rows(other);
            Scan* sub = direction == 0 ? rows(other) : t;
            if (!hash && direction == 1) sub = new_scan<SubQry>(curr_mem(), t, arr({col(t, 0), col(t, 1)}), 2, nullptr);
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), 2 * sizeof(RawCmpFn)));
            cmps[0] = cmps[1] = type_by_id(TypeID::BigInt)->cmp;
            auto* map = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t)));
            map[0] = 1;
            Eval** keys = arr({col(outer, 0)});
            Eval** lefts = arr({col(outer, 1)});
            if (hash)
                return static_cast<Scan*>(new_scan<HashLink>(curr_mem(), k.kind, k.op, outer, sub, 1, lefts, map,
                                                             cmps, 1, keys, cmps, nullptr, 0));
            Eval** ikeys = direction == 0 ? arr({col(sub, 0)}) : keys;
            return static_cast<Scan*>(new_scan<IndexLink>(curr_mem(), k.kind, k.op, outer, sub, 1, ikeys, 1, lefts,
                                                          map, cmps, 1, keys, cmps, nullptr, 0, direction));
        });
    }
};

}  // namespace

// 300 given rows over 90 keys against 2000 rows of T over 120 keys. In
// direction 0 only the kinds that need a matching row.
TEST_F(IndexLinkTest, BothDirectionsAgreeWithTheHashLink) {
    std::mt19937 rnd(31);
    const NRows other = ab_rows(rnd, 300, 90);
    fill(tab, ab_rows(rnd, 2000, 120));
    const LinkKind any_dir[] = {{EXISTS_SUBLINK, ROP_NONE}, {ANY_SUBLINK, ROP_EQ}, {ANY_SUBLINK, ROP_LT}};
    const LinkKind dir1[] = {{NOT_EXISTS_SUBLINK, ROP_NONE}, {ALL_SUBLINK, ROP_NE}, {ALL_SUBLINK, ROP_GE},
                             {UNIQUE_SUBLINK, ROP_NONE}};
    for (int32_t direction : {0, 1})
        for (const auto& list : {std::vector<LinkKind>(std::begin(any_dir), std::end(any_dir)),
                                 std::vector<LinkKind>(std::begin(dir1), std::end(dir1))}) {
            if (direction == 0 && list.size() == std::size(dir1)) continue;
            for (const LinkKind& k : list) {
                SCOPED_TRACE(testing::Message() << "direction " << direction << " kind " << k.kind << " op " << k.op);
                const NRows want = run(link(k, other, direction, true));
                const NRows got = run(link(k, other, direction, false));
                // Direction 1 keeps the outer input's order.
                if (direction == 1) EXPECT_EQ(got, want);
                else EXPECT_EQ(sorted(got), sorted(want));
                EXPECT_FALSE(want.empty());
            }
        }
}

// A second begin without stop decides the kept rows again (direction 1)
// or probes the index again (direction 0); after stop both sides are read
// again.
TEST_F(IndexLinkTest, ABeginAgainGivesTheSameRows) {
    std::mt19937 rnd(37);
    const NRows other = ab_rows(rnd, 100, 40);
    fill(tab, ab_rows(rnd, 400, 50));
    for (int32_t direction : {0, 1}) {
        SCOPED_TRACE(direction);
        const LinkKind k{ANY_SUBLINK, ROP_LT};
        const NRows want = sorted(run(link(k, other, direction, true)));
        const JPlan p = link(k, other, direction, false);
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
}

// An empty table: in direction 1 NOT EXISTS returns every outer row, in
// its order, EXISTS none; in direction 0 there is no outer row. No given
// rows: nothing in direction 1, and in direction 0 no key finds a row.
TEST_F(IndexLinkTest, EmptySides) {
    const NRows other = {{3, 1}, {Num{}, 2}, {1, 0}};
    EXPECT_EQ(run(link({NOT_EXISTS_SUBLINK, ROP_NONE}, other, 1, false)), other);
    EXPECT_TRUE(run(link({EXISTS_SUBLINK, ROP_NONE}, other, 1, false)).empty());
    EXPECT_TRUE(run(link({EXISTS_SUBLINK, ROP_NONE}, other, 0, false)).empty());
    fill(tab, {{1, 1}, {3, 3}});
    for (int32_t direction : {0, 1})
        EXPECT_TRUE(run(link({EXISTS_SUBLINK, ROP_NONE}, NRows{}, direction, false)).empty());
}

// The kept rows never spill: more than the work blocks hold raise
// ERR_MEM_ALLOC, and stop returns every block.
TEST_F(IndexLinkTest, KeptRowsOutgrowingTheirMemoryRaise) {
    std::mt19937 rnd(41);
    const NRows other = ab_rows(rnd, 12000, 100);
    work_blocks(1);
    const JPlan p = link({EXISTS_SUBLINK, ROP_NONE}, other, 1, false);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(st.data()); }), ERR_MEM_ALLOC);
    p.root->stop(st.data());
    p.root->clean(st.data());
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
}
