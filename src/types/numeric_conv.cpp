// The decimal kit's conversions: Decimal to and from decimal text, integers
// and binary floating point, and the readers of integer text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "types/numeric.h"
#include "types/numeric_limbs.h"

namespace zv::types {

using namespace dec;

namespace {

// Holds the two characters of each value 00 to 99, so the pair for i starts at index 2 * i and one
// division by 100 yields two digits. For 47 the index is 94, where '4' and '7' stand.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Powers of ten that a double holds exactly.
constexpr double kPow10d[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Counts zero as one digit. The bound n < 20 ends the loop once p has passed 10^19, because the
// next multiplication by ten wraps in 64 bits and must not be compared with v.
int digits64(uint64_t v) {
    int n = 1;
    for (uint64_t p = 10; n < 20 && v >= p; p *= 10) ++n;
    return n;
}

// Writes v's n digits ending at p + n.
void put_digits(uint64_t v, char* p, int n) {
    // Fills from the right and pads with zeros up to p, so a lower chunk keeps its width: 42
    // written with n = 5 gives 00042. The caller must pass n no smaller than v's own digit count,
    // or the writes start before p.
    char* q = p + n;
    while (v >= 100) {
        unsigned i = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--q = kPairs[i + 1];
        *--q = kPairs[i];
    }
    if (v >= 10) {
        unsigned i = static_cast<unsigned>(v) * 2;
        *--q = kPairs[i + 1];
        *--q = kPairs[i];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    while (q > p) *--q = '0';
}

// The decimal digits of m (most significant first, no terminator).
int u128_digits(u128 m, char* out) {
    // A magnitude within 64 bits needs no wide division.
    if (!(m >> 64)) {
        uint64_t v = static_cast<uint64_t>(m);
        int n = digits64(v);
        put_digits(v, out, n);
        return n;
    }
    uint64_t r1;
    // Splits off the low 19 digits, the largest power of ten whose remainders and divisor fit 64
    // bits. The quotient can reach about 3.4 * 10^19, which may still exceed 64 bits, hence the
    // second split below.
    u128 q = div128_by(m, kDivPow10[19], &r1);
    int n;
    if (!(q >> 64)) {
        uint64_t v = static_cast<uint64_t>(q);
        n = digits64(v);
        put_digits(v, out, n);
    } else {
        uint64_t r2;
        // Here top is at most 3, so the longest result is 1 + 19 + 19 = 39 digits, and the
        // caller's buffer must hold that many.
        uint64_t top = static_cast<uint64_t>(div128_by(q, kDivPow10[19], &r2));
        n = digits64(top);
        put_digits(top, out, n);
        put_digits(r2, out + n, 19);
        n += 19;
    }
    put_digits(r1, out + n, 19);
    return n + 19;
}

// Number of decimal digits of m (0 for zero): an estimate from the bit
// length, corrected by one comparison.
int count_digits(u128 m) {
    if (!m) return 0;
    // 30103 / 100000 approximates log10(2). Both 9 and 10 have 4 bits and estimate 1; comparing
    // with e10n[1] = 10 leaves 9 at one digit and raises 10 to two.
    int n = bits128(m) * 30103 / 100000;  // digits - 1 or digits
    return n < 39 && m >= e10n[n] ? n + 1 : n;
}

// Eight decimal digits at p, read at once: false when any byte is not a
// digit, else their value in *val.
inline bool eight_digits(const char* p, uint64_t* val) {
    uint64_t c;
    std::memcpy(&c, p, 8);
    // A digit byte is 0x30 to 0x39: its high nibble is 3 and stays 3 after adding 6. The byte 0x3A
    // would become 0x40 and fail. Both nibbles are packed into one byte, so a single comparison
    // tests all eight.
    if (((c & 0xF0F0F0F0F0F0F0F0ull) | (((c + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
        0x3333333333333333ull)
        return false;
    c -= 0x3030303030303030ull;
    // The first character sits in the lowest byte, so each even byte becomes ten times its digit
    // plus the next one. No byte exceeds 99, so nothing carries into a neighbour. "12345678"
    // leaves 12, 34, 56 and 78 in the even bytes.
    c = c * 10 + (c >> 8);
    // The two multiplications weight the pairs by 1000000 and 100, then by 10000 and 1, and
    // collect the sums in the upper 32 bits: 12000000 + 5600 + 340000 + 78 = 12345678.
    c = (((c & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((c >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    *val = c;
    return true;
}

// The same for four digits.
inline bool four_digits(const char* p, uint32_t* val) {
    uint32_t c;
    std::memcpy(&c, p, 4);
    if (((c & 0xF0F0F0F0u) | (((c + 0x06060606u) & 0xF0F0F0F0u) >> 4)) != 0x33333333u) return false;
    c -= 0x30303030u;
    // The same pairing as for eight digits: "1234" leaves 12 and 34, and the multiplication below
    // forms 12 * 100 + 34 in the upper half.
    c = c * 10 + (c >> 8);
    *val = (((c & 0x00FF00FFu) * (1 + (100u << 16))) >> 16) & 0xFFFFu;
    return true;
}

// A decimal accumulator: 64 bits while the digits fit, then 128.
struct DigitAcc {
    uint64_t small = 0;
    u128 wide = 0;
    bool is_wide = false;

    // Appends k digits with value v, where nd_before is the count already pushed. k must be at
    // most 8, the end of the power table. Nineteen digits always fit 64 bits; the caller has to
    // stop at 38 digits to stay within 128.
    void push(uint64_t v, int k, int nd_before) {
        if (!is_wide && nd_before + k <= 19) {
            small = small * e10n_64[k] + v;
            return;
        }
        if (!is_wide) {
            // Carries the digits so far over to the wide accumulator; from here on small is stale
            // and value() ignores it.
            wide = small;
            is_wide = true;
        }
        wide = wide * e10n_64[k] + v;
    }
    u128 value() const { return is_wide ? wide : small; }
    static constexpr uint64_t e10n_64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
};

// Only space and tab count as blanks; a line break is rejected as bad text by the readers.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal text under the rules of the integer readers: the magnitude
// and the sign, or a status.
int read_int_text(const char* p, const char* e, u128* mag, bool* neg) {
    while (p < e && (is_blank(*p) || *p == '+')) ++p;
    *neg = false;
    if (p < e && *p == '-') {
        *neg = true;
        ++p;
    }
    bool digit = false;
    // Leading zeros are skipped without being counted in nd, so they use up none of the 38 digits;
    // digit remembers that they were there, which lets "0e5" have an exponent.
    while (p < e && *p == '0') {
        ++p;
        digit = true;
    }
    // Plain digits, the common case, in 64 bits.
    uint64_t acc64 = 0;
    int nd = 0;
    uint64_t v8;
    // The length test must come first, because eight_digits reads eight bytes. The limits 11 here
    // and 15 below keep nd at 19 or less, so acc64 cannot overflow.
    while (e - p >= 8 && nd <= 11 && eight_digits(p, &v8)) {
        acc64 = acc64 * 100000000 + v8;
        nd += 8;
        p += 8;
    }
    uint32_t v4;
    if (e - p >= 4 && nd <= 15 && four_digits(p, &v4)) {
        acc64 = acc64 * 10000 + v4;
        nd += 4;
        p += 4;
    }
    while (p < e && nd < 19 && is_digit(*p)) {
        acc64 = acc64 * 10 + static_cast<uint64_t>(*p - '0');
        ++nd;
        ++p;
    }
    // Text used up by the fast path has no fraction or exponent, so the digits are already the
    // magnitude.
    if (p == e) {
        *mag = acc64;
        return DEC_OK;
    }
    u128 acc = acc64;
    digit = digit || nd > 0;
    int f = 0;
    bool point = false;
    int64_t x = 0;
    for (; p < e; ++p) {
        char c = *p;
        if (is_digit(c)) {
            digit = true;
            // Digits past the 38th are counted but not added, which keeps acc within 128 bits; the
            // count then leads to DEC_OVERFLOW after the loop.
            if (nd < 38) acc = acc * 10 + static_cast<unsigned>(c - '0');
            ++nd;
            if (point) ++f;
        } else if (c == '.') {
            if (point) return DEC_BAD_TEXT;
            point = true;
        } else if ((c == 'e' || c == 'E') && digit) {
            ++p;
            while (p < e && is_blank(*p)) ++p;
            bool xneg = false;
            if (p < e && (*p == '+' || *p == '-')) xneg = *p++ == '-';
            const char* const digits = p;
            for (; p < e && is_digit(*p); ++p)
                if (x < 100000) x = x * 10 + (*p - '0');
            // An exponent without digits or with more text after it is no
            // number, as for the other numeric types.
            if (p == digits || p < e) return DEC_BAD_TEXT;
            if (xneg) x = -x;
            break;
        } else {
            return DEC_BAD_TEXT;
        }
    }
    // nd - f + x is the number of integer digits after the exponent is applied: "1.5e3" gives 2 -
    // 1 + 3 = 4. Limiting it to 38 also keeps the index into e10n and the product below in range.
    if (nd >= 39 || nd - (f - x) > 38) return DEC_OVERFLOW;
    // Combines exponent and fraction length into one power of ten. "1.5e3" has acc 15 and shift 2,
    // giving 1500; "12.7" has shift -1 and truncates to 12.
    int64_t shift = x - f;
    if (shift > 0) acc *= e10n[shift];
    else if (shift < 0) acc = -shift > 38 ? 0 : acc / e10n[-shift];
    *mag = acc;
    return DEC_OK;
}

// Range-checks the magnitude read by read_int_text against T and returns it widened to 64 bits.
// Any failure sets the status and returns 0.
template <class T>
int64_t str2int(const char* text, int32_t len, int32_t* status) {
    u128 mag;
    bool neg;
    int st = read_int_text(text, text + (len > 0 ? len : 0), &mag, &neg);
    if (st != DEC_OK) {
        *status = st;
        return 0;
    }
    // The negative range reaches one further: for int8_t the limit is 127, or 128 with a minus
    // sign.
    u128 limit = static_cast<u128>(std::numeric_limits<T>::max()) + (neg ? 1 : 0);
    if (mag > limit) {
        *status = DEC_OVERFLOW;
        return 0;
    }
    *status = DEC_OK;
    uint64_t m = static_cast<uint64_t>(mag);
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
    // positive signed counterpart.
    return neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

// Drops the fraction by dividing the magnitude, so -1.9 becomes -1. On DEC_OVERFLOW the return
// value is only the low bits, so the caller must look at the status first.
template <class T>
T numeric2int(const Decimal* a, int32_t alen, int32_t* status) {
    u128 m = load_mag(a, alen);
    int s = dec_scale(a);
    if (s) {
        // Powers up to 10^19 fit 64 bits, which allows a plain 64-bit division. Beyond scale 38
        // the divisor exceeds any 128-bit magnitude, so the quotient is 0 and the table is not
        // indexed.
        if (!(m >> 64) && s < 20) m = static_cast<uint64_t>(m) / static_cast<uint64_t>(e10n[s]);
        else m = s > 38 ? 0 : m / e10n[s];
    }
    bool neg = dec_negative(a) && m;
    u128 limit = static_cast<u128>(std::numeric_limits<T>::max()) + (neg ? 1 : 0);
    *status = m > limit ? DEC_OVERFLOW : DEC_OK;
    uint64_t low = static_cast<uint64_t>(m);
    return static_cast<T>(neg ? 0 - low : low);
}

// Multiplies the integer by 10^scale, so 12 at scale 2 is stored as 1200. Without a positive
// modifier, or with NUM_NO_SCALE, the scale is 0.
int int2numeric(int64_t v, Decimal* r, int32_t mod) {
    int scale = mod > 0 ? num_mod_scale(mod) : 0;
    if (scale == NUM_NO_SCALE) scale = 0;
    // Converts to unsigned before negating, since negating the smallest int64_t as a signed value
    // would overflow.
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (scale > DEC_MAX_SCALE) return DEC_OVERFLOW;
    if (!mag) {
        // Zero fits every scale, also those beyond the table of powers.
        store_mag(r, 0, scale, false);
        return DEC_OK;
    }
    if (scale > 38) return DEC_OVERFLOW;
    U256 p = mul128(e10n[scale], mag);
    if (p.hi) return DEC_OVERFLOW;
    store_mag(r, p.lo, scale, v < 0);
    return DEC_OK;
}

U256 shl256(const U256& p, int n) {
    // A zero shift needs its own branch: the general case would shift a 128-bit value by 128,
    // which is undefined.
    if (n == 0) return p;
    if (n >= 128) return U256{0, p.lo << (n - 128)};
    return U256{p.lo << n, (p.hi << n) | (p.lo >> (128 - n))};
}

U256 shr256(const U256& p, int n) {
    if (n == 0) return p;
    if (n >= 256) return U256{0, 0};
    if (n >= 128) return U256{p.hi >> (n - 128), 0};
    return U256{(p.lo >> n) | (p.hi << (128 - n)), p.hi >> n};
}

// sig * 2^(exp2) as a decimal at the given scale, truncated.
int binary2numeric(uint64_t sig, int exp2, bool neg, int scale, Decimal* r) {
    if (scale > 38) return DEC_OVERFLOW;
    // Scales before shifting, so the fraction bits still contribute: 1.5 at scale 2 becomes 150,
    // not 100. The product is below 2^180, and with the exponents real2numeric lets through, a
    // left shift stays below 2^255.
    U256 p = mul128(e10n[scale], sig);
    p = exp2 >= 0 ? shl256(p, exp2) : shr256(p, -exp2);
    // May lower scale through its reference argument to make a large value fit, so the store below
    // has to use the updated scale.
    if (!reduce_scale(p, scale)) return DEC_OVERFLOW;
    store_mag(r, p.lo, scale, neg);
    return DEC_OK;
}

// A FLOAT or DOUBLE as a decimal at the modifier's scale (default_scale
// without one), from its sign, exponent and significand bits. Magnitudes
// below 2^-126 give zero.
template <class F>
int real2numeric(F v, Decimal* r, int32_t mod, int default_scale) {
    using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
    constexpr int MANT = std::numeric_limits<F>::digits - 1;
    constexpr int BIAS = std::numeric_limits<F>::max_exponent - 1;
    constexpr Bits EXP_MASK = (Bits{1} << (sizeof(F) * 8 - 1 - MANT)) - 1;
    int scale = num_mod_scale(mod);
    // A modifier of -1 also ends up here, because its low 16 bits are all ones.
    if (scale == NUM_NO_SCALE) scale = default_scale;
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    int e = static_cast<int>((bits >> MANT) & EXP_MASK) - BIAS;
    // Infinity and NaN have all exponent bits set, which puts e at 128 for float and 1024 for
    // double, so they are reported as overflow too.
    if (e >= 128) return DEC_OVERFLOW;
    // Zeros and subnormals have an exponent field of 0 and leave here. That matters for the
    // significand below, whose implicit leading one exists only in normal numbers.
    if (e < -126) {
        store_mag(r, 0, 0, false);
        return DEC_OK;
    }
    uint64_t sig = (bits & ((Bits{1} << MANT) - 1)) | (Bits{1} << MANT);
    return binary2numeric(sig, e - MANT, bits >> (sizeof(F) * 8 - 1), scale, r);
}

}  // namespace

int numeric2str(const Decimal* a, int32_t alen, char* out) {
    u128 m = load_mag(a, alen);
    // Zero is written without its scale or a sign, and past this point dig holds at least one
    // nonzero digit.
    if (!m) {
        out[0] = '0';
        out[1] = 0;
        return 1;
    }
    char dig[40];
    int nd = u128_digits(m, dig);
    int s = dec_scale(a);
    char* p = out;
    if (dec_negative(a)) *p++ = '-';
    if (s == 0) {
        std::memcpy(p, dig, nd);
        p += nd;
    } else {
        int tz = 0;
        while (tz < s && tz < nd && dig[nd - 1 - tz] == '0') ++tz;
        // Trailing zeros are cut from the fraction only. 1.50 has digits 150 and s = 2, so tz = 1
        // and one fraction digit is kept: "1.5". With kept = 0 the point is left out as well.
        int kept = s - tz;
        if (nd > s) {
            std::memcpy(p, dig, nd - s);
            p += nd - s;
        } else {
            *p++ = '0';
        }
        if (kept > 0) {
            *p++ = '.';
            // The zeros between the point and the first digit are not in dig. Magnitude 50 at
            // scale 4 has nd = 2 and tz = 1, so two zeros and "5" follow the point: "0.005".
            if (nd < s) {
                std::memset(p, '0', s - nd);
                p += s - nd;
                std::memcpy(p, dig, nd - tz);
                p += nd - tz;
            } else {
                std::memcpy(p, dig + nd - s, kept);
                p += kept;
            }
        }
    }
    *p = 0;
    return static_cast<int>(p - out);
}

int str2numeric(const char* text, int32_t len, Decimal* r, int32_t mod) {
    const char* p = text;
    const char* e = text + (len > 0 ? len : 0);
    while (e > p && is_blank(e[-1])) --e;
    while (p < e && is_blank(*p)) ++p;
    bool neg = false;
    if (p < e && *p == '+') ++p;
    if (p < e && *p == '-') {
        neg = true;
        ++p;
    }
    bool digit = false;
    while (p < e && *p == '0') {
        ++p;
        digit = true;
    }
    DigitAcc da;
    int nd = 0, f = 0;
    bool point = false;
    while (p < e) {
        char c = *p;
        if (is_digit(c)) {
            digit = true;
            uint64_t v8;
            // Takes eight digits at once only if they leave nd within 38, in the integer part as
            // well as in the fraction.
            if (nd <= DEC_MAX_DIGITS - 8 && e - p >= 8 && eight_digits(p, &v8)) {
                da.push(v8, 8, nd);
                nd += 8;
                if (point) f += 8;
                p += 8;
                continue;
            }
            ++p;
            if (nd == DEC_MAX_DIGITS) {
                // Digits beyond 38 are dropped from a fraction; in the
                // integer part they cannot be.
                if (f == 0) return DEC_OVERFLOW;
                continue;
            }
            da.push(static_cast<uint64_t>(c - '0'), 1, nd);
            ++nd;
            if (point) ++f;
        } else if (c == '.') {
            if (point) return DEC_BAD_TEXT;
            point = true;
            ++p;
        } else {
            break;
        }
    }
    u128 acc = da.value();
    int64_t x = 0;
    if (p < e) {
        if (*p != 'e' && *p != 'E') return DEC_BAD_TEXT;
        ++p;
        if (p < e && *p == '+') ++p;
        bool xneg = false;
        if (p < e && *p == '-') {
            xneg = true;
            ++p;
        }
        for (; p < e; ++p) {
            if (!is_digit(*p)) return DEC_BAD_TEXT;
            // The exponent stops growing at six digits, which prevents overflow and is still far
            // outside the range accepted below.
            if (x < 100000) x = x * 10 + (*p - '0');
        }
        if (xneg) x = -x;
    }
    if (!digit) return DEC_BAD_TEXT;
    // These bounds also keep the indexes into e10n within 38, both for x - f and for scale -
    // DEC_MAX_DIGITS.
    if (x < -38 || x > 37) return DEC_OVERFLOW;
    int scale;
    // The exponent first uses up the fraction digits. "1.5e3" has acc 15 and f = 1, so it is
    // multiplied by 10^2 and gets scale 0; "1.25e1" keeps acc 125 and only lowers the scale to 1.
    if (x > f) {
        U256 pr = mul128(acc, e10n[x - f]);
        if (pr.hi) return DEC_OVERFLOW;
        acc = pr.lo;
        scale = 0;
    } else if (x > 0) {
        scale = f - static_cast<int>(x);
    } else {
        scale = f - static_cast<int>(x);
        if (scale > DEC_MAX_DIGITS) {
            // Drops the lowest digits so that the scale becomes 38. The scale can be at most 38 +
            // 38 here, so the power exists in the table.
            acc /= e10n[scale - DEC_MAX_DIGITS];
            scale = DEC_MAX_DIGITS;
        }
    }
    // Integer digits allowed by the modifier.
    int allowed = DEC_MAX_DIGITS;
    int target = NUM_NO_SCALE;
    if (mod > 0) {
        int prec = num_mod_prec(mod);
        target = num_mod_scale(mod);
        int t = target == NUM_NO_SCALE ? 0 : target;
        // Precision 10 with scale 2 leaves 8 integer digits.
        if (prec > 0 && t > 0) allowed = prec < t ? 1000 : prec - t;
        else if (prec > 0) allowed = prec;
    }
    // Without a scaling exponent the value has at most nd <= 38 digits.
    if (allowed < DEC_MAX_DIGITS || x > f) {
        // Can be negative for small fractions: 0.005 has one digit at scale 3, giving -2, which
        // passes even when no integer digits are allowed.
        int intdig = count_digits(acc) - scale;
        if (intdig > allowed) return DEC_OVERFLOW;
    }
    if (target != NUM_NO_SCALE) {
        if (target > DEC_MAX_SCALE) return DEC_OVERFLOW;
        // Raising the scale appends zeros and can leave 128 bits; lowering it truncates, so 12.345
        // at scale 2 is stored as 1234.
        if (rescale_mag(acc, scale, target) != DEC_OK) return DEC_OVERFLOW;
        scale = target;
    }
    // The sign is dropped if truncation left zero, as for -0.001 at scale 2.
    store_mag(r, acc, scale, neg);
    return DEC_OK;
}

int64_t numeric2i8(const Decimal* a, int32_t alen, int32_t* status) { return numeric2int<int64_t>(a, alen, status); }
int32_t numeric2i4(const Decimal* a, int32_t alen, int32_t* status) { return numeric2int<int32_t>(a, alen, status); }
int16_t numeric2i2(const Decimal* a, int32_t alen, int32_t* status) { return numeric2int<int16_t>(a, alen, status); }
int8_t numeric2i1(const Decimal* a, int32_t alen, int32_t* status) { return numeric2int<int8_t>(a, alen, status); }

int i82numeric(int64_t v, Decimal* r, int32_t mod) { return int2numeric(v, r, mod); }
int i42numeric(int32_t v, Decimal* r, int32_t mod) { return int2numeric(v, r, mod); }
int i22numeric(int16_t v, Decimal* r, int32_t mod) { return int2numeric(v, r, mod); }
int i12numeric(int8_t v, Decimal* r, int32_t mod) { return int2numeric(v, r, mod); }

int64_t str2i8(const char* text, int32_t len, int32_t* status) { return str2int<int64_t>(text, len, status); }
int32_t str2i4(const char* text, int32_t len, int32_t* status) {
    return static_cast<int32_t>(str2int<int32_t>(text, len, status));
}
// The range is that of int16_t although the result is returned in 32 bits; str2i1 does the same
// with int8_t.
int32_t str2i2(const char* text, int32_t len, int32_t* status) {
    return static_cast<int32_t>(str2int<int16_t>(text, len, status));
}
int32_t str2i1(const char* text, int32_t len, int32_t* status) {
    return static_cast<int32_t>(str2int<int8_t>(text, len, status));
}

int r82numeric(double v, Decimal* r, int32_t mod) { return real2numeric(v, r, mod, 9); }

int r42numeric(float v, Decimal* r, int32_t mod) { return real2numeric(v, r, mod, 6); }

namespace {

// Powers of ten that a float holds exactly.
constexpr float kPow10f[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The decimal text of a's magnitude, without its sign.
void magnitude_text(const Decimal* a, int32_t alen, char* buf) {
    Decimal pos;
    // A stored value may be shorter than 17 bytes; the zeros stand for its missing high bytes, so
    // the copy can be passed on at full length.
    std::memset(&pos, 0, sizeof pos);
    std::memcpy(&pos, a, clamp_len(alen));
    // Clears the sign so that the text is unsigned; decimal_to_binary applies the sign once at its
    // end.
    pos.head &= DEC_SCALE_MASK;
    numeric2str(&pos, DEC_SIZE, buf);
}

// Rounds once, to nearest: an integer converts directly, a quotient of two
// exactly held numbers is one correctly rounded division, and anything else
// goes through the decimal text and the C library's correctly rounding
// reader of the target's own width (a float is never narrowed from a double,
// which would round twice).
template <class F>
F decimal_to_binary(const Decimal* a, int32_t alen) {
    constexpr bool DBL = sizeof(F) == 8;
    constexpr int EXACT_POW = DBL ? 22 : 10;
    u128 m = load_mag(a, alen);
    // A zero returns positive zero whatever its sign bit says.
    if (!m) return 0;
    int s = dec_scale(a);
    F v;
    if (s == 0) {
        v = static_cast<F>(m);
    } else if (!(m >> std::numeric_limits<F>::digits) && s <= EXACT_POW) {
        F p10;
        if constexpr (DBL) p10 = kPow10d[s];
        else p10 = kPow10f[s];
        v = static_cast<F>(static_cast<uint64_t>(m)) / p10;
    } else {
        char buf[NUMERIC_STR_SIZE];
        magnitude_text(a, alen, buf);
        if constexpr (DBL) v = std::strtod(buf, nullptr);
        else v = std::strtof(buf, nullptr);
    }
    return dec_negative(a) ? -v : v;
}

}  // namespace

double numeric2r8(const Decimal* a, int32_t alen) { return decimal_to_binary<double>(a, alen); }

float numeric2r4(const Decimal* a, int32_t alen) { return decimal_to_binary<float>(a, alen); }

}  // namespace zv::types
