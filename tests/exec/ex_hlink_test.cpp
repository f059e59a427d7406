// Hash links over row sources: every kind, in probe and mark mode, in
// memory and spilled to partition files, against an oracle of SQL's rules
// for a WHERE condition; NOT IN with NULLs on either side; the row-count
// errors of the single-row kinds.
#include <random>

#include "exec/link/hlink.h"
#include "join_util.h"
#include "types/type_table.h"

using namespace zv::exec;

namespace {

const Num NUL{};

RawCmpFn hl_cmp() { return type_by_id(TypeID::BigInt)->cmp; }

bool holds(ROp op, int64_t a, int64_t b) {
    switch (op) {
    case ROP_EQ: return a == b;
    case ROP_NE: return a != b;
    case ROP_GT: return a > b;
    case ROP_LT: return a < b;
    case ROP_GE: return a >= b;
    default: return a <= b;
    }
}

class HashLinkTest : public JoinTest {
protected:
    // outer (k, x) against sub (k, v): keys o.k = s.k, comparison x op v.
    // Mark mode is forced through the estimates.
    JPlan link(SubLkT kind, ROp op, const NRows& o, const NRows& s, bool mark) {
        return plan([&] {
            auto* outer = new_scan<RowsScan>(curr_mem(), o, 2);
            auto* sub = new_scan<RowsScan>(curr_mem(), s, 2);
            outer->est_rows = 10;
            sub->est_rows = mark ? 16 : 15;
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), 2 * sizeof(RawCmpFn)));
            cmps[0] = cmps[1] = hl_cmp();
            auto* map = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t)));
            map[0] = 1;
            auto* hl = new_scan<HashLink>(curr_mem(), kind, op, outer, sub, 1, arr({col(outer, 1)}), map, cmps, 1,
                                          arr({col(outer, 0)}), cmps, nullptr, 0);
            EXPECT_EQ(hl->outer_build, mark ? 1 : 0);
            return hl;
        });
    }
    // x NOT IN (sub's single column), the compared column as the key.
    JPlan not_in(const NRows& o, const NRows& s, bool mark) {
        return plan([&] {
            auto* outer = new_scan<RowsScan>(curr_mem(), o, 1);
            auto* sub = new_scan<RowsScan>(curr_mem(), s, 1);
            outer->est_rows = 10;
            sub->est_rows = mark ? 100 : 1;
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn)));
            cmps[0] = hl_cmp();
            auto* map = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t)));
            auto* hl = new_scan<HashLink>(curr_mem(), ALL_SUBLINK, ROP_NE, outer, sub, 1, arr({col(outer, 0)}), map,
                                          cmps, 1, arr({col(outer, 0)}), cmps, nullptr, 0);
            hl->null_aware = 1;
            return hl;
        });
    }
    static NRows oracle(SubLkT kind, ROp op, const NRows& o, const NRows& s) {
        NRows out;
        for (const NRow& r : o) {
            std::vector<Num> vs;
            for (const NRow& i : s)
                if (r[0] && i[0] && *r[0] == *i[0]) vs.push_back(i[1]);
            auto t = [&](const Num& v) { return r[1] && v && holds(op, *r[1], *v); };
            bool keep = false;
            switch (kind) {
            case EXISTS_SUBLINK: keep = !vs.empty(); break;
            case NOT_EXISTS_SUBLINK: keep = vs.empty(); break;
            case ANY_SUBLINK: keep = std::any_of(vs.begin(), vs.end(), t); break;
            case ALL_SUBLINK: keep = std::all_of(vs.begin(), vs.end(), t); break;
            default: keep = vs.size() <= 1; break;  // UNIQUE
            }
            if (keep) out.push_back(r);
        }
        return sorted(out);
    }
};

NRows random_pairs(std::mt19937& rnd, int n, uint32_t keys) {
    NRows r;
    for (int i = 0; i < n; ++i)
        r.push_back({rnd() % 20 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % keys)},
                     rnd() % 25 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 10)}});
    return r;
}

}  // namespace

// 1500 and 12000 rows with NULL and repeated keys, the larger one on the
// build side of either mode; a pool of one block makes that side spill.
TEST_F(HashLinkTest, EveryKindMatchesTheOracleInBothModesInMemoryAndSpilled) {
    std::mt19937 rnd(5);
    const NRows small = random_pairs(rnd, 1500, 700), large = random_pairs(rnd, 12000, 1400);
    struct K {
        SubLkT kind;
        ROp op;
    };
    const K kinds[] = {{EXISTS_SUBLINK, ROP_NONE}, {NOT_EXISTS_SUBLINK, ROP_NONE}, {ANY_SUBLINK, ROP_EQ},
                       {ANY_SUBLINK, ROP_LT},      {ALL_SUBLINK, ROP_NE},         {ALL_SUBLINK, ROP_GE},
                       {UNIQUE_SUBLINK, ROP_NONE}};
    for (bool mark : {false, true}) {
        const NRows& o = mark ? large : small;
        const NRows& s = mark ? small : large;
        for (const K& k : kinds) {
            const NRows want = oracle(k.kind, k.op, o, s);
            for (bool spill : {false, true}) {
                SCOPED_TRACE(testing::Message() << "kind " << k.kind << " op " << k.op << " mark " << mark << " spill "
                                                << spill);
                if (spill) work_blocks(1);
                else init_sga_mgr(0, 0);
                temp_stores_made() = 0;
                EXPECT_EQ(sorted(run(link(k.kind, k.op, o, s, mark))), want);
                EXPECT_EQ(temp_stores_made() > 0, spill);
            }
        }
    }
}

// x NOT IN q: a NULL in q returns nothing; a NULL x is returned only over an
// empty q; in both modes and spilled.
TEST_F(HashLinkTest, NotInFollowsTheNullRules) {
    const NRows outer = {{1}, {2}, {NUL}, {4}};
    struct Case {
        NRows sub;
        NRows want;
    };
    const Case cases[] = {
        {{{2}, {3}}, {{1}, {4}}},
        {{{2}, {NUL}}, {}},
        {{}, {{NUL}, {1}, {2}, {4}}},
    };
    for (const Case& c : cases)
        for (bool mark : {false, true}) {
            SCOPED_TRACE(testing::Message() << "sub rows " << c.sub.size() << " mark " << mark);
            EXPECT_EQ(sorted(run(not_in(outer, c.sub, mark))), sorted(c.want));
        }
}

// The single-row kinds: two matching rows raise ERR_SUBQ_MANY_VALUES where
// the kind says so, in each mode.
TEST_F(HashLinkTest, SingleRowKindsRaiseForASecondMatch) {
    const NRows outer = {{1, 5}};
    for (bool mark : {false, true}) {
        SCOPED_TRACE(mark ? "mark" : "probe");
        EXPECT_EQ(raised_row([&] { run(link(EXISTS_ONE_SUBLINK, ROP_NONE, outer, {{1, 0}, {1, 1}}, mark)); }),
                  ERR_SUBQ_MANY_VALUES);
        // One row satisfies x > v and one does not: returned, no error.
        EXPECT_EQ(run(link(SINGLE_CMP_SUBLINK, ROP_GT, outer, {{1, 9}, {1, 2}}, mark)), outer);
        EXPECT_EQ(raised_row([&] { run(link(SINGLE_CMP_SUBLINK, ROP_GT, outer, {{1, 1}, {1, 2}}, mark)); }),
                  ERR_SUBQ_MANY_VALUES);
    }
}
