// Nested-loop and merge joins over row sources that keep marks and rewind
// as a materialised result does: every kind with NULL keys, duplicates,
// empty sides, an extra join condition and a filter, against the
// nested-loop oracle.
#include <random>

#include "exec/join/merge_join.h"
#include "exec/join/nest_join.h"
#include "join_util.h"
#include "types/type_int.h"

using namespace zv::exec;

namespace {

bool same_key(const Num& a, const Num& b) { return a && b && *a == *b; }
bool key_less(const Num& a, const Num& b) { return a && b && *a < *b; }

NRows some_rows(std::mt19937& rnd, int n, uint32_t keys) {
    NRows r;
    for (int i = 0; i < n; ++i)
        r.push_back({rnd() % 8 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % keys)},
                     rnd() % 10 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 10)}});
    return r;
}

// Ascending on the key, NULL keys first or last.
NRows by_key(NRows r, bool nulls_first) {
    std::stable_sort(r.begin(), r.end(), [&](const NRow& a, const NRow& b) {
        if (!a[0] || !b[0]) return nulls_first ? (!a[0] && b[0]) : (a[0] && !b[0]);
        return *a[0] < *b[0];
    });
    return r;
}

class LoopMergeTest : public JoinTest {
protected:
    // The filter i.B <> 7 on the outer joins, when filtered.
    static Eval* filter_for(Scan* i, JType kind, bool filtered) {
        return filtered && kind != JOIN_INNER ? big("<>", col(i, 1), Ev::i64(7)) : nullptr;
    }
    static NRows expect(const NRows& o, const NRows& i, JType kind, bool filtered,
                        const std::function<bool(const NRow&, const NRow&)>& cond) {
        return sorted(oracle_join(o, i, 2, 2, kind, cond,
                                  [&](const NRow&, const NRow& b) { return !filtered || (b[1] && *b[1] != 7); }));
    }
    // outer JOIN inner ON o.A < i.A AND o.B <> i.B: no equality to hash on.
    JPlan nest(const NRows& o, const NRows& i, JType kind, bool filtered, bool begin_false = false) {
        return plan([&] {
            auto* os = new_scan<RowsScan>(curr_mem(), o, 2);
            auto* is = new_scan<RowsScan>(curr_mem(), i, 2);
            os->empty_false = is->empty_false = begin_false;
            Eval* cond = make_bool_and(curr_mem(), big("<", col(os, 0), col(is, 0)), big("<>", col(os, 1), col(is, 1)));
            return new_scan<NestJoin>(curr_mem(), both(os, is), 4, os, is, cond, filter_for(is, kind, filtered), kind,
                                      0, 0);
        });
    }
    // outer JOIN inner ON o.A = i.A [AND o.B < i.B] by merging.
    JPlan merge(const NRows& o, const NRows& i, JType kind, bool extra, bool filtered) {
        return plan([&] {
            auto* os = new_scan<RowsScan>(curr_mem(), o, 2);
            auto* is = new_scan<RowsScan>(curr_mem(), i, 2);
            Eval* cond = big("=", col(os, 0), col(is, 0));
            if (extra) cond = make_bool_and(curr_mem(), cond, big("<", col(os, 1), col(is, 1)));
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn)));
            cmps[0] = long_cmp;
            return new_scan<MergeJoin>(curr_mem(), both(os, is), 4, os, is, 1, arr({col(os, 0)}), arr({col(is, 0)}),
                                       cmps, cond, filter_for(is, kind, filtered), kind);
        });
    }
};

bool nest_cond(const NRow& a, const NRow& b) { return key_less(a[0], b[0]) && a[1] && b[1] && *a[1] != *b[1]; }

}  // namespace

// Right joins run as the left join of the exchanged children; full joins
// emit, after the outer rows, the inner rows no pair matched.
TEST_F(LoopMergeTest, NestedLoopKindsMatchTheOracle) {
    std::mt19937 rnd(17);
    const NRows o = some_rows(rnd, 70, 30), i = some_rows(rnd, 90, 30);
    for (JType kind : {JOIN_INNER, JOIN_LEFT, JOIN_FULL, JOIN_RIGHT})
        for (bool filtered : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind << filtered);
            const NRows want = expect(o, i, kind, filtered, nest_cond);
            EXPECT_EQ(sorted(run(nest(o, i, kind, filtered))), want);
        }
}

TEST_F(LoopMergeTest, NestedLoopEmptySides) {
    std::mt19937 rnd(2);
    const NRows some = some_rows(rnd, 20, 10);
    for (bool outer_empty : {false, true})
        for (bool begin_false : {false, true})
            for (JType kind : {JOIN_INNER, JOIN_LEFT, JOIN_FULL, JOIN_RIGHT}) {
                SCOPED_TRACE(testing::Message() << outer_empty << begin_false << kind);
                const NRows o = outer_empty ? NRows{} : some, i = outer_empty ? some : NRows{};
                EXPECT_EQ(sorted(run(nest(o, i, kind, false, begin_false))), expect(o, i, kind, false, nest_cond));
            }
}

// Outer keys 1, 2, 2, 3 and inner keys 2, 2, 4: four pairs; the left join
// adds 1 and 3, the full join also inner 4; NULL keys join nothing.
TEST_F(LoopMergeTest, MergeJoinRepeatsRunsAndKeepsUnmatchedRows) {
    const NRows o = {{1, 10}, {2, 20}, {2, 21}, {3, 30}, {Num{}, 40}};
    const NRows i = {{2, 50}, {2, 51}, {4, 60}, {Num{}, 70}};
    auto cond = [](const NRow& a, const NRow& b) { return same_key(a[0], b[0]); };
    for (JType kind : {JOIN_INNER, JOIN_LEFT, JOIN_FULL}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(sorted(run(merge(o, i, kind, false, false))), expect(o, i, kind, false, cond));
    }
    EXPECT_EQ(run(merge(o, i, JOIN_INNER, false, false)).size(), 4u);
    EXPECT_EQ(sorted(run(merge(o, {}, JOIN_LEFT, false, false))), expect(o, {}, JOIN_LEFT, false, cond));
}

// Random sorted inputs with long runs, NULL keys first or last, an extra
// join condition that fails some pairs of a run, and a filter.
TEST_F(LoopMergeTest, MergeJoinKindsMatchTheOracle) {
    std::mt19937 rnd(23);
    for (bool nulls_first : {false, true}) {
        const NRows o = by_key(some_rows(rnd, 120, 25), nulls_first);
        const NRows i = by_key(some_rows(rnd, 150, 25), nulls_first);
        for (JType kind : {JOIN_INNER, JOIN_LEFT, JOIN_FULL})
            for (bool extra : {false, true}) {
                SCOPED_TRACE(testing::Message() << nulls_first << kind << extra);
                auto cond = [&](const NRow& a, const NRow& b) { return same_key(a[0], b[0]) && (!extra || key_less(a[1], b[1])); };
                EXPECT_EQ(sorted(run(merge(o, i, kind, extra, extra))), expect(o, i, kind, extra, cond));
            }
    }
}
