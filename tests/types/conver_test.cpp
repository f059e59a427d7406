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

namespace {

struct ConverTest : CharTest {
    void SetUp() override {
        CharTest::SetUp();
        init_dtype_tab();
        init_converts_map();
    }
    void TearDown() override {
        for (TType*& d : sys_dtypes) d = nullptr;
    }
    const TType* ty(int id) { return type_by_id(id); }
};

TEST_F(ConverTest, CanConvert) {
    struct Case { int s, t; bool want; } cases[] = {
        {T_NULL, T_GUID, true},      {T_INTEGER, T_INTEGER, true}, {T_CLOB, T_BLOB, true},
        {T_BOOL, T_CHAR, false},     {T_ROWID, T_CHAR, false},     {T_ROWID, T_ROWID, true},
        {T_CHAR, T_ROWID, true},     {T_GUID, T_BINARY, false},    {T_BLOB, T_CHAR, false},
        {T_BINARY, T_BLOB, true},    {T_ROWVERSION, T_BIGINT, false}, {T_INTEGER, 0, false},
        {T_INTEGER, 46, false},      {T_CHAR, T_GUID, true},       {T_BLOB, T_BLOB, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(can_convert(c.s, -1, c.t, -1), c.want) << c.s << " -> " << c.t;
        if (ty(c.s) && ty(c.t)) {
            EXPECT_EQ(can_convert(ty(c.s), ty(c.t)), c.want) << c.s << " -> " << c.t;
        }
    }
    EXPECT_FALSE(can_convert(nullptr, ty(T_CHAR)));
}

TEST_F(ConverTest, ConvertDataMovesOrRefuses) {
    ZVVar src = text_cell(std::string(20, 'm')), dst{};
    // Equal ids without a row (BINARY to BINARY) move the value.
    char* buf = src.buf;
    EXPECT_EQ(convert_data(&src, T_BINARY, &dst, T_BINARY, -1), 1);
    EXPECT_EQ(dst.buf, buf);
    EXPECT_EQ(src.buf, nullptr);
    EXPECT_EQ(src.cap & CAP_SIZE_MASK, 0u);
    EXPECT_EQ(bytes_of(dst), std::string(20, 'm'));

    ZVVar b{}, out{};
    var_set_bool(&b, BOOL_TRUE);
    EXPECT_EQ(convert_data(&b, T_BOOL, &out, T_CHAR, -1), 0);
    EXPECT_TRUE(var_is_null(&out));
    EXPECT_EQ(var_truth(&b), BOOL_TRUE);
}

// A sample value of each source type, as the cell and its CHAR text.
ZVVar sample(int id) {
    ZVVar c{};
    switch (id) {
        case T_TINYINT: var_set<int8_t>(&c, 7); break;
        case T_SMALLINT: var_set<int16_t>(&c, 7); break;
        case T_INTEGER: var_set<int32_t>(&c, 7); break;
        case T_BIGINT: var_set<int64_t>(&c, 7); break;
        case T_FLOAT: var_set<float>(&c, 7.0f); break;
        case T_DOUBLE: var_set<double>(&c, 7.0); break;
        case T_NUMERIC: {
            Decimal d;
            str2numeric("7", 1, &d, -1);
            SetStrVar(&c, &d, static_cast<uint32_t>(numeric_len(&d)));
            break;
        }
        case T_BINARY: c = text_cell("0123456789abcdef"); break;
        default: break;
    }
    return c;
}

// Every pair whose reverse is also defined gives the original back.
TEST_F(ConverTest, DefinedPairsRoundTrip) {
    int checked = 0;
    for (int s = 1; s <= 45; ++s) {
        for (int d = 1; d <= 45; ++d) {
            if (s == d || !get_conv_row(s, d) || !get_conv_row(d, s)) continue;
            ZVVar orig = sample(s);
            if (s == T_CHAR) {
                // Text that every target of CHAR reads back.
                orig = d == T_GUID ? text_cell("0123456789ABCDEF0123456789ABCDEF") : text_cell("7");
            }
            if (var_is_null(&orig)) continue;  // a source type without a sample (NUMERIC, CLOB, ...)
            ZVVar mid{}, back{};
            ASSERT_EQ(convert_data(&orig, s, &mid, d, -1), 1);
            ASSERT_EQ(convert_data(&mid, d, &back, s, -1), 1);
            if (s == T_NUMERIC) {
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
    EXPECT_GE(checked, 40);
}

TEST_F(ConverTest, LargeObjectAndGuidRoundTrips) {
    ZVVar bin = text_cell("binary bytes here"), l{}, back{};
    for (int lob : {T_BLOB, T_CLOB}) {
        ASSERT_EQ(convert_data(&bin, T_BINARY, &l, lob, -1), 1);
        ASSERT_EQ(convert_data(&l, lob, &back, T_BINARY, -1), 1);
        EXPECT_EQ(bytes_of(back), "binary bytes here");
    }
    ZVVar text = text_cell("01234567-89ab-cdef-0123-456789abcdef"), g{}, s{};
    ASSERT_EQ(convert_data(&text, T_CHAR, &g, T_GUID, -1), 1);
    ASSERT_EQ(convert_data(&g, T_GUID, &s, T_CHAR, -1), 1);
    EXPECT_EQ(shown(s), "0123456789ABCDEF0123456789ABCDEF");
    ZVVar b16 = text_cell(std::string(16, 'g')), g2{};
    ASSERT_EQ(convert_data(&b16, T_BINARY, &g2, T_GUID, -1), 1);
    EXPECT_EQ(bytes_of(g2), std::string(16, 'g'));
}

TEST_F(ConverTest, ConversionsThatFail) {
    bool saved = g_str_trunc_warning;
    g_str_trunc_warning = false;
    ZVVar big{};
    var_set<int32_t>(&big, 12345);
    struct Case { ZVVar src; int s, d, mod, row; } cases[] = {
        {text_cell("x"), T_CHAR, T_INTEGER, -1, ERR_DATA_FORMAT},
        {text_cell("300"), T_CHAR, T_TINYINT, -1, ERR_DATA_LEN},
        {text_cell("not a guid"), T_CHAR, T_GUID, -1, ERR_DATA_FORMAT},
        {text_cell("AAAA"), T_CHAR, T_ROWID, -1, ERR_DATA_FORMAT},
        {text_cell(std::string(15, 'b')), T_BINARY, T_GUID, -1, ERR_DATA_FORMAT},
        {big, T_INTEGER, T_CHAR, 3, 963},
        {text_cell("abcd"), T_CHAR, T_CHAR, 3, 963},
        {text_cell("abcd"), T_BINARY, T_CHAR, 3, 963},
    };
    for (Case& c : cases) {
        ZVVar dst{};
        EXPECT_EQ(raised_row([&] { convert_data(&c.src, c.s, &dst, c.d, c.mod); }), c.row) << c.s << " -> " << c.d;
        EXPECT_EQ(t.thd.err.level, LV_ERROR);
    }
    g_str_trunc_warning = saved;
}

TEST_F(ConverTest, NullConvertsToNull) {
    for (int s = 1; s <= 45; ++s) {
        for (int d = 1; d <= 45; ++d) {
            if (!get_conv_row(s, d)) continue;
            ZVVar n{}, dst{};
            SetStrVar(&dst, "old", 3);
            convert_data(&n, s, &dst, d, -1);
            EXPECT_TRUE(var_is_null(&dst)) << s << " -> " << d;
        }
    }
}

TEST_F(ConverTest, CommonType) {
    struct Case { int a, b, want; } cases[] = {
        {T_SMALLINT, T_BOOL, T_BOOL}, {T_BOOL, T_TINYINT, T_BOOL}, {T_BIGINT, T_BOOL, 0},
        {T_INTEGER, T_DOUBLE, T_DOUBLE}, {T_DOUBLE, T_INTEGER, T_DOUBLE}, {T_CHAR, T_NULL, T_NULL},
        {T_NULL, T_GUID, T_GUID},     {T_CHAR, T_INTEGER, T_INTEGER}, {T_GUID, T_GUID, T_GUID},
        {T_GUID, T_BINARY, 0},        {T_ROWID, T_CHAR, T_ROWID},    {T_BLOB, T_CLOB, T_BLOB},  // CLOB converts to BLOB through the large-object rule
        {T_TINYINT, T_BIGINT, T_BIGINT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_common_type(c.a, c.b), c.want) << c.a << ", " << c.b;
    }
    // By descriptors CHAR with NULL gives CHAR.
    EXPECT_EQ(get_common_type(ty(T_CHAR), ty(T_NULL)), ty(T_CHAR));
    EXPECT_EQ(get_common_type(ty(T_NULL), ty(T_CHAR)), ty(T_CHAR));
    EXPECT_EQ(get_common_type(nullptr, ty(T_GUID)), ty(T_GUID));
    EXPECT_EQ(get_common_type(ty(T_BIGINT), ty(T_BOOL)), nullptr);
    EXPECT_EQ(get_common_type(ty(T_SMALLINT), ty(T_BOOL)), ty(T_BOOL));

    auto list_of = [](std::initializer_list<const TType*> ts) {
        List* l = nullptr;
        for (const TType* d : ts) l = lappend(l, const_cast<TType*>(d));
        return l;
    };
    EXPECT_EQ(get_common_type(list_of({ty(T_TINYINT), ty(T_INTEGER), ty(T_DOUBLE)})), ty(T_DOUBLE));
    EXPECT_EQ(get_common_type(list_of({ty(T_INTEGER), ty(T_GUID)})), nullptr);
    EXPECT_EQ(get_common_type(list_of({ty(T_CHAR), ty(T_INTEGER), ty(T_CHAR)})), ty(T_INTEGER));
    EXPECT_EQ(get_common_type(list_of({ty(T_GUID)})), ty(T_GUID));
    EXPECT_EQ(get_common_type(static_cast<const List*>(nullptr)), nullptr);
}

TEST_F(ConverTest, CommonDType) {
    struct Case { int a; int am; int b; int bm; int want_id; int want_mod; } cases[] = {
        {T_NUMERIC, 10 << 16 | 2, T_NUMERIC, -1, T_NUMERIC, 38 << 16 | 6},
        {T_NUMERIC, 10 << 16 | 8, T_NUMERIC, 5 << 16 | 2, T_NUMERIC, 38 << 16 | 8},
        {T_NUMERIC, -1, T_NUMERIC, -1, T_NUMERIC, 38 << 16 | 6},
        {T_CHAR, 10, T_CHAR, 20, T_CHAR, 20},
        {T_CHAR, 10, T_NULL, -1, T_CHAR, 32},
        {T_CHAR, 10, T_CHAR, -1, T_CHAR, -1},
        {T_CHAR, 0, T_CHAR, 5, T_CHAR, -1},
        {T_INTEGER, 3, T_BIGINT, 9, T_BIGINT, 9},
    };
    for (const Case& c : cases) {
        DType r = get_common_dtype(DType{ty(c.a), c.am}, DType{ty(c.b), c.bm});
        ASSERT_NE(r.type, nullptr);
        EXPECT_EQ(r.type->type_id, c.want_id);
        EXPECT_EQ(r.mod, c.want_mod) << c.a << "(" << c.am << "), " << c.b << "(" << c.bm << ")";
    }
}

TEST_F(ConverTest, AlterColumn) {
    struct Case { int s, sm, t, tm, want; } cases[] = {
        {T_CHAR, 20, T_CHAR, 10, 2},         {T_CHAR, 10, T_CHAR, 20, 1},        {T_BINARY, 8, T_BINARY, 4, 2},
        {T_INTEGER, -1, T_BIGINT, -1, 1},    {T_BIGINT, -1, T_INTEGER, -1, 2},   {T_GUID, -1, T_CHAR, 36, 0},
        {T_GUID, -1, T_CHAR, 200, 1},        {T_CHAR, 10, T_GUID, -1, 1},        {T_CHAR, 10, T_CLOB, -1, 1},
        {T_CHAR, 10, T_INTEGER, -1, 0},      {T_FLOAT, -1, T_DOUBLE, -1, 1},     {T_DOUBLE, -1, T_FLOAT, -1, 2},
        {T_NUMERIC, 10 << 16, T_NUMERIC, 8 << 16, 2}, {T_NUMERIC, 8 << 16, T_NUMERIC, 10 << 16, 1},
        {T_NUMERIC, 8 << 16, T_NUMERIC, 0, 2},  {T_NUMERIC, 5 << 16, T_FLOAT, -1, 1},
        {T_NUMERIC, 9 << 16, T_FLOAT, -1, 2},   {T_SMALLINT, -1, T_TINYINT, -1, 2},
        {T_NULL, -1, T_GUID, -1, 1},           {T_GUID, -1, T_NULL, -1, 0},       {T_ROWID, -1, T_CHAR, 99, 0},
        {T_INTEGER, -1, 0, -1, 0},            {T_BLOB, -1, T_BINARY, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(can_convert_alt(c.s, c.sm, c.t, c.tm), c.want) << c.s << "(" << c.sm << ") -> " << c.t << "(" << c.tm << ")";
    }
}

TEST_F(ConverTest, ImplicitCosts) {
    struct Case { int s, t, want; } cases[] = {
        {T_INTEGER, T_BIGINT, 24}, {T_CHAR, T_DOUBLE, 24}, {T_TINYINT, T_CHAR, 15}, {T_DOUBLE, T_TINYINT, 15},
        {T_BINARY, T_CHAR, 0},     {T_INTEGER, T_INTEGER, 25}, {T_NULL, T_GUID, 25}, {T_GUID, T_CHAR, 25},
        {T_CHAR, T_GUID, 25},      {T_CLOB, T_CHAR, 22},    {T_CLOB, T_BINARY, 22}, {T_CHAR, T_ROWID, 25},
        {T_GUID, T_NULL, 0},       {T_BLOB, T_BINARY, 0},   {T_ROWID, T_CHAR, 0}, {T_FLOAT, T_DOUBLE, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_conver_core(ty(c.s), ty(c.t)), c.want) << c.s << " -> " << c.t;
    }
    EXPECT_EQ(get_conver_core(nullptr, ty(T_CHAR)), 0);
}

}  // namespace
