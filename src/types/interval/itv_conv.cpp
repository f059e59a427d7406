// The interval conversions: one routine per kind of source (another
// interval, an integer, NUMERIC, a floating number, CHAR), instantiated per
// target kind, then the table of the registered pairs.
#include "types/interval/itv_conv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "types/interval/itv_ops.h"
#include "types/numeric.h"

namespace zv::types {

namespace {

int digits_of(uint64_t v) {
    int n = 0;
    for (; v; v /= 10) ++n;
    return n;
}

constexpr int64_t pow10_of(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Step 3 of a conversion: the leading field's digits against the precision.
void check_lead(const ItvKind& k, int64_t c, int32_t mod) {
    if (mod == -1) return;
    int lead = mod >> 16;
    if (lead <= 0) lead = k.conv_lead_default;
    const int64_t field = c / itv_field_size(k, k.first);
    const uint64_t mag = field < 0 ? 0 - static_cast<uint64_t>(field) : static_cast<uint64_t>(field);
    if (digits_of(mag) > lead) itvops::raise_range();
}

// Step 4: the fraction of a second to the modifier's digits; a SECOND
// target rounds up past half (a negative count is always cut).
int64_t fit_fraction(const ItvKind& k, int64_t c, int32_t mod) {
    if (mod == -1) return c;
    int frac = mod & 0xFFFF;
    if (frac > 6) frac = 6;
    const int64_t p = pow10_of(6 - frac), m = c % 1000000, r = m % p;
    int64_t out = c - r;
    if (k.first == F_SECOND && r > p / 2 && __builtin_add_overflow(out, p, &out)) itvops::raise_range();
    return out;
}

// Between kinds of one family: the count in the target's unit, multiplied
// (checked) to a finer unit or divided, truncating, to a coarser one.
template <int S, int D>
void tl_to_tl(ZVVar* src, int mod, ZVVar* dst) {
    constexpr const ItvKind &s = itv_kind(S), &d = itv_kind(D);
    static_assert(itv_year_month(s) == itv_year_month(d));
    if (var_is_null(src)) return var_set_null(dst);
    int64_t c = tl_count(s, src);
    if constexpr (itv_unit(s) >= itv_unit(d)) {
        if (__builtin_mul_overflow(c, itv_unit(s) / itv_unit(d), &c)) itvops::raise_range();
    } else {
        c /= itv_unit(d) / itv_unit(s);
    }
    check_lead(d, c, mod);
    if constexpr (itv_wide(s) && itv_wide(d)) c = fit_fraction(d, c, mod);
    tl_set(d, dst, c);
}

// An integer as a count of the target's leading unit (SECOND: whole
// seconds; DAY TO SECOND: whole days, no modifier read).
template <class I, int D>
void int_to_tl(ZVVar* src, int mod, ZVVar* dst) {
    constexpr const ItvKind& d = itv_kind(D);
    if (var_is_null(src)) return var_set_null(dst);
    int64_t c = var_get<I>(src);
    if (__builtin_mul_overflow(c, itv_field_size(d, d.first), &c)) itvops::raise_range();
    if (d.first != F_DAY || !itv_wide(d)) check_lead(d, c, mod);
    tl_set(d, dst, c);
}

void raise_status(int st) {
    if (st != DEC_OK) rk_throw(LV_ERROR, ERR_DATA_LEN);
}

const Decimal* dec_of(const ZVVar* c) { return reinterpret_cast<const Decimal*>(var_data(c)); }
int32_t dec_len(const ZVVar* c) { return static_cast<int32_t>(var_len(c)); }

// NUMERIC as days or hours (the fraction dropped), days of DAY TO SECOND,
// or seconds of SECOND rounded half up to the microsecond.
template <int D>
void num_to_tl(ZVVar* src, int mod, ZVVar* dst) {
    constexpr const ItvKind& d = itv_kind(D);
    if (var_is_null(src)) return var_set_null(dst);
    int32_t st;
    if constexpr (!itv_wide(d)) {
        const int32_t v = numeric2i4(dec_of(src), dec_len(src), &st);
        raise_status(st);
        return var_set<int32_t>(dst, v);
    } else {
        Decimal scaled;
        const bool days = d.first == F_DAY;
        raise_status(days ? numeric_mul_int64(dec_of(src), dec_len(src), 86400000000, &scaled)
                          : numeric_mul_int32(dec_of(src), dec_len(src), 10000000, &scaled));
        int64_t c = numeric2i8(&scaled, numeric_len(&scaled), &st);
        raise_status(st);
        if (days) return var_set<int64_t>(dst, c);
        c = c / 10 + (c % 10 >= 5 ? 1 : 0);
        check_lead(d, c, mod);
        var_set<int64_t>(dst, fit_fraction(d, c, mod));
    }
}

// FLOAT (in single precision) or DOUBLE as days of DAY TO SECOND or seconds
// of SECOND, truncated; NaN or a count outside 64 bits is out of range.
template <class R, int D>
void real_to_tl(ZVVar* src, int mod, ZVVar* dst) {
    constexpr const ItvKind& d = itv_kind(D);
    if (var_is_null(src)) return var_set_null(dst);
    const R scale = static_cast<R>(itv_field_size(d, d.first));
    const int64_t c = itvops::from_double<int64_t>(static_cast<double>(var_get<R>(src) * scale));
    if (d.first == F_DAY) return var_set<int64_t>(dst, c);
    check_lead(d, c, mod);
    var_set<int64_t>(dst, fit_fraction(d, c, mod));
}

// CHAR through the kind's reader, up to the first zero byte.
template <int D>
void str_to_tl(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    // The reader needs the terminator that a cell's bytes lack.
    const std::string text(var_data(src), static_cast<size_t>(numops::text_len(src)));
    const int64_t c = str2tl(itv_kind(D), text.c_str(), mod);
    tl_set(itv_kind(D), dst, c);
}

constexpr TypeID D = TypeID(18), H = TypeID(20), D2S = TypeID(24), S = TypeID(27);

template <int SRC, int... DST>
constexpr auto from_kind() {
    return std::array<ConvRow, sizeof...(DST)>{ConvRow{TypeID(SRC), TypeID(DST), tl_to_tl<SRC, DST>, 0}...};
}

template <class I, TypeID SRC, int... DST>
constexpr auto from_int() {
    return std::array<ConvRow, sizeof...(DST)>{ConvRow{SRC, TypeID(DST), int_to_tl<I, DST>, 0}...};
}

template <int... DST>
constexpr auto from_char() {
    return std::array<ConvRow, sizeof...(DST)>{ConvRow{TypeID::Char, TypeID(DST), str_to_tl<DST>, 0}...};
}

template <class... A>
constexpr auto joined(const A&... parts) {
    std::array<ConvRow, (std::tuple_size_v<A> + ...)> out{};
    size_t n = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + n), n += parts.size()), ...);
    return out;
}

const auto conv_rows = joined(
    from_int<int8_t, TypeID::TinyInt, 15, 17, 18, 20, 23, 27>(),
    from_int<int16_t, TypeID::SmallInt, 15, 17, 18, 20, 23, 27>(),
    from_int<int32_t, TypeID::Integer, 15, 17, 18, 20, 23, 24, 27>(),
    from_int<int64_t, TypeID::BigInt, 15, 17, 18, 20, 23, 24, 27>(),
    std::array<ConvRow, 8>{ConvRow{TypeID::Numeric, D, num_to_tl<18>, 0},
                           {TypeID::Numeric, H, num_to_tl<20>, 0},
                           {TypeID::Numeric, D2S, num_to_tl<24>, 0},
                           {TypeID::Numeric, S, num_to_tl<27>, 0},
                           {TypeID::Float, D2S, real_to_tl<float, 24>, 0},
                           {TypeID::Float, S, real_to_tl<float, 27>, 0},
                           {TypeID::Double, D2S, real_to_tl<double, 24>, 0},
                           {TypeID::Double, S, real_to_tl<double, 27>, 0}},
    from_char<15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27>(),
    // Year-month: no YEAR to YEAR row; the rest within the family.
    from_kind<15, 16, 17>(), from_kind<16, 15, 16, 17>(), from_kind<17, 15, 16, 17>(),
    // Day-time: from each kind to every kind of its unit or a finer one.
    from_kind<18, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27>(), from_kind<19, 19, 20, 21, 22, 23, 24, 25, 26, 27>(),
    from_kind<20, 19, 20, 21, 22, 23, 24, 25, 26, 27>(), from_kind<21, 21, 22, 23, 24, 25, 26, 27>(),
    from_kind<22, 21, 22, 23, 24, 25, 26, 27>(), from_kind<23, 21, 22, 23, 24, 25, 26, 27>(),
    from_kind<24, 24, 25, 26, 27>(), from_kind<25, 24, 25, 26, 27>(), from_kind<26, 24, 25, 26, 27>(),
    from_kind<27, 24, 25, 26, 27>());

}  // namespace

const ConvRow* interval_conv_rows(int* count) {
    *count = static_cast<int>(conv_rows.size());
    return conv_rows.data();
}

}  // namespace zv::types
