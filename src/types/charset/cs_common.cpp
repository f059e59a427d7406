// Character operations shared by several families: counting and positions
// over ismbchar, single-byte case folding in multi-byte sets, the LIKE range
// over whole characters, and the error for a full buffer.
#include "runtime/error.h"
#include "types/charset/cs_internal.h"

namespace zv::types {

void cs_raise_no_room(size_t pos) { rk_throw(LV_ERROR, ERR_DATA_FORMAT, static_cast<int64_t>(pos)); }

// Counts steps of cs_char_len, so the loop ends only if each step moves b forward by at least one
// byte.
size_t cs_numchars_mb(const CharSet* cs, const char* b, const char* e) {
    size_t n = 0;
    while (b < e) {
        b += cs_char_len(cs, b, e);
        ++n;
    }
    return n;
}

// When the text runs out before pos characters are passed, the result is the byte length plus 2,
// which lies past the end: for two single-byte characters, pos 2 gives 2 but pos 3 gives 4.
// Callers must compare it with the length before using it as an offset.
size_t cs_charpos_mb(const CharSet* cs, const char* b, const char* e, size_t pos) {
    const char* start = b;
    while (pos && b < e) {
        b += cs_char_len(cs, b, e);
        --pos;
    }
    return pos ? static_cast<size_t>(e - start) + 2 : static_cast<size_t>(b - start);
}

namespace {

size_t case_mb(const CharSet* cs, const uint8_t* map, const char* src, size_t len, char* dst, size_t cap) {
    // One check up front is enough, because folding keeps the byte count: n never passes len.
    if (len > cap) cs_raise_no_room(cap);
    const char* e = src + len;
    size_t n = 0;
    while (src < e) {
        unsigned k = cs->cset->ismbchar(cs, src, e);
        if (k) {
            cs_move(dst + n, src, k);
            n += k;
            src += k;
        } else {
            // Only bytes that ismbchar does not count as part of a multi-byte character are
            // folded; the others are copied unchanged.
            dst[n++] = static_cast<char>(map[static_cast<uint8_t>(*src++)]);
        }
    }
    return n;
}

}  // namespace

size_t cs_caseup_mb(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap) {
    return case_mb(cs, cs->to_upper, src, len, dst, cap);
}

size_t cs_casedn_mb(const CharSet* cs, const char* src, size_t len, char* dst, size_t cap) {
    return case_mb(cs, cs->to_lower, src, len, dst, cap);
}

int cs_like_range_generic(const CharSet* cs, const char* ptr, size_t len, char escape, char w_one,
                          char w_many, size_t res_length, char* min_str, char* max_str, size_t* min_len,
                          size_t* max_len) {
    const char* end = ptr + len;
    size_t n = 0;
    size_t chars = cs->mbmaxlen ? res_length / cs->mbmaxlen : res_length;
    const char min_c = static_cast<char>(cs->min_sort_char);
    const char max_c = static_cast<char>(cs->max_sort_char);
    // With no characters allowed the loop is skipped, and both bounds come out as all spaces with
    // length 0.
    if (len == 0 || res_length < cs->mbmaxlen) chars = 0;
    for (; ptr < end && n < res_length && chars; --chars) {
        // An escaped character skips the wildcard tests and is copied as a literal; an escape that
        // is the last byte has nothing to protect and is tested like other bytes.
        if (*ptr == escape && ptr + 1 < end) {
            ++ptr;
        } else if (*ptr == w_one) {
            size_t k = cs->mbminlen;
            if (n + k > res_length) break;
            for (size_t i = 0; i < k; ++i) {
                min_str[n] = min_c;
                max_str[n++] = max_c;
            }
            ++ptr;
            continue;
        } else if (*ptr == w_many) {
            *min_len = (cs->state & CS_BINSORT) ? n : res_length;
            *max_len = res_length;
            // Whatever follows the prefix may match, so the rest of the bounds is filled with the
            // extremes: "ab%" with res_length 6 and single-byte characters gives "ab" plus four
            // min_c and "ab" plus four max_c.
            cs_fill(min_str + n, min_c, res_length - n);
            cs_fill(max_str + n, max_c, res_length - n);
            return 0;
        }
        size_t k = cs_char_len(cs, ptr, end);
        // A character that does not fit whole ends the prefix, so neither bound holds part of one.
        if (n + k > res_length) break;
        cs_copy(min_str + n, ptr, k);
        cs_copy(max_str + n, ptr, k);
        n += k;
        ptr += k;
    }
    *min_len = *max_len = n;
    cs_fill(min_str + n, ' ', res_length - n);
    cs_fill(max_str + n, ' ', res_length - n);
    return 0;
}

}  // namespace zv::types
