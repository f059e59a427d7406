// Hash grouping over row sources: groups and aggregates against a model
// (NULL keys, NULL arguments, no keys, empty input), HAVING, a second
// begin with and without stop, keys grouped by their type's equality with
// the empty text apart from NULL, and the limits.
#include <map>
#include <random>

#include "exec/group/hash_group.h"
#include "join_util.h"
#include "types/agg_count.h"
#include "types/numeric.h"
#include "types/type_int.h"

using namespace zv::exec;

namespace {

const Aggre count_row = count_aggre_row();

const Aggre* bigint_agg(const char* name) {
    TypeRows rows = get_bigint_rows();
    for (int i = 0; i < rows.aggr_count; ++i)
        if (!std::strcmp(rows.aggrs[i].name, name)) return &rows.aggrs[i];
    ADD_FAILURE() << "no aggregate " << name;
    return nullptr;
}

// A group of the model: COUNT(B), MIN(B), MAX(B).
struct Agg {
    int64_t count = 0;
    Num min, max;
};

class HashGroupTest : public JoinTest {
protected:
    // SELECT A, COUNT(B), MIN(B), MAX(B) ... GROUP BY A (no key: without
    // GROUP BY), HAVING COUNT(B) > having when given.
    JPlan group(RowsScan** src, const NRows& rows, bool keyed, std::optional<int64_t> having = {}) {
        return plan([&] {
            *src = new_scan<RowsScan>(curr_mem(), rows, 2);
            Scan* s = *src;
            std::vector<Eval*> exprs;
            if (keyed) exprs.push_back(col(s, 0));
            for (int j = 0; j < 3; ++j) exprs.push_back(col(s, 1));
            auto* aggs = static_cast<const Aggre**>(mc_alloc0(curr_mem(), 3 * sizeof(Aggre*)));
            aggs[0] = &count_row;
            aggs[1] = bigint_agg("MIN");
            aggs[2] = bigint_agg("MAX");
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn)));
            cmps[0] = long_cmp;
            auto* g = new_scan<HashGroup>(curr_mem(), s, keyed ? 1 : 0, 3, arr(exprs), cmps, aggs, 10.0);
            if (having) g->having = big(">", col(g, keyed ? 1 : 0), Ev::i64(*having));
            return g;
        });
    }
    static NRows model(const NRows& rows, bool keyed, std::optional<int64_t> having = {}) {
        std::map<Num, Agg> groups;
        for (const NRow& r : rows) {
            Agg& a = groups[keyed ? r[0] : Num{}];
            if (!r[1]) continue;
            ++a.count;
            if (!a.min || *r[1] < *a.min) a.min = r[1];
            if (!a.max || *r[1] > *a.max) a.max = r[1];
        }
        NRows out;
        for (const auto& [k, a] : groups) {
            if (having && !(a.count > *having)) continue;
            NRow r;
            if (keyed) r.push_back(k);
            r.insert(r.end(), {Num{a.count}, a.min, a.max});
            out.push_back(r);
        }
        return sorted(out);
    }
};

}  // namespace

TEST_F(HashGroupTest, GroupsAndAggregatesMatchAModel) {
    std::mt19937 rnd(31);
    for (int n : {0, 1, 5000}) {
        NRows rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({rnd() % 15 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 700)},
                            rnd() % 4 == 0 ? Num{} : Num{static_cast<int64_t>(rnd() % 1000) - 500}});
        for (bool keyed : {true, false})
            for (std::optional<int64_t> having : {std::optional<int64_t>{}, std::optional<int64_t>{5}}) {
                SCOPED_TRACE(testing::Message() << n << keyed << having.has_value());
                RowsScan* src;
                EXPECT_EQ(sorted(run(group(&src, rows, keyed, having))), model(rows, keyed, having));
            }
    }
}

// A begin without stop delivers the same groups without reading the
// child; after stop the child is read again.
TEST_F(HashGroupTest, ABeginAgainReusesTheGroupsUntilStopped) {
    const NRows rows = {{1, 5}, {2, 6}, {1, Num{}}, {Num{}, 7}};
    RowsScan* src;
    const JPlan p = group(&src, rows, true);
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    ASSERT_TRUE(p.root->begin(state.data()));
    EXPECT_EQ(sorted(drain(p.root, state.data())), model(rows, true));
    src->d->rows.push_back({3, 1});
    ASSERT_TRUE(p.root->begin(state.data()));
    EXPECT_EQ(sorted(drain(p.root, state.data())), model(rows, true));
    p.root->stop(state.data());
    ASSERT_TRUE(p.root->begin(state.data()));
    EXPECT_EQ(sorted(drain(p.root, state.data())), model(src->d->rows, true));
    p.root->stop(state.data());
    p.root->clean(state.data());
}

// Text keys group by the collation (case and trailing blanks ignored by the
// server's default one), NUMERIC keys by value whatever their scale; the
// empty text is a group apart from NULL.
TEST_F(HashGroupTest, KeysGroupByTheirTypeAndTheEmptyTextIsNotNull) {
    auto counts = [&](const std::vector<std::vector<Text>>& rows, TypeID type, RawCmpFn cmp) {
        const JPlan p = plan([&] {
            auto* s = new_scan<TextScan>(curr_mem(), rows, 1);
            auto* aggs = static_cast<const Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*)));
            aggs[0] = &count_row;
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn)));
            cmps[0] = cmp;
            return new_scan<HashGroup>(curr_mem(), s, 1, 1, arr({col(s, 0, type), Ev::i64(1)}), cmps, aggs, 0.0);
        });
        std::map<Text, int64_t> out;
        std::vector<char> state(p.size, 0);
        p.root->init(state.data());
        EXPECT_TRUE(p.root->begin(state.data()));
        while (p.root->next(state.data())) {
            const ZVVar* c = p.root->head(state.data())->cells;
            const Text key = var_is_null(&c[0]) ? Text{} : Text{std::string(var_data(&c[0]), var_len(&c[0]))};
            EXPECT_TRUE(out.emplace(key, var_get<int64_t>(&c[1])).second) << "two groups of one key";
        }
        p.root->stop(state.data());
        p.root->clean(state.data());
        return out;
    };
    const auto text = counts({{"a"}, {"A"}, {"a "}, {""}, {std::nullopt}, {""}, {std::nullopt}, {"b"}}, TypeID::Char,
                             str_cmp);
    EXPECT_EQ(text, (std::map<Text, int64_t>{{std::nullopt, 2}, {"", 2}, {"a", 3}, {"b", 1}}));
    // NUMERIC: head byte = scale, then the magnitude little-endian.
    const std::string one_0("\x01\x0a", 2), one_00("\x02\x64", 2), two_0("\x01\x14", 2);
    const auto num = counts({{one_0}, {two_0}, {one_00}}, TypeID::Numeric, numeric_cmp);
    EXPECT_EQ(num, (std::map<Text, int64_t>{{one_0, 2}, {two_0, 1}}));
}

// No work block for a new group: ERR_SGA_ALLOC; a group over 65535 bytes:
// ERR_REC_LEN.
TEST_F(HashGroupTest, LimitsRaiseTheirErrors) {
    work_blocks(0);
    RowsScan* src;
    const JPlan p = group(&src, {{1, 1}}, true);
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(state.data()); }), ERR_SGA_ALLOC);
    p.root->stop(state.data());
    p.root->clean(state.data());

    init_sga_mgr(0, 0);
    const std::vector<std::vector<Text>> wide = {{std::string(70000, 'w')}};
    const JPlan q = plan([&] {
        auto* s = new_scan<TextScan>(curr_mem(), wide, 1);
        return new_scan<HashGroup>(curr_mem(), s, 1, 0, arr({col(s, 0, TypeID::Char)}), nullptr, nullptr, 0.0);
    });
    std::vector<char> st(q.size, 0);
    q.root->init(st.data());
    EXPECT_EQ(raised_row([&] { q.root->begin(st.data()); }), ERR_REC_LEN);
    q.root->stop(st.data());
    q.root->clean(st.data());
}
