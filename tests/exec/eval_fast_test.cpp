// The fast form of integer operators and casts against the general
// evaluator: each case is evaluated as made (fast form set) and as a copy
// of its node without the form, and both must leave the same cell or raise the same
// error with the same text; the cases the form covers must be answered by
// it and the others declined.
#include <cstdint>
#include <cstring>
#include <string>

#include "access/table/table.h"
#include "exec/eval/expr_fast.h"
#include "exec/eval/param.h"
#include "exec/exec_scan.h"
#include "exec_util.h"

using namespace zv::exec;

namespace {

// The operator row of a symbol over two operands of an integer type.
const Operator* int_oper(const char* sym, const char* type) {
    for (TypeRows rows : {get_tinyint_rows(), get_smallint_rows(), get_integer_rows(), get_bigint_rows()})
        for (int i = 0; i < rows.op_count; ++i) {
            const Operator& o = rows.ops[i];
            if (!std::strcmp(o.symbol, sym) && !std::strcmp(o.left, type) && !std::strcmp(o.right, type)) return &o;
        }
    ADD_FAILURE() << "no operator " << type << " " << sym;
    return nullptr;
}

// A child operator whose only job is to hold a current row of cells.
class RowHolder : public Scan {
public:
    explicit RowHolder(int32_t n) : Scan(0, nullptr, n, nullptr, 0, 0) { state_off = 0; }
};

// What an evaluation left: the raised row and its text, or the cell's
// length word and value word.
struct Outcome {
    int row;
    std::string text;
    uint32_t len;
    uint64_t word;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "row " << o.row << " '" << o.text << "' len " << std::hex << o.len << " word " << o.word << std::dec;
}

class EvalFastTest : public ExprTest {
protected:
    ZVParam params[5] = {};
    ZVVar row_cells[8] = {};
    ZVVar scan_cell{};
    RowHolder child{1};
    SliceHead head{};
    Table tab{};
    Field fields[8] = {
        {"I_MAX", type_num(TypeID::Integer), false, false, false, false, 0, 4},
        {"I_MIN", type_num(TypeID::Integer), false, false, false, false, 0, 4},
        {"L_MAX", type_num(TypeID::BigInt), false, false, false, false, 0, 8},
        {"L_MIN", type_num(TypeID::BigInt), false, false, false, false, 0, 8},
        {"S_MIN", type_num(TypeID::SmallInt), false, false, false, false, 0, 2},
        {"T_MIN", type_num(TypeID::TinyInt), false, false, false, false, 0, 1},
        {"I_NULL", type_num(TypeID::Integer), false, false, false, false, 0, 4},
        {"F", type_num(TypeID::Float), false, false, false, false, 0, 4},
    };

    EvalFastTest() {
        // Bound: INTEGER INT32_MAX, BIGINT -5, INTEGER NULL, BIGINT 7 (for
        // an INTEGER node: converted), SMALLINT -2.
        params[0].type_id = type_num(TypeID::Integer);
        var_set<int32_t>(&params[0].value, INT32_MAX);
        params[1].type_id = type_num(TypeID::BigInt);
        var_set<int64_t>(&params[1].value, -5);
        params[2].type_id = type_num(TypeID::Integer);
        params[3].type_id = type_num(TypeID::BigInt);
        var_set<int64_t>(&params[3].value, 7);
        params[4].type_id = type_num(TypeID::SmallInt);
        params[4].name = "S";
        var_set<int16_t>(&params[4].value, -2);
        t.thd.params = params;
        t.thd.param_count = 5;
        var_set<int32_t>(&row_cells[0], INT32_MAX);
        var_set<int32_t>(&row_cells[1], INT32_MIN);
        var_set<int64_t>(&row_cells[2], INT64_MAX);
        var_set<int64_t>(&row_cells[3], INT64_MIN);
        var_set<int16_t>(&row_cells[4], INT16_MIN);
        var_set<int8_t>(&row_cells[5], INT8_MIN);
        var_set<float>(&row_cells[7], 1.5f);
        uint32_t len;
        eval_regs().srow = make_srow(row_cells, 8, &len);
        tab.field_num = 8;
        tab.fields = fields;
        var_set<int32_t>(&scan_cell, 41);
        head.cells = &scan_cell;
    }
    ~EvalFastTest() override {
        t.thd.params = nullptr;
        t.thd.param_count = 0;
    }

    char* state() { return reinterpret_cast<char*>(&head); }
    Eval* col(int32_t n) { return make_field_val(Ev::ctx(), &tab, n, 0, 0); }
    Eval* param(TypeID type, int32_t pos, const char* name = nullptr) {
        return make_param_node(Ev::ctx(), type, name, pos);
    }
    template <class T>
    Eval* num(T v, TypeID type) {
        ZVVar c{};
        var_set<T>(&c, v);
        return Ev::typed(make_const_node(Ev::ctx(), &c), type);
    }
    Eval* scan_col() { return make_scan_data(Ev::ctx(), &child, 0, TypeID::Integer); }

    // e evaluated into a cell that held a value before.
    Outcome run(const Eval* e) {
        Cell v;
        var_set<int64_t>(&v.c, 0x5a5a5a5a5a5a5a5a);
        const int row = raised_row([&] { compute_expr(e, &v.c, state()); });
        if (row != -1) return {row, curr_thd()->err.text, 0, 0};
        return {row, "", v.c.len, v.c.v.u64};
    }
};

TEST_F(EvalFastTest, OperatorsAgreeWithTheGeneralPathAndAnswerOnlyWhatTheyCover) {
    const auto I = TypeID::Integer, L = TypeID::BigInt, S = TypeID::SmallInt, T = TypeID::TinyInt;
    struct Case {
        const char* sym;
        const char* type;
        Eval* a;
        Eval* b;
        bool fast;
    } cases[] = {
        // INTEGER + and * widen to BIGINT; - stays INTEGER and is checked.
        {"+", "INTEGER", col(0), num<int32_t>(1, I), true},
        {"*", "INTEGER", col(1), col(1), true},
        {"-", "INTEGER", num<int32_t>(-1, I), col(0), true},
        {"-", "INTEGER", col(1), num<int32_t>(1, I), false},
        {"-", "INTEGER", col(0), num<int32_t>(-1, I), false},
        {"=", "INTEGER", col(0), param(I, 0), true},
        {"<", "INTEGER", col(1), param(I, 0), true},
        {"+", "INTEGER", scan_col(), param(I, 0), true},
        {">=", "INTEGER", scan_col(), num<int32_t>(41, I), true},
        // NULL operands: a column, a bound value, a constant.
        {"<>", "INTEGER", param(I, 0), col(6), false},
        {"+", "INTEGER", param(I, 2), num<int32_t>(1, I), false},
        {"=", "INTEGER", Ev::null(I), num<int32_t>(1, I), false},
        // Past the bound list: NULL.
        {"=", "INTEGER", param(I, 9), num<int32_t>(1, I), false},
        // A value bound as BIGINT for an INTEGER parameter is converted.
        {"=", "INTEGER", param(I, 3), num<int32_t>(7, I), false},
        // A column of another type; a widened operand (a cast); a column
        // read as INTEGER whose stored value is narrower (zero-extended).
        {"<=", "INTEGER", col(7), num<int32_t>(0, I), false},
        {"=", "INTEGER", make_cast_node(Ev::ctx(), col(4), S, I, -1), num<int32_t>(INT16_MIN, I), false},
        {"=", "INTEGER", Ev::typed(col(4), I), num<int32_t>(32768, I), false},
        {"=", "BIGINT", make_cast_node(Ev::ctx(), col(0), I, L, -1), col(2), false},
        // BIGINT at its bounds.
        {"+", "BIGINT", col(2), num<int64_t>(1, L), false},
        {"-", "BIGINT", col(3), num<int64_t>(1, L), false},
        {"*", "BIGINT", col(3), num<int64_t>(-1, L), false},
        {"*", "BIGINT", num<int64_t>(3037000499, L), num<int64_t>(-3037000499, L), true},
        {"-", "BIGINT", col(3), col(3), true},
        {"+", "BIGINT", col(3), param(L, 1), false},
        {"-", "BIGINT", col(2), param(L, 1), false},
        {"+", "BIGINT", col(2), param(L, 1), true},
        {">", "BIGINT", col(2), col(3), true},
        {"<=", "BIGINT", col(3), num<int64_t>(INT64_MIN, L), true},
        // The narrow types compare sign-extended.
        {"<", "SMALLINT", col(4), num<int16_t>(-1, S), true},
        {"<>", "SMALLINT", param(S, 4, "S"), num<int16_t>(-2, S), false},
        {">", "TINYINT", col(5), num<int8_t>(INT8_MAX, T), true},
        {"=", "TINYINT", num<int8_t>(-1, T), num<int8_t>(-1, T), true},
    };
    for (const Case& c : cases) {
        auto* o = static_cast<OperNode*>(make_oper_node(Ev::ctx(), int_oper(c.sym, c.type), c.a, c.b, nullptr));
        const std::string name = std::string(c.type) + " " + c.sym + " #" + std::to_string(&c - cases);
        ASSERT_NE(o->fast, 0) << name;
        OperNode general = *o;
        general.fast = 0;
        const Outcome want = run(&general);
        EXPECT_EQ(run(o), want) << name;
        Cell v;
        bool answered = false;
        ASSERT_EQ(raised_row([&] { answered = eval_fast_oper(o, &v.c, state()); }), -1) << name;
        EXPECT_EQ(answered, c.fast) << name;
        if (c.sym[0] == '+' || c.sym[0] == '-' || c.sym[0] == '*') continue;
        bool fast_pass = false, general_pass = false;
        ASSERT_EQ(raised_row([&] { fast_pass = filter_passes(o, state()); }), -1) << name;
        ASSERT_EQ(raised_row([&] { general_pass = filter_passes(&general, state()); }), -1) << name;
        EXPECT_EQ(fast_pass, general_pass) << name;
        // The same row given in place of the register: the same answer,
        // declined where the form declines.
        int truth = -2;
        ASSERT_EQ(raised_row([&] { truth = fast_filter_truth_on(o, eval_regs().srow, state()); }), -1) << name;
        EXPECT_EQ(truth, c.fast ? int{general_pass} : -1) << name;
    }
}

// A row given to the filter is read where it lies, whatever the register
// points at; a column it lacks, or holds NULL, declines.
TEST_F(EvalFastTest, FilterOnAGivenRowReadsThatRow) {
    ZVVar cells[2] = {};
    var_set<int32_t>(&cells[0], 5);
    uint32_t len;
    const uint8_t* other = make_srow(cells, 2, &len);
    const uint8_t* short_row = make_srow(cells, 1, &len);
    auto* eq = static_cast<OperNode*>(
        make_oper_node(Ev::ctx(), int_oper("=", "INTEGER"), col(0), num<int32_t>(5, TypeID::Integer), nullptr));
    auto* on_second = static_cast<OperNode*>(
        make_oper_node(Ev::ctx(), int_oper("=", "INTEGER"), col(1), num<int32_t>(5, TypeID::Integer), nullptr));
    EXPECT_EQ(fast_filter_truth_on(eq, other, state()), 1);
    EXPECT_EQ(fast_filter_truth(eq, state()), 0);
    EXPECT_EQ(fast_filter_truth_on(on_second, other, state()), -1);
    EXPECT_EQ(fast_filter_truth_on(on_second, short_row, state()), -1);
    EXPECT_EQ(fast_filter_truth_on(eq, short_row, state()), 1);
    // Wide rows (two-byte offsets): a first and a last field.
    char text[300];
    std::memset(text, 'x', sizeof text);
    ZVVar wide[2] = {};
    var_set<int32_t>(&wide[0], 5);
    SetStrVar(&wide[1], text, sizeof text);
    const uint8_t* first_int = make_srow(wide, 2, &len);
    var_release(&wide[1]);
    wide[1] = ZVVar{};
    SetStrVar(&wide[0], text, sizeof text);
    var_set<int32_t>(&wide[1], 5);
    const uint8_t* last_int = make_srow(wide, 2, &len);
    var_release(&wide[0]);
    ASSERT_EQ(srow_width(first_int), 2u);
    ASSERT_EQ(srow_width(last_int), 2u);
    EXPECT_EQ(fast_filter_truth_on(eq, first_int, state()), 1);
    EXPECT_EQ(fast_filter_truth_on(on_second, last_int, state()), 1);
    EXPECT_EQ(fast_filter_truth_on(eq, last_int, state()), -1);
}

TEST_F(EvalFastTest, CastsAgreeWithTheGeneralPathAndAnswerOnlyWhatTheyCover) {
    const auto I = TypeID::Integer, L = TypeID::BigInt, S = TypeID::SmallInt, T = TypeID::TinyInt;
    auto op = [&](const char* sym, const char* type, Eval* a, Eval* b) {
        return make_oper_node(Ev::ctx(), int_oper(sym, type), a, b, nullptr);
    };
    struct Case {
        Eval* arg;
        TypeID from, to;
        bool fast;
    } cases[] = {
        // INTEGER + INTEGER is a BIGINT, assigned back to an INTEGER.
        {op("+", "INTEGER", col(1), num<int32_t>(1, I)), L, I, true},
        {op("+", "INTEGER", col(0), num<int32_t>(1, I)), L, I, false},
        {op("*", "INTEGER", scan_col(), param(I, 0)), L, I, false},
        {op("-", "INTEGER", col(1), num<int32_t>(-1, I)), I, L, true},
        {op("+", "INTEGER", param(I, 2), num<int32_t>(1, I)), L, I, false},
        // The operator's result is not the cast's source type.
        {op("*", "INTEGER", col(0), num<int32_t>(2, I)), I, L, false},
        {op("=", "INTEGER", col(0), col(0)), I, L, false},
        // Leaves, widened or range-checked.
        {col(0), I, L, true},
        {col(2), L, S, false},
        {col(3), L, I, false},
        {num<int16_t>(-1, S), S, T, true},
        {num<int16_t>(128, S), S, T, false},
        {col(5), T, S, true},
        {col(6), I, L, false},
        {col(7), I, L, false},
    };
    for (const Case& c : cases) {
        auto* n = static_cast<CastNode*>(make_cast_node(Ev::ctx(), c.arg, c.from, c.to, -1));
        const std::string name = "cast #" + std::to_string(&c - cases);
        ASSERT_NE(n->fast, 0) << name;
        CastNode general = *n;
        general.fast = 0;
        EXPECT_EQ(run(n), run(&general)) << name;
        Cell v;
        bool answered = false;
        ASSERT_EQ(raised_row([&] { answered = eval_fast_cast(n, &v.c, state()); }), -1) << name;
        EXPECT_EQ(answered, c.fast) << name;
    }
    EXPECT_EQ(static_cast<CastNode*>(make_cast_node(Ev::ctx(), Ev::text("1"), TypeID::Char, I, -1))->fast, 0);
    EXPECT_EQ(static_cast<CastNode*>(make_cast_node(Ev::ctx(), col(0), I, TypeID::Double, -1))->fast, 0);
}

// Without a packed row a column is read from the current record; without a
// state buffer a child operator's column is left to the general path.
TEST_F(EvalFastTest, RecordColumnsAndStatelessEvaluation) {
    eval_regs().srow = nullptr;
    Record* rec = new_record(curr_mem(), 1);
    var_set<int32_t>(&record_cells(rec)[0], -3);
    eval_regs().record = rec;
    auto* on_record = static_cast<OperNode*>(
        make_oper_node(Ev::ctx(), int_oper("*", "INTEGER"), col(0), num<int32_t>(INT32_MIN, TypeID::Integer), nullptr));
    Cell v;
    ASSERT_TRUE(eval_fast_oper(on_record, &v.c, nullptr));
    EXPECT_EQ(v.i64(), int64_t{INT32_MIN} * -3);
    EXPECT_EQ(var_len(&v.c), 8u);
    auto* on_scan = static_cast<OperNode*>(make_oper_node(Ev::ctx(), int_oper("=", "INTEGER"), scan_col(),
                                                          num<int32_t>(41, TypeID::Integer), nullptr));
    Cell w;
    EXPECT_FALSE(eval_fast_oper(on_scan, &w.c, nullptr));
    EXPECT_TRUE(eval_fast_oper(on_scan, &w.c, state()));
    EXPECT_EQ(w.truth(), Truth::True);
}

TEST_F(EvalFastTest, OtherOperatorsHaveNoFastForm) {
    EXPECT_EQ(static_cast<OperNode*>(Ev::op("=", "CHAR", Ev::text("a"), Ev::text("a")))->fast, 0);
    EXPECT_EQ(static_cast<OperNode*>(Ev::op("%", "INTEGER", Ev::i32(7), Ev::i32(2)))->fast, 0);
    EXPECT_EQ(static_cast<OperNode*>(Ev::op("/", "BIGINT", Ev::i64(7), Ev::i64(2)))->fast, 0);
}

}  // namespace
