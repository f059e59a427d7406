// Internal to the FLOAT and DOUBLE type files: their shared routine bodies,
// as templates over float and double.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "types/type_numops.h"

namespace zv::types {

namespace realops {

using namespace numops;

// Powers of ten in the type's own precision (each the nearest value), for
// ROUND and TRUNC.
template <class T>
inline constexpr T kPow10[39] = {};
template <>
inline constexpr double kPow10<double>[39] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16,
    1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32,
    1e33, 1e34, 1e35, 1e36, 1e37, 1e38};
template <>
inline constexpr float kPow10<float>[39] = {
    1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f, 1e11f, 1e12f, 1e13f, 1e14f,
    1e15f, 1e16f, 1e17f, 1e18f, 1e19f, 1e20f, 1e21f, 1e22f, 1e23f, 1e24f, 1e25f, 1e26f, 1e27f,
    1e28f, 1e29f, 1e30f, 1e31f, 1e32f, 1e33f, 1e34f, 1e35f, 1e36f, 1e37f, 1e38f};

// Prefix minus: a zero (either sign) stays as it is, so +0.0 never turns
// into -0.0; anything else, NaN included, has its sign flipped.
template <class T>
void r_neg(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    T x = var_get<T>(a);
    var_set<T>(r, x == 0 ? x : -x);
}

// A result that is not a finite number is out of range (17005): an
// overflow, or a NaN. Nothing stores or computes on with an infinity or a
// NaN, so every routine that makes a FLOAT or DOUBLE passes its result here
// (those whose domain errors give NULL test for them first).
template <class T>
T finite(T v) {
    if (!std::isfinite(v)) raise_range();
    return v;
}

enum RArith { RA_ADD, RA_SUB, RA_MUL, RA_DIV };

// Arithmetic in T, the result widened to DOUBLE. A zero divisor (either
// sign) is an error, and so is a result past T's range.
template <class T, RArith A>
void r_arith(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    T x = var_get<T>(&a[0]), y = var_get<T>(&a[1]), z;
    if constexpr (A == RA_ADD) z = x + y;
    if constexpr (A == RA_SUB) z = x - y;
    if constexpr (A == RA_MUL) z = x * y;
    if constexpr (A == RA_DIV) {
        if (y == 0) raise_div_zero();
        z = x / y;
    }
    var_set<double>(r, static_cast<double>(finite(z)));
}

// ROUND without places: halves go toward zero; the sign is restored, also
// on a zero magnitude.
template <class T>
T round_half_down(T x) {
    T m = std::fabs(x), y = std::floor(m);
    if (m - y > T(0.5)) y += 1;
    return std::copysign(y, x);
}

enum MathFn {
    M_ABS, M_SIN, M_COS, M_TAN, M_COT, M_ASIN, M_ACOS, M_ATAN, M_LN, M_LOG10, M_EXP, M_SQRT,
    M_SQUARE, M_RADIANS, M_DEGREES, M_ROUND, M_TRUNC
};

// One-argument functions; a value outside the function's domain gives NULL,
// a result past the type's range (EXP, SQUARE, DEGREES) an error.
template <class T, MathFn F>
void math1(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    T x = var_get<T>(a), y;
    if constexpr (F == M_ABS) y = std::fabs(x);
    if constexpr (F == M_SIN) y = std::sin(x);
    if constexpr (F == M_COS) y = std::cos(x);
    if constexpr (F == M_TAN) {
        if (std::cos(x) == 0) return var_set_null(r);
        y = std::tan(x);
    }
    if constexpr (F == M_COT) {
        T s = std::sin(x);
        if (s == 0) return var_set_null(r);
        y = std::cos(x) / s;
    }
    if constexpr (F == M_ASIN || F == M_ACOS) {
        if (!(x >= -1 && x <= 1)) return var_set_null(r);
        y = F == M_ASIN ? std::asin(x) : std::acos(x);
    }
    if constexpr (F == M_ATAN) y = std::atan(x);
    if constexpr (F == M_LN || F == M_LOG10) {
        if (!(x > 0)) return var_set_null(r);
        y = F == M_LN ? std::log(x) : std::log10(x);
    }
    if constexpr (F == M_EXP) y = std::exp(x);
    if constexpr (F == M_SQRT) {
        if (!(x >= 0)) return var_set_null(r);
        y = std::sqrt(x);
    }
    if constexpr (F == M_SQUARE) y = x * x;
    if constexpr (F == M_RADIANS) y = static_cast<T>(static_cast<double>(x) / 180.0 * 3.141592653589793);
    if constexpr (F == M_DEGREES) y = static_cast<T>(static_cast<double>(x) / 3.141592653589793 * 180.0);
    if constexpr (F == M_ROUND) y = round_half_down(x);
    if constexpr (F == M_TRUNC) y = std::trunc(x);
    var_set<T>(r, finite(y));
}

// ROUND(x, n) and TRUNC(x, n): n clamped to -38..38, x scaled by a power of
// ten, rounded or cut, scaled back.
template <class T, bool ROUND>
void round_places(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    T x = var_get<T>(&a[0]);
    int n = var_get<int32_t>(&a[1]);
    n = n < -38 ? -38 : n > 38 ? 38 : n;
    const T p = kPow10<T>[n < 0 ? -n : n];
    T s = n >= 0 ? x * p : x / p;
    s = ROUND ? round_half_down(s) : std::trunc(s);
    T y = n > 0 ? s / p : s * p;
    // Scaling that leaves the type's range means a value without digits
    // below place n: it is its own result, not an infinity.
    if (std::isinf(y) && std::isfinite(x)) y = x;
    var_set<T>(r, y);
}

// POWER: the double-precision power, narrowed to T; outside its domain (a
// negative base to a fractional power: NaN) NULL, past T's range an error.
template <class T, class Y>
void r_power(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    T z = static_cast<T>(std::pow(static_cast<double>(var_get<T>(&a[0])), static_cast<double>(var_get<Y>(&a[1]))));
    if (std::isnan(z)) return var_set_null(r);
    var_set<T>(r, finite(z));
}

template <class T>
void r_sign(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    T x = var_get<T>(a);
    var_set<int32_t>(r, x > 0 ? 1 : x < 0 ? -1 : 0);
}

// "%.16g" of the value (FLOAT widened first).
template <class T>
void r_to_str(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%.16g", static_cast<double>(var_get<T>(a)));
    SetStrVar(r, buf, static_cast<uint32_t>(n));
}

// "H" and two upper-case hex digits per byte, in memory order.
template <class T>
void r_to_hex(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    static const char hex[] = "0123456789ABCDEF";
    unsigned char b[sizeof(T)];
    T x = var_get<T>(a);
    std::memcpy(b, &x, sizeof(T));
    char buf[1 + 2 * sizeof(T)];
    buf[0] = 'H';
    for (size_t i = 0; i < sizeof(T); ++i) {
        buf[1 + 2 * i] = hex[b[i] >> 4];
        buf[2 + 2 * i] = hex[b[i] & 15];
    }
    SetStrVar(r, buf, sizeof buf);
}

template <class T>
void r_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return send_null(s);
    T x = var_get<T>(v);
    if (s->text_results) {
        char buf[40];
        int n = std::snprintf(buf, sizeof buf, sizeof(T) == 4 ? "%.6g" : "%.16g", static_cast<double>(x));
        send_with_len(s, buf, static_cast<uint32_t>(n));
        return;
    }
    send_be<T>(s, x);
}

// SUM: the sum, the has-value byte at offset 8.
template <class T>
void sum_step(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    char* p = static_cast<char*>(st);
    T s;
    std::memcpy(&s, p, sizeof(T));
    s = finite(s + var_get<T>(in));
    std::memcpy(p, &s, sizeof(T));
    p[8] = 1;
}
template <class T>
void sum_merge(void* st, const void* other) {
    const char* o = static_cast<const char*>(other);
    if (!o[8]) return;
    char* p = static_cast<char*>(st);
    T s, t;
    std::memcpy(&s, p, sizeof(T));
    std::memcpy(&t, o, sizeof(T));
    s = p[8] ? finite(s + t) : t;
    std::memcpy(p, &s, sizeof(T));
    p[8] = 1;
}
template <class T>
void sum_result(void* st, ZVVar* out) {
    const char* p = static_cast<const char*>(st);
    if (!p[8]) return var_set_null(out);
    T s;
    std::memcpy(&s, p, sizeof(T));
    var_set<T>(out, s);
}

// AVG: the sum (padded to 8 bytes), then the count; final divides.
template <class T>
void avg_step(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    char* p = static_cast<char*>(st);
    T s;
    int64_t n;
    std::memcpy(&s, p, sizeof(T));
    std::memcpy(&n, p + 8, 8);
    s = finite(s + var_get<T>(in));
    ++n;
    std::memcpy(p, &s, sizeof(T));
    std::memcpy(p + 8, &n, 8);
}
template <class T>
void avg_merge(void* st, const void* other) {
    char* p = static_cast<char*>(st);
    const char* o = static_cast<const char*>(other);
    T s, t;
    int64_t n, m;
    std::memcpy(&m, o + 8, 8);
    if (!m) return;
    std::memcpy(&s, p, sizeof(T));
    std::memcpy(&t, o, sizeof(T));
    std::memcpy(&n, p + 8, 8);
    s = n ? finite(s + t) : t;
    n += m;
    std::memcpy(p, &s, sizeof(T));
    std::memcpy(p + 8, &n, 8);
}
template <class T>
void avg_final(void* st) {
    char* p = static_cast<char*>(st);
    T s;
    int64_t n;
    std::memcpy(&s, p, sizeof(T));
    std::memcpy(&n, p + 8, 8);
    if (!n) return;
    s /= static_cast<T>(n);
    std::memcpy(p, &s, sizeof(T));
}
template <class T>
void avg_result(void* st, ZVVar* out) {
    const char* p = static_cast<const char*>(st);
    int64_t n;
    std::memcpy(&n, p + 8, 8);
    if (!n) return var_set_null(out);
    T s;
    std::memcpy(&s, p, sizeof(T));
    var_set<T>(out, s);
}

// VAR and VARP: count, mean and the sum of squared differences from the
// mean, kept by Welford's update, so that partial states merge exactly
// (Chan's formula) and travel as plain bytes. Computed in double for both
// types; final leaves the variance in the third field.
struct VarState {
    int64_t n;
    double mean;
    double m2;
};
static_assert(sizeof(VarState) == 24);

template <class T>
void var_step(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    VarState s;
    std::memcpy(&s, st, sizeof s);
    double x = var_get<T>(in);
    ++s.n;
    double d = x - s.mean;
    s.mean += d / static_cast<double>(s.n);
    s.m2 = finite(s.m2 + d * (x - s.mean));
    std::memcpy(st, &s, sizeof s);
}
inline void var_merge(void* st, const void* other) {
    VarState a, b;
    std::memcpy(&a, st, sizeof a);
    std::memcpy(&b, other, sizeof b);
    if (!b.n) return;
    if (!a.n) {
        std::memcpy(st, &b, sizeof b);
        return;
    }
    double na = static_cast<double>(a.n), nb = static_cast<double>(b.n), n = na + nb;
    double d = b.mean - a.mean;
    a.mean += d * nb / n;
    a.m2 = finite(a.m2 + b.m2 + d * d * na * nb / n);
    a.n += b.n;
    std::memcpy(st, &a, sizeof a);
}
template <bool SAMPLE>
void var_final(void* st) {
    VarState s;
    std::memcpy(&s, st, sizeof s);
    if (s.n > (SAMPLE ? 1 : 0)) s.m2 /= static_cast<double>(SAMPLE ? s.n - 1 : s.n);
    else s.m2 = 0;
    std::memcpy(st, &s, sizeof s);
}
template <class T>
void var_result(void* st, ZVVar* out) {
    VarState s;
    std::memcpy(&s, st, sizeof s);
    if (!s.n) return var_set_null(out);
    var_set<T>(out, finite(static_cast<T>(s.m2)));
}

// Conversions into T.
template <class S, class T>
void num_to_real(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    var_set<T>(dst, finite(static_cast<T>(var_get<S>(src))));
}

template <class T>
void decimal_to_real(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    const Decimal* d = reinterpret_cast<const Decimal*>(var_data(src));
    int32_t n = static_cast<int32_t>(var_len(src));
    if constexpr (sizeof(T) == 4) var_set<float>(dst, finite(numeric2r4(d, n)));
    else var_set<double>(dst, finite(numeric2r8(d, n)));
}

// Reads decimal text: leading blanks, tabs and plus signs, an optional
// minus, digits with at most one point and an optional exponent. Anything
// else (a second point among it), an "e" at the end or a non-digit in the exponent
// is ERR_DATA_FORMAT, and so is text without a digit unless it is empty
// (which reads as 0). The digits are rewritten into a clean work buffer and
// read with correct rounding, at float width when single is set.
double read_real_text(const char* p, int32_t n, bool single);

template <class T>
void text_to_real(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    const char* p = var_data(src);
    int32_t n = text_len(src);
    if (n > 0 && (p[0] == 'h' || p[0] == 'H')) {
        // The hexadecimal form of HEX: each digit pair one byte, in memory order.
        if (n != 1 + 2 * static_cast<int32_t>(sizeof(T))) raise_format(0);
        unsigned char b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) {
            int hi = hex_value(p[1 + 2 * i]), lo = hex_value(p[2 + 2 * i]);
            if (hi < 0 || lo < 0) raise_format(static_cast<int>(hi < 0 ? 1 + 2 * i : 2 + 2 * i));
            b[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        T x;
        std::memcpy(&x, b, sizeof(T));
        var_set<T>(dst, finite(x));
        return;
    }
    var_set<T>(dst, finite(static_cast<T>(read_real_text(p, n, sizeof(T) == 4))));
}

// BINARY of the type's length: its bytes as they are, when they hold a
// finite number.
template <class T>
void bin_to_real(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    if (var_len(src) != sizeof(T)) raise_format(0);
    T x;
    std::memcpy(&x, var_data(src), sizeof(T));
    var_set<T>(dst, finite(x));
}

}  // namespace realops

}  // namespace zv::types
