// String functions: concatenation, trimming, substrings and padding.
#include <cstring>

#include "runtime/error.h"
#include "types/str_func.h"
#include "types/type_buf.h"
#include "types/type_nchar.h"

namespace zv::types {

namespace {

// The result is the bytes [from, from + n) of the argument text.
void set_part(ZVVar* result, const ZVVar* arg, uint32_t from, uint32_t n) {
    var_set_bytes(result, var_data(arg) + from, n);
}

void set_empty(ZVVar* result) { SetStrVar(result, "", 0); }

// Removes the k bytes of c as often as they repeat at the start (left) or
// the end (right) of [*b, *e).
void strip_left(const char** b, const char* e, const char* c, uint32_t k) {
    while (e - *b >= static_cast<ptrdiff_t>(k) && std::memcmp(*b, c, k) == 0) *b += k;
}

void strip_right(const char* b, const char** e, const char* c, uint32_t k) {
    while (*e - b >= static_cast<ptrdiff_t>(k) && std::memcmp(*e - k, c, k) == 0) *e -= k;
}

// strip_right over whole characters: in a multi-byte set the last k bytes
// may begin inside a character (a second byte can look like a first one or
// like ASCII), so the text is walked from the start.
void strip_right_chars(const char* b, const char** e, const char* c, uint32_t k) {
    const char* keep = b;  // the end of the last character that is not c
    for (const char* p = b; p < *e;) {
        uint32_t n = str_charlen(p, *e);
        if (n != k || std::memcmp(p, c, k) != 0) keep = p + n;
        p += n;
    }
    *e = keep;
}

enum Side { LEFT = 1, RIGHT = 2 };

void trim_blanks(ZVVar* args, ZVVar* result, int sides) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    const char* b = var_data(&args[0]);
    const char* e = b + var_len(&args[0]);
    const char* start = b;
    if (sides & RIGHT) strip_right(b, &e, " ", 1);
    if (sides & LEFT) strip_left(&b, e, " ", 1);
    set_part(result, &args[0], static_cast<uint32_t>(b - start), static_cast<uint32_t>(e - b));
}

// The trim text must be one character; an empty one removes nothing.
void trim_char(ZVVar* args, ZVVar* result, int sides) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    const char* c = var_data(&args[1]);
    uint32_t clen = var_len(&args[1]);
    if (clen == 0) {
        var_share(result, &args[0]);
        return;
    }
    uint32_t k = str_charlen(c, c + clen);
    if (clen > k) rk_throw(LV_ERROR, ERR_TRIM_CHAR_LEN);
    const char* b = var_data(&args[0]);
    const char* e = b + var_len(&args[0]);
    const char* start = b;
    if (sides & RIGHT) {
        if (cs_is_multibyte(thd_charset())) strip_right_chars(b, &e, c, k);
        else strip_right(b, &e, c, k);
    }
    if (sides & LEFT) strip_left(&b, e, c, k);
    set_part(result, &args[0], static_cast<uint32_t>(b - start), static_cast<uint32_t>(e - b));
}

void substr(ZVVar* args, ZVVar* result, int64_t start, int64_t count) {
    if (count < 0) {
        var_set_null(result);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t len = var_len(&args[0]);
    int64_t n = str_numchars(s, len);
    int64_t f = start > 1 ? start - 1 : 0;
    int64_t m = f > n ? 0 : (n - f < count ? n - f : count);
    if (m == 0) {
        set_empty(result);
        return;
    }
    uint32_t from = str_charpos(s, len, static_cast<uint32_t>(f));
    uint32_t to = f + m == n ? len : str_charpos(s, len, static_cast<uint32_t>(f + m));
    set_part(result, &args[0], from, to - from);
}

// LPAD and RPAD: n characters, cut from the start of s or filled with pad
// (n - m characters of it, m being the characters of s) before or after s.
void pad(ZVVar* args, ZVVar* result, const char* fill, uint32_t fill_len, bool left) {
    const char* s = var_data(&args[0]);
    uint32_t slen = var_len(&args[0]);
    int64_t n = arg_i4(&args[1]);
    int64_t m = str_numchars(s, slen);
    // A negative length keeps the text, as does an empty pad text.
    if (n == m || n < 0 || (n > m && fill_len == 0)) {
        var_share(result, &args[0]);
        return;
    }
    if (n < m) {
        set_part(result, &args[0], 0, str_nclen(s, slen, static_cast<uint32_t>(n)));
        return;
    }
    int64_t want = n - m;
    int64_t fill_chars = str_numchars(fill, fill_len);
    int64_t copies = want / fill_chars;
    uint32_t rest = str_nclen(fill, fill_len, static_cast<uint32_t>(want % fill_chars));
    uint64_t pad_bytes = static_cast<uint64_t>(copies) * fill_len + rest;
    check_text_len(pad_bytes + slen);
    auto total = static_cast<uint32_t>(pad_bytes + slen);
    char small[8];
    char* out = text_room(result, total, small);
    char* p = out;
    if (!left) {
        std::memcpy(p, s, slen);
        p += slen;
    }
    for (int64_t i = 0; i < copies; ++i, p += fill_len) std::memcpy(p, fill, fill_len);
    std::memcpy(p, fill, rest);
    p += rest;
    if (left) std::memcpy(p, s, slen);
    text_done(result, out, total);
}

// LPAD and RPAD with nargs arguments: NULL text gives NULL, a NULL length or
// fill keeps the text; the fill is one blank unless the third argument
// gives it.
void pad_args(ZVVar* args, ZVVar* result, int nargs, bool left) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
    } else if (var_is_null(&args[1]) || (nargs == 3 && var_is_null(&args[2]))) {
        var_share(result, &args[0]);
    } else if (nargs == 3) {
        pad(args, result, var_data(&args[2]), var_len(&args[2]), left);
    } else {
        pad(args, result, " ", 1, left);
    }
}

// LEFTB and RIGHTB: the first or last n bytes, the whole text when shorter.
void cut_bytes(ZVVar* args, ZVVar* result, bool left) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    uint32_t len = var_len(&args[0]);
    auto n = static_cast<uint32_t>(var_get<int32_t>(&args[1]));
    uint32_t k = n < len ? n : len;
    set_part(result, &args[0], left ? 0 : len - k, k);
}

}  // namespace

void str_link(ZVVar* args, ZVVar* result) {
    bool an = var_is_null(&args[0]), bn = var_is_null(&args[1]);
    if (an && bn) {
        var_set_null(result);
        return;
    }
    if (an || bn) {
        var_take(result, &args[an ? 1 : 0]);
        return;
    }
    uint32_t alen = var_len(&args[0]), blen = var_len(&args[1]);
    check_text_len(uint64_t(alen) + blen);
    char small[8];
    char* out = text_room(result, alen + blen, small);
    std::memcpy(out, var_data(&args[0]), alen);
    std::memcpy(out + alen, var_data(&args[1]), blen);
    text_done(result, out, alen + blen);
}

void str_ltrim(ZVVar* args, ZVVar* result) { trim_blanks(args, result, LEFT); }
void str_rtrim(ZVVar* args, ZVVar* result) { trim_blanks(args, result, RIGHT); }
void str_trim(ZVVar* args, ZVVar* result) { trim_blanks(args, result, LEFT | RIGHT); }
void str_ltrim2(ZVVar* args, ZVVar* result) { trim_char(args, result, LEFT); }
void str_rtrim2(ZVVar* args, ZVVar* result) { trim_char(args, result, RIGHT); }
void str_trim2(ZVVar* args, ZVVar* result) { trim_char(args, result, LEFT | RIGHT); }

void str_substr2(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    substr(args, result, arg_i4(&args[1]), 2147483647);
}

void str_substr3(ZVVar* args, ZVVar* result) {
    if (args_null(args, 3)) {
        var_set_null(result);
        return;
    }
    substr(args, result, arg_i4(&args[1]), arg_i4(&args[2]));
}

void str_left(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2) || var_len(&args[0]) == 0 || arg_i4(&args[1]) < 1) {
        var_set_null(result);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t len = var_len(&args[0]);
    set_part(result, &args[0], 0, str_nclen(s, len, static_cast<uint32_t>(arg_i4(&args[1]))));
}

// A count of 0 or less gives the empty string.
void str_right(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t len = var_len(&args[0]);
    int64_t n = arg_i4(&args[1]);
    if (n <= 0) {
        set_empty(result);
        return;
    }
    int64_t m = str_numchars(s, len);
    if (m <= n) {
        var_share(result, &args[0]);
        return;
    }
    uint32_t from = str_charpos(s, len, static_cast<uint32_t>(m - n));
    set_part(result, &args[0], from, len - from);
}

void str_leftb(ZVVar* args, ZVVar* result) { cut_bytes(args, result, true); }
void str_rightb(ZVVar* args, ZVVar* result) { cut_bytes(args, result, false); }

void str_lpad2(ZVVar* args, ZVVar* result) { pad_args(args, result, 2, true); }
void str_rpad2(ZVVar* args, ZVVar* result) { pad_args(args, result, 2, false); }
void str_lpad3(ZVVar* args, ZVVar* result) { pad_args(args, result, 3, true); }
void str_rpad3(ZVVar* args, ZVVar* result) { pad_args(args, result, 3, false); }

}  // namespace zv::types
