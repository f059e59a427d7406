// The table-function scan over a call the test answers itself: the call
// runs once per execution however often a nested-loop join begins the
// scan again; members of single values and of records become rows, with
// their filter; a NULL collection, a NULL record member and an error of the
// call.
#include "exec/join/nest_join.h"
#include "exec/scan/func_scan.h"
#include "op_util.h"
#include "runtime/upcall.h"
#include "types/type_udt.h"

using namespace zv::exec;

namespace optest {
namespace {

// What the stand-in function gives: members of BIGINT values (nullopt a
// NULL member), or records (A BIGINT, B from the same value as text), or
// a NULL collection, or an error; and how often it ran.
struct Answer {
    std::vector<std::optional<int64_t>> members;
    bool records = false;
    bool null = false;
    bool fail = false;
    int calls = 0;
};
Answer g_answer;

void set_big(ZVVar* c, std::optional<int64_t> v) {
    if (v) var_set<int64_t>(c, *v);
}

void own(ZVVar* result, void* obj) {
    result->v.ptr = obj;
    result->len = VAR_NOTNULL | VAR_PTR | VAR_OBJ | 8;
    result->cap |= CAP_OWNS_OBJ;
}

void answer_call(const void*, ZVVar*, int32_t, ZVVar* result) {
    ++g_answer.calls;
    if (g_answer.fail) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (g_answer.null) return;
    const auto n = static_cast<int32_t>(g_answer.members.size());
    zv::types::PlsVarray* a = zv::types::new_udt_varray(curr_mem(), type_num(TypeID::BigInt), n);
    a->slots = a->count = n;
    ZVVar* cells = zv::types::varray_cells(a);
    for (int32_t i = 0; i < n; ++i) {
        const std::optional<int64_t> v = g_answer.members[static_cast<size_t>(i)];
        if (!g_answer.records) {
            set_big(&cells[i], v);
            continue;
        }
        if (!v) continue;
        zv::types::PlsRecord* r = zv::types::new_udt_record(curr_mem(), 2);
        set_big(&zv::types::record_cells(r)[0], v);
        const std::string text = "m" + std::to_string(*v);
        SetStrVar(&zv::types::record_cells(r)[1], text.data(), static_cast<uint32_t>(text.size()));
        own(&cells[i], r);
    }
    own(result, a);
}

class FuncScanTest : public OpTest {
protected:
    FuncScanTest() {
        g_answer = Answer{};
        g_pl_up.call_function = answer_call;
    }
    ~FuncScanTest() override { g_pl_up.call_function = nullptr; }

    // The call: a user function of no arguments.
    static Eval* call() {
        static const int routine = 0;
        FunCall* f = make_funcall_node(curr_mem(), nullptr, 0, nullptr, 1);
        f->func = &routine;
        return f;
    }
    // Column i of the scan's current record, of T's column i's type.
    Eval* member_col(int i) const { return make_field_val(curr_mem(), tab, i == 0 ? 0 : 1, 0, 0); }
    // The scan delivering the member (one column) or the record's A and B.
    FuncTScan* scan(bool records, Eval* filter = nullptr) const {
        const int n = records ? 2 : 1;
        auto** t = arr<Eval*>(n);
        for (int i = 0; i < n; ++i) t[i] = member_col(i);
        return new_scan<FuncTScan>(curr_mem(), call(), records, "f()", t, n, filter);
    }
    // WHERE column 0 > v.
    static Eval* above(Eval* col, int64_t v) {
        ZVVar c{};
        var_set<int64_t>(&c, v);
        return make_oper_node(curr_mem(), find_oper(">", "BIGINT", "BIGINT"), col, make_const_node(curr_mem(), &c),
                              nullptr);
    }
};

}  // namespace

TEST_F(FuncScanTest, TheCallRunsOncePerExecutionThoughTheJoinBeginsItPerOuterRow) {
    insert({{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
    g_answer.members = {7, std::nullopt, 9};
    const Plan p = plan([&] {
        SeqScan* outer = seq();
        FuncTScan* inner = scan(false);
        Eval** t = arr<Eval*>({col(outer, 0), col(inner, 0, TypeID::BigInt)});
        return new_scan<NestJoin>(curr_mem(), t, 2, outer, inner, nullptr, nullptr, JOIN_INNER, uint16_t{0},
                                  uint8_t{0});
    });
    const Rows want = {{"1", "7"}, {"1", "~"}, {"1", "9"}, {"2", "7"}, {"2", "~"},
                       {"2", "9"}, {"3", "7"}, {"3", "~"}, {"3", "9"}};
    EXPECT_EQ(run(p), want);
    EXPECT_EQ(g_answer.calls, 1);
    // Another execution calls again.
    EXPECT_EQ(run(p), want);
    EXPECT_EQ(g_answer.calls, 2);
}

TEST_F(FuncScanTest, MembersBecomeRowsThroughTheFilter) {
    const struct {
        bool records;
        std::vector<std::optional<int64_t>> members;
        bool null;
        int64_t above;
        Rows want;
    } cases[] = {
        {false, {5, 6, 7}, false, 5, {{"6"}, {"7"}}},
        {false, {std::nullopt, 1}, false, -1, {{"1"}}},  // NULL > -1 is not true
        {false, {}, false, -1, {}},
        {false, {1}, true, -1, {}},
        // A NULL record member is no row.
        {true, {3, std::nullopt, 4}, false, 0, {{"3", "m3"}, {"4", "m4"}}},
        {true, {3, 4}, false, 3, {{"4", "m4"}}},
    };
    for (const auto& c : cases) {
        g_answer.members = c.members;
        g_answer.records = c.records;
        g_answer.null = c.null;
        const Plan p = plan([&] { return scan(c.records, above(member_col(0), c.above)); });
        EXPECT_EQ(run(p, c.records ? std::vector<TypeID>{TypeID::BigInt, TypeID::Char} : std::vector<TypeID>{TypeID::BigInt}),
                  c.want)
            << c.records << " " << c.members.size();
    }
}

TEST_F(FuncScanTest, AnErrorOfTheCallPassesThrough) {
    g_answer.fail = true;
    const Plan p = plan([&] { return scan(false); });
    std::vector<char> state(p.size, 0);
    p.root->init(state.data());
    EXPECT_EQ(raised_row([&] { p.root->begin(state.data()); }), ERR_NO_SUPPORT);
    p.root->stop(state.data());
    p.root->clean(state.data());
    EXPECT_EQ(g_answer.calls, 1);
}

}  // namespace optest
