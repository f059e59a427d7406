// A peer's values as cells: each fixed-size type by its length and byte
// order, DATETIME from milliseconds, BOOLEAN from its letter, NUMERIC from
// text, and the refusals of values that do not fit their column.
#include <gtest/gtest.h>

#include "net/link/link_row.h"
#include "test_thd.h"
#include "types/numeric.h"
#include "types/type_numeric.h"

using namespace zv::net;

namespace {

// null has to be cleared by hand, since a default LinkValue is a null one; the decoding test
// relies on that for its null case.
LinkValue wire(std::initializer_list<uint8_t> bytes) {
    LinkValue v;
    v.null = false;
    v.bytes.assign(bytes.begin(), bytes.end());
    return v;
}

LinkValue wire_text(const std::string& t) {
    LinkValue v;
    v.null = false;
    v.bytes = t;
    return v;
}

// Sets only the type; the name, mod and flags keep the defaults of LinkColumn.
LinkColumn column_of(uint32_t type) {
    LinkColumn c;
    c.type = type;
    return c;
}

TEST(LinkRow, FixedSizeValuesDecodeByTheirType) {
    TestThd t;
    ZVVar cell{};
    // Most significant byte first in two's complement: FF FF FF FE is -2. A reader that took the
    // bytes in the other order would give a very different number.
    link_cell_of(column_of(5), wire({0xFF, 0xFF, 0xFF, 0xFE}), &cell);
    EXPECT_EQ(var_get<int32_t>(&cell), -2);
    link_cell_of(column_of(6), wire({0, 0, 0, 1, 0, 0, 0, 2}), &cell);
    EXPECT_EQ(var_get<int64_t>(&cell), (int64_t{1} << 32) + 2);
    // 80 00 has only the sign bit set, so this checks that the two bytes are read as a signed
    // number: -32768, not 32768.
    link_cell_of(column_of(4), wire({0x80, 0}), &cell);
    EXPECT_EQ(var_get<int16_t>(&cell), INT16_MIN);
    link_cell_of(column_of(13), wire({0, 0, 0, 0, 0, 0, 0, 1}), &cell);
    EXPECT_EQ(var_get<int64_t>(&cell), 1000);  // milliseconds on the wire, microseconds in the cell
    // 3F F0 followed by six zero bytes is 1.0 as an IEEE 754 double with its most significant byte
    // first.
    link_cell_of(column_of(9), wire({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), &cell);
    EXPECT_EQ(var_get<double>(&cell), 1.0);
    link_cell_of(column_of(2), wire_text("F"), &cell);
    // False and null are different cells, so the null flag is checked apart from the truth value.
    EXPECT_FALSE(var_is_null(&cell));
    EXPECT_EQ(var_truth(&cell), BOOL_FALSE);
    link_cell_of(column_of(2), wire_text("true"), &cell);
    EXPECT_EQ(var_truth(&cell), BOOL_TRUE);
    char text[NUMERIC_STR_SIZE];
    link_cell_of(column_of(7), wire_text("-12.50"), &cell);
    numeric2str(var_decimal(&cell), var_decimal_len(&cell), text);
    // The fraction's trailing zero does not survive the conversion: -12.50 is printed as -12.5.
    EXPECT_STREQ(text, "-12.5");
    link_cell_of(column_of(7), LinkValue{}, &cell);
    EXPECT_TRUE(var_is_null(&cell));
    var_release(&cell);
}

TEST(LinkRow, ValuesThatDoNotFitTheirColumnAreRefused) {
    TestThd t;
    struct Case {
        uint32_t type;
        LinkValue v;
        int row;
    };
    // The first three give too few bytes for their type: 3 where 4 are due, then 4 and 1 where 8
    // are due. A numeric of 64 digits and one with a stray letter raise the same error, and type
    // 34 is refused as unsupported, not for its length.
    const Case cases[] = {
        {5, wire({1, 2, 3}), ERR_NET_FIELD_LEN},
        {6, wire({1, 2, 3, 4}), ERR_NET_FIELD_LEN},
        {13, wire({1}), ERR_NET_FIELD_LEN},
        {7, wire_text(std::string(64, '1')), ERR_NET_NUMERIC_LEN},
        {7, wire_text("12x"), ERR_NET_NUMERIC_LEN},
        {34, wire_text("blob"), ERR_NO_SUPPORT},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so that var_release below has a defined cell to work on even when
        // the conversion raised an error before writing it.
        ZVVar cell{};
        EXPECT_EQ(raised_row([&] { link_cell_of(column_of(c.type), c.v, &cell); }), c.row) << c.type;
        var_release(&cell);
    }
}

}  // namespace
