// Hash joins over sequential scans of heap tables and over row sources:
// every kind with NULL keys, duplicates, empty sides, an extra join
// condition and a filter, in memory and spilled to partition files, against
// the nested-loop oracle; spilled and in-memory results alike; keys equal by
// type rather than by bytes; a second begin; the limits.
#include <random>

#include "exec/join/hash_join.h"
#include "join_util.h"

using namespace zv::exec;

namespace {

NRows random_rows(std::mt19937& rnd, int n, uint32_t keys) {
    NRows r;
    for (int i = 0; i < n; ++i)
        r.push_back({rnd() % 20 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % keys)},
                     rnd() % 30 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 10)}});
    return r;
}

bool eq(const Num& a, const Num& b) { return a && b && *a == *b; }
bool lt(const Num& a, const Num& b) { return a && b && *a < *b; }

constexpr JType KINDS[] = {JOIN_INNER, JOIN_LEFT, JOIN_FULL, JOIN_RIGHT};

class HashJoinTest : public JoinTest {
protected:
    // outer JOIN inner ON o.A = i.A [AND o.B < i.B], with the filter
    // i.B <> 7 on the outer joins when extra.
    template <class MkO, class MkI>
    JPlan join(MkO mk_outer, MkI mk_inner, JType kind, bool extra) {
        return plan([&] {
            Scan* o = mk_outer();
            Scan* i = mk_inner();
            Eval* cond = big("=", col(o, 0), col(i, 0));
            if (extra) cond = make_bool_and(curr_mem(), cond, big("<", col(o, 1), col(i, 1)));
            Eval* filter = extra && kind != JOIN_INNER ? big("<>", col(i, 1), Ev::i64(7)) : nullptr;
            return new_scan<HashJoin>(curr_mem(), both(o, i), o->target_count + i->target_count, o, i, 1,
                                      arr({col(o, 0)}), arr({col(i, 0)}), cond, filter, kind, 0, 0);
        });
    }
    static NRows expect(const NRows& o, const NRows& i, JType kind, bool extra) {
        return sorted(oracle_join(
            o, i, 2, 2, kind, [&](const NRow& a, const NRow& b) { return eq(a[0], b[0]) && (!extra || lt(a[1], b[1])); },
            [&](const NRow&, const NRow& b) { return !extra || (b[1] && *b[1] != 7); }));
    }
};

}  // namespace

// 1500 outer and 9000 inner rows of heap tables with NULL and repeated
// keys; a pool of one work block makes the inner side spill.
TEST_F(HashJoinTest, EveryKindMatchesTheOracleInMemoryAndSpilled) {
    std::mt19937 rnd(47);
    const NRows orows = random_rows(rnd, 1500, 500), irows = random_rows(rnd, 9000, 1500);
    TestTable ot = table("O", 2), it = table("I", 2);
    fill(ot.table(), orows);
    fill(it.table(), irows);
    for (JType kind : KINDS) {
        for (bool extra : {false, true}) {
            const NRows want = expect(orows, irows, kind, extra);
            for (bool spill : {false, true}) {
                SCOPED_TRACE(testing::Message() << "spill " << spill << " kind " << kind << " extra " << extra);
                if (spill) work_blocks(1);
                else init_sga_mgr(0, 0);
                temp_stores_made() = 0;
                const JPlan p = join([&] { return seq(ot.table(), 2); }, [&] { return seq(it.table(), 2); }, kind, extra);
                EXPECT_EQ(sorted(run(p)), want);
                EXPECT_EQ(temp_stores_made() > 0, spill);
            }
        }
    }
}

// An empty side, whether its begin answers false or it just has no rows.
TEST_F(HashJoinTest, EmptySidesGiveWhatTheOracleGives) {
    std::mt19937 rnd(3);
    const NRows some = random_rows(rnd, 50, 10);
    for (bool outer_empty : {false, true})
        for (bool begin_false : {false, true})
            for (JType kind : KINDS) {
                SCOPED_TRACE(testing::Message() << outer_empty << begin_false << kind);
                const NRows o = outer_empty ? NRows{} : some, i = outer_empty ? some : NRows{};
                const JPlan p = join(
                    [&] {
                        auto* s = new_scan<RowsScan>(curr_mem(), o, 2);
                        s->empty_false = begin_false;
                        return s;
                    },
                    [&] {
                        auto* s = new_scan<RowsScan>(curr_mem(), i, 2);
                        s->empty_false = begin_false;
                        return s;
                    },
                    kind, false);
                EXPECT_EQ(sorted(run(p)), expect(o, i, kind, false));
            }
}

// With max_hash_mem at 0 the inner side spills once its blocks pass 1 MB;
// every kind then gives exactly the rows it gives in memory.
TEST_F(HashJoinTest, SpilledAtTheMemoryLimitGivesTheInMemoryRows) {
    std::mt19937 rnd(11);
    const NRows orows = random_rows(rnd, 4000, 3000), irows = random_rows(rnd, 40000, 6000);
    for (JType kind : KINDS) {
        SCOPED_TRACE(kind);
        NRows got[2];
        for (int spill : {0, 1}) {
            g_max_hash_mem = spill ? 0 : 32;
            temp_stores_made() = 0;
            const JPlan p = join([&] { return new_scan<RowsScan>(curr_mem(), orows, 2); },
                                [&] { return new_scan<RowsScan>(curr_mem(), irows, 2); }, kind, true);
            got[spill] = sorted(run(p));
            EXPECT_EQ(temp_stores_made() > 0, spill == 1);
        }
        EXPECT_EQ(got[0], got[1]);
        EXPECT_FALSE(got[0].empty());
    }
}

// A second begin without stop reuses the table and gives the same rows,
// also the inner rows a full join emits unmatched; after stop the inner
// side is read again.
TEST_F(HashJoinTest, ABeginAgainGivesTheSameRows) {
    std::mt19937 rnd(5);
    const NRows orows = random_rows(rnd, 300, 60), irows = random_rows(rnd, 9000, 120);
    for (bool spill : {false, true}) {
        SCOPED_TRACE(spill);
        temp_stores_made() = 0;
        if (spill) work_blocks(1);
        else init_sga_mgr(0, 0);
        const JPlan p = join([&] { return new_scan<RowsScan>(curr_mem(), orows, 2); },
                            [&] { return new_scan<RowsScan>(curr_mem(), irows, 2); }, JOIN_FULL, true);
        const NRows want = expect(orows, irows, JOIN_FULL, true);
        std::vector<char> state(p.size, 0);
        p.root->init(state.data());
        for (int pass = 0; pass < 3; ++pass) {
            ASSERT_TRUE(p.root->begin(state.data()));
            EXPECT_EQ(sorted(drain(p.root, state.data())), want) << "pass " << pass;
            if (pass == 1) p.root->stop(state.data());
        }
        p.root->stop(state.data());
        p.root->clean(state.data());
        EXPECT_EQ(temp_stores_made() > 0, spill);
    }
}

// Text keys match by the collation (case and trailing blanks ignored by
// the server's default one), NUMERIC keys by value whatever their scale;
// a NULL key joins nothing and the empty text joins only itself.
TEST_F(HashJoinTest, KeysMatchByTheirTypeNotByTheirBytes) {
    const std::vector<std::vector<Text>> otext = {{"abc"}, {"Abc  "}, {"x"}, {std::nullopt}, {""}};
    const std::vector<std::vector<Text>> itext = {{"ABC"}, {""}, {"y"}, {std::nullopt}};
    auto text_join = [&](JType kind) {
        return plan([&] {
            auto* o = new_scan<TextScan>(curr_mem(), otext, 1);
            auto* i = new_scan<TextScan>(curr_mem(), itext, 1);
            Eval* ok = col(o, 0, TypeID::Char);
            Eval* ik = col(i, 0, TypeID::Char);
            Eval* cond = make_oper_node(curr_mem(), find_oper("=", "CHAR", "CHAR"), ok, ik, nullptr);
            return new_scan<HashJoin>(curr_mem(), arr({col(o, 0, TypeID::Char), col(i, 0, TypeID::Char)}), 2, o, i, 1,
                                      arr({ok}), arr({ik}), cond, nullptr, kind, 0, 0);
        });
    };
    auto texts = [](const JPlan& p) {
        std::vector<std::pair<Text, Text>> out;
        std::vector<char> state(p.size, 0);
        p.root->init(state.data());
        if (p.root->begin(state.data())) {
            while (p.root->next(state.data())) {
                const ZVVar* c = p.root->head(state.data())->cells;
                auto get = [&](int k) {
                    return var_is_null(&c[k]) ? Text{} : Text{std::string(var_data(&c[k]), var_len(&c[k]))};
                };
                out.emplace_back(get(0), get(1));
            }
            p.root->stop(state.data());
        }
        p.root->clean(state.data());
        std::sort(out.begin(), out.end());
        return out;
    };
    using P = std::vector<std::pair<Text, Text>>;
    EXPECT_EQ(texts(text_join(JOIN_INNER)), (P{{"", ""}, {"Abc  ", "ABC"}, {"abc", "ABC"}}));
    EXPECT_EQ(texts(text_join(JOIN_FULL)), (P{{std::nullopt, std::nullopt},
                                             {std::nullopt, std::nullopt},
                                             {std::nullopt, "y"},
                                             {"", ""},
                                             {"Abc  ", "ABC"},
                                             {"abc", "ABC"},
                                             {"x", std::nullopt}}));

    // NUMERIC: head byte = scale, then the magnitude little-endian.
    const std::string one_0("\x01\x0a", 2), one_00("\x02\x64", 2), two_0("\x01\x14", 2);
    const std::vector<std::vector<Text>> onum = {{one_0}, {two_0}}, inum = {{one_00}, {one_00}};
    const JPlan p = plan([&] {
        auto* o = new_scan<TextScan>(curr_mem(), onum, 1);
        auto* i = new_scan<TextScan>(curr_mem(), inum, 1);
        return new_scan<HashJoin>(curr_mem(), arr({col(o, 0, TypeID::Numeric), col(i, 0, TypeID::Numeric)}), 2, o, i,
                                  1, arr({col(o, 0, TypeID::Numeric)}), arr({col(i, 0, TypeID::Numeric)}), nullptr,
                                  nullptr, JOIN_INNER, 0, 0);
    });
    EXPECT_EQ(texts(p), (P{{one_0, one_00}, {one_0, one_00}}));
}

// A row over 65535 bytes packed is refused; a partition whose rows need
// more blocks than the pool has fails with ERR_MEM_ALLOC and leaves nothing
// behind once stopped.
TEST_F(HashJoinTest, LimitsRaiseTheirErrors) {
    const std::vector<std::vector<Text>> big_row = {{std::string(70000, 'q')}}, small = {{"a"}};
    const JPlan wide = plan([&] {
        auto* o = new_scan<TextScan>(curr_mem(), small, 1);
        auto* i = new_scan<TextScan>(curr_mem(), big_row, 1);
        return new_scan<HashJoin>(curr_mem(), arr({col(o, 0, TypeID::Char)}), 1, o, i, 1,
                                  arr({col(o, 0, TypeID::Char)}), arr({col(i, 0, TypeID::Char)}), nullptr, nullptr,
                                  JOIN_INNER, 0, 0);
    });
    std::vector<char> state(wide.size, 0);
    wide.root->init(state.data());
    EXPECT_EQ(raised_row([&] { wide.root->begin(state.data()); }), ERR_REC_LEN);
    wide.root->stop(state.data());
    wide.root->clean(state.data());

    std::mt19937 rnd(9);
    const NRows rows = random_rows(rnd, 12000, 100);
    g_hash_parti_num = 1;
    work_blocks(1);
    const JPlan p = join([&] { return new_scan<RowsScan>(curr_mem(), rows, 2); },
                        [&] { return new_scan<RowsScan>(curr_mem(), rows, 2); }, JOIN_INNER, false);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(st.data()); }), ERR_MEM_ALLOC);
    EXPECT_GT(temp_stores_made(), 0);
    p.root->stop(st.data());
    p.root->clean(st.data());
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
}

// A cancel seen by next stops the join before ERR_ABORT: its partition
// files and work blocks are returned.
TEST_F(HashJoinTest, ACancelStopsTheJoinBeforeAborting) {
    std::mt19937 rnd(13);
    const NRows rows = random_rows(rnd, 9000, 100);
    work_blocks(1);
    const JPlan p = join([&] { return new_scan<RowsScan>(curr_mem(), rows, 2); },
                         [&] { return new_scan<RowsScan>(curr_mem(), rows, 2); }, JOIN_INNER, false);
    std::vector<char> st(p.size, 0);
    p.root->init(st.data());
    ASSERT_TRUE(p.root->begin(st.data()));
    ASSERT_TRUE(p.root->next(st.data()));
    ASSERT_GT(temp_chains_made(), 0);
    EXPECT_EQ(temp_chains_dropped(), 0);
    curr_thd()->interrupt = THD_INT_CANCEL;
    EXPECT_EQ(raised_row([&] { p.root->next(st.data()); }), ERR_ABORT);
    curr_thd()->interrupt = 0;
    EXPECT_EQ(temp_chains_dropped(), temp_chains_made());
    EXPECT_EQ(get_sga_mem_info().in_use, 0);
    p.root->clean(st.data());
}
