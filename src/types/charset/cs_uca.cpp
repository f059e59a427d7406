// The Unicode collations with language rules (utf8_unicode_ci,
// ucs2_unicode_ci and their tailorings): comparison and sort keys by ICU
// collators at primary strength (case and accents ignored), opened once at
// start-up and shared read-only by every thread. LIKE matches characters by
// their general weights.
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

const uint8_t* u8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// UTF-16 text in host order, on the stack when short.
struct U16Text {
    UChar local[256];
    UChar* p = local;
    int32_t n = 0;

    U16Text(const CharSet* cs, const char* s, size_t len) {
        size_t need = cs->mbminlen == 2 ? len / 2 + 1 : len + 1;
        if (need > 256) p = static_cast<UChar*>(mc_alloc(curr_mem(), static_cast<uint32_t>(need * 2)));
        const char* e = s + len;
        while (s < e) {
            uint32_t wc;
            int k = cs->cset->mb_wc(cs, &wc, s, e);
            if (k <= 0) {
                // A bad UCS-2 unit goes whole: the text stays in step and
                // within the len / 2 + 1 units counted above.
                wc = 0xFFFD;
                k = cs->mbminlen == 2 && e - s >= 2 ? 2 : 1;
            }
            p[n++] = static_cast<UChar>(wc);
            s += k;
        }
    }
    ~U16Text() {
        if (p != local) mc_free(curr_mem(), p);
    }
    U16Text(const U16Text&) = delete;
    U16Text& operator=(const U16Text&) = delete;
};

int sign_of(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

int uca_compare(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen) {
    const UCollator* col = cs->data->icu;
    if (cs->mbminlen == 1) {
        UErrorCode err = U_ZERO_ERROR;
        UCollationResult r = ucol_strcollUTF8(col, a, static_cast<int32_t>(alen), b, static_cast<int32_t>(blen), &err);
        return sign_of(r);
    }
    U16Text ta(cs, a, alen), tb(cs, b, blen);
    return sign_of(ucol_strcoll(col, ta.p, ta.n, tb.p, tb.n));
}

int uca_strnncoll(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool b_is_prefix) {
    if (b_is_prefix) {
        size_t pos = cs->cset->charpos(cs, a, a + alen, cs->cset->numchars(cs, b, b + blen));
        if (pos < alen) alen = pos;
    }
    return uca_compare(cs, a, alen, b, blen);
}

int uca_strnncollsp(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    size_t la = cs->cset->lengthsp(cs, a, alen), lb = cs->cset->lengthsp(cs, b, blen);
    int r = uca_compare(cs, a, la, b, lb);
    if (r || !diff || alen == blen) return r;
    return alen < blen ? -1 : 1;
}

size_t uca_strnxfrm(const CharSet* cs, char* dst, size_t dstlen, const char* src, size_t srclen) {
    U16Text t(cs, src, cs->cset->lengthsp(cs, src, srclen));
    uint8_t* out = reinterpret_cast<uint8_t*>(dst);
    int32_t need = ucol_getSortKey(cs->data->icu, t.p, t.n, out, static_cast<int32_t>(dstlen));
    size_t n = static_cast<size_t>(need);
    if (n > dstlen) {
        // Too long for the room: write the key's leading part.
        uint8_t* full = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n)));
        ucol_getSortKey(cs->data->icu, t.p, t.n, full, need);
        cs_copy(dst, full, dstlen);
        mc_free(curr_mem(), full);
        return dstlen;
    }
    cs_fill(dst + n, ' ', dstlen - n);
    return dstlen;
}

// A key's room: the sets' multiply bounds the key bytes of one text byte
// (U+FDFA's eighteen primary weights take 25 key bytes for its two UCS-2 or
// three UTF-8 bytes, the most of any character), the 8 the terminator and
// margin. A smaller room cut such a text's key, so that two texts could tie
// on keys that the comparison orders.
size_t uca_strnxfrmlen(const CharSet* cs, size_t len) { return len * cs->strxfrm_multiply + 8; }

// LIKE: characters match by their general weights.
struct UcaLikeScan {
    const CharSet* cs;
    uint32_t next(const char*& p, const char* e) const {
        uint32_t wc;
        int k = cs->cset->mb_wc(cs, &wc, p, e);
        if (k <= 0) return 0x10000 + *u8(p++);
        p += k;
        return uni_general_weight(wc);
    }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char* e) const { next(p, e); }
    uint32_t space_weight() const { return ' '; }
};

int uca_wildcmp(const CharSet* cs, const char* s, const char* se, const char* w, const char* we, int escape, int one,
                int many) {
    return weight_wildcmp(UcaLikeScan{cs}, s, se, w, we, escape, one, many);
}

}  // namespace

void init_uca_collators() {
    for (uint32_t id = 1; id < CS_SLOTS; ++id) {
        CharSet* cs = sys_charsets[id - 1];
        if (!cs || cs->coll != &coll_uca_handler) continue;
        CsData* d = const_cast<CsData*>(cs->data);
        if (d->icu) continue;
        UErrorCode err = U_ZERO_ERROR;
        d->icu = ucol_open(d->icu_locale, &err);
        if (U_FAILURE(err)) rk_throw(LV_FATAL, ERR_NO_SUPPORT);
        ucol_setStrength(d->icu, UCOL_PRIMARY);
    }
}

const CollationHandler coll_uca_handler = {
    uca_strnncoll, uca_strnncollsp, uca_strnxfrm, uca_strnxfrmlen, cs_like_range_generic, uca_wildcmp,
};

}  // namespace zv::types
