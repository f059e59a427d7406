// Sub-query links over row sources: the truth of every kind and comparison
// against a table of cases, each run prepared and re-evaluated; scalar
// values and their row-count errors; correlated links hashed on their keys
// against re-evaluation and an oracle, NULL keys included; kept rows past
// the single-row allocations taking work blocks.
#include <random>

#include "exec/link/link.h"
#include "exec/eval/expr.h"
#include "join_util.h"
#include "types/type_table.h"

using namespace zv::exec;

namespace {

RawCmpFn big_cmp() { return type_by_id(TypeID::BigInt)->cmp; }

Eval* num(const Num& v) { return v ? Ev::i64(*v) : Ev::null(TypeID::BigInt); }

class LinkTest : public JoinTest {
protected:
    // An uncorrelated link over the rows: prepared (with the mode its kind
    // asks for) or re-evaluated; lefts compared with every column.
    struct Built {
        JPlan p;
        SubLk* lk = nullptr;
    };
    Built uncorrelated(SubLkT kind, ROp op, const NRow& left, const NRows& rows, size_t width, bool reeval) {
        Built b;
        b.p = plan([&] {
            auto* src = new_scan<RowsScan>(curr_mem(), rows, static_cast<int32_t>(width));
            std::vector<Eval*> t, l;
            for (size_t i = 0; i < width; ++i) t.push_back(col(src, static_cast<int32_t>(i)));
            for (const Num& v : left) l.push_back(num(v));
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), 8 * sizeof(RawCmpFn)));
            for (int i = 0; i < 8; ++i) cmps[i] = big_cmp();
            const PrepMode prep = reeval ? PREP_PLAIN : sublk_prep_mode(kind, op, static_cast<int32_t>(left.size()));
            b.lk = make_sublink(curr_mem(), kind, op, arr(l), arr(t), cmps, static_cast<int32_t>(left.size()),
                                static_cast<int32_t>(width), src, reeval, 0, prep);
            return src;
        });
        return b;
    }
    // Evaluates the link n times on one state buffer.
    static std::vector<Truth> truths(const Built& b, int n) {
        std::vector<char> state(b.p.size, 0);
        std::vector<Truth> out;
        for (int i = 0; i < n; ++i) {
            Cell c;
            compute_expr(b.lk, &c.c, state.data());
            EXPECT_FALSE(c.null());
            out.push_back(c.truth());
        }
        b.p.root->clean(state.data());
        return out;
    }
};

struct TruthCase {
    const char* name;
    SubLkT kind;
    ROp op;
    NRow left;
    NRows rows;
    Truth want;
};

const Num N{};
constexpr Truth T = Truth::True, F = Truth::False, U = Truth::Unknown;

const TruthCase TRUTH_CASES[] = {
    {"exists over none", EXISTS_SUBLINK, ROP_NONE, {}, {}, F},
    {"exists over one", EXISTS_SUBLINK, ROP_NONE, {}, {{1}}, T},
    {"not exists over none", NOT_EXISTS_SUBLINK, ROP_NONE, {}, {}, T},
    {"not exists over two", NOT_EXISTS_SUBLINK, ROP_NONE, {}, {{1}, {2}}, F},
    {"in over none", ANY_SUBLINK, ROP_EQ, {1}, {}, F},
    {"in found", ANY_SUBLINK, ROP_EQ, {2}, {{1}, {2}}, T},
    {"in missed beside a null", ANY_SUBLINK, ROP_EQ, {3}, {{1}, {N}}, U},
    {"in found beside a null", ANY_SUBLINK, ROP_EQ, {1}, {{N}, {1}}, T},
    {"null in over none", ANY_SUBLINK, ROP_EQ, {N}, {}, F},
    {"null in over rows", ANY_SUBLINK, ROP_EQ, {N}, {{1}, {2}}, U},
    {"not in over none", ALL_SUBLINK, ROP_NE, {1}, {}, T},
    {"not in missed beside a null", ALL_SUBLINK, ROP_NE, {1}, {{2}, {N}}, U},
    {"not in found beside a null", ALL_SUBLINK, ROP_NE, {2}, {{2}, {N}}, F},
    {"not in missed", ALL_SUBLINK, ROP_NE, {3}, {{1}, {2}}, T},
    {"null not in over none", ALL_SUBLINK, ROP_NE, {N}, {}, T},
    {"null not in over rows", ALL_SUBLINK, ROP_NE, {N}, {{1}}, U},
    {"> all below", ALL_SUBLINK, ROP_GT, {3}, {{1}, {2}}, T},
    {"> all with a null", ALL_SUBLINK, ROP_GT, {3}, {{1}, {N}}, U},
    {"> all failing", ALL_SUBLINK, ROP_GT, {2}, {{1}, {2}}, F},
    {"< all over none", ALL_SUBLINK, ROP_LT, {2}, {}, T},
    {"> any equal to least", ANY_SUBLINK, ROP_GT, {1}, {{1}, {2}}, F},
    {"> any past a null", ANY_SUBLINK, ROP_GT, {3}, {{N}, {1}}, T},
    {"<= any", ANY_SUBLINK, ROP_LE, {2}, {{3}, {1}}, T},
    {"= all over different", ALL_SUBLINK, ROP_EQ, {1}, {{1}, {2}}, F},
    {"= all over equal", ALL_SUBLINK, ROP_EQ, {1}, {{1}, {1}}, T},
    {"null = all over different", ALL_SUBLINK, ROP_EQ, {N}, {{1}, {2}}, U},
    {"<> any over different", ANY_SUBLINK, ROP_NE, {1}, {{1}, {2}}, T},
    {"<> any over equal", ANY_SUBLINK, ROP_NE, {1}, {{1}, {1}}, F},
    {"null <> any over different", ANY_SUBLINK, ROP_NE, {N}, {{1}, {2}}, U},
    {"row = with a null, differing", ROW_CMP_SUBLINK, ROP_EQ, {1, N}, {{2, 3}}, F},
    {"row = with a null, equal", ROW_CMP_SUBLINK, ROP_EQ, {1, N}, {{1, 3}}, U},
    {"row < decided first", ROW_CMP_SUBLINK, ROP_LT, {1, N}, {{2, 0}}, T},
    {"row < null first", ROW_CMP_SUBLINK, ROP_LT, {N, 1}, {{2, 0}}, U},
    {"row over no row", ROW_CMP_SUBLINK, ROP_EQ, {1, 2}, {}, U},
    {"row in over two columns", ANY_SUBLINK, ROP_EQ, {1, 2}, {{1, 3}, {1, 2}}, T},
    {"row not in with a null", ALL_SUBLINK, ROP_NE, {1, 2}, {{1, N}}, U},
    {"row not in decided", ALL_SUBLINK, ROP_NE, {1, 2}, {{2, N}}, T},
    {"null row in", ANY_SUBLINK, ROP_EQ, {1, N}, {{2, 3}, {1, 4}}, U},
    {"null row in decided", ANY_SUBLINK, ROP_EQ, {1, N}, {{2, 3}}, F},
    {"unique over none", UNIQUE_SUBLINK, ROP_NONE, {}, {}, T},
    {"unique over one", UNIQUE_SUBLINK, ROP_NONE, {}, {{1}}, T},
    {"unique over two", UNIQUE_SUBLINK, ROP_NONE, {}, {{1}, {1}}, F},
};

}  // namespace

// Each case prepared and re-evaluated, three evaluations each: the kept
// result serves the later ones.
TEST_F(LinkTest, TruthOfEveryKindPreparedAndReEvaluated) {
    for (const TruthCase& c : TRUTH_CASES) {
        const size_t width = c.left.empty() ? 1 : c.left.size();
        for (bool reeval : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (reeval ? " re-evaluated" : " prepared"));
            const Built b = uncorrelated(c.kind, c.op, c.left, c.rows, width, reeval);
            EXPECT_EQ(truths(b, 3), std::vector<Truth>(3, c.want));
        }
    }
}

// A scalar sub-query: NULL for no row, 0 under the count flag, a long value
// that outlives the run that made it, and the two-row errors of each mode.
TEST_F(LinkTest, ScalarValuesAndTheirRowCountErrors) {
    for (bool reeval : {false, true}) {
        SCOPED_TRACE(reeval ? "re-evaluated" : "prepared");
        for (bool count : {false, true}) {
            const Built none = uncorrelated(EXPR_SUBLINK, ROP_NONE, {}, {}, 1, reeval);
            none.lk->count_flag = count ? 1 : 0;
            std::vector<char> st(none.p.size, 0);
            Cell c;
            compute_expr(none.lk, &c.c, st.data());
            EXPECT_EQ(c.null(), !count);
            if (count) {
                EXPECT_EQ(c.i64(), 0);
            }
        }
        const std::string long_text(300, 'q');
        Built one;
        one.p = plan([&] {
            auto* src = new_scan<TextScan>(curr_mem(), std::vector<std::vector<Text>>{{long_text}}, 1);
            one.lk = make_sublink(curr_mem(), EXPR_SUBLINK, ROP_NONE, nullptr, arr({col(src, 0, TypeID::Char)}),
                                  nullptr, 0, 1, src, reeval, 0, PREP_PLAIN);
            return src;
        });
        std::vector<char> st(one.p.size, 0);
        Cell v;
        for (int i = 0; i < 2; ++i) {
            compute_expr(one.lk, &v.c, st.data());
            EXPECT_EQ(v.text(), long_text);
        }
        const Built two = uncorrelated(EXPR_SUBLINK, ROP_NONE, {}, {{1}, {2}}, 1, reeval);
        std::vector<char> st2(two.p.size, 0);
        Cell w;
        EXPECT_EQ(raised_row([&] { compute_expr(two.lk, &w.c, st2.data()); }),
                  reeval ? ERR_SUBQ_MANY_VALUES : ERR_SUBQ_MANY_ROWS);
    }
}

// A prepared scalar link reads its sub-query once however often it is
// evaluated; a failed read leaves it unprepared and raises again.
TEST_F(LinkTest, PreparedLinkReadsOnceAndAFailedReadRaisesAgain) {
    const Built b = uncorrelated(EXPR_SUBLINK, ROP_NONE, {}, {{7}}, 1, false);
    std::vector<char> st(b.p.size, 0);
    Cell c;
    compute_expr(b.lk, &c.c, st.data());
    src_data<Num>().back()->rows = {{8}};
    compute_expr(b.lk, &c.c, st.data());
    EXPECT_EQ(c.i64(), 7);
    const Built bad = uncorrelated(EXISTS_ONE_SUBLINK, ROP_NONE, {}, {{1}, {2}}, 1, false);
    std::vector<char> st2(bad.p.size, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(raised_row([&] { compute_expr(bad.lk, &c.c, st2.data()); }), ERR_SUBQ_MANY_VALUES);
}

namespace {

// A correlated link over inner rows (k, v), the outer row's key in column 0
// of a source the test steps: hashed on k, or re-evaluated through a filter
// k = outer key.
struct Corr {
    JPlan p;
    SubLk* lk = nullptr;
    RowsScan* outer = nullptr;
};

}  // namespace

class CorrLinkTest : public LinkTest {
protected:
    Corr correlated(SubLkT kind, ROp op, const NRows& outer_rows, const NRows& inner, bool hashed, bool count_flag = false) {
        Corr c;
        c.p = plan([&] {
            c.outer = new_scan<RowsScan>(curr_mem(), outer_rows, 2);
            Eval* okey = col(c.outer, 0);
            Eval* left = col(c.outer, 1);
            const uint32_t lo = curr_thd()->plan_state_size;
            auto* src = new_scan<RowsScan>(curr_mem(), inner, 2);
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), 2 * sizeof(RawCmpFn)));
            cmps[0] = cmps[1] = big_cmp();
            const int32_t ncmp = kind <= NOT_EXISTS_SUBLINK || kind == EXPR_SUBLINK || kind == UNIQUE_SUBLINK ? 0 : 1;
            if (hashed) {
                c.lk = make_sublink(curr_mem(), kind, op, arr({left}), arr({col(src, 0), col(src, 1)}), cmps, ncmp, 2,
                                    src, true, 0, PREP_HASH_KEYS);
                c.lk->key_count = 1;
                c.lk->keys = arr({okey});
                c.lk->key_cmps = cmps;
                c.lk->col_map[0] = 1;
            } else {
                auto* sq = new_scan<SubQry>(curr_mem(), src, arr({col(src, 0), col(src, 1)}), 2,
                                            big("=", col(src, 0), okey));
                c.lk = make_sublink(curr_mem(), kind, op, arr({left}), arr({col(sq, 1)}), cmps, ncmp, 1, sq, true, 0,
                                    PREP_PLAIN);
                c.lk->sub_lo = lo;
            }
            c.lk->count_flag = count_flag ? 1 : 0;
            return c.outer;
        });
        return c;
    }
    // The link's value for each outer row: the truth, or for kind 7 the
    // number (nullopt for NULL).
    static std::vector<Num> values(const Corr& c) {
        std::vector<char> st(c.p.size, 0);
        std::vector<Num> out;
        c.outer->init(st.data());
        c.outer->begin(st.data());
        while (c.outer->next(st.data())) {
            Cell v;
            compute_expr(c.lk, &v.c, st.data());
            if (c.lk->kind == EXPR_SUBLINK) out.push_back(v.null() ? Num{} : Num{v.i64()});
            else out.push_back(static_cast<int64_t>(v.truth()));
        }
        c.outer->clean(st.data());
        return out;
    }
};

// Random outer rows (key, x) and inner rows (k, v) with NULLs and repeated
// keys: every kind hashed and re-evaluated gives what the oracle gives. An
// outer key that is NULL finds no inner row, so NOT EXISTS holds for it.
TEST_F(CorrLinkTest, HashedAndReEvaluatedAgreeWithTheOracle) {
    std::mt19937 rnd(11);
    auto rnum = [&](int range) { return rnd() % 8 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % range)}; };
    NRows outer, inner;
    for (int i = 0; i < 60; ++i) outer.push_back({rnum(12), rnum(6)});
    for (int i = 0; i < 40; ++i) inner.push_back({rnum(12), rnum(6)});
    struct K {
        SubLkT kind;
        ROp op;
    };
    const K kinds[] = {{EXISTS_SUBLINK, ROP_NONE}, {NOT_EXISTS_SUBLINK, ROP_NONE}, {ANY_SUBLINK, ROP_EQ},
                       {ALL_SUBLINK, ROP_NE},     {ANY_SUBLINK, ROP_GT},        {ALL_SUBLINK, ROP_LE},
                       {UNIQUE_SUBLINK, ROP_NONE}};
    for (const K& k : kinds) {
        std::vector<Num> want;
        for (const NRow& o : outer) {
            std::vector<Num> vs;
            for (const NRow& i : inner)
                if (o[0] && i[0] && *o[0] == *i[0]) vs.push_back(i[1]);
            Truth t = k.kind == ANY_SUBLINK || k.kind == EXISTS_SUBLINK ? F : T;
            if (k.kind == EXISTS_SUBLINK) t = vs.empty() ? F : T;
            else if (k.kind == NOT_EXISTS_SUBLINK) t = vs.empty() ? T : F;
            else if (k.kind == UNIQUE_SUBLINK) t = vs.size() > 1 ? F : T;
            else
                for (const Num& v : vs) {
                    Truth one = U;
                    if (o[1] && v) {
                        const int64_t a = *o[1], b = *v;
                        const bool r = k.op == ROP_EQ ? a == b : k.op == ROP_NE ? a != b : k.op == ROP_GT ? a > b : a <= b;
                        one = r ? T : F;
                    }
                    const bool all = k.kind == ALL_SUBLINK;
                    if (one == (all ? F : T)) {
                        t = one;
                        break;
                    }
                    if (one == U) t = U;
                }
            want.push_back(static_cast<int64_t>(t));
        }
        for (bool hashed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << k.kind << " op " << k.op << (hashed ? " hashed" : " again"));
            EXPECT_EQ(values(correlated(k.kind, k.op, outer, inner, hashed)), want);
        }
    }
}

// A correlated scalar: the value of the matching row, NULL (or 0 under the
// count flag) without one, and two matching rows raise in either mode.
TEST_F(CorrLinkTest, CorrelatedScalarValues) {
    const NRows outer = {{1, 0}, {2, 0}, {N, 0}}, inner = {{1, 10}, {3, 30}, {N, 40}};
    for (bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed" : "again");
        EXPECT_EQ(values(correlated(EXPR_SUBLINK, ROP_NONE, outer, inner, hashed)), (std::vector<Num>{10, N, N}));
        EXPECT_EQ(values(correlated(EXPR_SUBLINK, ROP_NONE, outer, inner, hashed, true)), (std::vector<Num>{10, 0, 0}));
        const Corr two = correlated(EXPR_SUBLINK, ROP_NONE, {{1, 0}}, {{1, 1}, {1, 2}}, hashed);
        EXPECT_EQ(raised_row([&] { values(two); }), ERR_SUBQ_MANY_VALUES);
    }
}

// A hashed link's key filter sees the candidate through link columns; a
// filter that is UNKNOWN rejects the candidate.
TEST_F(CorrLinkTest, KeyFilterReadsTheCandidate) {
    Corr c = correlated(EXISTS_SUBLINK, ROP_NONE, {{1, 5}, {2, 5}, {3, 5}}, {{1, 4}, {2, 6}, {3, N}}, true);
    // v > x: only the inner row (2, 6) passes.
    c.lk->key_filter = big(">", make_sublk_ref(curr_mem(), c.lk, 1), col(c.outer, 1));
    EXPECT_EQ(values(c), (std::vector<Num>{static_cast<int64_t>(F), static_cast<int64_t>(T), static_cast<int64_t>(F)}));
}

// Past 2000 rows a hash table takes work blocks: with a block it answers as
// before, with none the evaluation raises ERR_SGA_ALLOC.
TEST_F(LinkTest, LargeHashTablesTakeWorkBlocks) {
    NRows rows;
    for (int64_t i = 0; i < 2500; ++i) rows.push_back({i * 2});
    for (int blocks : {1, 0}) {
        work_blocks(blocks);
        const Built in = uncorrelated(ANY_SUBLINK, ROP_EQ, {4998}, rows, 1, false);
        std::vector<char> st(in.p.size, 0);
        Cell c;
        const int row = raised_row([&] { compute_expr(in.lk, &c.c, st.data()); });
        if (blocks) {
            EXPECT_EQ(row, -1);
            EXPECT_EQ(c.truth(), T);
            sublk_release(in.lk, st.data());
        } else {
            EXPECT_EQ(row, ERR_SGA_ALLOC);
        }
    }
}
