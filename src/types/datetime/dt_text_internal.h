// Internal to the text files of the date and time types: a cursor over a
// text given by pointer and length, the field readers the parsers share and
// the digit writers of the printers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "types/datetime/dt_text.h"

namespace zv::types {

namespace dttext {

struct Reader {
    const char* p;
    const char* end;

    Reader(const char* s, size_t n) : p(s), end(s + n) {
        // An embedded zero byte ends the text.
        if (const void* z = std::memchr(s, 0, n)) end = static_cast<const char*>(z);
    }
    bool at_end() const { return p == end; }
    char peek() const { return p < end ? *p : '\0'; }
    bool eat(char c) {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    void skip_blanks() {
        while (p < end && *p == ' ') ++p;
    }
    // Up to max decimal digits; 0 when there are none. count gets how many.
    int32_t digits(int max, int* count = nullptr) {
        int32_t v = 0;
        int k = 0;
        while (k < max && p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0'), ++k;
        if (count) *count = k;
        return v;
    }
    void skip_digits() {
        while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    // The two letters (any case) when they stand next.
    bool eat_word2(char a, char b) {
        if (end - p >= 2 && (p[0] | 0x20) == a && (p[1] | 0x20) == b) {
            p += 2;
            return true;
        }
        return false;
    }
};

// A fraction after its point, in microseconds: frac 0 skips every digit;
// otherwise up to frac digits are scaled and further digits skipped.
inline int32_t read_fraction(Reader& r, int frac) {
    static const int32_t scale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
    if (frac == 0) {
        r.skip_digits();
        return 0;
    }
    int count = 0;
    int32_t v = r.digits(frac, &count);
    r.skip_digits();
    return v * scale[count];
}

// The date fields of a layout (year, month, day, as written); false when a
// separator is missing. Layouts without a date read nothing and leave the
// year 0, which the callers' checks refuse.
bool read_date_fields(Reader& r, TimeFormat f, int32_t* year, int32_t* month, int32_t* day);

inline int clamp_frac(int frac) { return frac < 0 || frac > 6 ? 6 : frac; }

inline char* put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// A non-negative year, at least four digits.
inline char* put_year(char* p, int32_t y) {
    char tmp[12];
    int n = 0;
    do tmp[n++] = static_cast<char>('0' + y % 10), y /= 10;
    while (y);
    while (n < 4) tmp[n++] = '0';
    while (n) *p++ = tmp[--n];
    return p;
}

// HH:MI:SS of seconds of the day (hours may reach 24).
inline char* put_hms(char* p, int32_t secs) {
    p = put2(p, secs / 3600);
    *p++ = ':';
    p = put2(p, secs / 60 % 60);
    *p++ = ':';
    return put2(p, secs % 60);
}

}  // namespace dttext

}  // namespace zv::types
