// Decoding a peer's values by type: the fixed-size ones by their length and
// byte order, then the texts.
#include "net/link/link_row.h"

#include <cstring>

#include "runtime/error.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"
#include "types/numeric.h"
#include "types/type_numeric.h"

namespace zv::net {

namespace {

constexpr uint32_t LINK_NUMERIC_TEXT_MAX = 63;

// Folds the bytes in from the most significant, so 01 02 gives 258. The result is zero-extended;
// callers check the length first and get the sign by casting to the column's width.
uint64_t be_value(const std::string& b) {
    uint64_t x = 0;
    for (unsigned char c : b) x = x << 8 | c;
    return x;
}

void need_len(const LinkValue& v, size_t n) {
    if (v.bytes.size() != n) rk_throw(LV_ERROR, ERR_NET_FIELD_LEN);
}

}  // namespace

// NULL is settled before the type is looked at, so the length checks below never see a NULL's
// bytes.
void link_cell_of(const LinkColumn& col, const LinkValue& v, ZVVar* cell) {
    if (v.null) return var_set_null(cell);
    const uint32_t t = col.type;
    switch (t) {
    case 2:  // BOOLEAN: one letter
        // Any other letter gives false, and so does an empty value, whose [0] reads as a zero
        // byte.
        return var_set_bool(cell, v.bytes[0] == 't' || v.bytes[0] == 'T' ? BOOL_TRUE : BOOL_FALSE);
    case 3:
        need_len(v, 1);
        return var_set<int8_t>(cell, static_cast<int8_t>(v.bytes[0]));
    case 4:
        need_len(v, 2);
        // The narrowing cast restores the sign: FF FE is 65534 as read and -2 as stored.
        return var_set<int16_t>(cell, static_cast<int16_t>(be_value(v.bytes)));
    case 5: case 10: case 11: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
        need_len(v, 4);
        return var_set<int32_t>(cell, static_cast<int32_t>(be_value(v.bytes)));
    case 6:
        need_len(v, 8);
        return var_set<int64_t>(cell, static_cast<int64_t>(be_value(v.bytes)));
    case 8: {
        need_len(v, 4);
        const auto bits = static_cast<uint32_t>(be_value(v.bytes));
        float f;
        // Copies the bit pattern, where a cast would convert the number: 3F 80 00 00 becomes 1.0.
        std::memcpy(&f, &bits, 4);
        return var_set<float>(cell, f);
    }
    case 9: {
        need_len(v, 8);
        const uint64_t bits = be_value(v.bytes);
        double d;
        std::memcpy(&d, &bits, 8);
        return var_set<double>(cell, d);
    }
    case 13: case 24: case 25: case 26: case 27:  // milliseconds on the wire
        need_len(v, 8);
        // Cells hold microseconds, so 1500 from the wire is stored as 1500000.
        return var_set<int64_t>(cell, static_cast<int64_t>(be_value(v.bytes)) * 1000);
    case 7: {
        if (v.bytes.size() > LINK_NUMERIC_TEXT_MAX) rk_throw(LV_ERROR, ERR_NET_NUMERIC_LEN);
        Decimal d{};
        if (str2numeric(v.bytes.data(), static_cast<int32_t>(v.bytes.size()), &d, -1) != DEC_OK)
            rk_throw(LV_ERROR, ERR_NET_NUMERIC_LEN);
        return set_numeric(cell, &d);
    }
    case 29:
    case 30: {
        // Texts may carry their terminating zero on the wire.
        size_t n = v.bytes.size();
        while (n > 0 && v.bytes[n - 1] == '\0') --n;
        // Converted after the trim, so no terminator reaches the cell; zeros inside the text stay,
        // and a value of zeros alone becomes an empty string.
        const ConvText c = ccs2ndbs(cs_utf8(), v.bytes.data(), static_cast<int>(n), nullptr, 0);
        return SetStrVar(cell, c.text, static_cast<uint32_t>(c.len));
    }
    // Listed so that they raise; the default would store their raw bytes as a string.
    case 32: case 34: case 35: case 38: case 39:
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    default:
        // Other types keep their bytes as sent, with no length check or character set conversion.
        return SetStrVar(cell, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
    }
}

}  // namespace zv::net
