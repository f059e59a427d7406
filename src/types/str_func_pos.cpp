// String functions: character measures, lengths and positions.
#include "runtime/error.h"
#include "types/str_func.h"
#include "types/type_nchar.h"

namespace zv::types {

uint32_t str_numchars(const char* s, uint32_t len) {
    const CharSet* cs = thd_charset();
    if (!cs_is_multibyte(cs)) return len;
    return static_cast<uint32_t>(cs->cset->numchars(cs, s, s + len));
}

uint32_t str_charpos(const char* s, uint32_t len, uint32_t pos) {
    const CharSet* cs = thd_charset();
    if (!cs_is_multibyte(cs)) return pos <= len ? pos : len + 2;
    return static_cast<uint32_t>(cs->cset->charpos(cs, s, s + len, pos));
}

uint32_t str_nclen(const char* s, uint32_t len, uint32_t n) {
    uint32_t p = str_charpos(s, len, n);
    return p < len ? p : len;
}

uint32_t str_charlen(const char* p, const char* end) {
    const CharSet* cs = thd_charset();
    if (p >= end || !cs_is_multibyte(cs)) return 1;
    unsigned k = cs->cset->ismbchar(cs, p, end);
    return k ? k : 1;
}

void check_text_len(uint64_t n) {
    if (n > VAR_MAX_LEN) rk_throw(LV_ERROR, ERR_STR_TRUNC);
}

namespace {

// Whether t occurs in s at byte offset off: every byte equal, or equal up
// to a place where both hold a zero byte. The caller keeps off + tlen
// within s.
bool match_at(const char* s, uint32_t off, const char* t, uint32_t tlen) {
    for (uint32_t i = 0; i < tlen; ++i) {
        if (s[off + i] != t[i]) return false;
        if (!t[i]) return true;
    }
    return true;
}

// The character number (from 1) of the nth occurrence of t in s, after
// passing over the first skip characters; 0 when there is none.
// Occurrences do not overlap; an empty t occurs at every character.
int32_t search(const ZVVar* sv, const ZVVar* tv, int64_t skip, int64_t nth) {
    const char* s = var_data(sv);
    const char* t = var_data(tv);
    int64_t slen = var_len(sv), tlen = var_len(tv);
    int64_t last = slen - tlen;  // the last offset at which t can start
    if (last < 0) return 0;
    const char* end = s + slen;
    int64_t off = 0, num = 1;
    for (int64_t i = 0; i < skip; ++i) {
        off += str_charlen(s + off, end);
        ++num;
        if (off > last) return 0;
    }
    int64_t found = 0;
    while (off <= last) {
        if (match_at(s, static_cast<uint32_t>(off), t, static_cast<uint32_t>(tlen))) {
            if (++found >= nth) return static_cast<int32_t>(num);
            if (tlen > 0) {
                num += str_numchars(s + off, static_cast<uint32_t>(tlen));
                off += tlen;
                continue;
            }
        }
        off += str_charlen(s + off, end);
        ++num;
    }
    return 0;
}

}  // namespace

void str_len(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    var_set<int32_t>(result, static_cast<int32_t>(str_numchars(var_data(&args[0]), var_len(&args[0]))));
}

void str_blen(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    var_set<int32_t>(result, static_cast<int32_t>(var_len(&args[0])));
}

void str_str_p2(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    var_set<int32_t>(result, search(&args[0], &args[1], 0, 1));
}

void str_str_p3(ZVVar* args, ZVVar* result) {
    if (args_null(args, 3)) {
        var_set_null(result);
        return;
    }
    int64_t start = arg_i4(&args[2]);
    var_set<int32_t>(result, search(&args[0], &args[1], start > 1 ? start - 1 : 0, 1));
}

void str_str_p4(ZVVar* args, ZVVar* result) {
    if (args_null(args, 4)) {
        var_set_null(result);
        return;
    }
    int64_t start = arg_i4(&args[2]);
    var_set<int32_t>(result, search(&args[0], &args[1], start > 1 ? start - 1 : 0, arg_i4(&args[3])));
}

}  // namespace zv::types
