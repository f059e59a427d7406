// The calendar conversions. A day number becomes a date through the
// 400-year cycle of 146097 days, counted from 1 March so that the leap day
// ends the cycle's years; the reverse goes through the days before each
// month. Both work on 64-bit numbers, so no day number can overflow them.
#include "types/datetime/dt_calendar.h"

namespace zv::types {

namespace {

// Days before each month, common and leap year, and the common month lengths.
constexpr int mtod[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
constexpr int month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 275 cycles of 400 years keep every division below on positive numbers for
// the years the types hold (and well below them).
constexpr int64_t YEAR_SHIFT = 110000;
constexpr int64_t DAY_SHIFT = 40896202;  // day number of 1970-01-01 counted from the shifted epoch

}  // namespace

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int64_t year, int month) { return month == 2 && is_leap_year(year) ? 29 : month_days[month]; }

int64_t tm2date(const tagDateTime* tm) {
    int64_t y = tm->year + YEAR_SHIFT;
    int64_t days = 365 * y + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 - DAY_SHIFT;
    return days + mtod[is_leap_year(tm->year)][tm->month - 1] + tm->day - 1;
}

void date2tm(int64_t days, tagDateTime* tm) {
    // Days since 0000-03-01, split into 400-year eras.
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    tm->year = static_cast<int32_t>(yoe + era * 400 + (month <= 2));
    tm->month = static_cast<int32_t>(month);
    tm->day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    tm->weekday = static_cast<int32_t>(floor_mod(days + 4, 7));
    tm->secs = 0;
    tm->usecs = 0;
}

void dt2tm(int64_t dt, tagDateTime* tm) {
    int64_t days = floor_div(dt, USEC_PER_DAY);
    int64_t rest = dt - days * USEC_PER_DAY;
    date2tm(days, tm);
    tm->secs = static_cast<int32_t>(rest / USEC_PER_SEC);
    tm->usecs = static_cast<int32_t>(rest % USEC_PER_SEC);
}

int64_t tm2dt(const tagDateTime* tm) { return (tm2date(tm) * 86400 + tm->secs) * USEC_PER_SEC + tm->usecs; }

}  // namespace zv::types
