// The message formatter shared by table rows (typed arguments) and user
// formats (value cells), and the readers of value-cell arguments.
#include "runtime/err_format.h"

#include <cstdio>
#include <cstring>

#include "runtime/upcall.h"

namespace zv::runtime {

namespace {

// A number argument, or the text that stood where a number was expected.
struct NumArg {
    // Meaningful only while text is null; otherwise text is written in place of the number.
    int64_t v;
    const char* text;
};

// Length of the longest prefix of s of at most max_bytes bytes and, when
// max_chars is not negative, at most max_chars UTF-8 characters, never
// splitting a character.
size_t utf8_prefix(const char* s, size_t max_bytes, long max_chars) {
    size_t i = 0;
    long chars = 0;
    while (s[i] && (max_chars < 0 || chars < max_chars)) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; a stray continuation byte counts as a character of one
        // byte.
        size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A character that would pass the limit is left out whole: "a" and two 2-byte characters
        // with max_bytes 4 give 3.
        if (i + len > max_bytes) break;
        size_t k = 1;
        while (k < len && s[i + k]) ++k;
        // The string ended inside a character, so the incomplete bytes are left off.
        if (k < len) break;
        i += len;
        ++chars;
    }
    return i;
}

struct TypedSource {
    const ErrArg* args;
    int count;
    int next;

    const char* text(char* dst, size_t dst_size) {
        if (next >= count) {
            ++next;
            return nullptr;
        }
        const ErrArg& a = args[next++];
        if (a.kind == ErrArg::STR) return a.s;
        // dst is the output position itself when format_with calls, so the decimal text is built
        // in place.
        std::snprintf(dst, dst_size, "%lld", static_cast<long long>(a.i));
        return dst;
    }

    NumArg number(bool) {
        if (next >= count) {
            ++next;
            return {0, nullptr};
        }
        const ErrArg& a = args[next++];
        if (a.kind == ErrArg::STR) return {0, a.s ? a.s : "(null)"};
        return {a.i, nullptr};
    }
};

struct CellSource {
    const ZVVar* cells;
    int count;
    int next;

    const char* text(char* dst, size_t dst_size) {
        // Advances even when the cell gives nothing, so later conversions keep their own
        // arguments.
        int i = next++;
        if (i >= count || !g_types_up.cell_text) return nullptr;
        return g_types_up.cell_text(cells, i, dst, static_cast<uint32_t>(dst_size)) ? dst : nullptr;
    }

    NumArg number(bool wide) {
        int i = next++;
        if (i >= count) return {0, nullptr};
        if (wide) return {g_types_up.cell_i8 ? g_types_up.cell_i8(cells, i) : 0, nullptr};
        return {g_types_up.cell_i4 ? g_types_up.cell_i4(cells, i) : 0, nullptr};
    }
};

// Both sources run through this one loop. It keeps n at or below cap, which leaves a byte for the
// terminator, and takes arguments in the order width, precision, value.
template <class Source>
size_t format_with(char* out, size_t size, const char* fmt, Source& src) {
    if (size == 0) return 0;
    const size_t cap = size - 1;
    size_t n = 0;
    const char* p = fmt;
    auto put_text = [&](const char* s, long prec) {
        size_t len = utf8_prefix(s, cap - n, prec);
        // The text may already stand at out + n, written there by the source; then only n moves
        // on.
        if (s != out + n) std::memmove(out + n, s, len);
        n += len;
    };
    while (*p && n < cap) {
        if (*p != '%') {
            out[n++] = *p++;
            continue;
        }
        ++p;
        if (*p == '-') ++p;
        bool zero = false;
        long width = -1;
        if (*p == '*') {
            // A '*' uses up an argument before the value does. A negative width adds no padding,
            // and a negative precision below means no limit.
            width = static_cast<int32_t>(src.number(false).v);
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            zero = *p == '0';
            width = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                // Growth stops once the width reaches a million, so a long run of digits cannot
                // overflow; the rest are still skipped.
                if (width < 1000000) width = width * 10 + (*p - '0');
            }
        }
        long prec = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                prec = static_cast<int32_t>(src.number(false).v);
                ++p;
            } else {
                prec = 0;
                for (; *p >= '0' && *p <= '9'; ++p) {
                    if (prec < 1000000) prec = prec * 10 + (*p - '0');
                }
            }
        }
        bool wide = false;
        while (*p == 'l') {
            wide = true;
            ++p;
        }
        const char c = *p;
        if (c) ++p;
        if (c == 's') {
            // The size passed includes the terminator, which may take the byte reserved past cap.
            const char* s = src.text(out + n, cap - n + 1);
            put_text(s ? s : "(null)", prec);
        } else if (c == 'd' || c == 'u' || c == 'x') {
            NumArg a = src.number(wide);
            if (a.text) {
                // A text in a number's place ignores the width and precision.
                put_text(a.text, -1);
                continue;
            }
            char digits[24];
            int len;
            if (wide) {
                len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(a.v));
            } else if (c == 'd') {
                len = std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(a.v));
            } else {
                len = std::snprintf(digits, sizeof digits, c == 'u' ? "%u" : "%x", static_cast<uint32_t>(a.v));
            }
            const size_t room = cap - n;
            // A number that does not fit whole ends the formatting, since cut digits would read as
            // another value.
            if (static_cast<size_t>(len) > room) break;
            size_t target = width > len ? static_cast<size_t>(width) : static_cast<size_t>(len);
            // Near the end of the buffer the padding shrinks and the digits stay whole.
            if (target > room) target = room;
            size_t pad = target - static_cast<size_t>(len);
            const char* d = digits;
            // The sign goes before the zeros: -42 with "%06d" has 3 bytes of padding and becomes
            // "-00042", not "000-42".
            if (zero && *d == '-' && pad) {
                out[n++] = *d++;
                --len;
            }
            std::memset(out + n, zero ? '0' : ' ', pad);
            n += pad;
            std::memcpy(out + n, d, static_cast<size_t>(len));
            n += static_cast<size_t>(len);
        } else {
            out[n++] = '%';
            // At the end of the format p still points at the terminator. Otherwise the unknown
            // letter has been consumed, so "%%" writes one '%'.
            if (!c) break;
        }
    }
    out[n] = 0;
    return n;
}

}  // namespace

size_t format_err_args(char* out, size_t size, const char* fmt, const ErrArg* args, int count) {
    TypedSource src{args, count, 0};
    return format_with(out, size, fmt, src);
}


size_t rk_strfmt(char* out, size_t size, const char* fmt, const ZVVar* cells, int count) {
    CellSource src{cells, count, 0};
    return format_with(out, size, fmt, src);
}

const char* get_arg_str(const ZVVar* cells, int count, int& index, char* buf, uint32_t size) {
    CellSource src{cells, count, index};
    const char* s = size ? src.text(buf, size) : nullptr;
    // Moves on even with size 0, so the caller's next read gets the following cell.
    ++index;
    return s ? s : "";
}

int32_t get_arg_i4(const ZVVar* cells, int count, int& index) {
    CellSource src{cells, count, index++};
    return static_cast<int32_t>(src.number(false).v);
}

int64_t get_arg_i8(const ZVVar* cells, int count, int& index) {
    CellSource src{cells, count, index++};
    return src.number(true).v;
}

}  // namespace zv::runtime
