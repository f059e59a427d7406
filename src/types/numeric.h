// The decimal kit: exact fixed-point numbers held as a sign, a decimal scale
// and a binary magnitude below 2^128, the arithmetic on them and their
// conversions to and from text, integers and floating-point numbers.
// Everything works on caller buffers, allocates nothing and raises nothing:
// failures come back as a status (DecStatus) for the caller to raise.
#pragma once

#include <array>
#include <cstdint>

#include "types/ns.h"

namespace zv::types {

// The body of a NUMERIC value. Byte 0 is the head: bit 7 the sign (1 =
// negative), bits 0-5 the scale. Then the magnitude, least significant byte
// first. A stored value is shortened to its significant magnitude bytes (at
// least one); the kit reads any length 1..17 and writes full 17-byte results.
struct Decimal {
    uint8_t head;
    uint8_t mag[16];
};
static_assert(sizeof(Decimal) == 17);

constexpr int DEC_SIZE = 17;
constexpr uint8_t DEC_SIGN = 0x80;
constexpr uint8_t DEC_SCALE_MASK = 0x3F;
constexpr int DEC_MAX_DIGITS = 38;   // of values read from text and columns
constexpr int DEC_MAX_SCALE = 63;    // of results of products and quotients
// Room for numeric2str's text and its terminator (scale 63 needs 67).
constexpr int NUMERIC_STR_SIZE = 72;

enum DecStatus : int { DEC_OK = 0, DEC_DIV_ZERO = 1, DEC_OVERFLOW = 2, DEC_BAD_TEXT = 4 };

// Type modifier: precision << 16 | scale; -1 for none.
inline int num_mod_prec(int32_t mod) { return static_cast<int>(static_cast<uint32_t>(mod) >> 16); }
inline int num_mod_scale(int32_t mod) { return mod & 0xFFFF; }
constexpr int NUM_NO_SCALE = 0xFFFF;

inline bool dec_negative(const Decimal* a) { return a->head & DEC_SIGN; }
inline int dec_scale(const Decimal* a) { return a->head & DEC_SCALE_MASK; }
// Length of the shortest stored form of a 17-byte result (2 for zero).
int numeric_len(const Decimal* r);

// Constant tables.
extern const uint32_t e10ui[10];                // 10^0 .. 10^9
extern const std::array<unsigned __int128, 39> e10n;  // 10^0 .. 10^38
extern const std::array<unsigned __int128, 39> e5n;   // half of 10^k (0 for k = 0)
extern const uint32_t byte_num_prec_tab[17];    // digits of 2^(8n) - 1
extern const uint32_t prec_byte_num_tab[39];    // bytes of 10^p - 1

// Arithmetic. Results are full 17-byte buffers; a zero never carries a sign.
int numeric_add(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r);
int numeric_sub(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r);
int numeric_mul(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r);
int numeric_mul_int64(const Decimal* a, int32_t alen, int64_t m, Decimal* r);
int numeric_mul_int32(const Decimal* a, int32_t alen, int32_t m, Decimal* r);
// Quotient rounded half away from zero at the result scale (at least 6).
int numeric_div(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r);
// Remainder of the truncating division; it takes the sign of the dividend.
int numeric_mod(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r);
// -1, 0 or 1; a null pointer is a NULL value, which sorts after every value.
int numeric_cmp(const void* a, int alen, const void* b, int blen);
// a at the modifier's scale (truncating); NUM_NO_SCALE copies.
int numeric_adj_scale(const Decimal* a, int32_t alen, int32_t mod, Decimal* r);
// DEC_OVERFLOW when the magnitude has more digits than the modifier's
// precision (the value is already at the column's scale).
int check_numeric(const Decimal* a, int32_t alen, int32_t mod);
// To n decimal places (n may be negative), keeping a's scale. Rounding is
// half away from zero. DEC_OVERFLOW when a carry leaves 128 bits.
int numeric_trunc(const Decimal* a, int32_t alen, int32_t n, Decimal* r);
int numeric_round(const Decimal* a, int32_t alen, int32_t n, Decimal* r);
int numeric_ceil(const Decimal* a, int32_t alen, int32_t n, Decimal* r);
int numeric_floor(const Decimal* a, int32_t alen, int32_t n, Decimal* r);

// Limb helpers on 32-bit limbs, least significant first.
void ldigit_mul(const uint32_t* a, const uint32_t* b, uint32_t* r);   // 4 x 4 added into 8
uint32_t ldigit_div_ui0(uint32_t* x, int32_t n, uint32_t d);         // in place; remainder
int ldigit_cmp(const uint32_t* a, const uint32_t* b, int32_t n);     // n <= 8, else 0
void ldigit_shift10(uint32_t* x, int32_t n, int32_t k);              // times or over 10^|k|
int ldigit_div(const uint32_t* u, const uint32_t* v, uint32_t* q, uint32_t* r);  // 8 by 4

// Conversions.
// Decimal text with a terminating zero (out holds NUMERIC_STR_SIZE); returns
// the text length.
int numeric2str(const Decimal* a, int32_t alen, char* out);
// Reads decimal text under a modifier (the precision and scale when above 0).
int str2numeric(const char* text, int32_t len, Decimal* r, int32_t mod);
// The integer part (toward zero), range-checked against the target type.
int64_t numeric2i8(const Decimal* a, int32_t alen, int32_t* status);
int32_t numeric2i4(const Decimal* a, int32_t alen, int32_t* status);
int16_t numeric2i2(const Decimal* a, int32_t alen, int32_t* status);
int8_t numeric2i1(const Decimal* a, int32_t alen, int32_t* status);
// An integer at the modifier's scale; the precision is not applied.
int i82numeric(int64_t v, Decimal* r, int32_t mod);
int i42numeric(int32_t v, Decimal* r, int32_t mod);
int i22numeric(int16_t v, Decimal* r, int32_t mod);
int i12numeric(int8_t v, Decimal* r, int32_t mod);
// Integer text: blanks, signs, digits, a fraction (dropped) and an exponent.
int64_t str2i8(const char* text, int32_t len, int32_t* status);
int32_t str2i4(const char* text, int32_t len, int32_t* status);
int32_t str2i2(const char* text, int32_t len, int32_t* status);
int32_t str2i1(const char* text, int32_t len, int32_t* status);
// Binary floating point to decimal, truncating at the modifier's scale
// (6 for FLOAT and 9 for DOUBLE without one).
int r42numeric(float v, Decimal* r, int32_t mod);
int r82numeric(double v, Decimal* r, int32_t mod);
// Decimal to binary floating point, correctly rounded.
float numeric2r4(const Decimal* a, int32_t alen);
double numeric2r8(const Decimal* a, int32_t alen);

// Hash of a NUMERIC value's n bytes (head and magnitude), chained from seed
// like tag_hash: the value at nine decimal places, so values that differ
// only in sign, in scale or beyond the ninth decimal place hash alike.
int32_t num_hash(int32_t seed, const char* numeric, int32_t n);

}  // namespace zv::types
