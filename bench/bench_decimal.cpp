// Decimal arithmetic and text conversion against GMP (an mpz_t holding the
// value scaled to an integer) and Boost.Multiprecision cpp_dec_float_50, at
// 18 and 38 digits; integer text conversion against std::to_chars and
// std::from_chars. Each benchmark cycles through 1024 prepared operands.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <gmp.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/numeric.h"

using namespace zv::types;

namespace {

using Dec50 = boost::multiprecision::cpp_dec_float_50;
// Must stay a power of two, because the loops wrap their index with & (N - 1): after 1023 comes
// 1024 & 1023 = 0. Any other size would skip operands.
constexpr int N = 1024;
constexpr int SCALE = 6;

// Parallel arrays: index k names the same number in each, so every library works on equal operands
// in the same order.
struct Operands {
    std::vector<std::string> text;  // decimal text with SCALE fraction digits
    std::vector<std::string> digits;  // the same without the point (GMP's scaled integer)
    std::vector<Decimal> dec;
    std::vector<int> len;
};

// ndigits must be greater than SCALE, or no digits are left before the point. The seed alone
// decides the sequence, so runs are repeatable.
Operands make_operands(int ndigits, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Operands o;
    for (int i = 0; i < N; ++i) {
        // A first digit of 1 to 9 gives every operand exactly ndigits significant digits, and
        // keeps zero out of the divisors.
        std::string d(1, static_cast<char>('1' + rng() % 9));
        for (int k = 1; k < ndigits; ++k) d += static_cast<char>('0' + rng() % 10);
        // With 18 digits, 123456789012345678 becomes 123456789012.345678.
        std::string t = d.substr(0, ndigits - SCALE) + "." + d.substr(ndigits - SCALE);
        Decimal x;
        str2numeric(t.data(), static_cast<int32_t>(t.size()), &x, -1);
        o.text.push_back(t);
        o.digits.push_back(d);
        o.dec.push_back(x);
        o.len.push_back(numeric_len(&x));
    }
    return o;
}

enum Op { ADD, MUL, DIV, CMP };

// The first call builds all six sets, whichever one it asks for, and later calls only pick one.
// Callers do this before their timed loop. A digit count other than 18 or 19 gets the 38-digit
// set.
const Operands& operands(int ndigits, int which) {
    static Operands a18 = make_operands(18, 1), b18 = make_operands(18, 2);
    static Operands a38 = make_operands(38, 3), b38 = make_operands(38, 4);
    static Operands a19 = make_operands(19, 5), b19 = make_operands(19, 6);
    if (ndigits == 18) return which ? b18 : a18;
    if (ndigits == 19) return which ? b19 : a19;
    return which ? b38 : a38;
}

// Products are measured at 18-digit operands and at 38-digit results (two
// 19-digit operands): a product of two 38-digit values exceeds the type.
int operand_digits(Op op, int nd) { return op == MUL && nd == 38 ? 19 : nd; }


// The operation is chosen inside the timed loop here and in the GMP and Boost versions alike, so
// the cost of the switch falls on all three.
void BM_decimal(benchmark::State& st, Op op) {
    int nd = operand_digits(op, static_cast<int>(st.range(0)));
    const Operands& a = operands(nd, 0);
    const Operands& b = operands(nd, 1);
    Decimal r;
    int i = 0;
    for (auto _ : st) {
        int s;
        switch (op) {
            case ADD: s = numeric_add(&a.dec[i], a.len[i], &b.dec[i], b.len[i], &r); break;
            case MUL: s = numeric_mul(&a.dec[i], a.len[i], &b.dec[i], b.len[i], &r); break;
            case DIV: s = numeric_div(&a.dec[i], a.len[i], &b.dec[i], b.len[i], &r); break;
            default: s = numeric_cmp(&a.dec[i], a.len[i], &b.dec[i], b.len[i]); break;
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (N - 1);
    }
}

void BM_gmp(benchmark::State& st, Op op) {
    int nd = operand_digits(op, static_cast<int>(st.range(0)));
    const Operands& a = operands(nd, 0);
    const Operands& b = operands(nd, 1);
    // mpz_t is an array type and cannot be copied, so the vectors get their full size at once and
    // are never grown.
    std::vector<mpz_t> x(N), y(N);
    for (int k = 0; k < N; ++k) {
        // Each init here allocates and is paired with an mpz_clear after the loop. The conversion
        // from text stays outside the timing.
        mpz_init_set_str(x[k], a.digits[k].c_str(), 10);
        mpz_init_set_str(y[k], b.digits[k].c_str(), 10);
    }
    // A quotient with the same number of extra places as the Decimal one
    // (for these divisors 22 at 18 digits, 38 at 38 digits).
    mpz_t r, scale;
    mpz_init(r);
    mpz_init(scale);
    mpz_ui_pow_ui(scale, 10, nd == 18 ? 22 : 38);
    int i = 0;
    for (auto _ : st) {
        switch (op) {
            // Both operands are scaled by 10^6, so integers can be added or compared directly: 1.5
            // + 2.25 is 1500000 + 2250000 = 3750000, which reads as 3.75.
            case ADD: mpz_add(r, x[i], y[i]); break;
            // The product carries 12 fraction digits and is left so: 1500000 * 2250000 =
            // 3375000000000, which is 3.375 at that scale.
            case MUL: mpz_mul(r, x[i], y[i]); break;
            case DIV:
                // The operands' common scale cancels in a division, so the dividend is scaled up
                // first to keep fraction digits. 1.5 / 2.25 would otherwise truncate to 0; with
                // 10^22 it gives 22 sixes, read as 0.666...
                mpz_mul(r, x[i], scale);
                mpz_tdiv_q(r, r, y[i]);
                break;
            // A comparison does not write r, so its result needs a sink of its own or the call
            // could be removed.
            default: benchmark::DoNotOptimize(mpz_cmp(x[i], y[i])); break;
        }
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (N - 1);
    }
    for (int k = 0; k < N; ++k) {
        mpz_clear(x[k]);
        mpz_clear(y[k]);
    }
    mpz_clear(r);
    mpz_clear(scale);
}

void BM_boost(benchmark::State& st, Op op) {
    int nd = operand_digits(op, static_cast<int>(st.range(0)));
    const Operands& a = operands(nd, 0);
    const Operands& b = operands(nd, 1);
    std::vector<Dec50> x, y;
    for (int k = 0; k < N; ++k) {
        // Built from the decimal text, not through a double, which could not hold 18 or 38 digits.
        // The type's 50 digits hold either operand in full.
        x.emplace_back(a.text[k]);
        y.emplace_back(b.text[k]);
    }
    Dec50 r;
    int i = 0;
    for (auto _ : st) {
        switch (op) {
            case ADD: r = x[i] + y[i]; break;
            case MUL: r = x[i] * y[i]; break;
            // The quotient is worked out to the type's own fixed precision at both operand sizes,
            // whereas the GMP side's extra places depend on nd.
            case DIV: r = x[i] / y[i]; break;
            default: benchmark::DoNotOptimize(x[i] < y[i]); break;
        }
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (N - 1);
    }
}

void BM_decimal_to_text(benchmark::State& st) {
    const Operands& a = operands(static_cast<int>(st.range(0)), 0);
    char buf[NUMERIC_STR_SIZE];
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(numeric2str(&a.dec[i], a.len[i], buf));
        // Makes the compiler treat buf as read, so the characters must really be stored in each
        // iteration.
        benchmark::ClobberMemory();
        i = (i + 1) & (N - 1);
    }
}

// Prints the scaled integer, so the GMP time includes no placing of a decimal point.
void BM_gmp_to_text(benchmark::State& st) {
    const Operands& a = operands(static_cast<int>(st.range(0)), 0);
    std::vector<mpz_t> x(N);
    for (int k = 0; k < N; ++k) mpz_init_set_str(x[k], a.digits[k].c_str(), 10);
    // mpz_get_str needs room for the digits, a sign and the terminator, 40 bytes at 38 digits.
    // Given a buffer, it does not allocate the result.
    char buf[80];
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mpz_get_str(buf, 10, x[i]));
        benchmark::ClobberMemory();
        i = (i + 1) & (N - 1);
    }
    for (int k = 0; k < N; ++k) mpz_clear(x[k]);
}

void BM_boost_to_text(benchmark::State& st) {
    const Operands& a = operands(static_cast<int>(st.range(0)), 0);
    std::vector<Dec50> x;
    for (int k = 0; k < N; ++k) x.emplace_back(a.text[k]);
    int i = 0;
    for (auto _ : st) {
        // Returns a new string each time, so creating and freeing it is part of the measured time,
        // unlike the two versions that write into a local buffer.
        std::string s = x[i].str(0, std::ios_base::fixed);
        benchmark::DoNotOptimize(s.data());
        i = (i + 1) & (N - 1);
    }
}

void BM_decimal_from_text(benchmark::State& st) {
    const Operands& a = operands(static_cast<int>(st.range(0)), 0);
    Decimal r;
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(str2numeric(a.text[i].data(), static_cast<int32_t>(a.text[i].size()), &r, -1));
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (N - 1);
    }
}

void BM_gmp_from_text(benchmark::State& st) {
    const Operands& a = operands(static_cast<int>(st.range(0)), 0);
    mpz_t r;
    // Initialized once and reused, so the loop measures the conversion without an init and clear
    // for each text.
    mpz_init(r);
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mpz_set_str(r, a.digits[i].c_str(), 10));
        i = (i + 1) & (N - 1);
    }
    mpz_clear(r);
}

void BM_boost_from_text(benchmark::State& st) {
    const Operands& a = operands(static_cast<int>(st.range(0)), 0);
    int i = 0;
    for (auto _ : st) {
        // The number is constructed inside the loop, so its set-up counts along with the parsing.
        Dec50 r(a.text[i].c_str());
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (N - 1);
    }
}

// Integer text, over values of every length.
const std::vector<std::string>& int_texts() {
    static std::vector<std::string> v = [] {
        std::mt19937_64 rng(5);
        std::vector<std::string> out;
        for (int k = 0; k < N; ++k) {
            // The shift of 0 to 62 bits spreads the lengths: 62 leaves a value from 0 to 3, while
            // small shifts leave up to 19 digits. Unshifted values would nearly all be 18 or 19
            // digits long.
            int64_t x = static_cast<int64_t>(rng() >> (rng() % 63));
            // Flipping the sign of every second value brings the minus sign into the measured
            // work.
            if (k & 1) x = -x;
            out.push_back(std::to_string(x));
        }
        return out;
    }();
    return v;
}

void BM_str2i8(benchmark::State& st) {
    const auto& t = int_texts();
    int i = 0;
    for (auto _ : st) {
        int32_t s;
        benchmark::DoNotOptimize(str2i8(t[i].data(), static_cast<int32_t>(t[i].size()), &s));
        i = (i + 1) & (N - 1);
    }
}

void BM_from_chars(benchmark::State& st) {
    const auto& t = int_texts();
    int i = 0;
    for (auto _ : st) {
        int64_t v = 0;
        benchmark::DoNotOptimize(std::from_chars(t[i].data(), t[i].data() + t[i].size(), v));
        // from_chars returns only a position and an error code; the parsed number is in v and must
        // be kept alive separately.
        benchmark::DoNotOptimize(v);
        i = (i + 1) & (N - 1);
    }
}

// Reads back the texts of int_texts(), so both directions of conversion use the same 1024 numbers.
std::vector<int64_t> int_values() {
    std::vector<int64_t> v;
    for (const auto& s : int_texts()) v.push_back(std::stoll(s));
    return v;
}

void BM_i82numeric_text(benchmark::State& st) {
    // Integer to text through the decimal kit.
    static const std::vector<int64_t> v = int_values();
    char buf[NUMERIC_STR_SIZE];
    int i = 0;
    for (auto _ : st) {
        Decimal d;
        // Two steps are timed, integer to Decimal and Decimal to text, against the single
        // std::to_chars call.
        i82numeric(v[i], &d, 0);
        benchmark::DoNotOptimize(numeric2str(&d, DEC_SIZE, buf));
        benchmark::ClobberMemory();
        i = (i + 1) & (N - 1);
    }
}

void BM_to_chars(benchmark::State& st) {
    static const std::vector<int64_t> v = int_values();
    // The longest int64_t text, -9223372036854775808, has 20 characters, and to_chars adds no
    // terminator.
    char buf[24];
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, v[i]));
        benchmark::ClobberMemory();
        i = (i + 1) & (N - 1);
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_decimal, add, ADD)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_gmp, add, ADD)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_boost, add, ADD)->Arg(18)->Arg(38);
// For mul the argument 38 names the digits of the result; operand_digits() turns it into 19-digit
// operands.
BENCHMARK_CAPTURE(BM_decimal, mul, MUL)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_gmp, mul, MUL)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_boost, mul, MUL)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_decimal, div, DIV)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_gmp, div, DIV)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_boost, div, DIV)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_decimal, cmp, CMP)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_gmp, cmp, CMP)->Arg(18)->Arg(38);
BENCHMARK_CAPTURE(BM_boost, cmp, CMP)->Arg(18)->Arg(38);
BENCHMARK(BM_decimal_to_text)->Arg(18)->Arg(38);
BENCHMARK(BM_gmp_to_text)->Arg(18)->Arg(38);
BENCHMARK(BM_boost_to_text)->Arg(18)->Arg(38);
BENCHMARK(BM_decimal_from_text)->Arg(18)->Arg(38);
BENCHMARK(BM_gmp_from_text)->Arg(18)->Arg(38);
BENCHMARK(BM_boost_from_text)->Arg(18)->Arg(38);
// The integer benchmarks take no digit argument, since their texts already mix all lengths.
BENCHMARK(BM_str2i8);
BENCHMARK(BM_from_chars);
BENCHMARK(BM_i82numeric_text);
BENCHMARK(BM_to_chars);

// No check function is passed: the libraries' results differ in form, GMP's being scaled integers,
// and are not compared here.
int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, nullptr); }
