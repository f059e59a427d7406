// Internals shared by the character-set files of this layer (not part of the
// layer's interface): the per-set tables behind CharSet::data, the handler
// tables each family file defines, and the comparison and LIKE loops that
// every weight-per-character collation instantiates with its own scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "types/charset/cs_sets.h"

struct UCollator;  // ICU's

namespace zv::types {

// Code point to code in a two-level table of 256-entry pages; 0 means none.
// Pages without codes share one page of zeros (encode_map_init).
struct EncodeMap {
    uint32_t* pages[256];
};
void encode_map_init(EncodeMap* m);

// Tables of a multi-byte (CJK) set. Where a character starts and ends comes
// from the byte ranges of the set's encoding (kind and trail), never from the
// code tables: a well-formed code that the set leaves unassigned is still
// one character of its full length.
struct MbMap {
    uint16_t single[256];     // code point of a single byte, 0xFFFF: not a character
    uint8_t kind[256];        // MB_ byte kinds below
    uint8_t trail[256];       // MB_TRAIL_ bits: the leads a byte may follow
    uint16_t* dbl;            // 128 * 192 code points of lead 0x80-0xFF, trail 0x40-0xFF
    uint16_t* triple;         // 94 * 94 code points after 0x8F (EUC-JP), or null
    EncodeMap enc;            // code point to code (1 to 3 bytes, big-endian)
};
// Byte kinds: a single-byte character, the lead of a two-byte character, the
// lead of a three-byte one (EUC-JP 0x8F), or no character at all.
constexpr uint8_t MB_SINGLE = 0, MB_LEAD2 = 1, MB_LEAD3 = 2, MB_BAD = 3;
constexpr uint8_t MB_TRAIL_2 = 1, MB_TRAIL_3 = 2;
constexpr uint16_t CP_NONE = 0xFFFF;

// The bytes of the multi-byte character at p (2 or 3), or 0 when p starts
// none: a lead byte followed by what the set's ranges allow after it.
inline unsigned mb_char_bytes(const MbMap* m, const uint8_t* p, const uint8_t* e) {
    switch (m->kind[p[0]]) {
    case MB_LEAD2: return e - p >= 2 && (m->trail[p[1]] & MB_TRAIL_2) ? 2 : 0;
    case MB_LEAD3:
        return e - p >= 3 && (m->trail[p[1]] & MB_TRAIL_3) && (m->trail[p[2]] & MB_TRAIL_3) ? 3 : 0;
    default: return 0;
    }
}

struct CsData {
    const uint16_t* sb_uni;   // single-byte sets: code point of each byte, 0xFFFF none
    EncodeMap* sb_enc;        // single-byte sets: built by init
    MbMap* mb;                // multi-byte CJK sets: built by init
    const char* icu_locale;   // ICU collations: the locale of the collator
    UCollator* icu;           // opened by init
};

// Handler tables of the families.
extern const CharsetHandler cs_sb_handler;       // table-driven single-byte sets
extern const CharsetHandler cs_latin1_handler;
extern const CharsetHandler cs_tis620_handler;
extern const CharsetHandler cs_binary_handler;
extern const CharsetHandler cs_utf8_handler;
extern const CharsetHandler cs_ucs2_handler;
extern const CharsetHandler cs_gb18030_handler;
// One handler per multi-byte CJK set (they are distinct sets).
extern const CharsetHandler cs_gbk_handler, cs_gb2312_handler, cs_big5_handler, cs_cp932_handler,
    cs_sjis_handler, cs_euckr_handler, cs_ujis_handler, cs_eucjpms_handler;

extern const CollationHandler coll_sb_handler;      // single-byte weights (sort_order)
extern const CollationHandler coll_sb_bin_handler;  // single-byte bytes
extern const CollationHandler coll_binary_handler;  // the binary set: bytes, no padding
extern const CollationHandler coll_mb_ci_handler;   // CJK: single bytes by weight, others by bytes
extern const CollationHandler coll_mb_bin_handler;  // multi-byte bytes
extern const CollationHandler coll_gb18030_handler;
extern const CollationHandler coll_utf8_general_handler;
extern const CollationHandler coll_utf8_bin_handler;
extern const CollationHandler coll_ucs2_general_handler;
extern const CollationHandler coll_ucs2_bin_handler;
extern const CollationHandler coll_uca_handler;     // ICU collators, utf8 and ucs2

// The GB18030 descriptors and the single-byte tables that the other
// multi-byte and the Unicode sets share with them (ASCII classes and case).
extern CharSet rk_charset_gb18030_chinese_ci, rk_charset_gb18030_bin;
extern const uint8_t* const ctype_gb18030;
extern const uint8_t* const to_lower_gb18030;
extern const uint8_t* const to_upper_gb18030;
extern const uint8_t* const sort_order_gb18030;

// Table set-up, run once by init_charsets.
void unpack_u16(const char* packed, uint16_t* out, size_t count);
EncodeMap* build_sb_encode(const uint16_t* uni);
void encode_map_put(EncodeMap* m, uint32_t cp, uint32_t code);
inline uint32_t encode_map_get(const EncodeMap* m, uint32_t cp) {
    return cp <= 0xFFFF ? m->pages[cp >> 8][cp & 0xFF] : 0;
}
// The tables of the CJK sets (sjis shares cp932's).
extern MbMap mb_gbk, mb_gb2312, mb_big5, mb_cp932, mb_euckr, mb_ujis, mb_eucjpms;
void init_mb_maps();
void init_gb18030_maps();
void init_uni_weights();
void init_uca_collators();
// The general weight of a BMP code point (utf8_general_ci, ucs2_general_ci).
uint16_t uni_general_weight(uint32_t cp);

// Shared pieces of the handlers.
size_t cs_numchars_mb(const CharSet* cs, const char* b, const char* e);
size_t cs_charpos_mb(const CharSet* cs, const char* b, const char* e, size_t pos);
size_t cs_numchars_8bit(const CharSet* cs, const char* b, const char* e);
size_t cs_charpos_8bit(const CharSet* cs, const char* b, const char* e, size_t pos);
size_t cs_lengthsp_8bit(const CharSet* cs, const char* p, size_t len);
// Case conversion of single bytes through to_upper/to_lower; multi-byte
// characters (ismbchar) are copied.
size_t cs_caseup_mb(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap);
size_t cs_casedn_mb(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap);
// LIKE range over whole characters (the length of each from char_len).
int cs_like_range_generic(const CharSet* cs, const char* ptr, size_t len, char escape,
                          char w_one, char w_many, size_t res_length, char* min_str,
                          char* max_str, size_t* min_len, size_t* max_len);
// Raises ERR_DATA_FORMAT for a character that does not fit the room given.
[[noreturn]] void cs_raise_no_room(size_t pos);

// Whether bytes 0x01-0x7F are ASCII both ways in the set (all but UCS-2 and swe7).
bool cs_ascii_compatible(const CharSet* cs);

// Decodes one UTF-8 character of one to three bytes.
inline int cs_utf8_decode(uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    uint8_t c = s[0];
    if (c < 0x80) {
        *wc = c;
        return 1;
    }
    if (c < 0xC2) return CS_ILSEQ;
    if (c < 0xE0) {
        if (e - s < 2) return CS_TOOSMALL2;
        if ((s[1] ^ 0x80) >= 0x40) return CS_ILSEQ;
        *wc = static_cast<uint32_t>(c & 0x1F) << 6 | (s[1] ^ 0x80);
        return 2;
    }
    if (c < 0xF0) {
        if (e - s < 3) return CS_TOOSMALL2;
        if ((s[1] ^ 0x80) >= 0x40 || (s[2] ^ 0x80) >= 0x40) return CS_ILSEQ;
        uint32_t cp = static_cast<uint32_t>(c & 0x0F) << 12 | static_cast<uint32_t>(s[1] ^ 0x80) << 6 | (s[2] ^ 0x80);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return CS_ILSEQ;
        *wc = cp;
        return 3;
    }
    return CS_ILSEQ;  // four-byte characters are beyond the set
}

inline int cs_utf8_encode(uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (wc < 0x80) {
        *s = static_cast<uint8_t>(wc);
        return 1;
    }
    if (wc < 0x800) {
        if (e - s < 2) return CS_TOOSMALL2;
        s[0] = static_cast<uint8_t>(0xC0 | wc >> 6);
        s[1] = static_cast<uint8_t>(0x80 | (wc & 0x3F));
        return 2;
    }
    if (wc > 0xFFFF || (wc >= 0xD800 && wc <= 0xDFFF)) return 0;
    if (e - s < 3) return CS_TOOSMALL2;
    s[0] = static_cast<uint8_t>(0xE0 | wc >> 12);
    s[1] = static_cast<uint8_t>(0x80 | (wc >> 6 & 0x3F));
    s[2] = static_cast<uint8_t>(0x80 | (wc & 0x3F));
    return 3;
}

// memset, memcpy and memmove that accept a null pointer with a count of 0.
inline void cs_fill(void* p, int c, size_t n) {
    if (n) std::memset(p, c, n);
}
inline void cs_copy(void* d, const void* s, size_t n) {
    if (n) std::memcpy(d, s, n);
}
inline void cs_move(void* d, const void* s, size_t n) {
    if (n) std::memmove(d, s, n);
}

// Byte length of the character at p (at least 1, at most e - p): the
// multi-byte length when ismbchar knows it, else 1; UCS-2 units are 2.
inline size_t cs_char_len(const CharSet* cs, const char* p, const char* e) {
    if (cs->mbminlen == 2) return e - p >= 2 ? 2 : static_cast<size_t>(e - p);
    if (!cs->cset->ismbchar) return 1;
    unsigned n = cs->cset->ismbchar(cs, p, e);
    return n ? n : 1;
}

// ---- weight-per-character collations ----
//
// A scanner reads one character at p (p < e), advances p past it and returns
// its weight; space_weight() is the weight of ' '. Text that starts no valid
// character yields one byte with a weight above every character's.

// Compares by weights while both texts last, advancing a and b; returns the
// first difference, else 0.
template <class Scan>
int weight_cmp_common(const Scan& sc, const char*& a, const char* ae, const char*& b, const char* be) {
    while (a < ae && b < be) {
        uint32_t wa = sc.next(a, ae), wb = sc.next(b, be);
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    return 0;
}

// Compares by weights; returns the first difference, else compares what is
// left the strnncoll way (b_is_prefix) or the pad-space way.
template <class Scan>
int weight_strnncoll(const Scan& sc, const char* a, size_t alen, const char* b, size_t blen,
                     bool b_is_prefix) {
    const char *ae = a + alen, *be = b + blen;
    if (int c = weight_cmp_common(sc, a, ae, b, be)) return c;
    if (b_is_prefix && b == be) return 0;
    return a < ae ? 1 : (b < be ? -1 : 0);
}

template <class Scan>
int weight_strnncollsp(const Scan& sc, const char* a, size_t alen, const char* b, size_t blen,
                       bool diff_if_only_endspace) {
    const char *ae = a + alen, *be = b + blen;
    if (int c = weight_cmp_common(sc, a, ae, b, be)) return c;
    if (a == ae && b == be) return 0;
    int swap = 1;
    if (a == ae) {
        a = b;
        ae = be;
        swap = -1;
    }
    const uint32_t sp = sc.space_weight();
    while (a < ae) {
        uint32_t w = sc.next(a, ae);
        if (w != sp) return w < sp ? -swap : swap;
    }
    return diff_if_only_endspace ? swap : 0;
}

// LIKE with backtracking to the last '%' only (enough for '%' and '_').
// Pattern wildcards and the escape are single bytes.
template <class Scan>
int weight_wildcmp(const Scan& sc, const char* s, const char* se, const char* w, const char* we,
                   int escape, int w_one, int w_many) {
    const char* star_w = nullptr;  // pattern just after the last '%'
    const char* star_s = nullptr;  // text position that '%' will next absorb from
    for (;;) {
        if (w < we) {
            unsigned char c = static_cast<unsigned char>(*w);
            bool esc = escape && c == static_cast<unsigned char>(escape) && w + 1 < we;
            if (!esc && c == w_many) {
                while (w < we && static_cast<unsigned char>(*w) == w_many) ++w;
                if (w == we) return 0;
                star_w = w;
                star_s = s;
                continue;
            }
            if (s < se) {
                if (!esc && c == w_one) {
                    ++w;
                    sc.skip(s, se);
                    continue;
                }
                const char* wp = esc ? w + 1 : w;
                const char* sp = s;
                if (sc.next_literal(wp, we) == sc.next_literal(sp, se)) {
                    w = wp;
                    s = sp;
                    continue;
                }
            }
        } else if (s == se) {
            return 0;
        }
        if (!star_w || star_s >= se) return 1;
        sc.skip(star_s, se);
        s = star_s;
        w = star_w;
    }
}

// Sort key of weights of `width` bytes (1 or 2), most significant first,
// padded with the space weight; never past dstlen.
template <class Scan>
size_t weight_strnxfrm(const Scan& sc, int width, char* dst, size_t dstlen, const char* src,
                       size_t srclen) {
    const char* e = src + srclen;
    size_t n = 0;
    while (src < e && n + width <= dstlen) {
        uint32_t w = sc.next(src, e);
        if (w > 0xFFFF) w = 0xFFFF;
        if (width == 2) dst[n++] = static_cast<char>(w >> 8);
        dst[n++] = static_cast<char>(w);
    }
    const uint32_t sp = sc.space_weight();
    while (n < dstlen) {
        if (width == 2) {
            dst[n++] = static_cast<char>(sp >> 8);
            if (n == dstlen) break;
        }
        dst[n++] = static_cast<char>(sp);
    }
    return dstlen;
}

}  // namespace zv::types
