// Text forms of DATE, DATETIME and TIME: the numbered fixed layouts, their
// printers and parsers, the typed-literal form ("DATE '2023-01-05'") and the
// check of a time-zone text. The parsers come twice: the dt_parse_* kit
// returns a status and never raises (the fuzzers and benchmarks call it),
// and str2date, str2dt and str2time raise the status as an error at level
// 11. Texts are given by pointer and length; an embedded zero byte ends a
// text. Nothing here keeps state; all of it is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/ns.h"

namespace zv::types {

// The layouts: printing uses 0 to 8, the parsers also take 9 to 12.
enum TimeFormat : int {
    TF_YY_MM_DD = 0,        // YY-MM-DD
    TF_MM_DD_YY = 1,        // MM/DD/YY
    TF_YYYY_MM_DD = 2,      // YYYY-MM-DD, how the system prints a DATE
    TF_MM_DD_YYYY = 3,      // MM/DD/YYYY
    TF_YY_MM_DD_TIME = 4,   // YY-MM-DD HH:MI:SS
    TF_MM_DD_YY_TIME = 5,   // MM/DD/YY HH:MI:SS
    TF_YYYY_MM_DD_TIME = 6, // YYYY-MM-DD HH:MI:SS, how the system prints a DATETIME
    TF_MM_DD_YYYY_TIME = 7, // MM/DD/YYYY HH:MI:SS
    TF_TIME = 8,            // HH:MI:SS
    TF_ANY = 9,             // read only: year-month-day or month/day/year by the first separator
    TF_DD_MM_YYYY = 10,     // read only: day-month-year, '-' or '/'
    TF_DD_MM_YY = 11,       // read only: day-month-year, two-digit year completed
    TF_YYYY_MM = 12,        // read only: year-month, day 1
    TF_NONE = 13,           // parse_time_str: no layout found
};

// Outcome of a parse: DT_BAD is error row 608 (a wrong time constant),
// DT_RANGE row 73 (a value out of the type's range).
enum DtStatus : int { DT_OK = 0, DT_BAD = 1, DT_RANGE = 2 };

// Printers write the text and a terminating zero into buf and return the
// text's length (without the zero). DT_TEXT_SIZE holds every text of this
// file and of the time-zone types.
constexpr int DT_TEXT_SIZE = 48;
// Layouts 0 to 3; other layouts write the empty text.
int date2s(int32_t days, char* buf, TimeFormat f);
// Layouts 0 to 8; 0 to 3 print the date only, 8 the time only.
int dt2s(int64_t dt, char* buf, TimeFormat f);
// The same from calendar fields; bc_suffix false leaves " BC" to the caller
// (the year still prints as the year of the era).
struct tagDateTime;
int fields2s(const tagDateTime& tm, char* buf, TimeFormat f, bool bc_suffix);
// HH:MI:SS, and when the milliseconds are not 0 a point and their digits
// without trailing zeros (12:30:05.5). 86400000 prints as 24:00:00.
int time2s(int32_t ms, char* buf);
// The six fraction digits of a microsecond count without trailing zeros,
// after a point; nothing for 0. Returns the length written.
int put_fraction(char* p, int32_t usecs);

// The kit. frac is the number of fraction digits kept (outside 0 to 6: 6).
DtStatus dt_parse_date(const char* s, size_t n, TimeFormat f, int32_t* out);
DtStatus dt_parse_dt(const char* s, size_t n, TimeFormat f, int frac, int64_t* out);
DtStatus dt_parse_time(const char* s, size_t n, int frac, int32_t* out);

// The same, raising ERR_TIME_CONST (608) or ERR_DATA_LEN (73).
int32_t str2date(const char* s, size_t n, TimeFormat f);
int64_t str2dt(const char* s, size_t n, TimeFormat f, int frac);
int32_t str2time(const char* s, size_t n, int frac);
// Raises the error of a status other than DT_OK.
void raise_dt_status(DtStatus st);

// Chooses a layout by the first '-', '/' or ':' of the text: 6 or 7 give a
// DATETIME, 8 the time of day in microseconds; TF_NONE and 0 when the text
// holds none of them. Raises as str2dt.
TimeFormat parse_time_str(const char* s, size_t n, int64_t* out);

// The typed-literal form: after leading blanks, a text that starts with one
// of the keywords (case-insensitive) holds its value between the first
// single quote from its fifth character on and the next one, followed only
// by blanks. Sets the value text; a text without a keyword is the value text
// itself. A missing quote, trailing text or a quoted text longer than
// DT_LITERAL_MAX raises 608 through the status.
constexpr size_t DT_LITERAL_MAX = 63;
DtStatus literal_text(const char* s, size_t n, const char* const* keywords, int nkw, const char** body,
                      size_t* body_len);

// 1 when the text is an acceptable session time zone ("GMT+08:00",
// "gmt-5:30", "GMT+8:"), else 0: it holds GMT, a sign, a ':' and only digits
// between the sign and the ':' and after the ':'.
int check_timez(const char* text);

// The year of the server's clock shifted by its time-zone offset.
int32_t current_year();

}  // namespace zv::types
