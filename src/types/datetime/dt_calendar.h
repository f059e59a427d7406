// The calendar of the date and time types: the stored forms of DATE, TIME
// and DATETIME, their ranges, and the conversions between stored values and
// broken-down calendar fields. The calendar is the proleptic Gregorian one
// with astronomical years (year 0 is 1 BC), used for every representable
// day. Everything here is pure integer arithmetic without state: any number
// of threads call it at once.
#pragma once

#include <cstdint>

#include "types/ns.h"

namespace zv::types {

// DATE: days since 1970-01-01 (signed 32-bit).
constexpr int32_t DATE_MIN = -37243047;  // 1 January of year -99998 (99999 BC)
constexpr int32_t DATE_MAX = 35804721;   // 31 December 99999
// TIME: milliseconds since midnight (signed 32-bit).
constexpr int32_t MS_PER_DAY = 86400000;
// DATETIME: microseconds since 1970-01-01 00:00:00 (signed 64-bit).
constexpr int64_t USEC_PER_SEC = 1000000;
constexpr int64_t USEC_PER_DAY = 86400000000LL;
constexpr int64_t DT_MIN = -3217799260800000000LL;  // DATE_MIN at 00:00:00
constexpr int64_t DT_MAX = 3093527980799999999LL;   // DATE_MAX at 23:59:59.999999
// Years the texts may name.
constexpr int32_t YEAR_MIN = -99999;
constexpr int32_t YEAR_MAX = 99999;

// The broken-down form.
struct tagDateTime {
    int32_t year;     // astronomical
    int32_t month;    // 1 to 12
    int32_t day;      // 1 to 31
    int32_t weekday;  // 0 Sunday ... 6 Saturday
    int32_t secs;     // seconds of the day, 0 to 86399
    int32_t usecs;    // 0 to 999999
};

bool is_leap_year(int64_t year);
// Days of a month (1 to 12) of a year, February 29 in a leap year.
int month_length(int64_t year, int month);

// Year, month, day and weekday of a day number; the time fields become 0.
// Valid for any 32-bit day number.
void date2tm(int64_t days, tagDateTime* tm);
// The day number of year, month and day. The day is not checked against the
// month: it counts on into the next months. Callers validate.
int64_t tm2date(const tagDateTime* tm);
// All six fields of a DATETIME; the date is the day holding the instant.
void dt2tm(int64_t dt, tagDateTime* tm);
// (tm2date x 86400 + secs) x 1000000 + usecs, unchecked.
int64_t tm2dt(const tagDateTime* tm);

// Division and remainder rounding toward minus infinity.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

inline bool date_in_range(int64_t d) { return d >= DATE_MIN && d <= DATE_MAX; }
inline bool dt_in_range(int64_t v) { return v >= DT_MIN && v <= DT_MAX; }

}  // namespace zv::types
