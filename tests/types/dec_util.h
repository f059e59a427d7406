// Helpers of the decimal kit's tests: a decimal from its parts and the
// text it prints.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "types/numeric.h"

using namespace zv::types;

using u128 = unsigned __int128;

inline Decimal make_dec(u128 m, int scale, bool neg) {
    Decimal d;
    d.head = static_cast<uint8_t>((neg && m ? DEC_SIGN : 0) | scale);
    std::memcpy(d.mag, &m, 16);
    return d;
}

// The text of d; the length numeric2str returns is checked against it.
inline std::string str_of(const Decimal& d) {
    char buf[NUMERIC_STR_SIZE];
    int n = numeric2str(&d, DEC_SIZE, buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}
