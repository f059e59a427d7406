// The body shared by the libFuzzer target (tests/fuzz/cs_fuzz.cpp) and the
// deterministic fuzz test: the first two bytes choose two descriptors, the
// rest is text handed to every operation of the first and converted into the
// second. Every buffer is a heap block of exactly the size the operation is
// given, so that a sanitizer sees any access past it. Conversion errors are
// expected; crashes and stray accesses are not.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "types/charset/cs_sets.h"
#include "types/charset/cs_convert.h"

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
    c->strnncoll(cs, p, half, p + half, n - half, false);
    c->strnncoll(cs, p, half, p + half, n - half, true);
    c->strnncollsp(cs, p, half, p + half, n - half, false);
    c->strnncollsp(cs, p + half, n - half, p, half, true);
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
            int len = 0;
            const char* r = ccs2nccs(from, to, p, static_cast<int>(n), given ? small.data() : nullptr,
                                     given ? static_cast<int>(small.size()) : 0, &len);
            if (r != p && r != small.data()) mc_free(curr_mem(), const_cast<char*>(r));
        } catch (const RkError& ex) {
            fr.caught(ex);
        }
    }
}
