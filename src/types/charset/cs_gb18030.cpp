// GB18030: one-, two- and four-byte characters. Two-byte codes and the
// four-byte codes of the Basic Multilingual Plane map through
// tab_gb18030_uni (built at start-up from the generated table, GB18030-2005);
// four-byte codes from 0x90308130 map linearly to U+10000 and up, to
// U+10FFFF at most. Two collations: gb18030_chinese_ci (single bytes by
// weight, others by their bytes) and gb18030_bin.
#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

#include "types/charset/cs_tables/gb18030_map.inc"

// Indexes: two-byte codes with a second byte 0x40-0x7E at 0, with 0x80-0xFE
// at 7938, four-byte BMP codes at 23940 by linear number; 63360 up unused.
uint16_t tab_gb18030_uni[65536];
// Code point (U+0000 to U+FFFE) to the code's bytes as a big-endian number.
uint32_t tab_uni_gb18030[65535];

constexpr int IDX_4BYTE = 23940;
constexpr int IDX_END = 63360;

const uint8_t* u8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

bool is_lead(uint8_t c) { return c >= 0x81 && c <= 0xFE; }
bool is_trail2(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }
bool is_digit(uint8_t c) { return c >= 0x30 && c <= 0x39; }

// Single-byte tables: ASCII classes, 0x80-0xA0 none, 0xA1-0xFF upper and
// lower; case folding of ASCII letters; weights with a-z as A-Z and [ \ ] ~
// reordered.
constexpr auto make_ctype() {
    struct T { uint8_t v[257]; } t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t k = 0;
        if (c < 0x20 || c == 0x7F) k = CT_CNTRL;
        if (c == ' ') k = CT_SPACE | CT_BLANK;
        if (c >= 9 && c <= 13) k |= CT_SPACE;
        if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
            k = CT_PUNCT;
        if (c >= '0' && c <= '9') k = CT_DIGIT | CT_XDIGIT;
        if (c >= 'A' && c <= 'Z') k = CT_UPPER | (c <= 'F' ? CT_XDIGIT : 0);
        if (c >= 'a' && c <= 'z') k = CT_LOWER | (c <= 'f' ? CT_XDIGIT : 0);
        if (c >= 0xA1) k = CT_UPPER | CT_LOWER;
        t.v[c + 1] = k;
    }
    return t;
}
constexpr auto k_ctype = make_ctype();

constexpr auto make_case(bool up) {
    struct T { uint8_t v[256]; } t{};
    for (int c = 0; c < 256; ++c) {
        t.v[c] = static_cast<uint8_t>(c);
        if (up && c >= 'a' && c <= 'z') t.v[c] = static_cast<uint8_t>(c - 32);
        if (!up && c >= 'A' && c <= 'Z') t.v[c] = static_cast<uint8_t>(c + 32);
    }
    return t;
}
constexpr auto k_lower = make_case(false);
constexpr auto k_upper = make_case(true);

constexpr auto make_sort() {
    struct T { uint8_t v[256]; } t{};
    for (int c = 0; c < 256; ++c) t.v[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    t.v[0x5B] = 0x5C;
    t.v[0x5C] = 0x5D;
    t.v[0x5D] = 0x5B;
    t.v[0x7E] = 0x59;
    return t;
}
constexpr auto k_sort = make_sort();

// ---- character operations ----

unsigned gb_ismbchar(const CharSet*, const char* p, const char* e) {
    const uint8_t* s = u8(p);
    if (e - p < 2 || !is_lead(s[0])) return 0;
    if (is_trail2(s[1])) return 2;
    if (e - p >= 4 && is_digit(s[1]) && is_lead(s[2]) && is_digit(s[3])) return 4;
    return 0;
}

}  // namespace

int rk_mb_wc_gb18030(const CharSet*, uint32_t* wc, const char* sp, const char* ep) {
    const uint8_t *s = u8(sp), *e = u8(ep);
    if (s >= e) return CS_TOOSMALL;
    uint8_t b0 = s[0];
    if (b0 < 0x80) {
        *wc = b0;
        return 1;
    }
    if (!is_lead(b0)) return CS_ILSEQ;
    if (e - s < 2) return CS_TOOSMALL2;
    uint8_t b1 = s[1];
    uint32_t cp;
    int n;
    if (is_digit(b1)) {
        if (e - s < 4 || !is_lead(s[2]) || !is_digit(s[3])) return CS_TOOSMALL2;
        uint32_t l = (b0 - 0x81u) * 12600 + (b1 - 0x30u) * 1260 + (s[2] - 0x81u) * 10 + (s[3] - 0x30u);
        if (b0 >= 0x90) {
            uint32_t v = 0x10000 + (b0 - 0x90u) * 12600 + (b1 - 0x30u) * 1260 + (s[2] - 0x81u) * 10 + (s[3] - 0x30u);
            if (v > 0x10FFFF) {
                *wc = 0;
                return CS_ILSEQ;
            }
            *wc = v;
            return 4;
        }
        cp = IDX_4BYTE + l < IDX_END ? tab_gb18030_uni[IDX_4BYTE + l] : 0;
        n = 4;
    } else if (b1 >= 0x40 && b1 <= 0x7E) {
        cp = tab_gb18030_uni[(b0 - 0x81) * 63 + (b1 - 0x40)];
        n = 2;
    } else if (b1 >= 0x80 && b1 <= 0xFE) {
        cp = tab_gb18030_uni[7938 + (b0 - 0x81) * 127 + (b1 - 0x80)];
        n = 2;
    } else {
        return CS_ILSEQ;
    }
    *wc = cp;
    return cp ? n : CS_ILSEQ;
}

int rk_wc_mb_gb18030(const CharSet*, uint32_t wc, char* sp, char* ep) {
    uint8_t *s = reinterpret_cast<uint8_t*>(sp), *e = reinterpret_cast<uint8_t*>(ep);
    if (s >= e) return CS_TOOSMALL;
    if (wc < 0x80) {
        s[0] = static_cast<uint8_t>(wc);
        return 1;
    }
    if (wc > 0xFFFF) {
        if (wc > 0x10FFFF) return 0;
        if (e - s < 4) return CS_TOOSMALL2;
        uint32_t v = wc - 0x10000;
        s[0] = static_cast<uint8_t>(0x90 + v / 12600);
        s[1] = static_cast<uint8_t>(0x30 + v % 12600 / 1260);
        s[2] = static_cast<uint8_t>(0x81 + v % 1260 / 10);
        s[3] = static_cast<uint8_t>(0x30 + v % 10);
        return 4;
    }
    uint32_t c = wc < 0xFFFF ? tab_uni_gb18030[wc] : 0;
    if (!c) return 0;
    if (c <= 0xFFFF) {
        if (e - s < 2) return CS_TOOSMALL2;
        s[0] = static_cast<uint8_t>(c >> 8);
        s[1] = static_cast<uint8_t>(c);
        return 2;
    }
    if (e - s < 4) return CS_TOOSMALL2;
    s[0] = static_cast<uint8_t>(c >> 24);
    s[1] = static_cast<uint8_t>(c >> 16);
    s[2] = static_cast<uint8_t>(c >> 8);
    s[3] = static_cast<uint8_t>(c);
    return 4;
}

size_t rk_well_formed_len_gb18030(const CharSet*, const char* b, const char* e, size_t nchars, int* error) {
    const char* start = b;
    *error = 0;
    while (nchars && b < e) {
        uint8_t c = *u8(b);
        if (c < 0x80) {
            ++b;
        } else if (!is_lead(c) || e - b < 2) {
            *error = 1;
            break;
        } else if (is_digit(u8(b)[1])) {
            if (e - b < 4) {
                *error = 1;
                break;
            }
            b += 4;
        } else if (is_trail2(u8(b)[1])) {
            b += 2;
        } else {
            *error = 1;
            break;
        }
        --nchars;
    }
    return static_cast<size_t>(b - start);
}

namespace {

// ---- collation ----

// Length of the character at p for comparison and keys: 1 outside the lead
// range; 2 with a two-byte second byte; else 4 (cut to what is left).
size_t gb_coll_len(const uint8_t* p, const uint8_t* e) {
    if (!is_lead(p[0]) || e - p < 2) return 1;
    if (is_trail2(p[1])) return 2;
    return e - p < 4 ? static_cast<size_t>(e - p) : 4;
}

// Multi-byte keys aligned to four bytes, so that two- and four-byte characters
// order as their bytes do (and as the sort key does).
uint32_t gb_key(const uint8_t* p, size_t k) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i) w = w << 8 | (i < k ? p[i] : 0);
    return w;
}

// Compares the first len bytes; *pa and *pb advance over what was compared.
// Characters are cut and weighed as the sort key cuts and writes them: a
// single byte by its weight, which never equals a lead byte, so that it
// orders against a multi-byte character by that character's first byte.
int gb_compare(const uint8_t** pa, const uint8_t** pb, size_t len) {
    const uint8_t *a = *pa, *b = *pb, *ae = a + len, *be = b + len;
    while (a < ae && b < be) {
        size_t ka = gb_coll_len(a, ae), kb = gb_coll_len(b, be);
        uint32_t wa = ka == 1 ? static_cast<uint32_t>(k_sort.v[*a]) << 24 : gb_key(a, ka);
        uint32_t wb = kb == 1 ? static_cast<uint32_t>(k_sort.v[*b]) << 24 : gb_key(b, kb);
        if (wa != wb) return wa < wb ? -1 : 1;
        a += ka;
        b += kb;
    }
    *pa = a;
    *pb = b;
    return 0;
}

}  // namespace

int rk_strnncoll_gb18030(const CharSet*, const char* a, size_t alen, const char* b, size_t blen, bool b_is_prefix) {
    size_t len = alen < blen ? alen : blen;
    const uint8_t *pa = u8(a), *pb = u8(b);
    int r = gb_compare(&pa, &pb, len);
    if (r) return r;
    long d = static_cast<long>(b_is_prefix ? len : alen) - static_cast<long>(blen);
    return d < 0 ? -1 : d > 0;
}

int rk_strnncollsp_gb18030(const CharSet*, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    size_t len = alen < blen ? alen : blen;
    const uint8_t *pa = u8(a), *pb = u8(b);
    int r = gb_compare(&pa, &pb, len);
    if (r || alen == blen) return r;
    int swap = 1;
    const uint8_t *p = pa, *e = u8(a) + alen;
    if (alen < blen) {
        p = pb;
        e = u8(b) + blen;
        swap = -1;
    }
    for (; p < e; ++p)
        if (*p != ' ') return *p < ' ' ? -swap : swap;
    return diff ? swap : 0;
}

size_t rk_strnxfrm_gb18030(const CharSet*, char* dst, size_t dstlen, const char* src, size_t srclen) {
    const uint8_t *s = u8(src), *e = s + srclen;
    size_t n = 0;
    while (s < e) {
        size_t k = gb_coll_len(s, e);
        if (n + k > dstlen) break;
        if (k == 1) {
            dst[n] = static_cast<char>(k_sort.v[*s]);
        } else {
            cs_copy(dst + n, s, k);
        }
        n += k;
        s += k;
    }
    cs_fill(dst + n, ' ', dstlen - n);
    return dstlen;
}

int rk_like_range_gb18030(const CharSet* cs, const char* ptr, size_t len, char escape, char w_one, char w_many,
                          size_t res_length, char* min_str, char* max_str, size_t* min_len, size_t* max_len) {
    const uint8_t* p = u8(ptr);
    const uint8_t* end = p + len;
    size_t n = 0;
    // The range counts in two-byte units whatever the longest character: the
    // buffer checks below keep four-byte characters inside it.
    constexpr size_t unit = 2;
    if (len == 0 || res_length < unit) {
        *min_len = *max_len = 0;
        cs_fill(min_str, ' ', res_length);
        cs_fill(max_str, ' ', res_length);
        return 0;
    }
    // Copies k bytes to both buffers when they fit.
    auto put = [&](const uint8_t* s, size_t k) {
        if (n + k > res_length) return false;
        cs_copy(min_str + n, s, k);
        cs_copy(max_str + n, s, k);
        n += k;
        return true;
    };
    for (size_t chars = res_length / unit; p < end && n < res_length && chars; --chars) {
        size_t left = static_cast<size_t>(end - p);
        if (is_lead(*p) && left >= 2 && is_trail2(p[1])) {
            if (!put(p, 2)) break;
            p += 2;
        } else if (is_lead(*p) && left >= 4 && is_digit(p[1])) {
            if (!put(p, 4)) break;
            p += 4;
        } else if (*p == static_cast<uint8_t>(escape) && left >= 2) {
            ++p;
            size_t k = gb_coll_len(p, end);
            if (!put(p, k)) break;
            p += k;
        } else if (*p == static_cast<uint8_t>(w_one)) {
            min_str[n] = 0;
            max_str[n++] = static_cast<char>(0xFF);
            ++p;
        } else if (*p == static_cast<uint8_t>(w_many)) {
            *min_len = (cs->state & CS_BINSORT) ? n : res_length;
            *max_len = res_length;
            cs_fill(min_str + n, 0, res_length - n);
            cs_fill(max_str + n, 0xFF, res_length - n);
            return 0;
        } else {
            put(p, 1);
            ++p;
        }
    }
    *min_len = *max_len = n;
    cs_fill(min_str + n, ' ', res_length - n);
    cs_fill(max_str + n, ' ', res_length - n);
    return 0;
}

namespace {

struct GbScan {  // LIKE: single bytes by weight, multi-byte characters by bytes
    uint32_t next(const char*& p, const char* e) const {
        size_t k = gb_ismbchar(nullptr, p, e);
        if (!k) return k_sort.v[*u8(p++)];
        uint32_t w = gb_key(u8(p), k) | 0x100;  // above every single-byte weight
        p += k;
        return w;
    }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char* e) const {
        size_t k = gb_ismbchar(nullptr, p, e);
        p += k ? k : 1;
    }
    uint32_t space_weight() const { return ' '; }
};

int gb_wildcmp(const CharSet*, const char* s, const char* se, const char* w, const char* we, int escape, int one,
               int many) {
    return weight_wildcmp(GbScan{}, s, se, w, we, escape, one, many);
}

size_t gb_strnxfrmlen(const CharSet* cs, size_t len) { return len * cs->strxfrm_multiply; }

}  // namespace

void init_gb18030_maps() {
    unpack_u16(map_gb18030, tab_gb18030_uni, IDX_END);
    for (int i = 0; i < IDX_END; ++i) {
        uint32_t cp = tab_gb18030_uni[i];
        if (!cp || cp >= 0xFFFF) continue;
        uint32_t code;
        if (i < 7938) {
            code = static_cast<uint32_t>(0x81 + i / 63) << 8 | (0x40 + i % 63);
        } else if (i < IDX_4BYTE) {
            code = static_cast<uint32_t>(0x81 + (i - 7938) / 127) << 8 | (0x80 + (i - 7938) % 127);
        } else {
            uint32_t l = static_cast<uint32_t>(i - IDX_4BYTE);
            code = (0x81 + l / 12600) << 24 | (0x30 + l % 12600 / 1260) << 16 | (0x81 + l % 1260 / 10) << 8 |
                   (0x30 + l % 10);
        }
        tab_uni_gb18030[cp] = code;
    }
    for (uint32_t c = 1; c < 0x80; ++c) tab_uni_gb18030[c] = c;
}

const uint8_t* const ctype_gb18030 = k_ctype.v;
const uint8_t* const to_lower_gb18030 = k_lower.v;
const uint8_t* const to_upper_gb18030 = k_upper.v;
const uint8_t* const sort_order_gb18030 = k_sort.v;

const CharsetHandler cs_gb18030_handler = {
    gb_ismbchar,      cs_numchars_mb,   cs_charpos_mb, rk_well_formed_len_gb18030, cs_lengthsp_8bit,
    rk_mb_wc_gb18030, rk_wc_mb_gb18030, cs_caseup_mb,  cs_casedn_mb,
};

const CollationHandler coll_gb18030_handler = {
    rk_strnncoll_gb18030, rk_strnncollsp_gb18030, rk_strnxfrm_gb18030, gb_strnxfrmlen, rk_like_range_gb18030,
    gb_wildcmp,
};

CharSet rk_charset_gb18030_chinese_ci = {
    28, 0, 0, CS_COMPILED | CS_PRIMARY | CS_STRNXFRM, "gb18030", "gb18030_chinese_ci", "", nullptr,
    k_ctype.v, k_lower.v, k_upper.v, k_sort.v, nullptr, 1, 1, 1, 1, 4, 0, 0xFF, ' ', 0,
    &cs_gb18030_handler, &coll_gb18030_handler,
};
CharSet rk_charset_gb18030_bin = {
    87, 0, 0, CS_COMPILED | CS_BINSORT, "gb18030", "gb18030_bin", "", nullptr,
    k_ctype.v, k_lower.v, k_upper.v, nullptr, nullptr, 1, 1, 1, 1, 4, 0, 0xFF, ' ', 0,
    &cs_gb18030_handler, &coll_mb_bin_handler,
};

}  // namespace zv::types
