// Multi-byte CJK sets (gbk, gb2312, big5, cp932, sjis, euckr, ujis,
// eucjpms): decoding and encoding through the generated tables, and their two
// collations: _ci (single bytes by weight, so ASCII letters ignore case;
// multi-byte characters by their bytes) and _bin (bytes).
#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

const uint8_t* u8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// A lead byte with a byte after it that the set's ranges do not allow is
// malformed, as is a well-formed code that the set leaves unassigned; both
// are reported, and the character boundaries stay those of the ranges.
int mb_mb_wc(const CharSet* cs, uint32_t* wc, const char* s, const char* e) {
    if (s >= e) return CS_TOOSMALL;
    const MbMap* m = cs->data->mb;
    const uint8_t* p = u8(s);
    switch (m->kind[p[0]]) {
    case MB_SINGLE:
        *wc = m->single[p[0]];
        return 1;
    case MB_LEAD2: {
        if (e - s < 2) return CS_TOOSMALL2;
        if (!mb_char_bytes(m, p, u8(e))) return CS_ILSEQ;
        uint16_t cp = m->dbl[(p[0] - 0x80) * 192 + (p[1] - 0x40)];
        *wc = cp;
        return cp ? 2 : CS_ILSEQ;
    }
    case MB_LEAD3: {
        if (e - s < 3) return CS_TOOSMALL2;
        if (!mb_char_bytes(m, p, u8(e))) return CS_ILSEQ;
        uint16_t cp = m->triple[(p[1] - 0xA1) * 94 + (p[2] - 0xA1)];
        *wc = cp;
        return cp ? 3 : CS_ILSEQ;
    }
    default:
        return CS_ILSEQ;
    }
}

int mb_wc_mb(const CharSet* cs, uint32_t wc, char* s, char* e) {
    if (s >= e) return CS_TOOSMALL;
    if (wc == 0) {
        *s = 0;
        return 1;
    }
    uint32_t code = encode_map_get(&cs->data->mb->enc, wc);
    if (!code) return 0;
    int n = code > 0xFFFF ? 3 : code > 0xFF ? 2 : 1;
    if (e - s < n) return CS_TOOSMALL2;
    for (int i = n - 1; i >= 0; --i) {
        s[i] = static_cast<char>(code);
        code >>= 8;
    }
    return n;
}

unsigned mb_ismbchar(const CharSet* cs, const char* p, const char* e) {
    return mb_char_bytes(cs->data->mb, u8(p), u8(e));
}

// Whole characters by the byte ranges: single bytes that the set decodes and
// multi-byte characters whether or not their codes are assigned.
size_t mb_well_formed_len(const CharSet* cs, const char* b, const char* e, size_t nchars, int* error) {
    const MbMap* m = cs->data->mb;
    const char* start = b;
    *error = 0;
    while (nchars && b < e) {
        unsigned n = mb_char_bytes(m, u8(b), u8(e));
        if (!n) {
            if (m->kind[*u8(b)] != MB_SINGLE) {
                *error = 1;
                break;
            }
            n = 1;
        }
        b += n;
        --nchars;
    }
    return static_cast<size_t>(b - start);
}

// Weights aligned to three bytes, so that they order as the bytes of the sort key do.
struct MbScan {
    const CharSet* cs;
    uint32_t next(const char*& p, const char* e) const {
        unsigned k = mb_ismbchar(cs, p, e);
        if (!k) return static_cast<uint32_t>(cs->sort_order[*u8(p++)]) << 16;
        uint32_t w = 0;
        for (unsigned i = 0; i < 3; ++i) w = w << 8 | (i < k ? u8(p)[i] : 0);
        p += k;
        return w;
    }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char* e) const { p += cs_char_len(cs, p, e); }
    uint32_t space_weight() const { return static_cast<uint32_t>(cs->sort_order[0x20]) << 16; }
};

// Bytes, character by character (a character is one unit of '_').
struct MbBinScan {
    const CharSet* cs;
    uint32_t next(const char*& p, const char*) const { return *u8(p++); }
    uint32_t next_literal(const char*& p, const char* e) const {
        size_t k = cs_char_len(cs, p, e);
        uint32_t w = 0;
        for (size_t i = 0; i < 3; ++i) w = w << 8 | (i < k ? u8(p)[i] : 0);
        w |= static_cast<uint32_t>(k) << 24;
        p += k;
        return w;
    }
    void skip(const char*& p, const char* e) const { p += cs_char_len(cs, p, e); }
    uint32_t space_weight() const { return ' '; }
};

int mbci_strnncoll(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool prefix) {
    return weight_strnncoll(MbScan{cs}, a, alen, b, blen, prefix);
}

int mbci_strnncollsp(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    return weight_strnncollsp(MbScan{cs}, a, alen, b, blen, diff);
}

// Each character's key in place of the character: a weight byte for a single
// byte, the character's own bytes otherwise.
size_t mbci_strnxfrm(const CharSet* cs, char* dst, size_t dstlen, const char* src, size_t srclen) {
    const char* e = src + srclen;
    size_t n = 0;
    while (src < e) {
        unsigned k = mb_ismbchar(cs, src, e);
        if (!k) {
            if (n == dstlen) break;
            dst[n++] = static_cast<char>(cs->sort_order[*u8(src++)]);
            continue;
        }
        if (n + k > dstlen) break;
        cs_copy(dst + n, src, k);
        n += k;
        src += k;
    }
    cs_fill(dst + n, cs->sort_order[0x20], dstlen - n);
    return dstlen;
}

size_t strnxfrmlen_mb(const CharSet* cs, size_t len) { return len * cs->strxfrm_multiply; }

int mbci_wildcmp(const CharSet* cs, const char* s, const char* se, const char* w, const char* we, int escape,
                 int one, int many) {
    return weight_wildcmp(MbScan{cs}, s, se, w, we, escape, one, many);
}

int mbbin_strnncoll(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool prefix) {
    return weight_strnncoll(MbBinScan{cs}, a, alen, b, blen, prefix);
}

int mbbin_strnncollsp(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    return weight_strnncollsp(MbBinScan{cs}, a, alen, b, blen, diff);
}

size_t mbbin_strnxfrm(const CharSet* cs, char* dst, size_t dstlen, const char* src, size_t srclen) {
    return weight_strnxfrm(MbBinScan{cs}, 1, dst, dstlen, src, srclen);
}

int mbbin_wildcmp(const CharSet* cs, const char* s, const char* se, const char* w, const char* we, int escape,
                  int one, int many) {
    return weight_wildcmp(MbBinScan{cs}, s, se, w, we, escape, one, many);
}

constexpr CharsetHandler k_mb_handler = {
    mb_ismbchar, cs_numchars_mb, cs_charpos_mb, mb_well_formed_len, cs_lengthsp_8bit,
    mb_mb_wc,    mb_wc_mb,       cs_caseup_mb,  cs_casedn_mb,
};

}  // namespace

const CharsetHandler cs_gbk_handler = k_mb_handler;
const CharsetHandler cs_gb2312_handler = k_mb_handler;
const CharsetHandler cs_big5_handler = k_mb_handler;
const CharsetHandler cs_cp932_handler = k_mb_handler;
const CharsetHandler cs_sjis_handler = k_mb_handler;
const CharsetHandler cs_euckr_handler = k_mb_handler;
const CharsetHandler cs_ujis_handler = k_mb_handler;
const CharsetHandler cs_eucjpms_handler = k_mb_handler;

const CollationHandler coll_mb_ci_handler = {
    mbci_strnncoll, mbci_strnncollsp, mbci_strnxfrm, strnxfrmlen_mb, cs_like_range_generic, mbci_wildcmp,
};
const CollationHandler coll_mb_bin_handler = {
    mbbin_strnncoll, mbbin_strnncollsp, mbbin_strnxfrm, strnxfrmlen_mb, cs_like_range_generic, mbbin_wildcmp,
};

}  // namespace zv::types
