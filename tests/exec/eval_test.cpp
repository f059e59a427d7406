// Evaluation of each family of node kinds: arithmetic with its range
// errors, comparisons across types through conversions, functions, casts,
// choices, constants, parameters, the columns of records and packed rows,
// the kinds that wait for later subsystems, and the depth bound.
#include "access/table/table.h"
#include "exec/eval/param.h"
#include "exec/exec_scan.h"
#include "exec_util.h"
#include "runtime/setup.h"
#include "types/type_table.h"
#include "types/type_udt.h"

using namespace zv::exec;

namespace {

// Builds expression trees by hand with the Ev helpers and the node makers, evaluates them, and
// compares the resulting cell, or the error row that was raised, with what each node kind
// promises. The fixture's eval() answers -1 when nothing was raised and the error row otherwise,
// and the helpers here wrap it. Nodes that read outside their operands take their input from
// shared state, which a test must set before it evaluates: eval_regs() for the packed row, row id
// and record, and t.thd for the bound parameters. That state points at locals of the test, so the
// pointers to packed rows and parameters are cleared again before those locals go away.
class EvalTest : public ExprTest {
protected:
    // Evaluates e; its value as a BIGINT (the raised row when it raised).
    int64_t big(const Eval* e, int* row = nullptr) {
        // Passing row means the caller expects a raise and checks it alone; without row, a raise
        // fails the test here.
        Cell v;
        const int r = eval(e, v);
        if (row) *row = r;
        else EXPECT_EQ(r, -1);
        // Both a raise and a NULL come back as 0, so a test for NULL has to look at the Cell
        // instead. The value is read as eight bytes, so e must deliver a BIGINT.
        return r == -1 && !v.null() ? v.i64() : 0;
    }
    std::string text(const Eval* e) {
        Cell v;
        EXPECT_EQ(eval(e, v), -1);
        // The marker keeps a NULL apart from an empty text, which would otherwise compare equal.
        return v.null() ? "<null>" : v.text();
    }
    Eval* cast(Eval* e, TypeID from, TypeID to, int mod = -1) {
        return Ev::typed(make_cast_node(Ev::ctx(), e, from, to, mod), to);
    }
};

// The packed row INTEGER 5, CHAR "ab  " (trailing blanks), NULL, made the
// current row with the row id given, and a table of four columns over it
// (the fourth added after the row was stored).
struct ShortRow {
    // cells[2] is left zeroed, and a zeroed cell is the NULL of the packed row.
    ZVVar cells[3] = {};
    Field fields[4] = {
        {"A", type_num(TypeID::Integer), false, false, false, false, 0, 4},
        {"B", type_num(TypeID::Char), true, false, false, false, 10, 0},
        {"C", type_num(TypeID::Integer), false, false, false, false, 0, 4},
        {"D", type_num(TypeID::Integer), false, false, false, false, 0, 4},
    };
    // Its fields pointer is set to this object's own array, so a copy of a ShortRow would still
    // point into the original.
    Table tab{};
    explicit ShortRow(const RowId* id) {
        var_set<int32_t>(&cells[0], 5);
        SetStrVar(&cells[1], "ab  ", 4);
        uint32_t len;
        // Column nodes find the row through the registers and not through the table, so the row
        // becomes current as soon as the object exists, and only one can be current at a time.
        eval_regs().srow = make_srow(cells, 3, &len);
        eval_regs().rowid = id;
        // Four fields are declared over three packed cells. Column 3 is therefore known to the
        // table but lies past the end of the row.
        tab.field_num = 4;
        tab.fields = fields;
    }
    // Only the packed row is taken out of the registers; the row id pointer stays, and the tests
    // pass a static RowId that outlives this object.
    ~ShortRow() {
        eval_regs().srow = nullptr;
        var_release(&cells[1]);
    }
    // n may also be one of the COL_ pseudo columns, since it goes to the node maker as it is and
    // is not used as an index here.
    Eval* col(int32_t n) { return make_field_val(Ev::ctx(), &tab, n, 0, 0); }
};

}  // namespace

TEST_F(EvalTest, ArithmeticIsCheckedForRange) {
    // a + b * 2 with BIGINT operands.
    EXPECT_EQ(big(Ev::op("+", "BIGINT", Ev::i64(5), Ev::op("*", "BIGINT", Ev::i64(7), Ev::i64(2)))), 19);
    int row;
    big(Ev::op("+", "BIGINT", Ev::i64(INT64_MAX), Ev::i64(1)), &row);
    EXPECT_EQ(row, ERR_DATA_LEN);
    // The true product is 9223372036854775808, one more than INT64_MAX. This pair is the classic
    // trap for a check that divides the product back, because INT64_MIN / -1 overflows too.
    big(Ev::op("*", "BIGINT", Ev::i64(INT64_MIN), Ev::i64(-1)), &row);
    EXPECT_EQ(row, ERR_DATA_LEN);
    // A remainder by zero gets its own error, distinct from the range error above.
    big(Ev::op("%", "BIGINT", Ev::i64(7), Ev::i64(0)), &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    // INTEGER + INTEGER widens: no overflow at the INTEGER bound.
    EXPECT_EQ(big(Ev::op("+", "INTEGER", Ev::i32(INT32_MAX), Ev::i32(1))), int64_t{INT32_MAX} + 1);
    Cell v;
    // One NULL operand makes the whole result NULL, and that is a normal result, not a raise.
    ASSERT_EQ(eval(Ev::op("+", "BIGINT", Ev::i64(1), Ev::null(TypeID::BigInt)), v), -1);
    EXPECT_TRUE(v.null());
}

TEST_F(EvalTest, ComparisonsAcrossTypesGoThroughConversions) {
    // The operator is looked up for a single type, so each case casts its operands to that type
    // itself; nothing is converted implicitly by the comparison.
    struct Case {
        Eval* e;
        Truth want;
    } cases[] = {
        // INTEGER 3 widened to BIGINT against 3000000000.
        {Ev::op("<", "BIGINT", cast(Ev::i32(3), TypeID::Integer, TypeID::BigInt), Ev::i64(3000000000LL)), Truth::True},
        // The text '42' read as an INTEGER.
        {Ev::op("=", "INTEGER", cast(Ev::text("42"), TypeID::Char, TypeID::Integer), Ev::i32(42)), Truth::True},
        // CHAR compares by the collation, trailing zeros aside.
        {Ev::op("<", "CHAR", Ev::text("abc"), Ev::text("abd")), Truth::True},
        {Ev::op("=", "CHAR", Ev::text("abc"), Ev::text("abc")), Truth::True},
        {Ev::op(">", "INTEGER", Ev::i32(1), Ev::i32(2)), Truth::False},
    };
    for (const Case& c : cases) {
        Cell v;
        // Evaluation has to succeed before the truth is read, because a raise would leave nothing
        // meaningful in the cell.
        ASSERT_EQ(eval(c.e, v), -1);
        EXPECT_EQ(v.truth(), c.want);
    }
}

TEST_F(EvalTest, CastsConvertOrRaise) {
    EXPECT_EQ(text(cast(Ev::i32(-17), TypeID::Integer, TypeID::Char)), "-17");
    EXPECT_EQ(big(cast(Ev::text("123456789012"), TypeID::Char, TypeID::BigInt)), 123456789012LL);
    Cell v;
    // Only the fact of a raise is checked here, not which error it is.
    EXPECT_NE(eval(cast(Ev::text("12x"), TypeID::Char, TypeID::Integer), v), -1) << "not a number";
    Cell w;
    // The node is made without complaint even though no INTEGER to GUID conversion exists; the
    // error appears when it is evaluated, which is where eval() can catch it.
    EXPECT_EQ(eval(cast(Ev::i32(1), TypeID::Integer, TypeID::Guid), w), ERR_TYPE_CONVER) << "no such conversion";
}

TEST_F(EvalTest, BuiltInFunctionsGetTheirArguments) {
    List* args = lappend(nullptr, Ev::text("MiXed"));
    // The function is chosen by name and argument type together, and the count of 1 has to agree
    // with the length of the list.
    EXPECT_EQ(text(make_funcall_node(Ev::ctx(), find_func("UPPER", "CHAR"), 1, args, 0)), "MIXED");
    args = lappend(nullptr, Ev::i32(-9));
    Cell v;
    ASSERT_EQ(eval(make_funcall_node(Ev::ctx(), find_func("ABS", "INTEGER"), 1, args, 0), v), -1);
    EXPECT_EQ(v.i32(), 9);
}

TEST_F(EvalTest, ChoicesDeliverTheRightOperand) {
    // The choice nodes are handed the comparison directly, so it must be the one for the type of
    // their operands.
    RawCmpFn cmp = type_by_id(TypeID::Integer)->cmp;
    // The vector is a by-value parameter and is gone when the lambda returns, while the node is
    // evaluated later. These cases hold only if the maker keeps its own copy of the operand
    // pointers; the same goes for greatest.
    auto least = [&](std::vector<Eval*> a) { return make_least(Ev::ctx(), cmp, a.data(), static_cast<int32_t>(a.size())); };
    auto greatest = [&](std::vector<Eval*> a) {
        return make_greatest(Ev::ctx(), cmp, a.data(), static_cast<int32_t>(a.size()));
    };
    Cell v;
    // The largest value occurs twice, so a tie must still deliver 5.
    ASSERT_EQ(eval(greatest({Ev::i32(2), Ev::i32(5), Ev::i32(5)}), v), -1);
    EXPECT_EQ(v.i32(), 5);
    Cell l;
    // The NULL comes first here, so it must be replaced by the later 3 and not kept as the
    // starting choice.
    ASSERT_EQ(eval(least({Ev::null(TypeID::Integer), Ev::i32(3)}), l), -1);
    EXPECT_EQ(l.i32(), 3) << "a missing value sorts after every value";
    Cell g;
    // The same ordering seen from the other side: since NULL sorts last, it is the greatest, and
    // the result is NULL and not 3.
    ASSERT_EQ(eval(greatest({Ev::i32(3), Ev::null(TypeID::Integer)}), g), -1);
    EXPECT_TRUE(g.null());
    Cell mx, mn;
    ASSERT_EQ(eval(make_max(Ev::ctx(), cmp, Ev::i32(4), Ev::i32(9)), mx), -1);
    ASSERT_EQ(eval(make_min(Ev::ctx(), cmp, Ev::i32(4), Ev::i32(9)), mn), -1);
    EXPECT_EQ(mx.i32(), 9);
    EXPECT_EQ(mn.i32(), 4);
    // With a null last argument the node delivers the first operand, or the second when the first
    // is NULL.
    EXPECT_EQ(text(make_nvl_node(Ev::ctx(), Ev::null(TypeID::Char), Ev::text("dflt"), nullptr)), "dflt");
    EXPECT_EQ(text(make_nvl_node(Ev::ctx(), Ev::text("kept value"), Ev::text("dflt"), nullptr)), "kept value");
    // With a last argument given, the first operand is only tested: "x" is not NULL, so the result
    // is the third text and "x" itself is not delivered.
    EXPECT_EQ(text(make_nvl_node(Ev::ctx(), Ev::text("x"), Ev::text("dflt"), Ev::text("not null"))), "not null");
    Cell isn, notn;
    ASSERT_EQ(eval(make_isnul(Ev::ctx(), Ev::null()), isn), -1);
    // An UNKNOWN truth is stored as a value in the cell, so the cell is not NULL and the test for
    // not null answers True.
    ASSERT_EQ(eval(make_notnul(Ev::ctx(), Ev::truth(Truth::Unknown)), notn), -1);
    EXPECT_EQ(isn.truth(), Truth::True);
    EXPECT_EQ(notn.truth(), Truth::True) << "UNKNOWN is a value";
}

TEST_F(EvalTest, ConstantsAndInListsHoldCopies) {
    ZVVar eight{}, nine{};
    // The two lengths sit on either side of the limit of the inline form: eight bytes fit in the
    // cell, nine need a pointer.
    SetStrVar(&eight, "12345678", 8);
    SetStrVar(&nine, "123456789", 9);
    ConstNode* c8 = make_const_node(Ev::ctx(), &eight);
    ConstNode* c9 = make_const_node(Ev::ctx(), &nine);
    EXPECT_FALSE(c8->value.len & VAR_PTR) << "8 bytes are inline";
    EXPECT_TRUE(c9->value.len & VAR_PTR);
    // If the node shared this pointer, releasing nine below would leave it dangling.
    EXPECT_NE(c9->value.v.ptr, var_data(&nine)) << "a copy";
    // The sources are released before the node is read, so the text check that follows can succeed
    // only from the node's own bytes.
    var_release(&nine);
    var_release(&eight);
    EXPECT_EQ(text(c9), "123456789");
    // members[2] stays zeroed and so is the NULL of the list.
    ZVVar members[3] = {};
    var_set<int32_t>(&members[0], 7);
    var_set<int32_t>(&members[1], 7);
    InNode* in = make_in(Ev::ctx(), Ev::i32(7), TypeID::Integer, type_by_id(TypeID::Integer)->cmp, members, 3, false);
    // The NULL is remembered as a flag, not as a member, because it can match nothing by
    // comparison and yet affects the answer when no member matches.
    EXPECT_TRUE(in->has_null);
    int filled = 0;
    // Both 7s have the same hash and so share one chain; following next is needed to count the
    // second.
    for (uint32_t b = 0; b < 3; ++b)
        for (InBucket* m = in->buckets[b]; m; m = m->next) ++filled;
    EXPECT_EQ(filled, 2) << "duplicates kept, the NULL not stored";
}

TEST_F(EvalTest, ParametersByNameOrPositionConverted) {
    // The array is local and the thread only points at it, so the pointer and the count are
    // cleared before the test returns.
    ZVParam ps[2] = {};
    ps[0].type_id = type_num(TypeID::Integer);
    ps[0].name = "Amount";
    var_set<int32_t>(&ps[0].value, 41);
    ps[1].type_id = type_num(TypeID::Guid);
    SetStrVar(&ps[1].value, "0123456789abcdef", 16);
    t.thd.params = ps;
    t.thd.param_count = 2;
    // The fold flag is a global, so its value is saved here and put back once the lookups by name
    // are done.
    const bool fold = g_cata_fold_case;
    g_cata_fold_case = true;
    // Name and position disagree on purpose: "Amount" is parameter 0 and position 1 is a GUID.
    // Getting 41 shows that the name won, since the GUID would have raised.
    EXPECT_EQ(big(make_param_node(Ev::ctx(), TypeID::BigInt, "AMOUNT", 1)), 41) << "by name, case folded, converted";
    g_cata_fold_case = false;
    int row;
    // Without folding, "AMOUNT" no longer equals "Amount", so the lookup falls back to position 1.
    big(make_param_node(Ev::ctx(), TypeID::BigInt, "AMOUNT", 1), &row);
    EXPECT_EQ(row, ERR_TYPE_CONVER) << "case-sensitive: by position, a GUID that does not convert";
    Cell cp;
    // Position 0 holds an INTEGER 41 that would fit this node exactly, so the NULL can only mean
    // that the position was not tried.
    ASSERT_EQ(eval(make_cursor_param(Ev::ctx(), TypeID::Integer, "AMOUNT", 0), cp), -1);
    EXPECT_TRUE(cp.null()) << "a named cursor parameter never falls back to the position";
    g_cata_fold_case = fold;
    Cell same;
    // The value at position 0 already has the node's type, so it arrives as the INTEGER it was
    // bound as.
    ASSERT_EQ(eval(make_param_node(Ev::ctx(), TypeID::Integer, "", 0), same), -1);
    EXPECT_EQ(same.i32(), 41);
    Cell past;
    // Positions count from 0, so with two parameters position 2 is the first one past the end; it
    // reads as NULL and does not raise.
    ASSERT_EQ(eval(make_param_node(Ev::ctx(), TypeID::Integer, nullptr, 2), past), -1);
    EXPECT_TRUE(past.null()) << "the position equal to the count";
    // Sixteen bytes do not fit in the cell, so this value holds memory of its own; the INTEGER in
    // ps[0] is inline and needs no release.
    var_release(&ps[1].value);
    t.thd.params = nullptr;
    t.thd.param_count = 0;
}

// A parameter by position only: as bound when of the node's type,
// converted when not, NULL when its value is; each into a cell that held
// a value before.
TEST_F(EvalTest, ParametersByPositionAsBoundConvertedOrNull) {
    ZVParam ps[3] = {};
    ps[0].type_id = type_num(TypeID::Integer);
    var_set<int32_t>(&ps[0].value, -7);
    ps[1].type_id = type_num(TypeID::Char);
    SetStrVar(&ps[1].value, "123456789012", 12);
    // Only the type is set; the zeroed value is a bound NULL, which is different from a position
    // past the count.
    ps[2].type_id = type_num(TypeID::Integer);
    t.thd.params = ps;
    t.thd.param_count = 3;
    // pos indexes ps, and want is read only when null is false.
    struct Case {
        TypeID type;
        int32_t pos;
        bool null;
        int64_t want;
    } cases[] = {
        {TypeID::Integer, 0, false, -7},
        {TypeID::BigInt, 0, false, -7},
        {TypeID::BigInt, 1, false, 123456789012LL},
        {TypeID::Integer, 2, true, 0},
        {TypeID::BigInt, 2, true, 0},
    };
    for (const Case& c : cases) {
        Cell v;
        // Nineteen bytes force the pointer form, so each evaluation has to replace a cell that
        // owns memory, and the NULL cases must not leave the old text visible.
        SetStrVar(&v.c, "a value held before", 19);
        ASSERT_EQ(eval(make_param_node(Ev::ctx(), c.type, nullptr, c.pos), v), -1) << c.pos;
        ASSERT_EQ(v.null(), c.null) << c.pos;
        if (c.null) continue;
        EXPECT_EQ(c.type == TypeID::Integer ? v.i32() : v.i64(), c.want) << c.pos;
        // The length shows whether a conversion took place: the same -7 takes 4 bytes as INTEGER
        // and 8 as BIGINT.
        EXPECT_EQ(var_len(&v.c), c.type == TypeID::Integer ? 4u : 8u) << c.pos;
    }
    var_release(&ps[1].value);
    t.thd.params = nullptr;
    t.thd.param_count = 0;
}

TEST_F(EvalTest, ColumnsOfPackedRowsAndRecords) {
    // The registers keep this address after the ShortRow is destroyed, so the RowId is static.
    static const RowId id{0x1234, 0};
    ShortRow row(&id);
    Table& tab = row.tab;
    Cell a, b, c, d, rid;
    ASSERT_EQ(eval(row.col(0), a), -1);
    ASSERT_EQ(eval(row.col(1), b), -1);
    ASSERT_EQ(eval(row.col(2), c), -1);
    ASSERT_EQ(eval(row.col(3), d), -1);
    // The ROWID is taken from the registers' row id, not from the packed bytes.
    ASSERT_EQ(eval(row.col(COL_ROWID), rid), -1);
    EXPECT_EQ(a.i32(), 5);
    EXPECT_EQ(b.text(), "ab") << "CHAR reads without trailing blanks";
    EXPECT_TRUE(c.null());
    EXPECT_TRUE(d.null()) << "a column added after the row was stored";
    // The length is asserted first so that the comparison below does not read past a shorter
    // value.
    ASSERT_EQ(var_len(&rid.c), 16u);
    EXPECT_EQ(std::memcmp(var_data(&rid.c), &id, 16), 0);
    // Only the type of the node is checked; this column is not evaluated here.
    EXPECT_EQ(make_field_val(Ev::ctx(), &tab, COL_ROWVER, 0, 0)->result_type, uint32_t(type_num(TypeID::BigInt)));
    // Without a packed row: the current record's cells.
    eval_regs().srow = nullptr;
    Record* rec = new_record(curr_mem(), 1);
    // Only cell 0 is filled, and the record has no more than that one, so column 0 is the only one
    // that may be read.
    var_set<int32_t>(&record_cells(rec)[0], 77);
    eval_regs().record = rec;
    Cell r;
    ASSERT_EQ(eval(make_field_val(Ev::ctx(), &tab, 0, 0, 0), r), -1);
    EXPECT_EQ(r.i32(), 77);
}

// Columns of a row with two-byte offsets: its first, a middle and its last
// field; the ROWID with no current row is the empty position.
TEST_F(EvalTest, ColumnsOfWideRowsAndTheRowIdOfNoRow) {
    ZVVar cells[3] = {};
    var_set<int32_t>(&cells[0], 7);
    // A field of 300 bytes puts the end of B past 255, more than a one-byte offset can express.
    const std::string long_bytes(300, 'x');
    SetStrVar(&cells[1], long_bytes.data(), 300);
    var_set<int32_t>(&cells[2], -9);
    uint32_t len;
    uint8_t* srow = make_srow(cells, 3, &len);
    // Without this check a change in the packing could quietly turn the test into another one of
    // narrow rows.
    ASSERT_EQ(srow_width(srow), 2u);
    Field fields[3] = {
        {"A", type_num(TypeID::Integer), false, false, false, false, 0, 4},
        {"B", type_num(TypeID::Binary), true, false, false, false, 300, 0},
        {"C", type_num(TypeID::Integer), false, false, false, false, 0, 4},
    };
    Table tab{};
    tab.field_num = 3;
    tab.fields = fields;
    eval_regs().srow = srow;
    // An earlier test may have left a row id in the registers, so it is cleared explicitly.
    eval_regs().rowid = nullptr;
    Cell a, b, c, rid;
    ASSERT_EQ(eval(make_field_val(Ev::ctx(), &tab, 0, 0, 0), a), -1);
    ASSERT_EQ(eval(make_field_val(Ev::ctx(), &tab, 1, 0, 0), b), -1);
    ASSERT_EQ(eval(make_field_val(Ev::ctx(), &tab, 2, 0, 0), c), -1);
    ASSERT_EQ(eval(make_field_val(Ev::ctx(), &tab, COL_ROWID, 0, 0), rid), -1);
    EXPECT_EQ(a.i32(), 7);
    EXPECT_EQ(b.text(), long_bytes);
    EXPECT_EQ(c.i32(), -9);
    // With no current row the ROWID is still a 16-byte value equal to a default RowId, not a NULL.
    ASSERT_EQ(var_len(&rid.c), 16u);
    const RowId none{};
    EXPECT_EQ(std::memcmp(var_data(&rid.c), &none, 16), 0);
    eval_regs().srow = nullptr;
    var_release(&cells[1]);
}

// A row of outputs, whose columns are read apart from the other kinds,
// leaves each cell as the expression alone leaves it: columns present,
// NULL, CHAR, missing from the row, the ROWID, and other kinds between
// them, into cells that held values before.
TEST_F(EvalTest, ARowOfOutputsReadsAsEachExpressionAlone) {
    static const RowId id{0x4321, 0};
    ShortRow packed(&id);
    auto col = [&](int32_t n) { return packed.col(n); };
    Eval* nodes[] = {col(0), Ev::i32(9), col(1), col(2), Ev::op("+", "INTEGER", col(0), Ev::i32(1)),
                     col(3), col(COL_ROWID), Ev::text("x")};
    constexpr int32_t N = sizeof nodes / sizeof nodes[0];
    // The row's cells are the Cells' own, evaluated in one call.
    Cell row[N], alone[N];
    // compute_exprs fills one contiguous array of plain cells, so the results land here first and
    // are handed to the Cells afterwards.
    ZVVar out[N] = {};
    for (int32_t i = 0; i < N; ++i) {
        // Filling both sides with the same old value makes a cell that was skipped or only partly
        // written stand out.
        var_set<int64_t>(&out[i], -1);
        var_set<int64_t>(&alone[i].c, -1);
    }
    ASSERT_EQ(raised_row([&] { compute_exprs(nodes, N, out, nullptr); }), -1);
    for (int32_t i = 0; i < N; ++i) {
        // A plain copy of the struct: from here row[i] refers to whatever bytes the cell points
        // at, such as the ROWID's sixteen, so out[i] must not be released as well.
        row[i].c = out[i];
        ASSERT_EQ(raised_row([&] { compute_expr(nodes[i], &alone[i].c, nullptr); }), -1) << i;
        // len also carries flag bits such as VAR_PTR, so this compares the form of storage and
        // NULL as well as the length.
        EXPECT_EQ(row[i].c.len, alone[i].c.len) << i;
        if (!row[i].null()) {
            EXPECT_EQ(row[i].text(), alone[i].text()) << i;
        }
    }
    // Fixed values are checked too, since the comparison alone would pass if both ways were wrong
    // alike.
    EXPECT_EQ(row[0].i32(), 5);
    EXPECT_EQ(row[2].text(), "ab");
    EXPECT_TRUE(row[3].null());
    EXPECT_TRUE(row[5].null());
}

// Fields of every short width read back whole: the widths copied as one
// word and the others alike, up to the longest held in the cell itself
// and past it.
TEST_F(EvalTest, ColumnsOfEveryShortWidthReadWhole) {
    // Every second byte has its top bit set, so a width that was read with sign extension would
    // show. Ten bytes give widths 0 to 10, on both sides of the inline limit of 8.
    const std::string bytes = "\x01\x82\x03\x84\x05\x86\x07\x88\x09\x8a";
    std::vector<Field> fields;
    std::vector<ZVVar> cells(bytes.size() + 1);
    for (uint32_t n = 0; n <= bytes.size(); ++n) {
        SetStrVar(&cells[n], bytes.data(), n);
        fields.push_back(Field{"F", type_num(TypeID::Binary), false, false, false, false, static_cast<int32_t>(n), 0});
    }
    uint32_t len;
    uint8_t* srow = make_srow(cells.data(), static_cast<int>(cells.size()), &len);
    Table tab{};
    tab.field_num = static_cast<int32_t>(fields.size());
    // Taken only after the last push_back, because growing the vector would move the fields.
    tab.fields = fields.data();
    eval_regs().srow = srow;
    for (uint32_t n = 0; n <= bytes.size(); ++n) {
        Cell v;
        var_set<int64_t>(&v.c, -1);
        ASSERT_EQ(eval(make_field_val(Ev::ctx(), &tab, static_cast<int32_t>(n), 0, 0), v), -1) << n;
        // Width 0 is an empty value and must not turn into NULL.
        ASSERT_FALSE(v.null()) << n;
        EXPECT_EQ(v.text(), bytes.substr(0, n)) << n;
        // For n = 3 the word is 0x038201, and shifting it right by 24 must leave 0. The bound also
        // keeps the shift below 64, beyond which it would be undefined.
        if (n < 8) {
            EXPECT_EQ(v.c.v.u64 >> (8 * n), 0u) << n << ": the bytes past the value are zero";
        }
    }
    eval_regs().srow = nullptr;
    // Widths 9 and 10 are held by pointer and own memory, so all cells are released alike.
    for (ZVVar& c : cells) var_release(&c);
}

TEST_F(EvalTest, KindsNeedingAStateLeaveAStatelessResultNull) {
    Cell rn, sub;
    // Both nodes refer to operator state, and evaluating them without one must give NULL and not
    // follow a null pointer.
    ASSERT_EQ(eval(make_rownum_node(Ev::ctx(), nullptr), rn), -1);
    ASSERT_EQ(eval(make_sublk_ref(Ev::ctx(), nullptr, 0), sub), -1);
    EXPECT_TRUE(rn.null());
    EXPECT_TRUE(sub.null());
}

TEST_F(EvalTest, KindsOfLaterSubsystemsRaiseNoSupport) {
    // Making these nodes succeeds; the error belongs to their evaluation, so the array can be
    // built outside eval().
    Eval* unsupported[] = {
        make_funcall_node(Ev::ctx(), nullptr, 0, nullptr, 1),
        make_constructor(Ev::ctx(), nullptr, nullptr, 0, nullptr),
        make_tab_member(Ev::ctx(), Ev::null(), Ev::i32(1)),
        make_itab_member(Ev::ctx(), Ev::null(), Ev::i32(1)),
        make_count_star(Ev::ctx(), 1, 2),
    };
    for (Eval* e : unsupported) {
        Cell v;
        EXPECT_EQ(eval(e, v), ERR_NO_SUPPORT) << eval_tag(e);
    }
}

// A stored object type's constructor packs its attributes, which read back
// by number; a varray's packs its elements, read back from 1, and refuses
// more than its limit. A NULL value and a missing member read NULL.
TEST_F(EvalTest, StoredTypeValuesPackAndReadBack) {
    using zv::types::UdtAttr;
    using zv::types::UdtType;
    // Attributes are numbered from 0 in this order, which is the number make_rec_member takes.
    const UdtAttr attrs[] = {{"A", type_by_id(TypeID::Integer), -1}, {"B", type_by_id(TypeID::Char), 20}};
    UdtType obj{};
    obj.t = TType{"S.OBJ", TypeID::None, static_cast<TypeID>(zv::types::STORED_UDT_MIN_ID), -1, false, nullptr, nullptr};
    obj.kind = zv::types::UDT_KIND_OBJECT;
    obj.attr_count = 2;
    obj.attrs = attrs;
    // The varray starts as a copy and then replaces the id, kind, element type and limit; the
    // attribute table it still carries is the object's.
    UdtType arr = obj;
    arr.t.type_id = static_cast<TypeID>(zv::types::STORED_UDT_MIN_ID + 1);
    arr.kind = zv::types::UDT_KIND_VARRAY;
    arr.elem = type_by_id(TypeID::Integer);
    arr.limit = 3;
    auto list = [](std::initializer_list<Eval*> es) {
        List* l = nullptr;
        for (Eval* e : es) l = lappend(l, e);
        return l;
    };
    // The text is 20 bytes, too long for the inline form, so packing must take the bytes and not
    // just the cell.
    Eval* o = make_constructor(Ev::ctx(), &obj.t, nullptr, 2, list({Ev::i32(7), Ev::text("a text longer than 8")}));
    Eval* a = make_constructor(Ev::ctx(), &arr.t, nullptr, 2, list({Ev::i32(4), Ev::null()}));
    Cell v;
    ASSERT_EQ(eval(make_rec_member(Ev::ctx(), o, 0), v), -1);
    EXPECT_EQ(v.i32(), 7);
    EXPECT_EQ(text(make_rec_member(Ev::ctx(), o, 1)), "a text longer than 8");
    // The type has attributes 0 and 1, so 2 is the first missing one.
    EXPECT_EQ(text(make_rec_member(Ev::ctx(), o, 2)), "<null>");
    EXPECT_EQ(text(make_rec_member(Ev::ctx(), Ev::null(), 0)), "<null>");
    ASSERT_EQ(eval(make_varray_member(Ev::ctx(), a, Ev::i32(1)), v), -1);
    EXPECT_EQ(v.i32(), 4);
    // Three different reasons for NULL: 0 lies before the first element, 2 is the stored NULL, and
    // 3 is within the limit but past the two elements given.
    for (int32_t i : {0, 2, 3}) EXPECT_EQ(text(make_varray_member(Ev::ctx(), a, Ev::i32(i))), "<null>") << i;
    // The limit is 3, and it is checked when the constructor is evaluated, not when the node is
    // made.
    Eval* four = make_constructor(Ev::ctx(), &arr.t, nullptr, 4, list({Ev::i32(1), Ev::i32(2), Ev::i32(3), Ev::i32(4)}));
    EXPECT_EQ(eval(four, v), ERR_ARRAY_CTOR_COUNT);
}

TEST_F(EvalTest, ADeepExpressionRaisesInsteadOfOverflowingTheStack) {
    // 1 + (1 + (1 + ...)), deeper than any stack allows.
    Eval* e = Ev::i64(1);
    // The tree is built from the inside out in a loop, so only its evaluation recurses.
    for (int i = 0; i < 300000; ++i) e = Ev::op("+", "BIGINT", Ev::i64(1), e);
    int row;
    big(e, &row);
    EXPECT_EQ(row, TANTO_NEST_LEVEL);
    // A modest depth evaluates.
    Eval* f = Ev::i64(0);
    // Each level adds 1 to the 0 at the bottom, so the result equals the depth and shows that no
    // level was lost.
    for (int i = 0; i < 500; ++i) f = Ev::op("+", "BIGINT", Ev::i64(1), f);
    EXPECT_EQ(big(f), 500);
}
