// The Unicode sets: UTF-8 of at most three bytes (the Basic Multilingual
// Plane) and UCS-2 (two bytes, big-endian). Their _general_ci collations
// compare one weight per character (the upper case of the character without
// its accents, from the generated table); _bin compares code points.
#include <unicode/uchar.h>

#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

#include "types/charset/cs_tables/uni_weights.inc"

// All zero until init_uni_weights fills it, and only read afterwards. Each page holds the weights
// of 256 consecutive code points.
uint16_t g_weight_pages[UNI_WEIGHT_PAGES * 256];

const uint8_t* u8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

int utf8_mb_wc(const CharSet*, uint32_t* wc, const char* s, const char* e) { return cs_utf8_decode(wc, u8(s), u8(e)); }

int utf8_wc_mb(const CharSet*, uint32_t wc, char* s, char* e) {
    return cs_utf8_encode(wc, reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(e));
}

unsigned utf8_ismbchar(const CharSet*, const char* p, const char* e) {
    uint32_t wc;
    int n = cs_utf8_decode(&wc, u8(p), u8(e));
    // A result of 1 is a single-byte character and a result of 0 or less is malformed or cut
    // input; both must come out as 0.
    return n > 1 ? static_cast<unsigned>(n) : 0;
}

size_t utf8_numchars(const CharSet*, const char* b, const char* e) {
    size_t n = 0;
    while (b < e) {
        uint32_t wc;
        int k = cs_utf8_decode(&wc, u8(b), u8(e));
        // A malformed byte advances by one, so the loop always ends and decoding resumes at the
        // next byte: 41 C3 41 counts as three characters.
        b += k > 0 ? k : 1;
        ++n;
    }
    return n;
}

size_t utf8_charpos(const CharSet*, const char* b, const char* e, size_t pos) {
    const char* start = b;
    while (pos && b < e) {
        uint32_t wc;
        int k = cs_utf8_decode(&wc, u8(b), u8(e));
        b += k > 0 ? k : 1;
        --pos;
    }
    // If pos is used up the offset is valid, the end included. For C3 A9 61 (two characters, 3
    // bytes), pos 1 gives 2, pos 2 gives 3, and pos 3 leaves one over and gives 5.
    return pos ? static_cast<size_t>(e - start) + 2 : static_cast<size_t>(b - start);
}

// Running out of text or reaching nchars is no error. Only a malformed or cut character sets the
// flag, and the returned length then ends just before it.
size_t utf8_well_formed_len(const CharSet*, const char* b, const char* e, size_t nchars, int* error) {
    const char* start = b;
    *error = 0;
    while (nchars && b < e) {
        uint32_t wc;
        int k = cs_utf8_decode(&wc, u8(b), u8(e));
        if (k <= 0) {
            *error = 1;
            break;
        }
        b += k;
        --nchars;
    }
    return static_cast<size_t>(b - start);
}

// Case conversion with the simple Unicode mappings. A character may change
// its encoded length, so the result goes through a separate buffer when it
// is written over its source.
size_t utf8_case(bool up, const char* src, size_t len, char* dst, size_t cap) {
    char local[256];
    char* out = dst;
    const size_t room = cap;
    // Tests the whole room of dst, not just the part that will be written, because the output
    // length is not known yet. Partial overlap counts as well as dst equal to src.
    bool overlap = dst < src + len && src < dst + cap;
    if (overlap)
        out = cap <= sizeof local ? local : static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(cap)));
    // The heap buffer has to be released first, because raising the error leaves this function.
    // The position reported is an offset in the source, not in the output.
    auto fail = [&](size_t pos) {
        if (out != dst && out != local) mc_free(curr_mem(), out);
        cs_raise_no_room(pos);
    };
    const uint8_t *s = u8(src), *e = s + len;
    size_t n = 0;
    while (s < e) {
        uint32_t wc;
        int k = cs_utf8_decode(&wc, s, e);
        if (k <= 0) {
            if (n == room) fail(static_cast<size_t>(s - u8(src)));
            out[n++] = static_cast<char>(*s++);
            continue;
        }
        // One code point maps to one code point, so U+00DF stays as it is in upper case rather
        // than becoming "SS". The encoded length can still change: U+0250 takes 2 bytes and its
        // upper case U+2C6F takes 3.
        uint32_t m = static_cast<uint32_t>(up ? u_toupper(static_cast<UChar32>(wc)) : u_tolower(static_cast<UChar32>(wc)));
        int w = cs_utf8_encode(m, reinterpret_cast<uint8_t*>(out + n), reinterpret_cast<uint8_t*>(out + room));
        // A result of 0 means the mapped character has no form in this set; the original was just
        // decoded from it, so it is kept instead.
        if (w == 0) w = cs_utf8_encode(wc, reinterpret_cast<uint8_t*>(out + n), reinterpret_cast<uint8_t*>(out + room));
        // What remains is a negative result: the character does not fit in the room left.
        if (w <= 0) fail(static_cast<size_t>(s - u8(src)));
        n += static_cast<size_t>(w);
        s += k;
    }
    // Copied back only now that the whole source has been read, since dst may cover it.
    if (overlap) {
        cs_copy(dst, out, n);
        if (out != local) mc_free(curr_mem(), out);
    }
    return n;
}

size_t utf8_caseup(const CharSet*, const char* src, size_t len, char* dst, size_t cap) {
    return utf8_case(true, src, len, dst, cap);
}

size_t utf8_casedn(const CharSet*, const char* src, size_t len, char* dst, size_t cap) {
    return utf8_case(false, src, len, dst, cap);
}

// ---- UCS-2 ----

int ucs2_mb_wc(const CharSet*, uint32_t* wc, const char* s, const char* e) {
    if (s >= e) return CS_TOOSMALL;
    // A lone last byte is half a character, reported as missing bytes and not as an illegal code.
    if (e - s < 2) return CS_TOOSMALL2;
    uint32_t cp = static_cast<uint32_t>(u8(s)[0]) << 8 | u8(s)[1];
    // Surrogates stand for no character on their own, and the set does not pair them. On any
    // failure *wc is left unset.
    if (cp >= 0xD800 && cp <= 0xDFFF) return CS_ILSEQ;
    *wc = cp;
    return 2;
}

int ucs2_wc_mb(const CharSet*, uint32_t wc, char* s, char* e) {
    if (s >= e) return CS_TOOSMALL;
    // Checked before the room for two bytes, so a code point without a form gives 0 even when just
    // one byte is free.
    if (wc > 0xFFFF || (wc >= 0xD800 && wc <= 0xDFFF)) return 0;
    if (e - s < 2) return CS_TOOSMALL2;
    s[0] = static_cast<char>(wc >> 8);
    s[1] = static_cast<char>(wc);
    return 2;
}

unsigned ucs2_ismbchar(const CharSet*, const char* p, const char* e) { return e - p >= 2 ? 2 : 0; }

// Rounds up so that a cut last byte counts as a character: 5 bytes give 3.
size_t ucs2_numchars(const CharSet*, const char* b, const char* e) { return static_cast<size_t>(e - b + 1) / 2; }

size_t ucs2_charpos(const CharSet*, const char* b, const char* e, size_t pos) {
    size_t len = static_cast<size_t>(e - b);
    // With 5 bytes, pos 2 gives 4 (the lone byte), pos 3 gives 5 (the end) and pos 4 gives 7. With
    // 4 bytes, pos 2 is the end and pos 3 gives 6.
    return pos <= len / 2 ? pos * 2 : (pos == (len + 1) / 2 ? len : len + 2);
}

size_t ucs2_well_formed_len(const CharSet*, const char* b, const char* e, size_t nchars, int* error) {
    const char* start = b;
    *error = 0;
    while (nchars && b < e) {
        uint32_t wc;
        // The decoder ignores its descriptor, so null will do here. Surrogates and a lone last
        // byte both end the prefix.
        if (ucs2_mb_wc(nullptr, &wc, b, e) <= 0) {
            *error = 1;
            break;
        }
        b += 2;
        --nchars;
    }
    return static_cast<size_t>(b - start);
}

// Both bytes of the unit are tested, so U+2020, whose low byte is also 0x20, is not taken for a
// space.
size_t ucs2_lengthsp(const CharSet*, const char* p, size_t len) {
    if (len & 1) return len;  // a cut unit last: not a space
    while (len >= 2 && p[len - 2] == 0 && p[len - 1] == ' ') len -= 2;
    return len;
}

size_t ucs2_case(bool up, const char* src, size_t len, char* dst, size_t cap) {
    // Every unit keeps its two bytes, so the output is exactly len bytes and one check up front
    // covers all writes.
    if (len > cap) cs_raise_no_room(cap);
    size_t i = 0;
    for (; i + 1 < len; i += 2) {
        // The whole unit is read before either byte is written, which makes conversion in place
        // work.
        uint32_t wc = static_cast<uint32_t>(u8(src)[i]) << 8 | u8(src)[i + 1];
        uint32_t m = wc >= 0xD800 && wc <= 0xDFFF
                         ? wc
                         : static_cast<uint32_t>(up ? u_toupper(static_cast<UChar32>(wc)) : u_tolower(static_cast<UChar32>(wc)));
        // A mapping beyond 0xFFFF does not fit in two bytes, so the character stays unchanged.
        if (m > 0xFFFF) m = wc;
        dst[i] = static_cast<char>(m >> 8);
        dst[i + 1] = static_cast<char>(m);
    }
    // A lone last byte is carried over as it is, which keeps the returned length true.
    if (i < len) dst[i] = src[i];
    return len;
}

size_t ucs2_caseup(const CharSet*, const char* src, size_t len, char* dst, size_t cap) {
    return ucs2_case(true, src, len, dst, cap);
}

size_t ucs2_casedn(const CharSet*, const char* src, size_t len, char* dst, size_t cap) {
    return ucs2_case(false, src, len, dst, cap);
}

// ---- collations ----

constexpr uint32_t W_BAD = 0x10000;  // weight base of a byte that starts no character

// Expects cp to be at most 0xFFFF. A negative index entry means the page has no stored weights and
// each character weighs its own code point. Were the entry for 0x00 equal to 2, U+00E9 would be
// read at 2 * 256 + 0xE9 = 745.
inline uint32_t general_weight(uint32_t cp) {
    int page = uni_weight_index[cp >> 8];
    return page < 0 ? cp : g_weight_pages[page * 256 + (cp & 0xFF)];
}

struct Utf8GeneralScan {
    uint32_t next(const char*& p, const char* e) const {
        uint8_t c = *u8(p);
        // ASCII skips the decoder and gives the same weight. The first byte is read without
        // looking at e, so p must be before the end.
        if (c < 0x80) {
            ++p;
            return general_weight(c);
        }
        uint32_t wc;
        int k = cs_utf8_decode(&wc, u8(p), u8(e));
        if (k <= 0) {
            ++p;
            // Lies above every 16-bit weight, so a malformed byte sorts after all characters and
            // equals none: 0xFF weighs 0x100FF.
            return W_BAD + c;
        }
        p += k;
        return general_weight(wc);
    }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    // Must advance exactly as next does, or a skipped stretch would end at another character
    // boundary; it only saves the weight lookup.
    void skip(const char*& p, const char* e) const {
        uint32_t wc;
        int k = cs_utf8_decode(&wc, u8(p), u8(e));
        p += k > 0 ? k : 1;
    }
    // next gives a real space its table weight, so the two agree only while the table keeps U+0020
    // at 0x20.
    uint32_t space_weight() const { return ' '; }
};

struct Utf8BinScan {
    uint32_t next(const char*& p, const char* e) const {
        uint32_t wc;
        int k = cs_utf8_decode(&wc, u8(p), u8(e));
        if (k <= 0) return W_BAD + *u8(p++);
        p += k;
        return wc;
    }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char* e) const { next(p, e); }
    uint32_t space_weight() const { return ' '; }
};

template <bool General>
struct Ucs2Scan {
    uint32_t next(const char*& p, const char* e) const {
        // A lone last byte gets a weight above every whole unit, as in the UTF-8 scans.
        if (e - p < 2) return W_BAD + *u8(p++);
        // Surrogates are not refused here: each unit is weighed by itself, which keeps the scan in
        // step with the two-byte units.
        uint32_t wc = static_cast<uint32_t>(u8(p)[0]) << 8 | u8(p)[1];
        p += 2;
        return General ? general_weight(wc) : wc;
    }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char* e) const { p += e - p >= 2 ? 2 : 1; }
    uint32_t space_weight() const { return ' '; }
};

// The scans hold no state and reach their tables directly, so one is made on the spot and the
// descriptor is not used.
template <class Scan>
int scan_strnncoll(const CharSet*, const char* a, size_t alen, const char* b, size_t blen, bool prefix) {
    return weight_strnncoll(Scan{}, a, alen, b, blen, prefix);
}

template <class Scan>
int scan_strnncollsp(const CharSet*, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    return weight_strnncollsp(Scan{}, a, alen, b, blen, diff);
}

template <class Scan>
size_t scan_strnxfrm(const CharSet*, char* dst, size_t dstlen, const char* src, size_t srclen) {
    return weight_strnxfrm(Scan{}, 2, dst, dstlen, src, srclen);
}

template <class Scan>
int scan_wildcmp(const CharSet*, const char* s, const char* se, const char* w, const char* we, int escape, int one,
                 int many) {
    return weight_wildcmp(Scan{}, s, se, w, we, escape, one, many);
}

size_t strnxfrmlen_uni(const CharSet* cs, size_t len) { return len * cs->strxfrm_multiply; }

// Being constexpr, it lets the four tables below be constants, in place before any start-up code
// runs.
template <class Scan>
constexpr CollationHandler scan_handler() {
    return {scan_strnncoll<Scan>, scan_strnncollsp<Scan>, scan_strnxfrm<Scan>, strnxfrmlen_uni,
            cs_like_range_generic, scan_wildcmp<Scan>};
}

}  // namespace

// Has to run before the first comparison in a _general_ci collation and before LIKE in the
// language collations, which read the same pages. Damaged packed data is a fatal error.
void init_uni_weights() { unpack_u16(uni_weight_pages, g_weight_pages, UNI_WEIGHT_PAGES * 256); }

// general_weight cannot take more than 16 bits, so a larger code point is reduced to its low 16:
// 0x1F600 gives 0xF600.
uint16_t uni_general_weight(uint32_t cp) { return static_cast<uint16_t>(cp > 0xFFFF ? cp & 0xFFFF : general_weight(cp)); }

// The single-byte lengthsp serves here because a 0x20 byte never occurs inside a multi-byte UTF-8
// character.
const CharsetHandler cs_utf8_handler = {
    utf8_ismbchar, utf8_numchars, utf8_charpos, utf8_well_formed_len, cs_lengthsp_8bit,
    utf8_mb_wc,    utf8_wc_mb,    utf8_caseup,  utf8_casedn,
};
// UCS-2 needs its own lengthsp, since its space is the two bytes 00 20.
const CharsetHandler cs_ucs2_handler = {
    ucs2_ismbchar, ucs2_numchars, ucs2_charpos, ucs2_well_formed_len, ucs2_lengthsp,
    ucs2_mb_wc,    ucs2_wc_mb,    ucs2_caseup,  ucs2_casedn,
};

const CollationHandler coll_utf8_general_handler = scan_handler<Utf8GeneralScan>();
const CollationHandler coll_utf8_bin_handler = scan_handler<Utf8BinScan>();
const CollationHandler coll_ucs2_general_handler = scan_handler<Ucs2Scan<true>>();
const CollationHandler coll_ucs2_bin_handler = scan_handler<Ucs2Scan<false>>();

}  // namespace zv::types
