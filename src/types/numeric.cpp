// The decimal kit: arithmetic on Decimal values. Magnitudes are worked on as
// unsigned 128-bit integers, with 256-bit intermediates for products and
// scaled operands; small magnitudes take 64-bit paths.
#include "types/numeric.h"

#include <cstring>

#include "types/numeric_limbs.h"

namespace zv::types {

using namespace dec;

namespace {

constexpr u128 p10(int k) {
    u128 v = 1;
    for (int i = 0; i < k; ++i) v *= 10;
    return v;
}

template <int... K>
constexpr auto make_e10(std::integer_sequence<int, K...>) {
    return std::array<u128, sizeof...(K)>{p10(K)...};
}

// Lowers a scale above DEC_MAX_SCALE, dropping digits.
void cap_scale(u128& m, int& scale) {
    if (scale <= DEC_MAX_SCALE) return;
    int k = scale - DEC_MAX_SCALE;
    // Every 128-bit magnitude is below 10^39, so removing more than 38 places leaves 0.
    m = k > 38 ? 0 : m / e10n[k];
    scale = DEC_MAX_SCALE;
}

// Raises m by diff decimal places as far as 128 bits allow; returns the
// number of places that could not be added.
int align_up(u128& m, int diff) {
    // Zero is the same at every scale, so it loses no places.
    if (!m || diff == 0) return 0;
    int d = diff;
    for (;;) {
        // The full diff is tried first, so a nonzero return means m * 10^diff needs more than 128
        // bits; cmp_heads_differ relies on this.
        if (d <= 38) {
            U256 p = mul128(m, e10n[d]);
            if (!p.hi) {
                m = p.lo;
                return diff - d;
            }
        }
        // Estimate how far it can go from the bit count.
        int room = 128 - bits128(m);
        // 30103 / 100000 approximates log10(2). For m = 10^30 (100 bits) and diff 20, room is 28
        // and guess 8, so the next try reaches 10^38 and 12 places are returned as missing.
        int guess = (room * 30103) / 100000;
        if (guess < d - 1) d = guess + 1;
        --d;
        if (d <= 0) return diff;
    }
}

}  // namespace

// Powers up to 10^19 by their reciprocals; larger ones in two such steps
// (truncating twice is truncating once by the product).
U256 dec::div256_pow10(const U256& p, int k) {
    // k runs from 0 to 38, as the second step takes at most 10^19. For k = 25 the divisors are
    // 10^19 and 10^6.
    if (k == 0) return p;
    uint64_t rem;
    if (k <= 19) return div256_by(p, kDivPow10[k], &rem);
    return div256_by(div256_by(p, kDivPow10[19], &rem), kDivPow10[k - 19], &rem);
}

// Smallest k <= limit with p / 10^k < 2^128, or -1. As p = hi * 2^128 + lo,
// that quotient fits exactly when hi < 10^k.
static int shrink_k(const U256& p, int limit) {
    if (!p.hi) return 0;
    // 10^k <= hi needs k <= log10(hi): start just below it.
    int k = (bits128(p.hi) - 1) * 30103 / 100000;
    // A nonzero hi needs at least one place dropped. With hi = 1000 the start is k = 2 and the
    // loop goes on to 4, since 10^3 does not exceed hi.
    if (k < 1) k = 1;
    while (k <= 38 && e10n[k] <= p.hi) ++k;
    return k <= limit && k <= 38 ? k : -1;
}

// Moves m in place between scales. Raising may fail, leaving m as it was; lowering cannot fail and
// truncates, so 1259 from scale 2 to 1 becomes 125.
int dec::rescale_mag(u128& m, int from, int to) {
    if (to > from) {
        if (!m) return DEC_OK;
        int k = to - from;
        if (k > 38) return DEC_OVERFLOW;
        U256 p = mul128(m, e10n[k]);
        if (p.hi) return DEC_OVERFLOW;
        m = p.lo;
    } else if (to < from) {
        int k = from - to;
        m = k > 38 ? 0 : m / e10n[k];
    }
    return DEC_OK;
}

// Brings p below 2^128 by giving up decimal places, truncating. On true, p.hi is 0 and p.lo holds
// the value; on false, too few places were left to drop, and p and scale are unchanged.
bool dec::reduce_scale(U256& p, int& scale) {
    if (!p.hi) return true;
    int k = shrink_k(p, scale);
    if (k < 0) return false;
    p = div256_pow10(p, k);
    scale -= k;
    return true;
}

template <int... K>
constexpr std::array<Div64, sizeof...(K)> make_div_pow10(std::integer_sequence<int, K...>) {
    return {make_div64_const(static_cast<uint64_t>(p10(K)))...};
}
const std::array<Div64, 20> dec::kDivPow10 = make_div_pow10(std::make_integer_sequence<int, 20>{});

const uint32_t e10ui[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

const std::array<u128, 39> e10n = make_e10(std::make_integer_sequence<int, 39>{});

template <int... K>
constexpr auto make_e5(std::integer_sequence<int, K...>) {
    return std::array<u128, sizeof...(K)>{(K ? p10(K) / 2 : 0)...};
}
const std::array<u128, 39> e5n = make_e5(std::make_integer_sequence<int, 39>{});

// Decimal digits of the largest value in that many bytes: two bytes reach 65535, hence 5.
// numeric_div estimates the divisor's digits with it.
const uint32_t byte_num_prec_tab[17] = {0, 3, 5, 8, 10, 13, 15, 17, 20, 22, 25, 27, 29, 32, 34, 37, 39};
const uint32_t prec_byte_num_tab[39] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                        6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                        11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

int numeric_len(const Decimal* r) {
    // High zero bytes are left out, but mag[0] counts even when it is zero, so the result lies
    // between 2 and 17.
    for (int i = 15; i > 0; --i)
        if (r->mag[i]) return i + 2;
    return 2;
}

namespace {

// Signed sum of two magnitudes at one scale.
inline int add_mags(u128 ma, bool na, u128 mb, bool nb, int scale, Decimal* r) {
    u128 m;
    bool neg;
    if (na == nb) {
        m = ma + mb;
        // Unsigned addition wraps, and a wrapped sum is smaller than either operand.
        if (m < ma) return DEC_OVERFLOW;
        neg = na;
    } else if (ma >= mb) {
        m = ma - mb;
        neg = na;
    } else {
        m = mb - ma;
        neg = nb;
    }
    store_mag(r, m, scale, neg);
    return DEC_OK;
}

// Operands of different scales: the one with the smaller scale is raised;
// what does not fit in 128 bits is taken from the other one's fraction.
[[gnu::noinline]] int add_aligning(u128 ma, int as, bool na, u128 mb, int bs, bool nb, Decimal* r) {
    // Adding 1.25 and 3 raises 3 to 300 and gives 425 at scale 2. When only part of the gap fits,
    // the other operand is truncated by the missing places and the result's scale falls by as
    // many.
    int scale;
    if (as > bs) {
        int lost = align_up(mb, as - bs);
        if (lost) ma = lost > 38 ? 0 : ma / e10n[lost];
        scale = as - lost;
    } else {
        int lost = align_up(ma, bs - as);
        if (lost) mb = lost > 38 ? 0 : mb / e10n[lost];
        scale = bs - lost;
    }
    return add_mags(ma, na, mb, nb, scale, r);
}

inline int add_signed(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, bool flip, Decimal* r) {
    u128 ma = load_mag(a, alen), mb = load_mag(b, blen);
    int as = dec_scale(a), bs = dec_scale(b);
    // For subtraction flip inverts b's sign, so a - b runs as a + (-b).
    bool na = dec_negative(a), nb = dec_negative(b) != flip;
    if (as != bs) return add_aligning(ma, as, na, mb, bs, nb, r);
    return add_mags(ma, na, mb, nb, as, r);
}

}  // namespace

int numeric_add(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r) {
    return add_signed(a, alen, b, blen, false, r);
}

int numeric_sub(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r) {
    return add_signed(a, alen, b, blen, true, r);
}

namespace {

// Finishes a product or quotient: 128 bits at a scale of at most 63.
int finish(U256 p, int scale, bool neg, Decimal* r) {
    // The value must fit 128 bits before cap_scale can work on it. Failure means that even without
    // its whole fraction it is too large.
    if (!reduce_scale(p, scale)) return DEC_OVERFLOW;
    u128 m = p.lo;
    cap_scale(m, scale);
    store_mag(r, m, scale, neg);
    return DEC_OK;
}

}  // namespace

int numeric_mul(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r) {
    u128 ma = load_mag(a, alen), mb = load_mag(b, blen);
    // 1.5 * 0.25 is 15 * 25 = 375 at scale 1 + 2, or 0.375.
    int scale = dec_scale(a) + dec_scale(b);
    bool neg = dec_negative(a) != dec_negative(b);
    if (!(ma >> 64) && !(mb >> 64) && scale <= DEC_MAX_SCALE) {
        // Both in 64 bits: the product fits 128 bits as it is.
        store_mag(r, static_cast<u128>(static_cast<uint64_t>(ma)) * static_cast<uint64_t>(mb), scale, neg);
        return DEC_OK;
    }
    return finish(mul128(ma, mb), scale, neg, r);
}

int numeric_mul_int64(const Decimal* a, int32_t alen, int64_t m, Decimal* r) {
    // Negating as unsigned also works for the smallest int64_t, whose magnitude 2^63 has no signed
    // form.
    uint64_t mm = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    return finish(mul128(load_mag(a, alen), mm), dec_scale(a), dec_negative(a) != (m < 0), r);
}

int numeric_mul_int32(const Decimal* a, int32_t alen, int32_t m, Decimal* r) {
    return numeric_mul_int64(a, alen, m, r);
}

int numeric_div(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r) {
    u128 mb = load_mag(b, blen);
    if (!mb) return DEC_DIV_ZERO;
    u128 ma = load_mag(a, alen);
    int as = dec_scale(a), bs = dec_scale(b);
    int d = static_cast<int>(byte_num_prec_tab[(bits128(mb) + 7) / 8]);
    // e is how many places the dividend is raised by: two more than the larger of the divisor's
    // scale and its estimated digits. For 1 / 3, d is 3 and e is 5.
    int e = bs < d ? d + 2 : bs + 2;
    if (e > 38) e = 38;
    // Here 1 / 3 gets e = 6, and 1000000 / 3 gives 333333 at scale 6. For 2 / 3 the remainder 2
    // rounds 666666 up to 666667.
    if (e + as < 6) e = 6 - as;
    // Never more than DEC_MAX_SCALE places: fewer extra digits instead.
    if (as - bs + e > DEC_MAX_SCALE) e = DEC_MAX_SCALE - as + bs;
    int scale = as - bs + e;
    bool neg = dec_negative(a) != dec_negative(b);
    if (!(ma >> 64) && !(mb >> 64) && scale >= 0) {
        // Both magnitudes in 64 bits: the scaled dividend has three limbs,
        // divided by machine divisions from the top.
        const uint64_t x = static_cast<uint64_t>(ma), d = static_cast<uint64_t>(mb);
        const u128 t = e10n[e];
        // The product t * x in 64-bit limbs is w2, w1 and the low half of p0. The sum in p1 cannot
        // pass 128 bits.
        const u128 p0 = static_cast<u128>(static_cast<uint64_t>(t)) * x;
        const u128 p1 = static_cast<u128>(static_cast<uint64_t>(t >> 64)) * x + static_cast<uint64_t>(p0 >> 64);
        const uint64_t w2 = static_cast<uint64_t>(p1 >> 64), w1 = static_cast<uint64_t>(p1);
        // Each remainder is below d, so the next quotient fits in 64 bits.
        uint64_t rm = w2 % d, q2 = w2 / d;
        uint64_t q1 = div_hw(rm, w1, d, &rm);
        uint64_t q0 = div_hw(rm, static_cast<uint64_t>(p0), d, &rm);
        u128 q = static_cast<u128>(q1) << 64 | q0;
        // Rounds halves away from zero. Comparing rm with d - rm avoids doubling rm, which could
        // overflow.
        if (rm >= d - rm) {
            ++q;
            if (!q) ++q2;
        }
        if (!q2) {
            cap_scale(q, scale);
            store_mag(r, q, scale, neg);
            return DEC_OK;
        }
        return finish(U256{q, q2}, scale, neg, r);
    }
    U256 n = mul128(ma, e10n[e]);
    U256 q;
    u128 rem;
    if (!n.hi) {
        if (!(n.lo >> 64) && !(mb >> 64)) {
            uint64_t x = static_cast<uint64_t>(n.lo), y = static_cast<uint64_t>(mb);
            q = U256{x / y, 0};
            rem = x % y;
        } else if (!(mb >> 64)) {
            uint64_t r64;
            q = U256{div128_64(n.lo, static_cast<uint64_t>(mb), &r64), 0};
            rem = r64;
        } else {
            q = U256{n.lo / mb, 0};
            rem = n.lo - q.lo * mb;
        }
    } else if (!(mb >> 64)) {
        uint64_t r64;
        q = div256_64(n, static_cast<uint64_t>(mb), &r64);
        rem = r64;
    } else {
        q = div256_128(n, mb, &rem);
    }
    // Every branch above leaves rem below mb, so mb - rem cannot wrap.
    if (rem >= mb - rem) q = add256(q, 1);
    // A divisor scale far above the dividend's leaves a negative scale: as = 0 and bs = 40 stop e
    // at 38 and give -2. Multiplying by 100 then brings the scale to 0.
    if (scale < 0) {
        if (q.hi) return DEC_OVERFLOW;
        q = mul128(q.lo, e10n[-scale]);
        if (q.hi) return DEC_OVERFLOW;
        scale = 0;
    }
    return finish(q, scale, neg, r);
}

// The result takes the larger scale and the dividend's sign. The operand of lower scale is raised:
// 5.5 mod 0.30 is 550 % 30 = 10 at scale 2, or 0.10.
int numeric_mod(const Decimal* a, int32_t alen, const Decimal* b, int32_t blen, Decimal* r) {
    u128 mb = load_mag(b, blen);
    if (!mb) return DEC_DIV_ZERO;
    u128 ma = load_mag(a, alen);
    int as = dec_scale(a), bs = dec_scale(b);
    u128 m;
    if (as == bs) {
        m = ma % mb;
    } else if (as < bs) {
        int k = bs - as;
        if (k > 38) {
            // The dividend is a whole multiple of a power of ten beyond the
            // table: reduce it step by step, modulo the divisor.
            u128 x = ma % mb;
            // Reducing after each factor does not change the final remainder, and it keeps x below
            // mb, so each product fits 256 bits.
            while (k > 0) {
                int s = k > 38 ? 38 : k;
                U256 p = mul128(x, e10n[s]);
                div256_128(p, mb, &x);
                k -= s;
            }
            m = x;
        } else {
            U256 p = mul128(ma, e10n[k]);
            if (!p.hi) m = p.lo % mb;
            else div256_128(p, mb, &m);
        }
    } else {
        int k = as - bs;
        if (k > 38) {
            m = ma;  // the scaled divisor exceeds 2^128 unless zero
        } else {
            U256 p = mul128(mb, e10n[k]);
            // A divisor beyond 128 bits is larger than ma, so the dividend is already the
            // remainder.
            m = p.hi ? ma : ma % p.lo;
        }
    }
    store_mag(r, m, as > bs ? as : bs, dec_negative(a));
    return DEC_OK;
}

namespace {

// Comparison of values whose heads differ (signs or scales).
[[gnu::noinline]] int cmp_heads_differ(const Decimal* a, u128 ma, const Decimal* b, u128 mb) {
    // A zero counts as not negative, so zeros with different sign bits compare equal.
    bool na = dec_negative(a) && ma, nb = dec_negative(b) && mb;
    if (na != nb) return na ? -1 : 1;
    int as = dec_scale(a), bs = dec_scale(b);
    int c;
    // Lost places mean the raised magnitude would pass 2^128, above anything the other operand can
    // hold. For 1.5 against 1.50, 15 is raised to 150 and they are equal.
    if (as < bs && align_up(ma, bs - as)) c = 1;
    else if (as > bs && align_up(mb, as - bs)) c = -1;
    else c = static_cast<int>(ma > mb) - static_cast<int>(ma < mb);
    return na ? -c : c;
}

}  // namespace

int numeric_cmp(const void* av, int alen, const void* bv, int blen) {
    // Null sorts after every value, and two nulls are equal.
    if (!av) return bv ? 1 : 0;
    if (!bv) return -1;
    const Decimal* a = static_cast<const Decimal*>(av);
    const Decimal* b = static_cast<const Decimal*>(bv);
    u128 ma = load_mag(a, alen), mb = load_mag(b, blen);
    if (a->head != b->head) return cmp_heads_differ(a, ma, b, mb);
    // Same sign and scale, the common case: the magnitudes decide.
    int c = static_cast<int>(ma > mb) - static_cast<int>(ma < mb);
    return dec_negative(a) ? -c : c;
}

int numeric_adj_scale(const Decimal* a, int32_t alen, int32_t mod, Decimal* r) {
    int t = num_mod_scale(mod);
    u128 m = load_mag(a, alen);
    int as = dec_scale(a);
    if (t == NUM_NO_SCALE || t == as) {
        store_mag(r, m, as, dec_negative(a));
        return DEC_OK;
    }
    if (t > DEC_MAX_SCALE) return DEC_OVERFLOW;
    // Lowering truncates: 12.345 at scale 2 becomes 12.34. Precision is not tested here;
    // check_numeric does that.
    if (rescale_mag(m, as, t) != DEC_OK) return DEC_OVERFLOW;
    store_mag(r, m, t, dec_negative(a));
    return DEC_OK;
}

int check_numeric(const Decimal* a, int32_t alen, int32_t mod) {
    int p = num_mod_prec(mod);
    if (mod < 0 || p > 38) return DEC_OK;
    // Counts digits at the scale the value is stored in, so the scale must be adjusted first.
    // Precision 5 accepts magnitude 99999 and rejects 100000.
    return load_mag(a, alen) >= e10n[p] ? DEC_OVERFLOW : DEC_OK;
}

namespace {

enum class Cut { TRUNC, ROUND, CEIL, FLOOR };

// Cuts to n decimal places but keeps the stored scale, so cut digits become zeros: 12.345 rounded
// to 2 is 12350 at scale 3. A negative n cuts left of the point: 1250 rounded to -2 is 1300.
int cut_places(const Decimal* a, int32_t alen, int32_t n, Decimal* r, Cut how) {
    u128 m = load_mag(a, alen);
    int as = dec_scale(a);
    bool neg = dec_negative(a) && m;
    // Widened because as - n can pass 32 bits for a very negative n.
    int64_t k = static_cast<int64_t>(as) - n;
    if (k <= 0) {
        store_mag(r, m, as, neg);
        return DEC_OK;
    }
    u128 rem, base;
    bool up;
    if (k > 38) {
        // Every digit goes: 10^k exceeds any magnitude.
        rem = m;
        base = 0;
        // ROUND never goes up here: half of 10^39 is already above 2^128. CEIL and FLOOR away from
        // zero would have to store at least 10^k, which does not fit.
        up = how == Cut::ROUND ? false : how == Cut::CEIL ? (m && !neg) : how == Cut::FLOOR ? (m && neg) : false;
        if (up) return DEC_OVERFLOW;
        store_mag(r, 0, as, false);
        return DEC_OK;
    }
    base = e10n[k];
    rem = m % base;
    switch (how) {
        case Cut::TRUNC: up = false; break;
        case Cut::ROUND: up = rem >= e5n[k]; break;
        // The cut works on magnitudes, so CEIL grows positive values and FLOOR negative ones: -1.5
        // floored to 0 places is 15 - 5 + 10 = 20, or -2.0.
        case Cut::CEIL: up = rem && !neg; break;
        default: up = rem && neg; break;
    }
    m -= rem;
    if (up) {
        u128 s = m + base;
        if (s < m) return DEC_OVERFLOW;
        m = s;
    }
    store_mag(r, m, as, neg);
    return DEC_OK;
}

}  // namespace

int numeric_trunc(const Decimal* a, int32_t alen, int32_t n, Decimal* r) { return cut_places(a, alen, n, r, Cut::TRUNC); }
int numeric_round(const Decimal* a, int32_t alen, int32_t n, Decimal* r) { return cut_places(a, alen, n, r, Cut::ROUND); }
int numeric_ceil(const Decimal* a, int32_t alen, int32_t n, Decimal* r) { return cut_places(a, alen, n, r, Cut::CEIL); }
int numeric_floor(const Decimal* a, int32_t alen, int32_t n, Decimal* r) { return cut_places(a, alen, n, r, Cut::FLOOR); }

// Limb helpers on 32-bit limbs.

void ldigit_mul(const uint32_t* a, const uint32_t* b, uint32_t* r) {
    // Schoolbook multiplication, one row for each limb of a. Rows are added to what r holds, so
    // the caller must zero its eight limbs first.
    for (int i = 0; i < 4; ++i) {
        if (!a[i]) continue;
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
            uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        for (int j = i + 4; carry && j < 8; ++j) {
            uint64_t t = static_cast<uint64_t>(r[j]) + carry;
            r[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
}

// Divides x in place from the top limb down and returns the remainder. d must not be 0; rem stays
// below d, so each partial quotient fits 32 bits.
uint32_t ldigit_div_ui0(uint32_t* x, int32_t n, uint32_t d) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
        uint64_t cur = rem << 32 | x[i];
        x[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    return static_cast<uint32_t>(rem);
}

int ldigit_cmp(const uint32_t* a, const uint32_t* b, int32_t n) {
    if (n > 8) return 0;
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Multiplies x in place by 10^k, or divides by 10^-k and truncates when k is negative. For k = -20
// the divisors are 10^8, 10^8 and 10^4.
void ldigit_shift10(uint32_t* x, int32_t n, int32_t k) {
    if (k <= 0) {
        int64_t left = -static_cast<int64_t>(k);
        while (left > 9) {
            ldigit_div_ui0(x, n, e10ui[8]);
            left -= 8;
        }
        if (left) ldigit_div_ui0(x, n, e10ui[left]);
        return;
    }
    while (k > 0) {
        // Steps stop at 10^9, the last entry of e10ui. A carry out of the top limb is dropped, so
        // n must leave room for the product.
        int s = k > 9 ? 9 : k;
        uint64_t carry = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t t = static_cast<uint64_t>(x[i]) * e10ui[s] + carry;
            x[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        k -= s;
    }
}

// u and q have eight limbs, v and r four, and r may be null. A zero divisor returns DEC_OVERFLOW
// and leaves q and r untouched.
int ldigit_div(const uint32_t* u, const uint32_t* v, uint32_t* q, uint32_t* r) {
    U256 uu{limbs_to_u128(u), limbs_to_u128(u + 4)};
    u128 vv = limbs_to_u128(v);
    if (!vv) return DEC_OVERFLOW;
    u128 rem;
    U256 qq;
    if (!(vv >> 64)) {
        uint64_t r64;
        qq = div256_64(uu, static_cast<uint64_t>(vv), &r64);
        rem = r64;
    } else {
        qq = div256_128(uu, vv, &rem);
    }
    u128_to_limbs(qq.lo, q);
    u128_to_limbs(qq.hi, q + 4);
    if (r) u128_to_limbs(rem, r);
    return DEC_OK;
}

// Long division on 64-bit limbs (normalised divisor, estimated quotient
// digits corrected by at most two steps, add-back on over-subtraction).
U256 dec::div256_128(const U256& n, u128 d, u128* rem) {
    if (!(d >> 64)) {
        uint64_t r;
        U256 q = div256_64(n, static_cast<uint64_t>(d), &r);
        *rem = r;
        return q;
    }
    if (!n.hi) {
        u128 q = n.lo / d;
        *rem = n.lo - q * d;
        return U256{q, 0};
    }
    const uint64_t u[4] = {static_cast<uint64_t>(n.lo), static_cast<uint64_t>(n.lo >> 64),
                           static_cast<uint64_t>(n.hi), static_cast<uint64_t>(n.hi >> 64)};
    const uint64_t v1 = static_cast<uint64_t>(d >> 64), v0 = static_cast<uint64_t>(d);
    // Shifting both operands until the divisor's top bit is set keeps the digit estimates close.
    // It does not change the quotient, only the remainder, which is shifted back at the end.
    const int s = __builtin_clzll(v1);
    uint64_t vn[2], un[5];
    // Testing s avoids a shift by 64, which is undefined.
    vn[1] = s ? (v1 << s) | (v0 >> (64 - s)) : v1;
    vn[0] = v0 << s;
    un[4] = s ? u[3] >> (64 - s) : 0;
    for (int i = 3; i > 0; --i) un[i] = s ? (u[i] << s) | (u[i - 1] >> (64 - s)) : u[i];
    un[0] = u[0] << s;
    uint64_t q[3];
    for (int j = 2; j >= 0; --j) {
        // The estimate never falls below the true digit: a zero estimate
        // needs neither a division nor a subtraction.
        if (!un[j + 2] && un[j + 1] < vn[1]) {
            q[j] = 0;
            continue;
        }
        u128 qhat, rhat;
        // The estimate uses only the top divisor limb. When un[j + 2] equals vn[1] the quotient
        // needs more than 64 bits, so the 128-bit division takes over.
        if (un[j + 2] < vn[1]) {
            uint64_t r;
            qhat = div_hw(un[j + 2], un[j + 1], vn[1], &r);
            rhat = r;
        } else {
            u128 num = static_cast<u128>(un[j + 2]) << 64 | un[j + 1];
            qhat = num / vn[1];
            rhat = num - qhat * vn[1];
        }
        // Lowers qhat while the second divisor limb shows it is too large. Once rhat reaches 2^64
        // the comparison could no longer hold, and shifting rhat would lose bits.
        while ((qhat >> 64) || qhat * vn[0] > ((rhat << 64) | un[j])) {
            --qhat;
            rhat += vn[1];
            if (rhat >> 64) break;
        }
        uint64_t borrow = 0;
        u128 carry = 0;
        for (int i = 0; i < 2; ++i) {
            // Subtracts qhat * vn from un[j] to un[j + 2] in place, with carry for the product and
            // borrow for the difference.
            u128 p = qhat * vn[i] + carry;
            carry = p >> 64;
            uint64_t pl = static_cast<uint64_t>(p);
            uint64_t t = un[i + j] - pl;
            uint64_t b1 = un[i + j] < pl;
            uint64_t b2 = t < borrow;
            un[i + j] = t - borrow;
            borrow = b1 + b2;
        }
        uint64_t c64 = static_cast<uint64_t>(carry);
        uint64_t t = un[j + 2] - c64;
        uint64_t b1 = un[j + 2] < c64;
        uint64_t b2 = t < borrow;
        un[j + 2] = t - borrow;
        q[j] = static_cast<uint64_t>(qhat);
        // A borrow out of the top limb means qhat was still one too large: the digit drops by one
        // and the divisor is added back once.
        if (b1 | b2) {
            --q[j];
            u128 c = 0;
            for (int i = 0; i < 2; ++i) {
                u128 sum = static_cast<u128>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint64_t>(sum);
                c = sum >> 64;
            }
            un[j + 2] += static_cast<uint64_t>(c);
        }
    }
    // What is left in un[1] and un[0] is the remainder shifted left by s.
    uint64_t r0 = s ? (un[0] >> s) | (un[1] << (64 - s)) : un[0];
    uint64_t r1 = un[1] >> s;
    *rem = static_cast<u128>(r1) << 64 | r0;
    return U256{static_cast<u128>(q[1]) << 64 | q[0], q[2]};
}

}  // namespace zv::types
