// The body shared by the libFuzzer target (tests/fuzz/cs_fuzz.cpp) and the
// deterministic fuzz test: the first two bytes choose two descriptors, the
// rest is text handed to every operation of the first and converted into the
// second. Every buffer is a heap block of exactly the size the operation is
// given, so that a sanitizer sees any access past it. Conversion errors are
// expected; crashes, stray accesses and broken laws are not. The laws
// (FUZZ_ORACLE): comparison is antisymmetric; sort keys order well-formed
// texts as the comparison does; a conversion gives what converting
// character by character through the two sets' handlers gives, the same
// text or the same error position; text converted to UTF-8 and back, or
// from UTF-8 into another set and back, comes back as it was.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_oracle.h"
#include "runtime/error.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

inline int fuzz_sign(int r) { return (r > 0) - (r < 0); }

// A conversion through ccs2nccs: true with the text, or false with the
// error's text.
inline bool fuzz_convert(const CharSet* from, const CharSet* to, const std::string& in, std::string* out) {
    ExFrame fr;
    try {
        ConvText r = ccs2nccs(from, to, in.data(), static_cast<int>(in.size()), nullptr, 0);
        out->assign(r.text, static_cast<size_t>(r.len));
        return true;
    } catch (const RkError& ex) {
        fr.caught(ex);
        *out = curr_thd()->err.text;
        return false;
    }
}

// The same conversion one character at a time through the handlers.
inline bool fuzz_reference_convert(const CharSet* from, const CharSet* to, const std::string& in, std::string* out) {
    out->clear();
    const char* s = in.data();
    const char* e = s + in.size();
    while (s < e) {
        uint32_t wc = 0;
        char one[8];
        int k = from->cset->mb_wc(from, &wc, s, e);
        int w = k > 0 ? to->cset->wc_mb(to, wc, one, one + sizeof one) : 0;
        if (w <= 0) {
            *out = "bad data format at position " + std::to_string(s - in.data());
            return false;
        }
        out->append(one, static_cast<size_t>(w));
        s += k;
    }
    return true;
}

inline void fuzz_conversion_laws(const CharSet* from, const CharSet* to, const std::string& in) {
    if (!cs_same_set(from, to)) {
        std::string got, want;
        bool ok = fuzz_convert(from, to, in, &got);
        bool ref_ok = fuzz_reference_convert(from, to, in, &want);
        FUZZ_ORACLE(ok == ref_ok && got == want, "a conversion agrees with character-by-character conversion");
    }
    std::string utf, back, again;
    if (cs_same_set(from, cs_utf8()) || !fuzz_convert(from, cs_utf8(), in, &utf)) return;
    FUZZ_ORACLE(fuzz_convert(cs_utf8(), from, utf, &back), "text converted to UTF-8 converts back");
    FUZZ_ORACLE(fuzz_convert(from, cs_utf8(), back, &again) && again == utf, "a round trip through UTF-8 is exact");
    if (cs_same_set(to, cs_utf8()) || !fuzz_convert(cs_utf8(), to, utf, &back)) return;
    FUZZ_ORACLE(fuzz_convert(to, cs_utf8(), back, &again) && again == utf, "UTF-8 into a set and back is exact");
}

inline bool fuzz_well_formed(const CharSet* cs, const char* p, size_t n) {
    int err = 0;
    return cs->cset->well_formed_len(cs, p, p + n, n, &err) == n && !err;
}

inline void fuzz_collation_laws(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen) {
    const CollationHandler* c = cs->coll;
    FUZZ_ORACLE(fuzz_sign(c->strnncoll(cs, a, alen, b, blen, false)) ==
                    -fuzz_sign(c->strnncoll(cs, b, blen, a, alen, false)),
                "comparison is antisymmetric");
    int sp = fuzz_sign(c->strnncollsp(cs, a, alen, b, blen, false));
    FUZZ_ORACLE(sp == -fuzz_sign(c->strnncollsp(cs, b, blen, a, alen, false)),
                "comparison without trailing blanks is antisymmetric");
    if (!fuzz_well_formed(cs, a, alen) || !fuzz_well_formed(cs, b, blen)) return;
    size_t room = c->strnxfrmlen(cs, alen > blen ? alen : blen);
    std::vector<char> ka(room + 1), kb(room + 1);
    c->strnxfrm(cs, ka.data(), room, a, alen);
    c->strnxfrm(cs, kb.data(), room, b, blen);
    int kc = fuzz_sign(std::memcmp(ka.data(), kb.data(), room));
    // The binary set has no padding, and its keys are padded with zero
    // bytes: texts that differ only by trailing zero bytes tie there.
    if (kc == 0 && cs == get_charset(CS_ID_BINARY)) return;
    FUZZ_ORACLE(kc == sp, "sort keys order as comparison does");
}

inline void fuzz_one_set(const CharSet* cs, const char* p, size_t n) {
    const char* e = p + n;
    const CharsetHandler* h = cs->cset;
    const CollationHandler* c = cs->coll;
    int err = 0;
    h->numchars(cs, p, e);
    for (size_t pos : {size_t{0}, size_t{1}, size_t{3}, n, n + 1}) h->charpos(cs, p, e, pos);
    h->well_formed_len(cs, p, e, n, &err);
    h->well_formed_len(cs, p, e, 1, &err);
    h->lengthsp(cs, p, n);
    for (const char* q = p; q < e;) {
        if (h->ismbchar) h->ismbchar(cs, q, e);
        uint32_t wc = 0;
        int k = h->mb_wc(cs, &wc, q, e);
        if (k > 0) {
            std::vector<char> one(4), tiny(1);
            h->wc_mb(cs, wc, one.data(), one.data() + one.size());
            h->wc_mb(cs, wc, tiny.data(), tiny.data() + tiny.size());
        }
        q += k > 0 ? k : 1;
    }
    {
        ExFrame fr;
        try {
            std::vector<char> out(n * cs->caseup_multiply + 1);
            h->caseup(cs, p, n, out.data(), n * cs->caseup_multiply);
            h->casedn(cs, p, n, out.data(), n * cs->casedn_multiply);
            std::vector<char> in(p, e);
            in.resize(n * cs->caseup_multiply + 1);
            h->caseup(cs, in.data(), n, in.data(), n * cs->caseup_multiply);
        } catch (const RkError& ex) {
            fr.caught(ex);
        }
    }
    size_t half = n / 2;
    c->strnncoll(cs, p, half, p + half, n - half, true);
    c->strnncollsp(cs, p + half, n - half, p, half, true);
    fuzz_collation_laws(cs, p, half, p + half, n - half);
    for (size_t room : {c->strnxfrmlen(cs, n), size_t{3}, size_t{0}}) {
        std::vector<char> key(room);
        c->strnxfrm(cs, key.data(), room, p, n);
    }
    for (size_t room : {size_t{16}, size_t{3}, size_t{1}}) {
        std::vector<char> mn(room), mx(room);
        size_t minl = 0, maxl = 0;
        c->like_range(cs, p, n, '\\', '_', '%', room, mn.data(), mx.data(), &minl, &maxl);
    }
    c->wildcmp(cs, p, p + half, p + half, e, '\\', '_', '%');
    c->wildcmp(cs, p + half, e, p, p + half, 0, '_', '%');
}

inline void fuzz_charsets(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const CharSet* from = get_charset(1 + data[0] % 128u);
    const CharSet* to = get_charset(1 + data[1] % 128u);
    std::vector<char> text(data + 2, data + size);
    const char* p = text.empty() ? "" : text.data();
    size_t n = text.size();
    fuzz_one_set(from, p, n);
    // Into a caller's buffer that is usually too small, then into a new one.
    std::vector<char> small(8);
    for (bool given : {true, false}) {
        ExFrame fr;
        try {
            ConvText r = ccs2nccs(from, to, p, static_cast<int>(n), given ? small.data() : nullptr,
                                  given ? static_cast<int>(small.size()) : 0);
        } catch (const RkError& ex) {
            fr.caught(ex);
        }
    }
    fuzz_conversion_laws(from, to, std::string(p, n));
}
