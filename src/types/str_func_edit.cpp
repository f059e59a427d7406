// String functions that rewrite text: reverse, case, repeat, stuff,
// replace, translate and hexadecimal text.
#include <cstring>

#include "runtime/error.h"
#include "types/str_func.h"
#include "types/type_buf.h"
#include "types/type_nchar.h"

namespace zv::types {

namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether pat matches s at off, ASCII letters without regard to case,
// ending as a match where both hold a zero byte; the match must lie in s.
bool replace_match(const char* s, uint32_t slen, uint32_t off, const char* pat, uint32_t plen) {
    if (plen > slen - off) {
        // The pattern runs past the text unless a shared zero byte ends it.
        for (uint32_t i = 0; off + i < slen; ++i) {
            if (fold_ascii(s[off + i]) != fold_ascii(pat[i])) return false;
            if (!pat[i]) return true;
        }
        return false;
    }
    for (uint32_t i = 0; i < plen; ++i) {
        if (fold_ascii(s[off + i]) != fold_ascii(pat[i])) return false;
        if (!pat[i]) return true;
    }
    return true;
}

// How many bytes of s a match at off consumes: up to the shared zero byte
// or the whole pattern.
uint32_t match_len(const char* pat, uint32_t plen) {
    const void* z = std::memchr(pat, 0, plen);
    return z ? static_cast<uint32_t>(static_cast<const char*>(z) - pat) + 1 : plen;
}

void replace_text(ZVVar* args, ZVVar* result, const char* rep, uint32_t rlen) {
    const char* s = var_data(&args[0]);
    uint32_t slen = var_len(&args[0]);
    const char* pat = var_data(&args[1]);
    uint32_t plen = var_len(&args[1]);
    if (slen == 0 || plen == 0) {
        var_set_bytes(result, s, slen);
        return;
    }
    uint32_t mlen = match_len(pat, plen);
    // First pass: the result's length.
    uint64_t total = 0;
    for (uint32_t i = 0; i < slen;) {
        if (replace_match(s, slen, i, pat, plen)) {
            total += rlen;
            i += mlen;
        } else {
            ++total;
            ++i;
        }
    }
    check_text_len(total);
    char small[8];
    char* out = text_room(result, static_cast<uint32_t>(total), small);
    char* p = out;
    for (uint32_t i = 0; i < slen;) {
        if (replace_match(s, slen, i, pat, plen)) {
            std::memcpy(p, rep, rlen);
            p += rlen;
            i += mlen;
        } else {
            *p++ = s[i++];
        }
    }
    text_done(result, out, static_cast<uint32_t>(total));
}

void change_case(ZVVar* args, ZVVar* result, bool up) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    const CharSet* cs = thd_charset();
    uint32_t len = var_len(&args[0]);
    uint64_t room = uint64_t(len) * (up ? cs->caseup_multiply : cs->casedn_multiply);
    if (room < len) room = len;
    check_text_len(room);
    // Converted into a scratch block, then set as the result.
    char small[64];
    char* tmp = room <= sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(room)));
    auto fn = up ? cs->cset->caseup : cs->cset->casedn;
    size_t n = fn(cs, var_data(&args[0]), len, tmp, room);
    var_set_bytes(result, tmp, static_cast<uint32_t>(n));
    if (tmp != small) mc_free(curr_mem(), tmp);
}

}  // namespace

void str_reverse(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t len = var_len(&args[0]);
    const char* end = s + len;
    char small[8];
    char* out = text_room(result, len, small);
    // Each character, whole, goes to the mirror position.
    for (uint32_t i = 0; i < len;) {
        uint32_t k = str_charlen(s + i, end);
        std::memcpy(out + len - i - k, s + i, k);
        i += k;
    }
    text_done(result, out, len);
}

void str_lower(ZVVar* args, ZVVar* result) { change_case(args, result, false); }

void str_upper(ZVVar* args, ZVVar* result) { change_case(args, result, true); }

void str_replicate(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2) || arg_i4(&args[1]) < 1) {
        var_set_null(result);
        return;
    }
    uint32_t len = var_len(&args[0]);
    int64_t n = arg_i4(&args[1]);
    uint64_t total = uint64_t(len) * static_cast<uint64_t>(n);
    check_text_len(total);
    char small[8];
    char* out = text_room(result, static_cast<uint32_t>(total), small);
    for (int64_t i = 0; i < n && len; ++i) std::memcpy(out + i * len, var_data(&args[0]), len);
    text_done(result, out, static_cast<uint32_t>(total));
}

// A negative position or length, or a position at or past the end, leaves
// the text as it is, in single-byte and multi-byte sets alike.
void str_stuff(ZVVar* args, ZVVar* result) {
    if (args_null(args, 4)) {
        var_set_null(result);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t slen = var_len(&args[0]);
    int64_t p = arg_i4(&args[1]) - 1;
    int64_t n = arg_i4(&args[2]);
    if (p < 0 || n <= 0) {
        var_share(result, &args[0]);
        return;
    }
    // Characters to bytes.
    int64_t pb = str_charpos(s, slen, static_cast<uint32_t>(p));
    if (pb >= slen) {
        var_share(result, &args[0]);
        return;
    }
    int64_t nb = str_charpos(s + pb, static_cast<uint32_t>(slen - pb), static_cast<uint32_t>(n));
    const char* ins = var_data(&args[3]);
    uint32_t ilen = var_len(&args[3]);
    int64_t tail = pb + nb >= slen ? 0 : slen - (pb + nb);
    uint64_t total = uint64_t(pb) + ilen + static_cast<uint64_t>(tail);
    check_text_len(total);
    char small[8];
    char* out = text_room(result, static_cast<uint32_t>(total), small);
    std::memcpy(out, s, pb);
    std::memcpy(out + pb, ins, ilen);
    std::memcpy(out + pb + ilen, s + slen - tail, tail);
    text_done(result, out, static_cast<uint32_t>(total));
}

void str_replace2(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    replace_text(args, result, "", 0);
}

void str_replace(ZVVar* args, ZVVar* result) {
    if (args_null(args, 3)) {
        var_set_null(result);
        return;
    }
    replace_text(args, result, var_data(&args[2]), var_len(&args[2]));
}

void str_translate(ZVVar* args, ZVVar* result) {
    if (args_null(args, 3)) {
        var_set_null(result);
        return;
    }
    const char* s = var_data(&args[0]);
    uint32_t slen = var_len(&args[0]);
    const char* from = var_data(&args[1]);
    uint32_t flen = var_len(&args[1]);
    uint32_t tlen = var_len(&args[2]);
    const char* to = var_data(&args[2]);
    // Per byte value: its replacement, -1 to keep it, -2 to drop it. The
    // first position in from wins.
    int map[256];
    for (int& m : map) m = -1;
    for (uint32_t i = flen; i-- > 0;) {
        auto b = static_cast<unsigned char>(from[i]);
        map[b] = i < tlen ? static_cast<unsigned char>(to[i]) : -2;
    }
    char small[8];
    char* out = text_room(result, slen, small);
    uint32_t n = 0;
    for (uint32_t i = 0; i < slen; ++i) {
        int m = map[static_cast<unsigned char>(s[i])];
        if (m == -1) {
            out[n++] = s[i];
        } else if (m >= 0) {
            out[n++] = static_cast<char>(m);
        }
    }
    text_done(result, out, n);
}

void vc2hex(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    uint32_t len = var_len(&args[0]);
    uint64_t total = 2 * uint64_t(len) + 1;
    check_text_len(total);
    const auto* b = reinterpret_cast<const uint8_t*>(var_data(&args[0]));
    char small[8];
    char* out = text_room(result, static_cast<uint32_t>(total), small);
    out[0] = 'H';
    for (uint32_t i = 0; i < len; ++i) {
        out[1 + 2 * i] = digits[b[i] >> 4];
        out[2 + 2 * i] = digits[b[i] & 0x0F];
    }
    text_done(result, out, static_cast<uint32_t>(total));
}

}  // namespace zv::types
