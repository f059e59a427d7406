// The function and aggregate registries: numbers held to the reference
// list (tests/catalog/registry_ids.txt, written by tools/gen_registry_ids.py),
// bodies, resolution cases, and resolution from many threads.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/registry/body_rows.h"
#include "registry_util.h"
#include "runtime/error.h"
#include "test_thd.h"
#include "runtime/node_list.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

using MthdRegistry = RegistryTest;

// The type ids that tt() takes and type_id_of() returns, so that the case tables read as types.
// Ids without a short form, such as 11, 12 or 24, are written as numbers.
constexpr int NUL = 1, BOOL = 2, I1 = 3, I2 = 4, I4 = 5, I8 = 6, NUM = 7, R4 = 8, R8 = 9, DATE = 10, DT = 13,
              DTZ = 14, S = 27, M2S = 26, CHR = 30, CLOB = 32, BLOB = 34;

std::string ids_path() {
    // The environment variable wins over the path compiled in through the macro of the same name,
    // so the test can run against a source tree that lies elsewhere.
    const char* root = std::getenv("ZV_SOURCE_DIR");
    if (!root) root = ZV_SOURCE_DIR;
    return std::string(root) + "/tests/catalog/registry_ids.txt";
}

// An empty list stays a null pointer, which is how a call without arguments is passed to
// get_method.
List* type_list(std::initializer_list<int> ids) {
    List* l = nullptr;
    for (int id : ids) l = lappend(l, const_cast<TType*>(tt(id)));
    return l;
}

std::vector<int> param_ids(const Method* m) {
    std::vector<int> ids;
    for (int i = 0; i < m->param_count; ++i) ids.push_back(type_id_of(mthd_param_type(m, i)));
    return ids;
}

// The row chosen, or -1 when the call is ambiguous.
intptr_t resolve(const char* name, const List* args) {
    const Method* m = nullptr;
    // raised_row gives -1 when nothing was raised. There are then two outcomes, the row or a null
    // pointer returned as 0, and a raised error makes the third, -1. An error other than the
    // ambiguity one is reported as a failure.
    const int row = raised_row([&] { m = get_method(name, args); });
    if (row == -1) return reinterpret_cast<intptr_t>(m);
    EXPECT_EQ(row, ERR_MTHD_AMBIGUOUS) << name;
    return -1;
}

TEST_F(MthdRegistry, NumbersFollowTheReferenceList) {
    std::ifstream in(ids_path());
    ASSERT_TRUE(in) << ids_path();
    std::string line;
    int functions = 0, aggregates = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind, name;
        f >> kind;
        // An M line covers a run of overloads with one name: first 10 and count 3 would stand for
        // ids 10, 11 and 12. An A line describes a single aggregate, and lines of another kind are
        // skipped.
        if (kind == "M") {
            int first = 0, count = 0;
            f >> first >> count >> name;
            for (int id = first; id < first + count; ++id) {
                // Stops before get_method is asked for a number beyond the registry.
                ASSERT_LE(id, buildin_mthd_count()) << name;
                EXPECT_STREQ(get_method(id)->name, name.c_str()) << id;
                EXPECT_EQ(get_method(id)->number, id);
            }
            functions += count;
        } else if (kind == "A") {
            int id = 0, arg = 0, result = 0, size = 0;
            f >> id >> name >> arg >> result >> size;
            ASSERT_LE(id, buildin_aggr_count());
            const Aggre* a = get_aggregate(id);
            EXPECT_STREQ(a->name, name.c_str()) << id;
            EXPECT_EQ(type_id_of(aggr_arg_type(a)), arg) << id;
            EXPECT_EQ(type_id_of(aggr_result_type(a)), result) << id;
            EXPECT_EQ(a->state_size, size) << id;
            EXPECT_EQ(a->number, id);
            ++aggregates;
        }
    }
    // The totals catch rows that the registry has but the list lacks, which the loop above cannot
    // see.
    EXPECT_EQ(functions, buildin_mthd_count());
    EXPECT_EQ(aggregates, buildin_aggr_count());
}

bool same_params(const Method& a, const Method& b) {
    // Equal counts are settled first because the loop tests only p for the end and reads q without
    // a check.
    if (a.param_count != b.param_count) return false;
    for (const MethodParam *p = a.params, *q = b.params; p; p = p->next, q = q->next)
        if (std::strcmp(p->type, q->type)) return false;
    return true;
}

// Every row has the built routine of its signature, or the one
// not-supported body only when none is built.
TEST_F(MthdRegistry, EveryRowHasItsBuiltBodyOrTheNotSupportedOne) {
    int bound = 0;
    for (int32_t id = 1; id <= buildin_mthd_count(); ++id) {
        const Method* m = get_method(id);
        const Method* own = nullptr;
        for (const TypeRows& rows : builtin_body_rows())
            for (int i = 0; i < rows.mthd_count && !own; ++i) {
                // The first row that agrees in name, result and parameter types is taken; the !own
                // condition ends the search within a group and skips the groups after it.
                const Method& t = rows.mthds[i];
                if (!std::strcmp(t.name, m->name) && !std::strcmp(t.result, m->result) && same_params(t, *m)) own = &t;
            }
        EXPECT_EQ(m->fn, own ? own->fn : op_not_supported) << m->name << " " << id;
        bound += own != nullptr;
        // The parameter list and param_count are separate data, so the list is walked to show that
        // they agree.
        int n = 0;
        for (const MethodParam* p = m->params; p; p = p->next) ++n;
        EXPECT_EQ(n, m->param_count) << id;
    }
    // A lower limit: if signatures drift apart, rows fall back to the not-supported body and would
    // still pass the check above, but this number drops.
    EXPECT_GE(bound, 410);
    for (int32_t id = 1; id <= buildin_aggr_count(); ++id) {
        const Aggre* a = get_aggregate(id);
        // Starts at the not-supported row, so that finding no match is visible below. Unlike
        // functions, every aggregate must have a built body.
        const Aggre* own = &agg_not_supported_row;
        for (const TypeRows& rows : builtin_body_rows())
            for (int i = 0; i < rows.aggr_count; ++i)
                if (!std::strcmp(rows.aggrs[i].name, a->name) && !std::strcmp(rows.aggrs[i].arg, a->arg))
                    own = &rows.aggrs[i];
        // Failing this means that no built row has the same name and argument type.
        EXPECT_NE(own, &agg_not_supported_row) << id;
        EXPECT_TRUE(a->init == own->init && a->step == own->step && a->final == own->final &&
                    a->merge == own->merge && a->result_fn == own->result_fn)
            << id;
        EXPECT_EQ(a->state_size, own->state_size) << id;
    }
}

TEST_F(MthdRegistry, ExactConversionAmbiguousAndMissingCalls) {
    const struct {
        const char* name;
        std::initializer_list<int> args;
        int outcome;                     // 1 found, 0 none, -1 ambiguous
        std::initializer_list<int> row;  // the chosen row's parameters
    } cases[] = {
        {"ABS", {I4}, 1, {I4}},
        // No BIGINT row: NUMERIC scores 26, DOUBLE 25, FLOAT 24.
        {"ABS", {I8}, 1, {NUM}},
        {"abs", {I2}, 1, {I2}},
        {"ABS", {NUL}, -1, {}},
        {"UPPER", {NUL}, -1, {}},
        {"REVERSE", {NUL}, 1, {CHR}},
        {"SUBSTR", {CHR, I4, I4}, 1, {CHR, I4, I4}},
        {"SUBSTR", {CHR, I4, I4, I4}, 0, {}},
        {"NOW", {}, 1, {}},
        {"NOW", {I4}, 0, {}},
        // The sixth parameter is the match-parameter text.
        {"REGEXP_REPLACE", {CHR, CHR, CHR, I4, I4, CHR}, 1, {CHR, CHR, CHR, I4, I4, CHR}},
        {"REGEXP_REPLACE", {CHR, CHR, CHR, I4, I4, I4}, 1, {CHR, CHR, CHR, I4, I4, CHR}},
        {"TO_CHAR", {DT, CHR}, 1, {DT, CHR}},
        {"TO_CHAR", {BOOL}, 1, {BOOL}},
        {"NEXTVAL", {CHR}, 1, {CHR}},
        {"NEXTVAL", {I8}, 1, {CHR}},
        {"CEIL", {R8}, 1, {R8}},
        {"LENGTH", {BLOB}, 1, {BLOB}},
        {"MONTHS_BETWEEN", {DATE, DATE}, 1, {DATE, DATE}},
        {"NOSUCH", {I4}, 0, {}},
        {"", {}, 0, {}},
        {"ABSX", {I4}, 0, {}},
        {"AB", {I4}, 0, {}},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + "/" + std::to_string(c.args.size());
        const intptr_t r = resolve(c.name, type_list(c.args));
        // Both outcomes without a row are compared exactly, so a call that finds nothing cannot
        // pass for an ambiguous one.
        if (c.outcome <= 0) {
            EXPECT_EQ(r, c.outcome < 0 ? -1 : 0) << what;
            continue;
        }
        ASSERT_GT(r, 0) << what;
        const Method* m = reinterpret_cast<const Method*>(r);
        // Compared without regard to case, because some calls are written in lower case, as abs
        // is, while the row is named ABS.
        EXPECT_EQ(mthd_name_cmp(m->name, c.name, true), 0) << what;
        EXPECT_EQ(param_ids(m), std::vector<int>(c.row)) << what;
    }
    // The result type comes from the chosen row and need not equal the argument's: CEIL gives I8
    // for R8 but R4 for R4.
    EXPECT_EQ(type_id_of(mthd_result_type(get_method("CEIL", type_list({R8})))), I8);
    EXPECT_EQ(type_id_of(mthd_result_type(get_method("CEIL", type_list({R4})))), R4);
    // The seconds with their fraction, as the body writes them.
    EXPECT_EQ(type_id_of(mthd_result_type(get_method("GETSECOND", type_list({DTZ})))), R8);
    // Look-up by number and by call must return the very same row, not a copy.
    EXPECT_EQ(get_method(1), get_method("ABS", type_list({I1})));
}

TEST_F(MthdRegistry, CaseSensitiveCatalogNamesOrderAndMatchByBytes) {
    const bool saved = g_cata_fold_case;
    g_cata_fold_case = false;
    // The order of the rows depends on the case rule, so the registry is built again after each
    // change of the flag.
    init_buildin_mthds();
    const Method* upper = get_method("SUBSTR", type_list({CHR, I4}));
    const Method* lower = get_method("substr", type_list({CHR, I4}));
    // An underscore sorts after the upper-case letters: GETDATE before GET_DDL.
    int getdate = 0, get_ddl = 0;
    // At the fourth character 'D' (68) stands before '_' (95) in byte order, while a lower-case
    // 'd' (100) would come after it. Only the numbers are kept here, to be compared once the
    // registry has been restored.
    for (int32_t id = 1; id <= buildin_mthd_count(); ++id) {
        if (!std::strcmp(get_method(id)->name, "GETDATE") && !getdate) getdate = id;
        if (!std::strcmp(get_method(id)->name, "GET_DDL")) get_ddl = id;
    }
    // The rule is restored and the registry rebuilt before any check runs, so a failure cannot
    // leave later tests with the wrong order. The two row pointers from before the rebuild are
    // then only compared with null.
    g_cata_fold_case = saved;
    init_buildin_mthds();
    EXPECT_NE(upper, nullptr);
    EXPECT_EQ(lower, nullptr);
    EXPECT_LT(getdate, get_ddl);
    EXPECT_NE(get_method("substr", type_list({CHR, I4})), nullptr);
}

TEST_F(MthdRegistry, AggregateCases) {
    const struct {
        const char* name;
        int type;
        // COUNT has the one row 1 for the different types tried, but type id 0 finds none. The
        // interval rows follow the numbering from 36, four to a kind: AVG of M2S, the last of the
        // 13 kinds, is 36 + 4 * 12 + 3 = 87.
        int row;  // 0: none
    } cases[] = {
        {"COUNT", BLOB, 1}, {"count", CLOB, 1}, {"Count", I4, 1}, {"SUM", I4, 3},  {"SUM", I2, 3},
        {"SUM", I1, 3},     {"SUM", I8, 3},     {"AVG", I4, 2},   {"MIN", I4, 11}, {"avg", M2S, 87},
        {"AVG", S, 63},     {"MAX", CHR, 89},   {"SUM", R4, 5},   {"VAR", I4, 22}, {"NOSUCH", I4, 0},
        {"SUM", BLOB, 0},   {"MIN", BOOL, 0},   {"COUNT", 0, 0},
    };
    for (const auto& c : cases) {
        const Aggre* a = get_aggregate(c.name, tt(c.type));
        EXPECT_EQ(a ? a->number : 0, c.row) << c.name << " " << c.type;
    }
}

// Eight threads resolving the same random calls agree with one thread.
TEST_F(MthdRegistry, ThreadsAgreeWithOneThread) {
    // A fixed seed gives the same calls on each run, so a mismatch can be reproduced and the
    // minimum counts below hold steadily.
    std::mt19937 rng(20261214);
    const int type_ids[] = {NUL, BOOL, I1, I2, I4, I8, NUM, R4, R8, DATE, 11, 12, DT, DTZ, 15, 24, S, 29, CHR, CLOB, 33, BLOB};
    struct Call {
        const char* name;
        List* args;
    };
    std::vector<Call> calls;
    for (int i = 0; i < 3000; ++i) {
        // Names are drawn by row number, so a name with many overloads comes up more often. The 1
        // is added because numbers start there.
        const Method* m = get_method(static_cast<int32_t>(rng() % buildin_mthd_count()) + 1);
        List* args = nullptr;
        const int n = static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) args = lappend(args, const_cast<TType*>(tt(type_ids[rng() % std::size(type_ids)])));
        calls.push_back({m->name, args});
    }
    std::vector<intptr_t> want;
    // The expected results are complete before the first thread starts; the threads only read them
    // and the calls.
    for (const Call& c : calls) want.push_back(resolve(c.name, c.args));
    // The calls cover found rows, misses and ties.
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](intptr_t r) { return r > 0; }), 300);
    // Without enough misses and ties the comparison would say little about those paths.
    EXPECT_GT(std::count(want.begin(), want.end(), 0), 300);
    EXPECT_GT(std::count(want.begin(), want.end(), -1), 10);
    // One counter for each thread, so no two threads write to the same element.
    std::vector<int> mismatches(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread creates its own TestThd before its first call, and resolve() catches the
            // ambiguity error in the thread that raised it.
            TestThd thd;
            for (size_t i = 0; i < calls.size(); ++i) mismatches[t] += resolve(calls[i].name, calls[i].args) != want[i];
        });
    // All threads are joined before the counters are read.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
