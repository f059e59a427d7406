// Single-byte character sets: the table-driven sets, latin1, tis620 and
// binary. Every byte is one character; the set's table gives its code point,
// the collation's sort_order its weight.
#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

namespace {

const uint8_t* u8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

int sb_mb_wc(const CharSet* cs, uint32_t* wc, const char* s, const char* e) {
    if (s >= e) return CS_TOOSMALL;
    // The byte is read as unsigned, so bytes from 0x80 up index the upper half of the table
    // instead of a negative offset.
    uint16_t cp = cs->data->sb_uni[*u8(s)];
    if (cp == CP_NONE) {
        *wc = 0;
        // An unassigned byte is refused here although it still counts as one character in the
        // length and position routines, which never look at the table.
        return CS_ILSEQ;
    }
    *wc = cp;
    return 1;
}

int sb_wc_mb(const CharSet* cs, uint32_t wc, char* s, char* e) {
    if (s >= e) return CS_TOOSMALL;
    // The map uses 0 to mean "no code", so code point 0 has to be answered before the lookup;
    // otherwise a NUL would be reported as having no form in the set.
    if (wc == 0) {
        *s = 0;
        return 1;
    }
    uint32_t code = encode_map_get(cs->data->sb_enc, wc);
    if (!code) return 0;
    *s = static_cast<char>(code);
    return 1;
}

// The binary set: byte b is the code point b.
int bin_mb_wc(const CharSet*, uint32_t* wc, const char* s, const char* e) {
    if (s >= e) return CS_TOOSMALL;
    *wc = *u8(s);
    return 1;
}

int bin_wc_mb(const CharSet*, uint32_t wc, char* s, char* e) {
    if (s >= e) return CS_TOOSMALL;
    // A wider value is refused rather than cut: 0x141 would otherwise be written as 0x41.
    if (wc > 0xFF) return 0;
    *s = static_cast<char>(wc);
    return 1;
}

// No byte can be malformed or cut here, so the error flag stays 0 and the shorter of text length
// and nchars is the answer: 5 bytes with nchars 3 give 3, with nchars 9 give 5.
size_t sb_well_formed_len(const CharSet*, const char* b, const char* e, size_t nchars, int* error) {
    *error = 0;
    size_t len = static_cast<size_t>(e - b);
    return len < nchars ? len : nchars;
}

size_t sb_case(const uint8_t* map, const char* src, size_t len, char* dst, size_t cap) {
    // The check comes before the first write, so dst is untouched on failure. The position passed
    // on is cap, the first byte that has no room: 3 for 5 bytes into 3.
    if (len > cap) cs_raise_no_room(cap);
    // Each position is read before it is written and output never runs ahead of input, which is
    // what lets dst be src.
    for (size_t i = 0; i < len; ++i) dst[i] = static_cast<char>(map[u8(src)[i]]);
    return len;
}

size_t sb_caseup(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap) {
    return sb_case(cs->to_upper, src, len, dst, cap);
}

size_t sb_casedn(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap) {
    return sb_case(cs->to_lower, src, len, dst, cap);
}

// Bytes of the binary set have no case, so both directions share this plain move, and a conversion
// in place only needs the room check.
size_t bin_case(const CharSet*, const char* src, size_t len, char* dst, size_t cap) {
    if (len > cap) cs_raise_no_room(cap);
    if (dst != src) cs_move(dst, src, len);
    return len;
}

// Weights from the collation's sort_order, or the bytes themselves.
struct SortScan {
    // Read without a null check, so a descriptor that uses coll_sb_handler must have a sort_order
    // of 256 weights.
    const uint8_t* order;
    // Moves the caller's pointer and ignores the end, so the caller must have checked that a byte
    // is left.
    uint32_t next(const char*& p, const char*) const { return order[*u8(p++)]; }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char*) const { ++p; }
    // Taken from the table because a collation may give the space a weight other than 0x20.
    uint32_t space_weight() const { return order[0x20]; }
};

// Unsigned byte values are the weights, so 0xE9 sorts after 0x7A even where char is signed. No
// table is read, so sort_order may be null.
struct ByteScan {
    uint32_t next(const char*& p, const char*) const { return *u8(p++); }
    uint32_t next_literal(const char*& p, const char* e) const { return next(p, e); }
    void skip(const char*& p, const char*) const { ++p; }
    uint32_t space_weight() const { return ' '; }
};

int sb_strnncoll(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool prefix) {
    return weight_strnncoll(SortScan{cs->sort_order}, a, alen, b, blen, prefix);
}

int sb_strnncollsp(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    return weight_strnncollsp(SortScan{cs->sort_order}, a, alen, b, blen, diff);
}

size_t sb_strnxfrm(const CharSet* cs, char* dst, size_t dstlen, const char* src, size_t srclen) {
    return weight_strnxfrm(SortScan{cs->sort_order}, 1, dst, dstlen, src, srclen);
}

size_t strnxfrmlen_simple(const CharSet* cs, size_t len) { return len * cs->strxfrm_multiply; }

// Characters match when their weights are equal, so LIKE ignores the same differences, such as
// case, that the collation's comparison ignores.
int sb_wildcmp(const CharSet* cs, const char* s, const char* se, const char* w, const char* we, int escape,
               int one, int many) {
    return weight_wildcmp(SortScan{cs->sort_order}, s, se, w, we, escape, one, many);
}

int bin_strnncoll(const CharSet*, const char* a, size_t alen, const char* b, size_t blen, bool prefix) {
    return weight_strnncoll(ByteScan{}, a, alen, b, blen, prefix);
}

int bin_strnncollsp(const CharSet*, const char* a, size_t alen, const char* b, size_t blen, bool diff) {
    return weight_strnncollsp(ByteScan{}, a, alen, b, blen, diff);
}

size_t bin_strnxfrm(const CharSet*, char* dst, size_t dstlen, const char* src, size_t srclen) {
    return weight_strnxfrm(ByteScan{}, 1, dst, dstlen, src, srclen);
}

int bin_wildcmp(const CharSet*, const char* s, const char* se, const char* w, const char* we, int escape,
                int one, int many) {
    return weight_wildcmp(ByteScan{}, s, se, w, we, escape, one, many);
}

// The binary set keeps every byte: trailing spaces count.
int binary_strnncollsp(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen, bool) {
    // The prefix flag is false so that a longer a is not taken as equal to a shorter b; "a" and "a
    // " therefore differ.
    return bin_strnncoll(cs, a, alen, b, blen, false);
}

size_t binary_strnxfrm(const CharSet*, char* dst, size_t dstlen, const char* src, size_t srclen) {
    // Only the first dstlen bytes go into the key, so longer texts that agree that far get equal
    // keys.
    size_t n = srclen < dstlen ? srclen : dstlen;
    cs_copy(dst, src, n);
    cs_fill(dst + n, 0, dstlen - n);  // no pad character: a shorter text sorts first
    return dstlen;
}

}  // namespace

size_t cs_numchars_8bit(const CharSet*, const char* b, const char* e) { return static_cast<size_t>(e - b); }

size_t cs_charpos_8bit(const CharSet*, const char* b, const char* e, size_t pos) {
    size_t len = static_cast<size_t>(e - b);
    // The position just after the last character is valid and gives the length. For 3 bytes, pos 3
    // gives 3 and pos 4 gives 5, the out-of-range result.
    return pos <= len ? pos : len + 2;
}

// Only 0x20 is stripped, not tabs or NULs; an empty or all-space text gives 0.
size_t cs_lengthsp_8bit(const CharSet*, const char* p, size_t len) {
    while (len && p[len - 1] == ' ') --len;
    return len;
}

// The null first entry is what cs_is_multibyte tests to tell these sets from the multi-byte ones.
const CharsetHandler cs_sb_handler = {
    nullptr, cs_numchars_8bit, cs_charpos_8bit, sb_well_formed_len, cs_lengthsp_8bit,
    sb_mb_wc, sb_wc_mb, sb_caseup, sb_casedn,
};
// Copies with addresses of their own; latin1 and tis620 differ from the other table-driven sets
// only through the tables in their descriptors.
const CharsetHandler cs_latin1_handler = cs_sb_handler;
const CharsetHandler cs_tis620_handler = cs_sb_handler;
const CharsetHandler cs_binary_handler = {
    nullptr, cs_numchars_8bit, cs_charpos_8bit, sb_well_formed_len, cs_lengthsp_8bit,
    bin_mb_wc, bin_wc_mb, bin_case, bin_case,
};

const CollationHandler coll_sb_handler = {
    sb_strnncoll, sb_strnncollsp, sb_strnxfrm, strnxfrmlen_simple, cs_like_range_generic, sb_wildcmp,
};
const CollationHandler coll_sb_bin_handler = {
    bin_strnncoll, bin_strnncollsp, bin_strnxfrm, strnxfrmlen_simple, cs_like_range_generic, bin_wildcmp,
};
// Differs from coll_sb_bin_handler in two entries, the space-ignoring comparison and the sort key,
// which must change together so that keys keep the order of the comparison.
const CollationHandler coll_binary_handler = {
    bin_strnncoll, binary_strnncollsp, binary_strnxfrm, strnxfrmlen_simple, cs_like_range_generic, bin_wildcmp,
};

}  // namespace zv::types
