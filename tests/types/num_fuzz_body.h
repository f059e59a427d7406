// The body shared by the decimal libFuzzer target (tests/fuzz/num_fuzz.cpp)
// and the deterministic fuzz test: the input is read as decimal text and as
// two raw NUMERIC values, and every result is held to a law the kit must
// keep: text and integers convert back to the value they came from,
// comparison is antisymmetric and agrees with subtraction, equal values hash
// alike, and conversion to binary floating point keeps the order.
// FUZZ_ORACLE(cond, what) reports a broken law; the includer may define it
// (the test turns it into a test failure), else it aborts.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_oracle.h"
#include "types/numeric.h"

using namespace zv::types;

// A valid value from up to 17 raw bytes: the head's unused bit cleared.
inline int fuzz_decimal(const uint8_t* p, size_t n, Decimal* d) {
    std::memset(d, 0, sizeof *d);
    int len = n > DEC_SIZE ? DEC_SIZE : static_cast<int>(n);
    if (len == 0) return 1;
    std::memcpy(d, p, static_cast<size_t>(len));
    d->head &= DEC_SIGN | DEC_SCALE_MASK;
    return len;
}

inline void fuzz_text_round_trip(const char* text, int n) {
    Decimal a, b;
    if (str2numeric(text, n, &a, -1) != DEC_OK) return;
    char out[NUMERIC_STR_SIZE];
    int len = numeric2str(&a, DEC_SIZE, out);
    FUZZ_ORACLE(str2numeric(out, len, &b, -1) == DEC_OK, "numeric text reads back");
    FUZZ_ORACLE(numeric_cmp(&a, DEC_SIZE, &b, DEC_SIZE) == 0, "numeric text reads back as the same value");
}

inline void fuzz_one_value(const Decimal& a, int alen) {
    FUZZ_ORACLE(numeric_cmp(&a, alen, &a, alen) == 0, "a value equals itself");
    // Text out and in: values of up to 38 digits at scales up to 38 are
    // what text holds.
    char text[NUMERIC_STR_SIZE];
    int n = numeric2str(&a, alen, text);
    Decimal back;
    int digits = 0;
    for (int i = 0; i < n; ++i) digits += text[i] >= '0' && text[i] <= '9';
    if (dec_scale(&a) <= DEC_MAX_DIGITS && digits <= DEC_MAX_DIGITS) {
        FUZZ_ORACLE(str2numeric(text, n, &back, -1) == DEC_OK, "value text reads back");
        FUZZ_ORACLE(numeric_cmp(&a, alen, &back, DEC_SIZE) == 0, "value text reads back as the value");
    }
    // Integers: the cut-off value converts back to the truncated value.
    int32_t st;
    int64_t i8 = numeric2i8(&a, alen, &st);
    if (st == DEC_OK) {
        Decimal whole, cut;
        FUZZ_ORACLE(i82numeric(i8, &whole, -1) == DEC_OK, "BIGINT converts to NUMERIC");
        numeric_trunc(&a, alen, 0, &cut);
        FUZZ_ORACLE(numeric_cmp(&whole, DEC_SIZE, &cut, DEC_SIZE) == 0, "BIGINT round trip");
    }
}

inline void fuzz_two_values(const Decimal& a, int alen, const Decimal& b, int blen) {
    int ab = numeric_cmp(&a, alen, &b, blen), ba = numeric_cmp(&b, blen, &a, alen);
    FUZZ_ORACLE(ab == -ba, "comparison is antisymmetric");
    if (ab == 0) {
        FUZZ_ORACLE(num_hash(7, reinterpret_cast<const char*>(&a), alen) ==
                        num_hash(7, reinterpret_cast<const char*>(&b), blen),
                    "equal values hash alike");
    }
    // Correctly rounded conversions never reverse an order.
    double da = numeric2r8(&a, alen), db = numeric2r8(&b, blen);
    float fa = numeric2r4(&a, alen), fb = numeric2r4(&b, blen);
    if (ab < 0) {
        FUZZ_ORACLE(da <= db && fa <= fb, "conversion to floating point keeps the order");
    } else if (ab == 0) {
        FUZZ_ORACLE(da == db && fa == fb, "equal values convert alike");
    }
    // The difference has the sign of the comparison, when it is exact
    // (no fraction digits given up to fit 128 bits).
    Decimal diff;
    if (numeric_sub(&a, alen, &b, blen, &diff) == DEC_OK) {
        int want = dec_scale(&diff) >= (dec_scale(&a) > dec_scale(&b) ? dec_scale(&a) : dec_scale(&b)) ? ab : 2;
        Decimal zero{};
        int sign = numeric_cmp(&diff, DEC_SIZE, &zero, 2);
        if (want != 2) {
            FUZZ_ORACLE(sign == want, "the difference has the sign of the comparison");
        }
    }
}

inline void fuzz_numeric(const uint8_t* data, size_t size) {
    fuzz_text_round_trip(reinterpret_cast<const char*>(data), static_cast<int>(size));
    size_t half = size / 2;
    Decimal a, b;
    int alen = fuzz_decimal(data, half, &a);
    int blen = fuzz_decimal(data + half, size - half, &b);
    fuzz_one_value(a, alen);
    fuzz_one_value(b, blen);
    fuzz_two_values(a, alen, b, blen);
}
