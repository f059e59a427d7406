// Internal to the type files of the numeric types, BOOLEAN and NULL: the
// routine bodies they share, written once as templates over the value type
// (each type file instantiates them under its own routine names), error
// raising, wire-form helpers and the rows and descriptor builders.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "runtime/error.h"
#include "types/numeric.h"
#include "types/type_var.h"

namespace zv::types {

namespace numops {

// Comparison kinds, in the order of the operator rows.
enum Cmp { CMP_EQ, CMP_GT, CMP_LT, CMP_GE, CMP_NE, CMP_LE };

template <Cmp C, class T>
inline bool cmp_holds(T x, T y) {
    // IEEE semantics fall out for floating types: only <> holds with a NaN.
    if constexpr (C == CMP_EQ) return x == y;
    if constexpr (C == CMP_GT) return x > y;
    if constexpr (C == CMP_LT) return x < y;
    if constexpr (C == CMP_GE) return x >= y;
    if constexpr (C == CMP_NE) return !(x == y);
    if constexpr (C == CMP_LE) return x <= y;
}

template <class T, Cmp C>
void cmp_op(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) {
        var_set_cmp(r, BOOL_UNKNOWN);
        return;
    }
    var_set_cmp(r, cmp_holds<C>(var_get<T>(&a[0]), var_get<T>(&a[1])) ? BOOL_TRUE : BOOL_FALSE);
}

// Raw compare: 1, 0, -1, NULL (a null pointer) last. A NaN is smaller on
// either side.
template <class T>
int raw_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    T x, y;
    std::memcpy(&x, a, sizeof(T));
    std::memcpy(&y, b, sizeof(T));
    return x > y ? 1 : x == y ? 0 : -1;
}

// Prefix plus: a copy.
template <class T>
void sadd(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    var_set<T>(r, var_get<T>(a));
}

[[noreturn]] inline void raise_range() { rk_throw(LV_ERROR, ERR_DATA_LEN); }
// Malformed data; pos is the byte position of the fault in the source
// value (0 when the value as a whole is at fault).
[[noreturn]] inline void raise_format(int pos) { rk_throw(LV_ERROR, ERR_DATA_FORMAT, pos); }
[[noreturn]] inline void raise_div_zero() { rk_throw(LV_ERROR, ERR_DIV_ZERO); }

// Integer negation and absolute value: the smallest value has no
// counterpart in the type and is out of range.
template <class T>
void i_neg(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    T v = var_get<T>(a);
    if (v == std::numeric_limits<T>::min()) raise_range();
    var_set<T>(r, static_cast<T>(-v));
}

template <class T>
void i_abs(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    T v = var_get<T>(a);
    if (v == std::numeric_limits<T>::min()) raise_range();
    var_set<T>(r, static_cast<T>(v < 0 ? -v : v));
}

template <class T>
void i_sign(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    T v = var_get<T>(a);
    var_set<int32_t>(r, v > 0 ? 1 : v < 0 ? -1 : 0);
}

enum Arith { AR_ADD, AR_SUB, AR_MUL };

// Integer arithmetic in the result type R; a result outside R is an error.
template <class T, class R, Arith A>
void i_arith(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    R x = var_get<T>(&a[0]), y = var_get<T>(&a[1]), z;
    bool ovf;
    if constexpr (A == AR_ADD) ovf = __builtin_add_overflow(x, y, &z);
    if constexpr (A == AR_SUB) ovf = __builtin_sub_overflow(x, y, &z);
    if constexpr (A == AR_MUL) ovf = __builtin_mul_overflow(x, y, &z);
    if (ovf) raise_range();
    var_set<R>(r, z);
}

// Division: DOUBLE quotient of the operands as DOUBLE.
template <class T>
void i_div(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    T y = var_get<T>(&a[1]);
    if (y == 0) raise_div_zero();
    var_set<double>(r, static_cast<double>(var_get<T>(&a[0])) / static_cast<double>(y));
}

// Truncating remainder with the dividend's sign; by -1 it is 0 (the machine
// division of the smallest value by -1 would trap).
template <class T>
void i_mod(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    T y = var_get<T>(&a[1]);
    if (y == 0) raise_div_zero();
    var_set<T>(r, y == -1 ? T(0) : static_cast<T>(var_get<T>(&a[0]) % y));
}

// Bit functions of INTEGER and BIGINT; the second operand (a bit number or
// shift count) is an INTEGER taken modulo the width.
enum BitOp { BIT_AND, BIT_OR, BIT_XOR, BIT_SET, BIT_CLR, BIT_TEST, BIT_SHL, BIT_SHR };

template <class T, BitOp OP>
void bit_op(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    using U = std::make_unsigned_t<T>;
    constexpr int W = sizeof(T) * 8;
    U x = static_cast<U>(var_get<T>(&a[0]));
    if constexpr (OP == BIT_AND || OP == BIT_OR || OP == BIT_XOR) {
        U y = static_cast<U>(var_get<T>(&a[1]));
        U z = OP == BIT_AND ? (x & y) : OP == BIT_OR ? (x | y) : (x ^ y);
        var_set<T>(r, static_cast<T>(z));
    } else {
        int n = var_get<int32_t>(&a[1]) & (W - 1);
        if constexpr (OP == BIT_SET) var_set<T>(r, static_cast<T>(x | (U(1) << n)));
        if constexpr (OP == BIT_CLR) var_set<T>(r, static_cast<T>(x & ~(U(1) << n)));
        if constexpr (OP == BIT_TEST) var_set<int32_t>(r, static_cast<int32_t>((x >> n) & 1));
        if constexpr (OP == BIT_SHL) var_set<T>(r, static_cast<T>(x << n));
        if constexpr (OP == BIT_SHR) var_set<T>(r, static_cast<T>(static_cast<T>(x) >> n));
    }
}

template <class T>
void bit_complement(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    var_set<T>(r, static_cast<T>(~var_get<T>(a)));
}

// Text form of an integer: digits, a leading minus, no plus.
template <class T>
int int_text(T v, char* buf) {
    auto res = std::to_chars(buf, buf + 24, v);
    return static_cast<int>(res.ptr - buf);
}

template <class T>
void i_to_str(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    char buf[24];
    SetStrVar(r, buf, static_cast<uint32_t>(int_text(var_get<T>(a), buf)));
}

// Wire forms: a 4-byte big-endian length, then the bytes.
inline void send_null(DBC* s) { dbc_send_u32(s, 0); }

inline void send_with_len(DBC* s, const void* bytes, uint32_t n) {
    char buf[80];
    if (n <= sizeof buf - 4) {
        buf[0] = static_cast<char>(n >> 24);
        buf[1] = static_cast<char>(n >> 16);
        buf[2] = static_cast<char>(n >> 8);
        buf[3] = static_cast<char>(n);
        std::memcpy(buf + 4, bytes, n);
        dbc_send(s, buf, n + 4);
        return;
    }
    dbc_send_u32(s, n);
    dbc_send(s, bytes, n);
}

// A fixed-size value in big-endian byte order.
template <class T>
void send_be(DBC* s, T v) {
    unsigned char le[sizeof(T)], be[sizeof(T)];
    std::memcpy(le, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) be[i] = le[sizeof(T) - 1 - i];
    send_with_len(s, be, sizeof(T));
}

template <class T>
void i_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return send_null(s);
    if (s->text_results) {
        char buf[24];
        send_with_len(s, buf, static_cast<uint32_t>(int_text(var_get<T>(v), buf)));
        return;
    }
    send_be<T>(s, var_get<T>(v));
}

// MIN and MAX states: the value, then a has-value byte.
template <class T, bool MAX>
void minmax_step(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    char* p = static_cast<char*>(st);
    T v = var_get<T>(in), cur;
    std::memcpy(&cur, p, sizeof(T));
    // Only a strictly smaller (greater) value replaces: of equals the first
    // stays, and a NaN never replaces nor is replaced.
    if (!p[sizeof(T)] || (MAX ? v > cur : v < cur)) {
        std::memcpy(p, &v, sizeof(T));
        p[sizeof(T)] = 1;
    }
}

template <class T, bool MAX>
void minmax_merge(void* st, const void* other) {
    char* p = static_cast<char*>(st);
    const char* o = static_cast<const char*>(other);
    if (!o[sizeof(T)]) return;
    T cur, v;
    std::memcpy(&cur, p, sizeof(T));
    std::memcpy(&v, o, sizeof(T));
    // The other's value wins when smaller (greater) or unordered.
    if (!p[sizeof(T)] || (MAX ? !(cur >= v) : !(cur <= v))) {
        std::memcpy(p, &v, sizeof(T));
        p[sizeof(T)] = 1;
    }
}

template <class T>
void minmax_result(void* st, ZVVar* out) {
    const char* p = static_cast<const char*>(st);
    if (!p[sizeof(T)]) return var_set_null(out);
    T v;
    std::memcpy(&v, p, sizeof(T));
    var_set<T>(out, v);
}

inline void agg_nothing(void*) {}

// Conversions between integer types: sign extension, or a range test.
template <class S, class D>
void int_to_int(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    S v = var_get<S>(src);
    if constexpr (sizeof(D) < sizeof(S)) {
        if (v < std::numeric_limits<D>::min() || v > std::numeric_limits<D>::max()) raise_range();
    }
    var_set<D>(dst, static_cast<D>(v));
}

// Floating point to an integer type: truncation toward zero of a value in
// [MIN, MAX] (for BIGINT [-2^63, 2^63)); NaN and infinities are out of range.
template <class S, class D>
void real_to_int(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    double v = var_get<S>(src);
    constexpr double lo = static_cast<double>(std::numeric_limits<D>::min());
    bool ok;
    if constexpr (sizeof(D) == 8) ok = v >= lo && v < -lo;
    else ok = v >= lo && v <= static_cast<double>(std::numeric_limits<D>::max());
    if (!ok) raise_range();  // also NaN, which fails every comparison
    var_set<D>(dst, static_cast<D>(v));
}

// BINARY of exactly the target's length: the bytes as they are.
template <class D>
void bin_to_fixed(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    if (var_len(src) != sizeof(D)) raise_format(0);
    var_set_fixed(dst, var_data(src), sizeof(D));
}

// The text of a CHAR cell up to its first zero byte.
inline int32_t text_len(const ZVVar* c) {
    const char* p = var_data(c);
    uint32_t n = var_len(c);
    const void* z = std::memchr(p, 0, n);
    return static_cast<int32_t>(z ? static_cast<const char*>(z) - p : n);
}

// CHAR to an integer type through the kit's integer readers.
template <class D>
void text_to_int(ZVVar* src, int, ZVVar* dst);
// NUMERIC to an integer type: the fraction dropped, the range tested.
template <class D>
void num_to_int(ZVVar* src, int, ZVVar* dst);

// Value of a hexadecimal digit of either case, -1 for another character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Position of the first byte that cannot appear in number text, or 0.
inline int bad_text_pos(const char* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        char c = p[i];
        if (!(c == ' ' || c == '\t' || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' ||
              (c >= '0' && c <= '9')))
            return i;
    }
    return 0;
}

// Raises the error row of a kit status; text is the source of a reading.
inline void raise_status(int st, const char* text = nullptr, int32_t len = 0) {
    if (st == DEC_DIV_ZERO) raise_div_zero();
    if (st == DEC_OVERFLOW) raise_range();
    if (st == DEC_BAD_TEXT) raise_format(text ? bad_text_pos(text, len) : 0);
}

template <class D>
void text_to_int(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    const char* p = var_data(src);
    int32_t n = text_len(src), st;
    int64_t v;
    if constexpr (sizeof(D) == 8) v = str2i8(p, n, &st);
    else if constexpr (sizeof(D) == 4) v = str2i4(p, n, &st);
    else if constexpr (sizeof(D) == 2) v = str2i2(p, n, &st);
    else v = str2i1(p, n, &st);
    if (st != DEC_OK) raise_status(st, p, n);
    var_set<D>(dst, static_cast<D>(v));
}

template <class D>
void num_to_int(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    const Decimal* d = reinterpret_cast<const Decimal*>(var_data(src));
    int32_t n = static_cast<int32_t>(var_len(src)), st;
    int64_t v;
    if constexpr (sizeof(D) == 8) v = numeric2i8(d, n, &st);
    else if constexpr (sizeof(D) == 4) v = numeric2i4(d, n, &st);
    else if constexpr (sizeof(D) == 2) v = numeric2i2(d, n, &st);
    else v = numeric2i1(d, n, &st);
    if (st != DEC_OK) raise_range();
    var_set<D>(dst, static_cast<D>(v));
}

// A comparison row with its commutator and negator.
constexpr Operator cmp_row(const char* sym, const char* type, OpFn fn, const Operator* comm,
                           const Operator* neg) {
    return Operator{sym, type, type, "BOOLEAN", {}, comm, neg, fn, 0, 0};
}
// An operator row without commutator and negator; left "" for a prefix one.
constexpr Operator op_row(const char* sym, const char* left, const char* right, const char* result,
                          OpFn fn) {
    return Operator{sym, left, right, result, {}, nullptr, nullptr, fn, 0, 0};
}

// The rows of a type file.
template <size_t O, size_t M, size_t A>
TypeRows make_rows(Operator (&o)[O], Method (&m)[M], Aggre (&a)[A]) {
    return TypeRows{o, static_cast<int>(O), m, static_cast<int>(M), a, static_cast<int>(A)};
}

template <size_t O, size_t M>
TypeRows make_rows(Operator (&o)[O], Method (&m)[M]) {
    return TypeRows{o, static_cast<int>(O), m, static_cast<int>(M), nullptr, 0};
}

}  // namespace numops

}  // namespace zv::types
