// Resolution of operator symbols and operand types to registry rows, and
// resolved rows evaluated through the executor's expressions.
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "registry_util.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

using OpResolve = RegistryTest;

constexpr int NUL = 1, BOOL = 2, I1 = 3, I2 = 4, I4 = 5, I8 = 6, NUM = 7, R8 = 9, DATE = 10, TIME = 11, DT = 13,
              DTZ = 14, D2H = 19, D2S = 24, CHR = 30, CLOB = 32, BLOB = 34, GEOM = 35, BOX = 37;

TEST_F(OpResolve, ExactConversionsTiesAndMisses) {
    const struct {
        const char* symbol;
        int left, right;        // 0: no operand
        int row_left, row_right, row_result;  // row_right 0: no row fits
    } cases[] = {
        // Exact rows.
        {"+", I4, I4, I4, I4, I8},
        {"-", I4, I4, I4, I4, I4},
        {"/", I4, I4, I4, I4, R8},
        {"-", DATE, DATE, DATE, DATE, D2S},
        {"+", DATE, TIME, DATE, TIME, DT},
        {"-", DTZ, DTZ, DTZ, DTZ, D2S},
        {"=", CHR, CHR, CHR, CHR, BOOL},
        {"~1", CHR, CHR, CHR, CHR, BOOL},
        {"like", CHR, CHR, CHR, CHR, BOOL},
        {"Above", BOX, GEOM, BOX, GEOM, BOOL},
        // Prefix operators: a missing left operand fits only prefix rows.
        {"-", 0, I4, 0, I4, I4},
        {"-", 0, I8, 0, NUM, NUM},
        {"+", 0, CHR, 0, R8, R8},
        {"*", 0, I4, 0, 0, 0},
        // One operand converts: on the right, on the left.
        {"+", I8, I4, I8, I8, I8},
        {"+", I4, I8, I8, I8, I8},
        {"=", CHR, I4, I4, I4, BOOL},
        {"||", CHR, I4, CHR, CHR, CHR},
        // Both convert: SMALLINT + SMALLINT has no row and takes INTEGER +
        // INTEGER (48) over BIGINT + BIGINT (46).
        {"+", I2, I2, I4, I4, I8},
        {"+", I1, I2, I4, I4, I8},
        {"%", I2, I2, I4, I4, I4},
        // Ties go to the first row in registry order: CHAR converts to
        // DATETIME and to DOUBLE at the same cost.
        {"-", CHR, CHR, DT, DT, D2S},
        // NULL operands convert to everything at no cost.
        {"+", NUL, NUL, D2H, D2H, D2H},
        {"+", I4, NUL, I4, I4, I8},
        {"=", NUL, DATE, DATE, DATE, BOOL},
        // No row fits.
        {"+", BOOL, BOOL, 0, 0, 0},
        {"=", BLOB, BLOB, 0, 0, 0},
        {"<", BOOL, BOOL, 0, 0, 0},
        // CLOB has no ordering of its own and converts to CHAR.
        {"<", CLOB, CLOB, CHR, CHR, BOOL},
        {"NOSUCH", I4, I4, 0, 0, 0},
        {"", I4, I4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.symbol) + " " + std::to_string(c.left) + "," + std::to_string(c.right);
        const Operator* op = get_operator(c.symbol, tt(c.left), tt(c.right));
        if (!c.row_right) {
            EXPECT_EQ(op, nullptr) << what;
            continue;
        }
        ASSERT_NE(op, nullptr) << what;
        EXPECT_EQ(op_symbol_cmp(op->symbol, c.symbol), 0) << what;
        EXPECT_EQ(type_id_of(op->types[0]), c.row_left) << what;
        EXPECT_EQ(type_id_of(op->types[1]), c.row_right) << what;
        EXPECT_EQ(type_id_of(op->types[2]), c.row_result) << what;
        // Among equals the first row wins, so the row is the first of its
        // kind.
        EXPECT_EQ(op, row_named(op->symbol, c.row_left, c.row_right)) << what;
    }
}

// Resolution remembers recent answers per thread: eight threads resolving
// random symbols (any letter case) over random types, each in its own
// order, agree with one thread, so no remembered answer stands for another
// symbol or pair of types.
TEST_F(OpResolve, ThreadsInAnyOrderAgreeWithOneThread) {
    std::mt19937 rng(20261215);
    const int type_ids[] = {0, NUL, BOOL, I1, I2, I4, I8, NUM, R8, DATE, TIME, DT, DTZ, D2H, D2S, CHR, CLOB, BLOB, GEOM, BOX};
    struct Call {
        std::string symbol;
        const TType* left;
        const TType* right;
    };
    std::vector<Call> calls;
    for (int i = 0; i < 4000; ++i) {
        std::string sym = get_operator(static_cast<int32_t>(rng() % buildin_op_count()) + 1)->symbol;
        for (char& c : sym)
            if (rng() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        calls.push_back({sym, tt(type_ids[rng() % std::size(type_ids)]), tt(type_ids[rng() % std::size(type_ids)])});
    }
    std::vector<const Operator*> want;
    for (const Call& c : calls) want.push_back(get_operator(c.symbol.c_str(), c.left, c.right));
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](const Operator* o) { return o != nullptr; }), 400);
    std::vector<int> mismatches(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            TestThd thd;
            std::vector<size_t> order(calls.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
            for (int pass = 0; pass < 2; ++pass)
                for (size_t i : order)
                    mismatches[t] += get_operator(calls[i].symbol.c_str(), calls[i].left, calls[i].right) != want[i];
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

TEST_F(OpResolve, MissingRowRaisesOperatorDoesNotExist) {
    EXPECT_EQ(raised_row([&] { need_operator("+", tt(BOOL), tt(BOOL)); }), ERR_OP_NO_EXIST);
    EXPECT_NE(std::string(curr_thd()->err.text).find("BOOLEAN + BOOLEAN"), std::string::npos) << curr_thd()->err.text;
    EXPECT_EQ(raised_row([&] { need_operator("*", nullptr, tt(I4)); }), ERR_OP_NO_EXIST);
    EXPECT_NE(std::string(curr_thd()->err.text).find("( * INTEGER)"), std::string::npos) << curr_thd()->err.text;
    const Operator* op = nullptr;
    EXPECT_EQ(raised_row([&] { op = need_operator("=", tt(CHR), tt(CHR)); }), -1);
    EXPECT_EQ(op, get_operator("=", tt(CHR), tt(CHR)));
}

// A constant of type t converted from text, as the planner casts an operand
// to the type of the resolved row.
Eval* cast_text(const char* text, int t) {
    return Ev::typed(make_cast_node(Ev::ctx(), Ev::text(text), TypeID::Char, static_cast<TypeID>(t), -1),
                     static_cast<TypeID>(t));
}

// Operands cast to the resolved row's types where theirs differ.
Eval* resolved(const char* symbol, Eval* a, Eval* b) {
    const TType* lt = a ? type_by_id(static_cast<TypeID>(a->result_type)) : nullptr;
    const TType* rt = type_by_id(static_cast<TypeID>(b->result_type));
    const Operator* op = need_operator(symbol, lt, rt);
    auto to_row = [&](Eval* e, const TType* have, const TType* want) -> Eval* {
        if (!e || have == want) return e;
        return Ev::typed(make_cast_node(Ev::ctx(), e, have->type_id, want->type_id, -1), want->type_id);
    };
    return make_oper_node(Ev::ctx(), op, to_row(a, lt, op->types[0]), to_row(b, rt, op->types[1]), nullptr);
}

TEST_F(OpResolve, ResolvedRowsEvaluateThroughTheExecutor) {
    Cell v;
    // INTEGER + BIGINT: the INTEGER converts, BIGINT + BIGINT adds.
    ASSERT_EQ(eval(resolved("+", Ev::i32(7), Ev::i64(5'000'000'000)), v), -1);
    EXPECT_EQ(v.i64(), 5'000'000'007);
    // INTEGER + INTEGER gives BIGINT and does not overflow.
    Cell sum;
    ASSERT_EQ(eval(resolved("+", Ev::i32(2147483647), Ev::i32(1)), sum), -1);
    EXPECT_EQ(sum.i64(), 2147483648);
    Cell diff;
    ASSERT_EQ(eval(resolved("-", Ev::i32(3), Ev::i32(5)), diff), -1);
    EXPECT_EQ(diff.i32(), -2);
    Cell quot;
    ASSERT_EQ(eval(resolved("/", Ev::i32(7), Ev::i32(2)), quot), -1);
    EXPECT_EQ(var_get<double>(&quot.c), 3.5);
    Cell neg;
    ASSERT_EQ(eval(resolved("-", nullptr, Ev::i32(9)), neg), -1);
    EXPECT_EQ(neg.i32(), -9);
    // A NULL operand gives NULL.
    Cell null_sum;
    ASSERT_EQ(eval(resolved("+", Ev::i32(1), Ev::null(TypeID::Integer)), null_sum), -1);
    EXPECT_TRUE(null_sum.null());
}

TEST_F(OpResolve, TextAndDateRowsEvaluateThroughTheExecutor) {
    const struct {
        const char* symbol;
        const char* a;
        const char* b;
        Truth want;
    } texts[] = {
        // A VARCHAR value against a CHAR one: both are CHAR cells.
        {"=", "abc", "abc", Truth::True},
        {"=", "abc", "abd", Truth::False},
        {"<", "abc", "abd", Truth::True},
        {"~1", "Sys_Tables", "SYS_TABLES", Truth::True},
        {"~2", "SYS_TABLES", "SYS_TABLES", Truth::True},
        {"~2", "SYS_TABLES", "SYS_TABLE", Truth::False},
        {"LIKE", "SYS_TABLES", "SYS%", Truth::True},
        {"NOTLIKE", "SYS_TABLES", "SYS%", Truth::False},
    };
    for (const auto& c : texts) {
        Cell v;
        ASSERT_EQ(eval(resolved(c.symbol, Ev::text(c.a), Ev::text(c.b)), v), -1) << c.symbol;
        EXPECT_EQ(v.truth(), c.want) << c.a << " " << c.symbol << " " << c.b;
    }
    Cell cat;
    ASSERT_EQ(eval(resolved("||", Ev::text("ab"), Ev::i32(12)), cat), -1);
    EXPECT_EQ(cat.text(), "ab12");
    // DATE - DATE is INTERVAL DAY TO SECOND, in microseconds; 2024 is a leap
    // year.
    Cell days;
    ASSERT_EQ(eval(resolved("-", cast_text("2024-03-01", DATE), cast_text("2024-02-27", DATE)), days), -1);
    EXPECT_EQ(days.i64(), 3LL * 86'400'000'000LL);
    Cell later;
    ASSERT_EQ(eval(resolved(">", cast_text("2024-03-01", DATE), cast_text("2024-02-27", DATE)), later), -1);
    EXPECT_EQ(later.truth(), Truth::True);
}

}  // namespace
