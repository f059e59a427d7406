// The fixed layouts of DATE, DATETIME and TIME. Printers first, then the
// parsers: the date fields by layout, the time of day, the era suffix and
// the checks, which str2date, str2dt and str2time share; then the layout
// chooser, the typed-literal form and the time-zone text check.
#include "types/datetime/dt_text.h"

#include <cctype>
#include <ctime>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text_internal.h"

namespace zv::types {

using namespace dttext;

namespace {

// The printed year (1 - y in BC) and whether " BC" ends the text.
int32_t era_year(int32_t y, bool* bc) {
    *bc = y <= 0;
    // Astronomical year 0 is 1 BC, so 0 prints as 1 and -43 as 44.
    return *bc ? 1 - y : y;
}

// y must come from era_year, since put2 and put_year cannot write a negative number. TF_TIME falls
// to the default and leaves p in place, so fields2s goes straight on to the hours.
char* put_date_part(char* p, const tagDateTime& tm, int32_t y, TimeFormat f) {
    switch (f) {
        case TF_YY_MM_DD:
        case TF_YY_MM_DD_TIME:
            p = put2(p, y % 100), *p++ = '-', p = put2(p, tm.month), *p++ = '-';
            return put2(p, tm.day);
        case TF_MM_DD_YY:
        case TF_MM_DD_YY_TIME:
            p = put2(p, tm.month), *p++ = '/', p = put2(p, tm.day), *p++ = '/';
            return put2(p, y % 100);
        case TF_YYYY_MM_DD:
        case TF_YYYY_MM_DD_TIME:
            p = put_year(p, y), *p++ = '-', p = put2(p, tm.month), *p++ = '-';
            return put2(p, tm.day);
        case TF_MM_DD_YYYY:
        case TF_MM_DD_YYYY_TIME:
            p = put2(p, tm.month), *p++ = '/', p = put2(p, tm.day), *p++ = '/';
            return put_year(p, y);
        default:
            return p;
    }
}

// With p equal to buf this writes the empty text and returns 0, the printers' answer to a layout
// they do not take.
int finish(char* buf, char* p, bool bc) {
    if (bc) std::memcpy(p, " BC", 3), p += 3;
    *p = 0;
    return static_cast<int>(p - buf);
}

}  // namespace

// Emits digits from the tenths down until nothing remains, which drops trailing zeros but keeps
// leading ones: 500000 gives .5 and 50000 gives .05. usecs must lie in 0 to 999999. No terminating
// zero is written; the callers add it.
int put_fraction(char* p, int32_t usecs) {
    if (usecs == 0) return 0;
    char* q = p;
    *q++ = '.';
    int32_t div = 100000;
    while (usecs) {
        *q++ = static_cast<char>('0' + usecs / div);
        usecs %= div;
        div /= 10;
    }
    return static_cast<int>(q - p);
}

int date2s(int32_t days, char* buf, TimeFormat f) {
    if (f > TF_MM_DD_YYYY) return finish(buf, buf, false);
    tagDateTime tm;
    date2tm(days, &tm);
    bool bc;
    int32_t y = era_year(tm.year, &bc);
    return finish(buf, put_date_part(buf, tm, y, f), bc);
}

int fields2s(const tagDateTime& tm, char* buf, TimeFormat f, bool bc_suffix) {
    if (f < TF_YY_MM_DD || f > TF_TIME) return finish(buf, buf, false);
    bool bc = false;
    // A bare time of day skips era_year, so bc stays false and no " BC" can follow it.
    int32_t y = f == TF_TIME ? tm.year : era_year(tm.year, &bc);
    char* p = put_date_part(buf, tm, y, f);
    // Relies on the numeric order of TimeFormat: layouts 4 to 8 carry a time, and 8 alone has no
    // date to set apart with a blank.
    if (f >= TF_YY_MM_DD_TIME) {
        if (f != TF_TIME) *p++ = ' ';
        p = put_hms(p, tm.secs);
        p += put_fraction(p, tm.usecs);
    }
    return finish(buf, p, bc && bc_suffix);
}

int dt2s(int64_t dt, char* buf, TimeFormat f) {
    tagDateTime tm;
    dt2tm(dt, &tm);
    return fields2s(tm, buf, f, true);
}

int time2s(int32_t ms, char* buf) {
    char* p = put_hms(buf, ms / 1000);
    p += put_fraction(p, ms % 1000 * 1000);
    *p = 0;
    return static_cast<int>(p - buf);
}

// The offset is added in seconds before the cut to days, so around New Year it decides the year
// returned. The clock is read on every call, so a completed two-digit year depends on when its
// text is parsed.
int32_t current_year() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tagDateTime tm;
    date2tm(floor_div(static_cast<int64_t>(ts.tv_sec) + g_sys_timez, 86400), &tm);
    return tm.year;
}

namespace {

// The zeros matter: a time part the text leaves out counts as 0, while a date field that was never
// read stays 0 and is refused by check_date.
struct Fields {
    int32_t year = 0, month = 0, day = 0;
    int32_t hour = 0, minute = 0, second = 0, usec = 0;
};

// TF_ANY is not among them: under it 23-01-05 lies in the year 23.
bool two_digit_year(TimeFormat f) {
    return f == TF_YY_MM_DD || f == TF_MM_DD_YY || f == TF_YY_MM_DD_TIME || f == TF_MM_DD_YY_TIME || f == TF_DD_MM_YY;
}

// The era suffix and the end: BC or AD in any case, blanks, nothing else.
bool read_era(Reader& r, bool* bc) {
    *bc = false;
    if (r.eat_word2('b', 'c')) *bc = true;
    else r.eat_word2('a', 'd');
    r.skip_blanks();
    return r.at_end();
}

// Completion of a two-digit year, then the checks in their order.
DtStatus check_date(Fields* x, TimeFormat f, bool bc, bool with_time) {
    // Completion precedes the test for year 0, so 00 is accepted. With the clock in 2024, 00
    // becomes 2000, 23 becomes 2023 and 100 becomes 2100.
    if (two_digit_year(f)) {
        if (x->year > 100) return DT_BAD;
        x->year += current_year() / 100 * 100;
    }
    // Year 0 is refused while the year is still as written, because 1 BC turns into 0 further down
    // and is valid. The month must be checked before month_length gets it.
    if (x->year == 0 || x->day < 1 || x->month < 1 || x->month > 12) return DT_BAD;
    if (with_time && (x->minute > 59 || x->hour > 23 || x->second > 59)) return DT_BAD;
    if (bc) x->year = 1 - x->year;
    if (x->year < YEAR_MIN || x->year > YEAR_MAX) return DT_RANGE;
    if (x->day > month_length(x->year, x->month)) return DT_BAD;
    return DT_OK;
}

// The 64-bit result makes dt_parse_dt compute in 64 bits; in 32 bits the seconds would overflow
// after day 24855.
int64_t day_number(const Fields& x) {
    tagDateTime tm{x.year, x.month, x.day, 0, 0, 0};
    return tm2date(&tm);
}

}  // namespace

namespace dttext {

// The date fields by layout; false when a separator is missing. Layouts
// without a date read nothing, so the year stays 0 and the checks refuse it.
bool read_date_fields(Reader& r, TimeFormat f, int32_t* year, int32_t* month, int32_t* day) {
    // A missing number reads as 0 and is left to the callers' checks; only a missing separator
    // fails here, and some fields may be set by then.
    switch (f) {
        case TF_YY_MM_DD:
        case TF_YYYY_MM_DD:
        case TF_YY_MM_DD_TIME:
        case TF_YYYY_MM_DD_TIME:
            *year = r.digits(5);
            if (!r.eat('-')) return false;
            *month = r.digits(2);
            if (!r.eat('-')) return false;
            *day = r.digits(2);
            return true;
        case TF_MM_DD_YY:
        case TF_MM_DD_YYYY:
        case TF_MM_DD_YY_TIME:
        case TF_MM_DD_YYYY_TIME:
            *month = r.digits(2);
            if (!r.eat('/')) return false;
            *day = r.digits(2);
            if (!r.eat('/')) return false;
            *year = r.digits(5);
            return true;
        // The first number may be a year or a month, so it takes up to five digits and the
        // separator after it decides. The same separator must come again: 1/5/2023 is January 5,
        // while 2023-01/05 fails.
        case TF_ANY: {
            int32_t a = r.digits(5);
            char sep = r.peek();
            if (sep != '-' && sep != '/') return false;
            r.eat(sep);
            int32_t b = r.digits(4);
            if (!r.eat(sep)) return false;
            // Five year digits after '/', so that every printed year reads back.
            int32_t c = r.digits(sep == '/' ? 5 : 4);
            if (sep == '-') *year = a, *month = b, *day = c;
            else *month = a, *day = b, *year = c;
            return true;
        }
        case TF_DD_MM_YYYY:
        case TF_DD_MM_YY:
            *day = r.digits(2);
            // Each separator is tested by itself, so 05-01/2023 is read here although TF_ANY would
            // refuse it.
            if (!r.eat('-') && !r.eat('/')) return false;
            *month = r.digits(2);
            if (!r.eat('-') && !r.eat('/')) return false;
            *year = r.digits(5);
            return true;
        case TF_YYYY_MM:
            *year = r.digits(5);
            if (!r.eat('-')) return false;
            *month = r.digits(2);
            *day = 1;
            return true;
        default:
            return true;
    }
}

}  // namespace dttext

DtStatus dt_parse_date(const char* s, size_t n, TimeFormat f, int32_t* out) {
    if (f > TF_ANY || (f > TF_MM_DD_YYYY && f != TF_ANY)) return DT_BAD;
    Reader r(s, n);
    Fields x;
    r.skip_blanks();
    if (!read_date_fields(r, f, &x.year, &x.month, &x.day)) return DT_BAD;
    r.skip_blanks();
    if (!r.at_end()) {
        // A time of day is checked loosely and dropped.
        int count;
        // An era right after the date yields no digits, so nothing is consumed and read_era still
        // sees it. An hour of 24 passes here, unlike in dt_parse_dt, and does not move the date
        // on.
        int32_t h = r.digits(2, &count);
        if (count == 2 && h > 24) return DT_BAD;
        if (r.eat(':')) {
            if (r.digits(2) > 59) return DT_BAD;
            if (r.eat(':') && r.digits(2) > 59) return DT_BAD;
        }
        if (r.eat('.')) r.skip_digits();
        r.skip_blanks();
    }
    bool bc;
    if (!read_era(r, &bc)) return DT_BAD;
    DtStatus st = check_date(&x, f, bc, false);
    if (st == DT_OK) *out = static_cast<int32_t>(day_number(x));
    return st;
}

// The layout governs the date only: a time is read after any of them, and a text that ends with
// its date means midnight. TF_TIME reads no date and ends as DT_BAD through the year 0 check.
DtStatus dt_parse_dt(const char* s, size_t n, TimeFormat f, int frac, int64_t* out) {
    frac = clamp_frac(frac);
    Reader r(s, n);
    Fields x;
    r.skip_blanks();
    if (!read_date_fields(r, f, &x.year, &x.month, &x.day)) return DT_BAD;
    r.skip_blanks();
    if (!r.at_end()) {
        x.hour = r.digits(2);
        if (r.eat(':')) {
            x.minute = r.digits(2);
            if (r.eat(':')) x.second = r.digits(2);
        }
        // Extra digits are cut, not rounded: with frac 3, .123999 reads 123 and scales by 1000 to
        // 123000 microseconds.
        if (r.eat('.')) x.usec = read_fraction(r, frac);
        r.skip_blanks();
    }
    bool bc;
    if (!read_era(r, &bc)) return DT_BAD;
    DtStatus st = check_date(&x, f, bc, true);
    if (st == DT_OK)
        *out = (day_number(x) * 86400 + x.hour * 3600 + x.minute * 60 + x.second) * USEC_PER_SEC + x.usec;
    return st;
}

// Hour, ':' and minute are the least a text needs, and a fraction counts only after seconds.
// 12:30:05.5 gives 43200000 + 1800000 + 5000 + 500 = 45005500; digits below a millisecond are cut.
DtStatus dt_parse_time(const char* s, size_t n, int frac, int32_t* out) {
    frac = clamp_frac(frac);
    Reader r(s, n);
    r.skip_blanks();
    int32_t h = r.digits(2), m = 0, sec = 0, usec = 0;
    if (!r.eat(':')) return DT_BAD;
    m = r.digits(2);
    if (r.eat(':')) {
        sec = r.digits(2);
        if (r.eat('.')) usec = read_fraction(r, frac);
    }
    r.skip_blanks();
    if (!r.at_end() || h > 23 || m > 59 || sec > 59) return DT_BAD;
    *out = h * 3600000 + m * 60000 + sec * 1000 + usec / 1000;
    return DT_OK;
}

void raise_dt_status(DtStatus st) {
    if (st == DT_BAD) rk_throw(LV_ERROR, ERR_TIME_CONST);
    if (st == DT_RANGE) rk_throw(LV_ERROR, ERR_DATA_LEN);
}

int32_t str2date(const char* s, size_t n, TimeFormat f) {
    int32_t v = 0;
    raise_dt_status(dt_parse_date(s, n, f, &v));
    return v;
}

int64_t str2dt(const char* s, size_t n, TimeFormat f, int frac) {
    int64_t v = 0;
    raise_dt_status(dt_parse_dt(s, n, f, frac, &v));
    return v;
}

int32_t str2time(const char* s, size_t n, int frac) {
    int32_t v = 0;
    raise_dt_status(dt_parse_time(s, n, frac, &v));
    return v;
}

TimeFormat parse_time_str(const char* s, size_t n, int64_t* out) {
    Reader r(s, n);
    for (const char* p = r.p; p < r.end; ++p) {
        // The first mark decides, so the '-' of 2023-01-05 12:30 is met before its ':' and the
        // whole text goes to str2dt.
        if (*p == '-' || *p == '/') {
            TimeFormat f = *p == '-' ? TF_YYYY_MM_DD_TIME : TF_MM_DD_YYYY_TIME;
            *out = str2dt(s, n, f, 6);
            return f;
        }
        if (*p == ':') {
            *out = static_cast<int64_t>(str2time(s, n, 6)) * 1000;
            return TF_TIME;
        }
    }
    *out = 0;
    return TF_NONE;
}

DtStatus literal_text(const char* s, size_t n, const char* const* keywords, int nkw, const char** body,
                      size_t* body_len) {
    // The body is preset to the whole text, leading blanks included, so the return for a text
    // without a keyword needs no further work.
    Reader r(s, n);
    *body = r.p;
    *body_len = static_cast<size_t>(r.end - r.p);
    r.skip_blanks();
    const char* start = r.p;
    const size_t left = static_cast<size_t>(r.end - start);
    bool typed = false;
    for (int k = 0; k < nkw && !typed; ++k) {
        size_t kl = std::strlen(keywords[k]);
        typed = left >= kl;
        // Only the text is folded to upper case, so the keywords must be passed in upper case.
        for (size_t i = 0; typed && i < kl; ++i) typed = std::toupper(static_cast<unsigned char>(start[i])) == keywords[k][i];
    }
    if (!typed) return DT_OK;
    // The quote is searched for rather than expected right after the keyword, so a keyword that is
    // a prefix of a longer one, as DATE is of DATETIME, still finds the value. The test of left
    // keeps the length from wrapping below zero.
    const char* open = left > 4 ? static_cast<const char*>(std::memchr(start + 4, '\'', left - 4)) : nullptr;
    if (!open) return DT_BAD;
    const char* close = static_cast<const char*>(std::memchr(open + 1, '\'', static_cast<size_t>(r.end - open - 1)));
    if (!close) return DT_BAD;
    for (const char* p = close + 1; p < r.end; ++p)
        if (*p != ' ') return DT_BAD;
    if (static_cast<size_t>(close - open - 1) > DT_LITERAL_MAX) return DT_BAD;
    *body = open + 1;
    *body_len = static_cast<size_t>(close - open - 1);
    return DT_OK;
}

int check_timez(const char* text) {
    char up[64];
    size_t n = std::strlen(text);
    // Leaves room for 63 characters and the zero, which the loop below copies too because strstr
    // and strchr need it.
    if (n >= sizeof up) return 0;
    for (size_t i = 0; i <= n; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (!std::strstr(up, "GMT")) return 0;
    const char* sign = std::strchr(up, '+');
    if (!sign) sign = std::strchr(up, '-');
    const char* colon = std::strchr(up, ':');
    if (!sign || !colon) return 0;
    for (const char* p = sign + 1; p < colon; ++p)
        if (*p < '0' || *p > '9') return 0;
    // This loop also refuses a ':' that stands before the sign: the loop above then does nothing,
    // and the sign is met here as a non-digit.
    for (const char* p = colon + 1; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

}  // namespace zv::types
