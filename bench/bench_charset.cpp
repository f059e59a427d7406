// Character sets against ICU and glibc iconv, in one run:
// - UTF-8 to GBK and back: ccs2nccs against ucnv_convert (which opens both
//   converters on every call), ucnv_convertEx with converters opened once,
//   and iconv with a descriptor opened once;
// - utf8_general_ci comparison against ucol_strcollUTF8 of a root collator
//   at primary strength (the same case- and accent-blind equality);
// - LIKE '%needle%' (wildcmp) against an ICU string search with that
//   collator, set up once.
// Every variant converts or compares the same mixed Chinese and ASCII text.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "runtime/thd.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"
#include "bench_main.h"

using namespace zv::types;

namespace {

// Owns the one set of texts that the benchmarks and check_outputs share, with the thread record
// and the two character sets. The charsets are initialised first and the record is made current
// before the constructor loads gbk_chinese_ci and converts. gbk is derived from utf8 by ccs2nccs
// itself, so it serves both as the input of the reverse direction and as the result the other
// converters are held to.
struct Fixture {
    Thd thd;
    std::string utf8, gbk, utf8_other, needle;
    const CharSet* cs_gbk;
    const CharSet* cs_u8;
    Fixture() {
        init_charsets();
        init_thd(&thd, THD_MAIN, 64 * 1024);
        set_curr_thd(&thd);
        cs_gbk = load_charset("gbk_chinese_ci");
        cs_u8 = cs_utf8();
        const std::string piece =
            "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93 server \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6"
            "\xE9\x9B\x86, Caf\xC3\xA9 ORDER BY name; \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C ";
        while (utf8.size() < 1000) utf8 += piece;
        // With no output buffer passed, the result is wherever g.text points, so it is copied into
        // gbk by length at once. The piece is 68 bytes, so the loop above stops at 15 copies, 1020
        // bytes, which come to 840 bytes in GBK.
        ConvText g = ccs2nccs(cs_u8, cs_gbk, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        gbk.assign(g.text, static_cast<size_t>(g.len));
        // The same text in other case with the last letter changed: compared to its end.
        utf8_other = utf8;
        // Only ASCII letters change. The bytes of multi-byte characters lie outside a to z, so the
        // text stays valid UTF-8 of the same length.
        for (char& c : utf8_other)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        // The last byte is the piece's closing space, a whole character, so overwriting it cannot
        // split a sequence.
        utf8_other.back() = 'X';
        // Apart from case, this matches each copy of the piece up to the final Z, which the text
        // nowhere contains. The search therefore meets a near match in every copy, finds nothing
        // and has to go through the whole text.
        needle = "ORDER BY NAME; \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C Z";
    }
};

// Built on the first call and kept until exit, so the Thd given to set_curr_thd stays at one
// address. Benchmarks call this before their loop, which keeps the construction out of the timing.
Fixture& fx() {
    static Fixture f;
    return f;
}

// bytes is the size of the source text for one iteration. The two directions thus count different
// bases, 1020 bytes from UTF-8 and 840 from GBK, and their rates compare only within a direction.
void report(benchmark::State& st, size_t bytes) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}

// ---- UTF-8 to GBK ----

void BM_Utf8ToGbk_Zovu(benchmark::State& st) {
    Fixture& f = fx();
    // Allocated once outside the loop. GBK needs no more bytes than UTF-8 for this text, so twice
    // the input is ample.
    std::vector<char> out(f.utf8.size() * 2 + 2);
    for (auto _ : st) {
        ConvText r = ccs2nccs(f.cs_u8, f.cs_gbk, f.utf8.data(), static_cast<int>(f.utf8.size()), out.data(),
                              static_cast<int>(out.size()));
        benchmark::DoNotOptimize(r.text);
    }
    report(st, f.utf8.size());
}

void BM_Utf8ToGbk_IcuConvert(benchmark::State& st) {
    Fixture& f = fx();
    std::vector<char> out(f.utf8.size() * 2 + 2);
    for (auto _ : st) {
        // Cleared on each pass, because ICU functions return at once when handed a code that
        // already holds a failure.
        UErrorCode e = U_ZERO_ERROR;
        int n = ucnv_convert("GBK", "UTF-8", out.data(), static_cast<int32_t>(out.size()), f.utf8.data(),
                             static_cast<int32_t>(f.utf8.size()), &e);
        benchmark::DoNotOptimize(n);
    }
    report(st, f.utf8.size());
}

// Owns two open converters and closes both, so a copy would close them twice; pass it by
// reference.
struct IcuPair {
    UConverter* from;
    UConverter* to;
    IcuPair(const char* a, const char* b) {
        UErrorCode e = U_ZERO_ERROR;
        from = ucnv_open(a, &e);
        to = ucnv_open(b, &e);
    }
    ~IcuPair() {
        ucnv_close(from);
        ucnv_close(to);
    }
    // Converts the whole input through a UTF-16 pivot and returns the bytes written to out, which
    // it never resizes.
    int convert(const std::string& in, std::vector<char>& out) {
        UErrorCode e = U_ZERO_ERROR;
        char* t = out.data();
        const char* s = in.data();
        UChar pivot[1024];
        // Equal read and write pointers mark the pivot as empty at the start.
        UChar *ps = pivot, *pt = pivot;
        // The target converter comes before the source. The two true flags reset both converters,
        // so nothing carries over from the previous call, and mark the input as complete.
        ucnv_convertEx(to, from, &t, out.data() + out.size(), &s, in.data() + in.size(), pivot, &ps, &pt,
                       pivot + 1024, true, true, &e);
        return static_cast<int>(t - out.data());
    }
};

void BM_Utf8ToGbk_IcuConvertEx(benchmark::State& st) {
    Fixture& f = fx();
    IcuPair p("UTF-8", "GBK");
    std::vector<char> out(f.utf8.size() * 2 + 2);
    for (auto _ : st) benchmark::DoNotOptimize(p.convert(f.utf8, out));
    report(st, f.utf8.size());
}

int iconv_run(iconv_t cd, const std::string& in, std::vector<char>& out) {
    // A call without buffers puts the descriptor back in its initial state, so that one run cannot
    // affect the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* s = const_cast<char*>(in.data());
    size_t sl = in.size();
    char* t = out.data();
    size_t tl = out.size();
    iconv(cd, &s, &sl, &t, &tl);
    // iconv lowers tl by what it writes: with 2042 bytes of room and 840 written, tl ends at 1202
    // and the result is 840.
    return static_cast<int>(out.size() - tl);
}

void BM_Utf8ToGbk_Iconv(benchmark::State& st) {
    Fixture& f = fx();
    // iconv_open takes the target first, the reverse of IcuPair's order.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::vector<char> out(f.utf8.size() * 2 + 2);
    for (auto _ : st) benchmark::DoNotOptimize(iconv_run(cd, f.utf8, out));
    iconv_close(cd);
    report(st, f.utf8.size());
}

// ---- GBK to UTF-8 ----

void BM_GbkToUtf8_Zovu(benchmark::State& st) {
    Fixture& f = fx();
    // A GBK character of two bytes becomes at most three in UTF-8 and a single byte at most three,
    // so three times the input always fits.
    std::vector<char> out(f.gbk.size() * 3 + 2);
    for (auto _ : st) {
        ConvText r = ccs2nccs(f.cs_gbk, f.cs_u8, f.gbk.data(), static_cast<int>(f.gbk.size()), out.data(),
                              static_cast<int>(out.size()));
        benchmark::DoNotOptimize(r.text);
    }
    report(st, f.gbk.size());
}

void BM_GbkToUtf8_IcuConvert(benchmark::State& st) {
    Fixture& f = fx();
    std::vector<char> out(f.gbk.size() * 3 + 2);
    for (auto _ : st) {
        UErrorCode e = U_ZERO_ERROR;
        int n = ucnv_convert("UTF-8", "GBK", out.data(), static_cast<int32_t>(out.size()), f.gbk.data(),
                             static_cast<int32_t>(f.gbk.size()), &e);
        benchmark::DoNotOptimize(n);
    }
    report(st, f.gbk.size());
}

void BM_GbkToUtf8_IcuConvertEx(benchmark::State& st) {
    Fixture& f = fx();
    IcuPair p("GBK", "UTF-8");
    std::vector<char> out(f.gbk.size() * 3 + 2);
    for (auto _ : st) benchmark::DoNotOptimize(p.convert(f.gbk, out));
    report(st, f.gbk.size());
}

void BM_GbkToUtf8_Iconv(benchmark::State& st) {
    Fixture& f = fx();
    iconv_t cd = iconv_open("UTF-8", "GBK");
    std::vector<char> out(f.gbk.size() * 3 + 2);
    for (auto _ : st) benchmark::DoNotOptimize(iconv_run(cd, f.gbk, out));
    iconv_close(cd);
    report(st, f.gbk.size());
}

// ---- utf8_general_ci comparison and LIKE ----

UCollator* primary_root() {
    UErrorCode e = U_ZERO_ERROR;
    UCollator* c = ucol_open("", &e);
    // Primary strength looks at base letters only, so "name" equals "NAME" and "é" equals "e". The
    // caller must close the collator.
    ucol_setStrength(c, UCOL_PRIMARY);
    return c;
}

void BM_Compare_Zovu(benchmark::State& st) {
    Fixture& f = fx();
    const CharSet* cs = f.cs_u8;
    for (auto _ : st)
        benchmark::DoNotOptimize(cs->coll->strnncollsp(cs, f.utf8.data(), f.utf8.size(), f.utf8_other.data(),
                                                      f.utf8_other.size(), false));
    // Counts one of the two equally long texts, as the ICU variant does.
    report(st, f.utf8.size());
}

void BM_Compare_IcuStrcoll(benchmark::State& st) {
    Fixture& f = fx();
    UCollator* c = primary_root();
    for (auto _ : st) {
        UErrorCode e = U_ZERO_ERROR;
        benchmark::DoNotOptimize(ucol_strcollUTF8(c, f.utf8.data(), static_cast<int32_t>(f.utf8.size()),
                                                  f.utf8_other.data(), static_cast<int32_t>(f.utf8_other.size()), &e));
    }
    ucol_close(c);
    report(st, f.utf8.size());
}

void BM_Like_Zovu(benchmark::State& st) {
    Fixture& f = fx();
    const CharSet* cs = f.cs_u8;
    std::string pattern = "%" + f.needle + "%";
    for (auto _ : st)
        benchmark::DoNotOptimize(cs->coll->wildcmp(cs, f.utf8.data(), f.utf8.data() + f.utf8.size(), pattern.data(),
                                                   pattern.data() + pattern.size(), 0, '_', '%'));
    report(st, f.utf8.size());
}

void BM_Like_IcuSearch(benchmark::State& st) {
    Fixture& f = fx();
    UCollator* c = primary_root();
    // UTF-8 never yields more UTF-16 units than it has bytes, so the byte count plus one for the
    // terminator is enough.
    std::vector<UChar> text(f.utf8.size() + 1), pat(f.needle.size() + 1);
    int32_t tl = 0, pl = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &tl, f.utf8.data(), static_cast<int32_t>(f.utf8.size()), &e);
    u_strFromUTF8(pat.data(), static_cast<int32_t>(pat.size()), &pl, f.needle.data(), static_cast<int32_t>(f.needle.size()), &e);
    // The search refers to text, pat and the collator rather than owning them, so all three must
    // outlive it.
    UStringSearch* s = usearch_openFromCollator(pat.data(), pl, text.data(), tl, c, nullptr, &e);
    for (auto _ : st) {
        e = U_ZERO_ERROR;
        usearch_reset(s);
        benchmark::DoNotOptimize(usearch_first(s, &e));
    }
    // Closed before the collator it uses; usearch_close leaves a collator passed in by the caller
    // open.
    usearch_close(s);
    ucol_close(c);
    report(st, f.utf8.size());
}

// Every alternative must produce what we produce, or the timings mean nothing.
void check_outputs() {
    Fixture& f = fx();
    std::vector<char> out(f.utf8.size() * 3 + 2);
    IcuPair to_gbk("UTF-8", "GBK"), to_utf8("GBK", "UTF-8");
    iconv_t a = iconv_open("GBK", "UTF-8"), b = iconv_open("UTF-8", "GBK");
    // Each call fills out before the string constructor reads it, and out.data() stays put, so
    // argument order does not matter. The returned length keeps leftovers of an earlier, longer
    // result out of the comparison.
    bool ok = std::string(out.data(), to_gbk.convert(f.utf8, out)) == f.gbk &&
              std::string(out.data(), to_utf8.convert(f.gbk, out)) == f.utf8 &&
              std::string(out.data(), iconv_run(a, f.utf8, out)) == f.gbk &&
              std::string(out.data(), iconv_run(b, f.gbk, out)) == f.utf8;
    UErrorCode e = U_ZERO_ERROR;
    int n = ucnv_convert("GBK", "UTF-8", out.data(), static_cast<int32_t>(out.size()), f.utf8.data(),
                         static_cast<int32_t>(f.utf8.size()), &e);
    // The status is tested before n is used as a length, since on overflow ucnv_convert returns
    // the size it needed, which may exceed out.
    ok = ok && U_SUCCESS(e) && std::string(out.data(), n) == f.gbk;
    iconv_close(a);
    iconv_close(b);
    if (!ok) {
        std::fprintf(stderr, "bench_charset: the converters disagree\n");
        std::exit(1);
    }
}

// Registered without Threads(), so each runs on a single thread. More threads would need a record
// each, as Fixture sets one only for the thread that builds it.
BENCHMARK(BM_Utf8ToGbk_Zovu);
BENCHMARK(BM_Utf8ToGbk_IcuConvert);
BENCHMARK(BM_Utf8ToGbk_IcuConvertEx);
BENCHMARK(BM_Utf8ToGbk_Iconv);
BENCHMARK(BM_GbkToUtf8_Zovu);
BENCHMARK(BM_GbkToUtf8_IcuConvert);
BENCHMARK(BM_GbkToUtf8_IcuConvertEx);
BENCHMARK(BM_GbkToUtf8_Iconv);
BENCHMARK(BM_Compare_Zovu);
BENCHMARK(BM_Compare_IcuStrcoll);
BENCHMARK(BM_Like_Zovu);
BENCHMARK(BM_Like_IcuSearch);

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, check_outputs); }
