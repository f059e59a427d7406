// Arithmetic, comparison, field extraction, aggregates and TO_CHAR of the
// interval kinds, each written once and instantiated per kind by its type
// id (tl_add<24> is the addition of INTERVAL DAY TO SECOND). NULL in gives
// NULL out; comparisons give the unknown truth value; aggregates skip NULL.
// Nothing wraps: a result outside the count's width (or, for the INTEGER
// results, outside 32 bits) raises ERR_VALUE_RANGE, and a zero divisor
// raises ERR_DIV_ZERO.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/error.h"
#include "types/interval/itv_text.h"
#include "types/type_numops.h"

namespace zv::types {

namespace itvops {

[[noreturn]] inline void raise_range() { rk_throw(LV_ERROR, ERR_VALUE_RANGE); }

template <class T>
T checked(int64_t v) {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) raise_range();
    return static_cast<T>(v);
}

// A double count truncated toward zero; NaN or outside T is out of range.
template <class T>
T from_double(double v) {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    // -lo is 2^(bits-1), exactly representable, and the first value past T.
    if (!(v >= lo && v < -lo)) raise_range();
    return static_cast<T>(v);
}

inline bool null2(ZVVar* a, ZVVar* r) {
    if (!var_is_null(&a[0]) && !var_is_null(&a[1])) return false;
    var_set_null(r);
    return true;
}

}  // namespace itvops

template <int ID>
void tl_add(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    T z;
    if (itvops::null2(a, r)) return;
    if (__builtin_add_overflow(var_get<T>(&a[0]), var_get<T>(&a[1]), &z)) itvops::raise_range();
    var_set<T>(r, z);
}

template <int ID>
void tl_sub(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    T z;
    if (itvops::null2(a, r)) return;
    if (__builtin_sub_overflow(var_get<T>(&a[0]), var_get<T>(&a[1]), &z)) itvops::raise_range();
    var_set<T>(r, z);
}

template <int ID, numops::Cmp C>
void tl_cmp(ZVVar* a, ZVVar* r) {
    numops::cmp_op<ItvCount<ID>, C>(a, r);
}

template <int ID>
void tl_mul_int(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    T z;
    if (itvops::null2(a, r)) return;
    if (__builtin_mul_overflow(var_get<T>(&a[0]), static_cast<T>(var_get<int32_t>(&a[1])), &z)) itvops::raise_range();
    var_set<T>(r, z);
}

template <int ID>
void tl_mul_double(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    if (itvops::null2(a, r)) return;
    var_set<T>(r, itvops::from_double<T>(static_cast<double>(var_get<T>(&a[0])) * var_get<double>(&a[1])));
}

template <int ID>
void tl_div_int(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    if (itvops::null2(a, r)) return;
    const T x = var_get<T>(&a[0]), n = var_get<int32_t>(&a[1]);
    if (n == 0) numops::raise_div_zero();
    if (n == -1 && x == std::numeric_limits<T>::min()) itvops::raise_range();
    var_set<T>(r, static_cast<T>(x / n));
}

template <int ID>
void tl_div_double(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    if (itvops::null2(a, r)) return;
    const double d = var_get<double>(&a[1]);
    if (d == 0.0) numops::raise_div_zero();
    var_set<T>(r, itvops::from_double<T>(static_cast<double>(var_get<T>(&a[0])) / d));
}

// An interval divided by one of its kind: the INTEGER quotient.
template <int ID>
void tl_div_tl(ZVVar* a, ZVVar* r) {
    using T = ItvCount<ID>;
    if (itvops::null2(a, r)) return;
    const T x = var_get<T>(&a[0]), y = var_get<T>(&a[1]);
    if (y == 0) numops::raise_div_zero();
    if (y == -1 && x == std::numeric_limits<T>::min()) itvops::raise_range();
    var_set<int32_t>(r, itvops::checked<int32_t>(x / y));
}

// One field of the value, by truncating division, so a negative interval
// has negative or zero fields: the leading field whole, a later one within
// its span; SECOND as a DOUBLE with its fraction.
template <int ID, ItvField F>
void tl_extract(ZVVar* a, ZVVar* r) {
    constexpr const ItvKind& k = itv_kind(ID);
    static_assert(F >= k.first && F <= k.last);
    if (var_is_null(a)) return var_set_null(r);
    const int64_t v = tl_count(k, a);
    if constexpr (F == F_SECOND) {
        var_set<double>(r, static_cast<double>(F == k.first ? v : v % 60000000) / 1000000.0);
    } else {
        const int64_t q = v / itv_field_size(k, F);
        var_set<int32_t>(r, itvops::checked<int32_t>(F == k.first ? q : q % itv_field_span(F)));
    }
}

// TO_CHAR, STROF and TO_NCHAR: the kind's layout as CHAR.
template <int ID>
void tl_to_char(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    char text[ITV_TEXT_SIZE];
    const int n = tl2str(itv_kind(ID), tl_count(itv_kind(ID), a), text);
    SetStrVar(r, text, static_cast<uint32_t>(n));
}

// Aggregates. MIN and MAX keep the value and a "seen" byte (numops). SUM
// keeps the sum in the count's width and a "seen" byte; AVG a 64-bit sum
// and a 64-bit count of values, the sum replaced by the truncated mean at
// the final step.
template <int ID>
void tl_sum(void* st, ZVVar* in) {
    using T = ItvCount<ID>;
    if (var_is_null(in)) return;
    char* p = static_cast<char*>(st);
    T sum;
    std::memcpy(&sum, p, sizeof(T));
    if (__builtin_add_overflow(sum, var_get<T>(in), &sum)) itvops::raise_range();
    std::memcpy(p, &sum, sizeof(T));
    p[sizeof(T)] = 1;
}

template <int ID>
void tl_sum_merge(void* st, const void* other) {
    using T = ItvCount<ID>;
    char* p = static_cast<char*>(st);
    const char* o = static_cast<const char*>(other);
    if (!o[sizeof(T)]) return;
    T sum, add;
    std::memcpy(&sum, p, sizeof(T));
    std::memcpy(&add, o, sizeof(T));
    if (__builtin_add_overflow(sum, add, &sum)) itvops::raise_range();
    std::memcpy(p, &sum, sizeof(T));
    p[sizeof(T)] = 1;
}

template <int ID>
void tl_avg(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    int64_t s[2];
    std::memcpy(s, st, sizeof s);
    if (__builtin_add_overflow(s[0], tl_count(itv_kind(ID), in), &s[0])) itvops::raise_range();
    ++s[1];
    std::memcpy(st, s, sizeof s);
}

void tl_avg_merge(void* st, const void* other);
void tl_avg_final(void* st);

template <int ID>
void tl_avg_result(void* st, ZVVar* out) {
    int64_t s[2];
    std::memcpy(s, st, sizeof s);
    if (s[1] == 0) return var_set_null(out);
    tl_set(itv_kind(ID), out, s[0]);
}

// The operator, function and aggregate rows of the thirteen kinds.
TypeRows get_interval_rows();

}  // namespace zv::types
