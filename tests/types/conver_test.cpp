// The conversion matrix: defined pairs convert and round-trip or fail as
// specified; the tests around the matrix, common types and costs.
#include <cmath>

#include "char_util.h"
#include "runtime/node_list.h"
#include "runtime/setup.h"
#include "types/type_binary.h"
#include "types/type_blob.h"
#include "types/type_bool.h"
#include "types/type_clob.h"
#include "types/type_conver.h"
#include "types/type_float.h"
#include "types/type_guid.h"
#include "types/type_int.h"
#include "types/type_nchar.h"
#include "types/type_null.h"
#include "types/numeric.h"
#include "types/type_numeric.h"
#include "types/type_rowid.h"
#include "types/type_rowver.h"
#include "types/type_table.h"
#include "types/type_text.h"

using namespace zv::types;

namespace {

// The ids the conversion matrix spans, 1 to 45.
std::vector<TypeID> matrix_ids() {
    std::vector<TypeID> ids;
    // The cast also produces ids that the tests below write as plain numbers, such as 15 to 27.
    for (int i = 1; i <= 45; ++i) ids.push_back(static_cast<TypeID>(i));
    return ids;
}

// Fixture that adds the type descriptors and the conversion map to what CharTest sets up. Both are
// global, so they are built before each test, and the descriptor table is emptied after it.
struct ConverTest : CharTest {
    void SetUp() override {
        CharTest::SetUp();
        init_dtype_tab();
        init_converts_map();
    }
    void TearDown() override {
        // Drops the pointers without deleting what they point to; init_dtype_tab runs again before
        // the next test.
        for (TType*& d : sys_dtypes) d = nullptr;
    }
    // The result can be null for an id that has no descriptor, so a caller that walks arbitrary
    // ids has to check it.
    const TType* ty(TypeID id) { return type_by_id(id); }
};

// Asks the same question through both overloads, by id with modifier and by descriptor, and
// expects one answer.
TEST_F(ConverTest, CanConvert) {
    // The relation is not symmetric: CHAR converts to ROWID but not back, and BINARY to GUID works
    // while GUID to BINARY does not. None and 46, the id just past the matrix, are refused rather
    // than looked up out of range.
    struct Case { TypeID s, t; bool want; } cases[] = {
        {TypeID::Null, TypeID::Guid, true},      {TypeID::Integer, TypeID::Integer, true}, {TypeID::Clob, TypeID::Blob, true},
        {TypeID::Bool, TypeID::Char, false},     {TypeID::RowId, TypeID::Char, false},     {TypeID::RowId, TypeID::RowId, true},
        {TypeID::Char, TypeID::RowId, true},     {TypeID::Guid, TypeID::Binary, false},    {TypeID::Blob, TypeID::Char, false},
        {TypeID::Binary, TypeID::Blob, true},    {TypeID::RowVersion, TypeID::BigInt, false}, {TypeID::Integer, TypeID::None, false},
        {TypeID::Integer, TypeID(46), false},      {TypeID::Char, TypeID::Guid, true},       {TypeID::Blob, TypeID::Blob, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(can_convert(c.s, -1, c.t, -1), c.want) << c.s << " -> " << c.t;
        // The descriptor overload is asked just where both ids have a descriptor; the others are
        // covered by the id overload.
        if (ty(c.s) && ty(c.t)) {
            EXPECT_EQ(can_convert(ty(c.s), ty(c.t)), c.want) << c.s << " -> " << c.t;
        }
    }
    EXPECT_FALSE(can_convert(nullptr, ty(TypeID::Char)));
}

TEST_F(ConverTest, ConvertDataMovesOrRefuses) {
    ZVVar src = text_cell(std::string(20, 'm')), dst{};
    // Equal ids without a row (BINARY to BINARY) move the value.
    char* buf = src.buf;
    // Finding the original buffer address in dst shows that the value was moved and not copied.
    EXPECT_EQ(convert_data(&src, TypeID::Binary, &dst, TypeID::Binary, -1), 1);
    EXPECT_EQ(dst.buf, buf);
    // The source must give up both the pointer and the recorded size, so that one cell owns the
    // buffer and it can't be released twice.
    EXPECT_EQ(src.buf, nullptr);
    EXPECT_EQ(src.cap & CAP_SIZE_MASK, 0u);
    EXPECT_EQ(bytes_of(dst), std::string(20, 'm'));

    ZVVar b{}, out{};
    var_set_bool(&b, BOOL_TRUE);
    // A pair without a conversion returns 0, leaves the target NULL and does not touch the source.
    EXPECT_EQ(convert_data(&b, TypeID::Bool, &out, TypeID::Char, -1), 0);
    EXPECT_TRUE(var_is_null(&out));
    EXPECT_EQ(var_truth(&b), BOOL_TRUE);
}

// A sample value of each source type, as the cell and its CHAR text.
ZVVar sample(TypeID id) {
    // A type without a case below keeps this zeroed cell, which reads as NULL, and the round-trip
    // test skips it on that ground.
    ZVVar c{};
    switch (id) {
        case TypeID::TinyInt: var_set<int8_t>(&c, 7); break;
        case TypeID::SmallInt: var_set<int16_t>(&c, 7); break;
        case TypeID::Integer: var_set<int32_t>(&c, 7); break;
        case TypeID::BigInt: var_set<int64_t>(&c, 7); break;
        case TypeID::Float: var_set<float>(&c, 7.0f); break;
        case TypeID::Double: var_set<double>(&c, 7.0); break;
        case TypeID::Numeric: {
            Decimal d;
            str2numeric("7", 1, &d, -1);
            // Stores the numeric_len bytes that the value 7 uses, not the whole Decimal structure.
            SetStrVar(&c, &d, static_cast<uint32_t>(numeric_len(&d)));
            break;
        }
        case TypeID::Binary: c = text_cell("0123456789abcdef"); break;
        default: break;
    }
    return c;
}

// Every pair whose reverse is also defined gives the original back.
TEST_F(ConverTest, DefinedPairsRoundTrip) {
    // Counts the pairs really compared, because the loop skips many and would otherwise pass with
    // nothing tested.
    int checked = 0;
    for (TypeID s : matrix_ids()) {
        for (TypeID d : matrix_ids()) {
            // Skips equal ids and pairs that are defined in one direction or not at all, since
            // there is no way back to compare.
            if (s == d || !get_conv_row(s, d) || !get_conv_row(d, s)) continue;
            ZVVar orig = sample(s);
            // The result is compared byte for byte, so the text has to be in the form the target
            // writes. A GUID comes back as 32 upper-case digits without dashes, so a dashed or
            // lower-case sample would differ although the value is the same.
            if (s == TypeID::Char) {
                // Text that every target of CHAR reads back.
                orig = d == TypeID::Guid       ? text_cell("0123456789ABCDEF0123456789ABCDEF")
                       : d == TypeID::Date     ? text_cell("2023-07-04")
                       : d == TypeID::DateTime ? text_cell("2023-07-04 10:00:00.5")
                       : d == TypeID::Time     ? text_cell("10:00:00.5")
                                               : text_cell("7");
            }
            if (var_is_null(&orig)) continue;  // a source type without a sample (NUMERIC, CLOB, ...)
            ZVVar mid{}, back{};
            // These are ASSERTs because the second conversion and the comparison mean nothing once
            // the first has failed.
            ASSERT_EQ(convert_data(&orig, s, &mid, d, -1), 1);
            ASSERT_EQ(convert_data(&mid, d, &back, s, -1), 1);
            if (s == TypeID::Numeric) {
                // The same number, whatever scale it came back with.
                EXPECT_EQ(numeric_cmp(var_data(&back), static_cast<int>(var_len(&back)), var_data(&orig),
                                      static_cast<int>(var_len(&orig))), 0)
                    << s << " -> " << d << " -> " << s;
            } else {
                EXPECT_EQ(bytes_of(back), bytes_of(orig)) << s << " -> " << d << " -> " << s;
            }
            ++checked;
        }
    }
    // A floor rather than an exact count: new conversions can be added freely, while an empty or
    // half-filled map fails here.
    EXPECT_GE(checked, 40);
}

TEST_F(ConverTest, LargeObjectAndGuidRoundTrips) {
    ZVVar bin = text_cell("binary bytes here"), l{}, back{};
    // Bytes go from BINARY into each large object type and back. The cells l and back are reused,
    // so the second pass also writes over earlier results.
    for (TypeID lob : {TypeID::Blob, TypeID::Clob}) {
        ASSERT_EQ(convert_data(&bin, TypeID::Binary, &l, lob, -1), 1);
        ASSERT_EQ(convert_data(&l, lob, &back, TypeID::Binary, -1), 1);
        EXPECT_EQ(bytes_of(back), "binary bytes here");
    }
    // Reading a GUID accepts dashes and lower-case digits, but writing one gives 32 upper-case
    // digits without dashes, so this text does not come back as it went in.
    ZVVar text = text_cell("01234567-89ab-cdef-0123-456789abcdef"), g{}, s{};
    ASSERT_EQ(convert_data(&text, TypeID::Char, &g, TypeID::Guid, -1), 1);
    ASSERT_EQ(convert_data(&g, TypeID::Guid, &s, TypeID::Char, -1), 1);
    EXPECT_EQ(shown(s), "0123456789ABCDEF0123456789ABCDEF");
    // BINARY to GUID takes the 16 bytes unchanged. The failing cases below show that 15 bytes are
    // refused.
    ZVVar b16 = text_cell(std::string(16, 'g')), g2{};
    ASSERT_EQ(convert_data(&b16, TypeID::Binary, &g2, TypeID::Guid, -1), 1);
    EXPECT_EQ(bytes_of(g2), std::string(16, 'g'));
}

TEST_F(ConverTest, ConversionsThatFail) {
    // Text longer than the target's modifier is expected to raise row 963 while this flag is off.
    // The flag is global, so its old value is restored at the end.
    bool saved = g_str_trunc_warning;
    g_str_trunc_warning = false;
    ZVVar big{};
    var_set<int32_t>(&big, 12345);
    // Here mod is the target's modifier and row the expected error. Text that can't be read as the
    // target gives ERR_DATA_FORMAT, while 300 is a readable number too large for the one-byte
    // TINYINT and gives ERR_DATA_LEN. The last three put four or five characters into CHAR(3):
    // 12345 from INTEGER, and abcd from CHAR and BINARY.
    struct Case { ZVVar src; TypeID s, d; int mod, row; } cases[] = {
        {text_cell("x"), TypeID::Char, TypeID::Integer, -1, ERR_DATA_FORMAT},
        {text_cell("300"), TypeID::Char, TypeID::TinyInt, -1, ERR_DATA_LEN},
        {text_cell("not a guid"), TypeID::Char, TypeID::Guid, -1, ERR_DATA_FORMAT},
        {text_cell("AAAA"), TypeID::Char, TypeID::RowId, -1, ERR_DATA_FORMAT},
        {text_cell(std::string(15, 'b')), TypeID::Binary, TypeID::Guid, -1, ERR_DATA_FORMAT},
        {big, TypeID::Integer, TypeID::Char, 3, 963},
        {text_cell("abcd"), TypeID::Char, TypeID::Char, 3, 963},
        {text_cell("abcd"), TypeID::Binary, TypeID::Char, 3, 963},
    };
    for (Case& c : cases) {
        ZVVar dst{};
        EXPECT_EQ(raised_row([&] { convert_data(&c.src, c.s, &dst, c.d, c.mod); }), c.row) << c.s << " -> " << c.d;
        // The error must also be recorded on the thread at error level, not as a warning.
        EXPECT_EQ(t.thd.err.level, LV_ERROR);
    }
    g_str_trunc_warning = saved;
}

TEST_F(ConverTest, NullConvertsToNull) {
    for (TypeID s : matrix_ids()) {
        for (TypeID d : matrix_ids()) {
            if (!get_conv_row(s, d)) continue;
            ZVVar n{}, dst{};
            // The target starts with a value, so a conversion that returned early without setting
            // NULL would leave old in it and be caught.
            SetStrVar(&dst, "old", 3);
            convert_data(&n, s, &dst, d, -1);
            EXPECT_TRUE(var_is_null(&dst)) << s << " -> " << d;
        }
    }
}

TEST_F(ConverTest, CommonType) {
    // The result is not simply the wider type. SMALLINT or TINYINT with BOOL gives BOOL, yet
    // BIGINT with BOOL has no common type. CHAR gives way to INTEGER and to ROWID. By ids CHAR
    // with NULL gives NULL, which differs from the descriptor overload checked after the loop.
    struct Case { TypeID a, b, want; } cases[] = {
        {TypeID::SmallInt, TypeID::Bool, TypeID::Bool}, {TypeID::Bool, TypeID::TinyInt, TypeID::Bool}, {TypeID::BigInt, TypeID::Bool, TypeID::None},
        {TypeID::Integer, TypeID::Double, TypeID::Double}, {TypeID::Double, TypeID::Integer, TypeID::Double}, {TypeID::Char, TypeID::Null, TypeID::Null},
        {TypeID::Null, TypeID::Guid, TypeID::Guid},     {TypeID::Char, TypeID::Integer, TypeID::Integer}, {TypeID::Guid, TypeID::Guid, TypeID::Guid},
        {TypeID::Guid, TypeID::Binary, TypeID::None},        {TypeID::RowId, TypeID::Char, TypeID::RowId},    {TypeID::Blob, TypeID::Clob, TypeID::Blob},  // CLOB converts to BLOB through the large-object rule
        {TypeID::TinyInt, TypeID::BigInt, TypeID::BigInt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_common_type(c.a, c.b), c.want) << c.a << ", " << c.b;
    }
    // By descriptors CHAR with NULL gives CHAR.
    EXPECT_EQ(get_common_type(ty(TypeID::Char), ty(TypeID::Null)), ty(TypeID::Char));
    EXPECT_EQ(get_common_type(ty(TypeID::Null), ty(TypeID::Char)), ty(TypeID::Char));
    // A null descriptor counts as no opinion, and the other operand's type is the answer.
    EXPECT_EQ(get_common_type(nullptr, ty(TypeID::Guid)), ty(TypeID::Guid));
    // Where the id overload answers None, the descriptor overload answers a null pointer.
    EXPECT_EQ(get_common_type(ty(TypeID::BigInt), ty(TypeID::Bool)), nullptr);
    EXPECT_EQ(get_common_type(ty(TypeID::SmallInt), ty(TypeID::Bool)), ty(TypeID::Bool));

    // Builds the list by appending to a null List, so a null pointer is also how the empty list
    // looks.
    auto list_of = [](std::initializer_list<const TType*> ts) {
        List* l = nullptr;
        for (const TType* d : ts) l = lappend(l, const_cast<TType*>(d));
        return l;
    };
    EXPECT_EQ(get_common_type(list_of({ty(TypeID::TinyInt), ty(TypeID::Integer), ty(TypeID::Double)})), ty(TypeID::Double));
    // One pair without a common type leaves the whole list without one.
    EXPECT_EQ(get_common_type(list_of({ty(TypeID::Integer), ty(TypeID::Guid)})), nullptr);
    // The position of INTEGER does not matter: the CHAR before it and the CHAR after it both give
    // way.
    EXPECT_EQ(get_common_type(list_of({ty(TypeID::Char), ty(TypeID::Integer), ty(TypeID::Char)})), ty(TypeID::Integer));
    EXPECT_EQ(get_common_type(list_of({ty(TypeID::Guid)})), ty(TypeID::Guid));
    EXPECT_EQ(get_common_type(static_cast<const List*>(nullptr)), nullptr);
}

TEST_F(ConverTest, CommonDType) {
    // A NUMERIC modifier packs precision above the low 16 bits and scale in them, so 10 << 16 | 2
    // is NUMERIC(10,2). Scales 2 and unspecified give 38,6, while 8 and 2 give 38,8, so the larger
    // scale is kept. For CHAR the longer length wins, 10 and 20 giving 20, but a length of -1 or 0
    // on one side makes the result -1. CHAR(10) with NULL gets 32.
    struct Case { TypeID a; int am; TypeID b; int bm; TypeID want_id; int want_mod; } cases[] = {
        {TypeID::Numeric, 10 << 16 | 2, TypeID::Numeric, -1, TypeID::Numeric, 38 << 16 | 6},
        {TypeID::Numeric, 10 << 16 | 8, TypeID::Numeric, 5 << 16 | 2, TypeID::Numeric, 38 << 16 | 8},
        {TypeID::Numeric, -1, TypeID::Numeric, -1, TypeID::Numeric, 38 << 16 | 6},
        {TypeID::Char, 10, TypeID::Char, 20, TypeID::Char, 20},
        {TypeID::Char, 10, TypeID::Null, -1, TypeID::Char, 32},
        {TypeID::Char, 10, TypeID::Char, -1, TypeID::Char, -1},
        {TypeID::Char, 0, TypeID::Char, 5, TypeID::Char, -1},
        {TypeID::Integer, 3, TypeID::BigInt, 9, TypeID::BigInt, 9},
    };
    for (const Case& c : cases) {
        DType r = get_common_dtype(DType{ty(c.a), c.am}, DType{ty(c.b), c.bm});
        // Must stop here on null, because the next line reads through the pointer.
        ASSERT_NE(r.type, nullptr);
        EXPECT_EQ(r.type->type_id, c.want_id);
        EXPECT_EQ(r.mod, c.want_mod) << c.a << "(" << c.am << "), " << c.b << "(" << c.bm << ")";
    }
}

TEST_F(ConverTest, AlterColumn) {
    // The answer has three values. Widening cases give 1, such as CHAR(10) to CHAR(20) or INTEGER
    // to BIGINT; narrowing ones give 2, such as the reverse; 0 means the change is refused.
    // Modifiers count across types too: GUID to CHAR(36) is 0 but to CHAR(200) is 1, and NUMERIC
    // to FLOAT turns from 1 at precision 5 to 2 at precision 9, more digits than a float can hold
    // exactly. CHAR to INTEGER is 0 here although such values do convert.
    struct Case { TypeID s; int sm; TypeID t; int tm, want; } cases[] = {
        {TypeID::Char, 20, TypeID::Char, 10, 2},         {TypeID::Char, 10, TypeID::Char, 20, 1},        {TypeID::Binary, 8, TypeID::Binary, 4, 2},
        {TypeID::Integer, -1, TypeID::BigInt, -1, 1},    {TypeID::BigInt, -1, TypeID::Integer, -1, 2},   {TypeID::Guid, -1, TypeID::Char, 36, 0},
        {TypeID::Guid, -1, TypeID::Char, 200, 1},        {TypeID::Char, 10, TypeID::Guid, -1, 1},        {TypeID::Char, 10, TypeID::Clob, -1, 1},
        {TypeID::Char, 10, TypeID::Integer, -1, 0},      {TypeID::Float, -1, TypeID::Double, -1, 1},     {TypeID::Double, -1, TypeID::Float, -1, 2},
        {TypeID::Numeric, 10 << 16, TypeID::Numeric, 8 << 16, 2}, {TypeID::Numeric, 8 << 16, TypeID::Numeric, 10 << 16, 1},
        {TypeID::Numeric, 8 << 16, TypeID::Numeric, 0, 2},  {TypeID::Numeric, 5 << 16, TypeID::Float, -1, 1},
        {TypeID::Numeric, 9 << 16, TypeID::Float, -1, 2},   {TypeID::SmallInt, -1, TypeID::TinyInt, -1, 2},
        {TypeID::Null, -1, TypeID::Guid, -1, 1},           {TypeID::Guid, -1, TypeID::Null, -1, 0},       {TypeID::RowId, -1, TypeID::Char, 99, 0},
        {TypeID::Integer, -1, TypeID::None, -1, 0},            {TypeID::Blob, -1, TypeID::Binary, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(can_convert_alt(c.s, c.sm, c.t, c.tm), c.want) << c.s << "(" << c.sm << ") -> " << c.t << "(" << c.tm << ")";
    }
}

TEST_F(ConverTest, ImplicitCosts) {
    // A higher score means a closer match and 0 means no implicit conversion. An equal type scores
    // 25, but so do some other pairs, such as FLOAT to DOUBLE and CHAR to GUID. INTEGER to BIGINT
    // scores 24 and DOUBLE down to TINYINT 15. BINARY to CHAR scores 0 although convert_data
    // accepts that pair, so the score can't stand in for can_convert.
    struct Case { TypeID s, t; int want; } cases[] = {
        {TypeID::Integer, TypeID::BigInt, 24}, {TypeID::Char, TypeID::Double, 24}, {TypeID::TinyInt, TypeID::Char, 15}, {TypeID::Double, TypeID::TinyInt, 15},
        {TypeID::Binary, TypeID::Char, 0},     {TypeID::Integer, TypeID::Integer, 25}, {TypeID::Null, TypeID::Guid, 25}, {TypeID::Guid, TypeID::Char, 25},
        {TypeID::Char, TypeID::Guid, 25},      {TypeID::Clob, TypeID::Char, 22},    {TypeID::Clob, TypeID::Binary, 22}, {TypeID::Char, TypeID::RowId, 25},
        {TypeID::Guid, TypeID::Null, 0},       {TypeID::Blob, TypeID::Binary, 0},   {TypeID::RowId, TypeID::Char, 0}, {TypeID::Float, TypeID::Double, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_conver_core(ty(c.s), ty(c.t)), c.want) << c.s << " -> " << c.t;
    }
    EXPECT_EQ(get_conver_core(nullptr, ty(TypeID::Char)), 0);
}

}  // namespace

namespace {

// Types without a conversion to CHAR that have a text form of their own:
// text read through the matrix, written back, is the type's layout, and
// that layout reads back to the same value.
TEST_F(ConverTest, OwnTextFormsOfZonedTimesAndIntervals) {
    // The written layout is stricter than what is read. The leading field keeps its sign and is
    // not padded, later fields get two digits, so 1 2:5 becomes 1 02:05, and a fraction keeps its
    // digits, as in 2:5.25 to 2:05.25. The blank before a zone offset is dropped.
    struct Case { TypeID id; const char* in; const char* out; } cases[] = {
        {TypeID::TimeTz, "10:11:12 +08:00", "10:11:12+08:00"},
        {TypeID::TimeTz, "23:59:59.25 -11:30", "23:59:59.25-11:30"},
        {TypeID::DateTimeTz, "2024-02-29 10:11:12.5 -05:30", "2024-02-29 10:11:12.5-05:30"},
        {TypeID(15), "-12", "-12"},           {TypeID(16), "1-6", "1-06"},
        {TypeID(17), "30", "30"},             {TypeID(18), "7", "7"},
        {TypeID(19), "1 3", "1 03"},          {TypeID(20), "-26", "-26"},
        {TypeID(21), "1 2:5", "1 02:05"},     {TypeID(22), "2:5", "2:05"},
        {TypeID(23), "90", "90"},             {TypeID(24), "-1 2:3:4.5", "-1 02:03:04.5"},
        {TypeID(25), "1:2:3.000001", "1:02:03.000001"}, {TypeID(26), "2:5.25", "2:05.25"},
        {TypeID(27), "10", "10"},
    };
    // Takes the length from the cell, so nothing depends on a closing zero byte.
    auto text_of = [](ZVVar* cell) { return std::string(var_data(cell), var_len(cell)); };
    for (const Case& c : cases) {
        ZVVar src{}, value{}, text{}, again{};
        SetStrVar(&src, c.in, static_cast<uint32_t>(std::strlen(c.in)));
        ASSERT_EQ(convert_data(&src, TypeID::Char, &value, c.id, -1), 1) << c.in;
        ASSERT_TRUE(write_own_text(&value, c.id, &text)) << c.in;
        EXPECT_EQ(text_of(&text), c.out) << c.id;
        ASSERT_EQ(convert_data(&text, TypeID::Char, &again, c.id, -1), 1) << c.out;
        // Compares the stored bytes of both readings, which shows that the rewritten text lost
        // nothing of the value.
        EXPECT_EQ(std::string(var_data(&again), var_len(&again)), std::string(var_data(&value), var_len(&value)))
            << c.out;
        // These types have no conversion to CHAR in the matrix, which is what makes write_own_text
        // the way to get their text.
        EXPECT_FALSE(can_convert(c.id, -1, TypeID::Char, -1)) << c.id;
    }
    // A type that converts to CHAR, or has no text at all, is not written.
    for (TypeID id : {TypeID::Integer, TypeID::Date, TypeID::Bool}) {
        ZVVar v{}, text{};
        // The cell is filled, so a false result below can't be put down to a NULL value.
        var_set<int32_t>(&v, 1);
        EXPECT_FALSE(write_own_text(&v, id, &text)) << id;
        // A refusal must leave the output cell empty as well as return false.
        EXPECT_EQ(var_len(&text), 0u) << id;
    }
}

}  // namespace
