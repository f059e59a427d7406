// The interval rows of the function and aggregate registries: every
// function row with an interval parameter (24 field extractions, and
// TO_CHAR, STROF and TO_NCHAR for each of the 13 kinds) is the row a call
// with that type resolves to and runs its body; the 52 aggregate rows (MAX,
// MIN, SUM, AVG per kind, ids 36 to 87) run theirs with the state sizes
// their kind needs.
#include <cstring>
#include <map>
#include <string>

#include "registry_util.h"
#include "test_thd.h"
#include "types/interval/itv_text.h"

using namespace zv::catalog;

namespace {

using ItvRegistry = RegistryTest;

bool is_interval(const TType* t) { return t && type_num(t->type_id) >= 15 && type_num(t->type_id) <= 27; }

ZVVar itv_cell(int id, int64_t count) {
    ZVVar c{};
    tl_set(itv_kind(id), &c, count);
    return c;
}

// A value of each kind with distinct fields, and what each extraction
// gives of it (the value negated gives each field negated).
constexpr int64_t SEC = 1000000;
struct KindCase {
    int id;
    int64_t count;
    std::map<std::string, double> fields;
};
const KindCase kind_cases[] = {
    {15, 7, {{"EXTRACT_YEAR", 7}}},
    {16, 29, {{"EXTRACT_YEAR", 2}, {"EXTRACT_MONTH", 5}}},
    {17, 29, {{"EXTRACT_MONTH", 29}}},
    {18, 9, {{"EXTRACT_DAY", 9}}},
    {19, 50, {{"EXTRACT_DAY", 2}, {"EXTRACT_HOUR", 2}}},
    {20, 50, {{"EXTRACT_HOUR", 50}}},
    {21, 1627, {{"EXTRACT_DAY", 1}, {"EXTRACT_HOUR", 3}, {"EXTRACT_MINUTE", 7}}},
    {22, 1627, {{"EXTRACT_HOUR", 27}, {"EXTRACT_MINUTE", 7}}},
    {23, 77, {{"EXTRACT_MINUTE", 77}}},
    {24, ((26 * 60 + 3) * 60) * SEC + 4 * SEC + SEC / 2,
     {{"EXTRACT_DAY", 1}, {"EXTRACT_HOUR", 2}, {"EXTRACT_MINUTE", 3}, {"EXTRACT_SECOND", 4.5}}},
    {25, ((26 * 60 + 3) * 60) * SEC + 4 * SEC + SEC / 2,
     {{"EXTRACT_HOUR", 26}, {"EXTRACT_MINUTE", 3}, {"EXTRACT_SECOND", 4.5}}},
    {26, 63 * 60 * SEC + 4 * SEC + SEC / 2, {{"EXTRACT_MINUTE", 63}, {"EXTRACT_SECOND", 4.5}}},
    {27, 64 * SEC + SEC / 2, {{"EXTRACT_SECOND", 64.5}}},
};

TEST_F(ItvRegistry, EveryIntervalFunctionRowResolvesAndRuns) {
    int extractions = 0, texts = 0;
    for (int32_t id = 1; id <= buildin_mthd_count(); ++id) {
        const Method* m = get_method(id);
        if (m->param_count != 1 || !is_interval(mthd_param_type(m, 0))) continue;
        const int kind = type_num(mthd_param_type(m, 0)->type_id);
        const std::string what = std::string(m->name) + "(" + itv_kind(kind).name + ")";
        const Method* chosen = get_method(m->name, lappend(nullptr, const_cast<TType*>(mthd_param_type(m, 0))));
        EXPECT_EQ(chosen, m) << what << " is the row a call resolves to";
        EXPECT_NE(m->fn, op_not_supported) << what;
        const KindCase& kc = kind_cases[kind - 15];
        for (int sign : {1, -1}) {
            ZVVar in = itv_cell(kind, sign * kc.count), out{};
            ASSERT_EQ(raised_row([&] { m->fn(&in, &out); }), -1) << what;
            if (std::strncmp(m->name, "EXTRACT_", 8) == 0) {
                auto f = kc.fields.find(m->name);
                ASSERT_NE(f, kc.fields.end()) << what << " is no field of the kind";
                const double got = std::strcmp(m->name, "EXTRACT_SECOND") == 0 ? var_get<double>(&out)
                                                                                : var_get<int32_t>(&out);
                EXPECT_EQ(got, sign * f->second) << what;
            } else {
                // The text reads back as the value.
                const std::string text(var_data(&out), var_len(&out));
                EXPECT_EQ(str2tl(itv_kind(kind), text.c_str(), -1), sign * kc.count) << what << " " << text;
                if (kind == 24 && sign == 1) {
                    EXPECT_EQ(text, "1 02:03:04.5");
                }
            }
            var_release(&out);
            ZVVar null{}, nout{};
            m->fn(&null, &nout);
            EXPECT_TRUE(var_is_null(&nout)) << what << " of NULL";
        }
        (std::strncmp(m->name, "EXTRACT_", 8) == 0 ? extractions : texts) += 1;
    }
    EXPECT_EQ(extractions, 24);
    EXPECT_EQ(texts, 3 * 13);
}

TEST_F(ItvRegistry, EveryIntervalAggregateRowRuns) {
    // The kinds in table order, each with MAX, MIN, SUM, AVG.
    const int order[13] = {15, 17, 16, 18, 20, 23, 27, 19, 21, 24, 22, 25, 26};
    const char* const names[4] = {"MAX", "MIN", "SUM", "AVG"};
    for (int k = 0; k < 13; ++k) {
        const int kind = order[k];
        const bool wide = kind >= 24;
        ZVVar vals[4] = {itv_cell(kind, 4), ZVVar{}, itv_cell(kind, -1), itv_cell(kind, 4)};
        const int64_t want[4] = {4, -1, 7, 2};  // AVG truncates 7 / 3
        const int sizes[4] = {wide ? 9 : 5, wide ? 9 : 5, wide ? 16 : 5, 16};
        for (int a = 0; a < 4; ++a) {
            const int32_t id = 36 + 4 * k + a;
            const Aggre* row = get_aggregate(id);
            const std::string what = std::string(names[a]) + "(" + itv_kind(kind).name + ")";
            ASSERT_STREQ(row->name, names[a]) << id;
            ASSERT_EQ(type_num(aggr_arg_type(row)->type_id), kind) << what;
            EXPECT_EQ(type_num(aggr_result_type(row)->type_id), kind) << what;
            EXPECT_EQ(get_aggregate(names[a], aggr_arg_type(row)), row) << what;
            EXPECT_EQ(row->state_size, sizes[a]) << what;
            alignas(16) char st[64] = {};
            row->init(st);
            for (ZVVar& v : vals)
                if (!var_is_null(&v)) row->step(st, &v);
            row->final(st);
            ZVVar out{};
            row->result_fn(st, &out);
            ASSERT_FALSE(var_is_null(&out)) << what;
            EXPECT_EQ(tl_count(itv_kind(kind), &out), want[a]) << what;
            alignas(16) char empty[64] = {};
            row->init(empty);
            row->final(empty);
            row->result_fn(empty, &out);
            EXPECT_TRUE(var_is_null(&out)) << what << " of no rows";
        }
    }
}

}  // namespace
