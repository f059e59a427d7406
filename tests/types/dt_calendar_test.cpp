// The calendar of the date and time types: known days, leap rules, floor
// division before 1970 and a round trip over the whole DATE range.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "types/datetime/dt_calendar.h"

using namespace zv::types;

namespace {

// Checks the day count and the broken-down form against each other in both directions, with day 0
// at 1 January 1970. Fixed rows anchor the absolute numbers, and the loops then compare
// neighbouring and random days through tm2date, date2tm, tm2dt and dt2tm. Years are astronomical,
// so year 0 exists and negative years follow the same leap rule.
int64_t day_number(int32_t y, int32_t m, int32_t d) {
    tagDateTime tm{y, m, d, 0, 0, 0};
    return tm2date(&tm);
}

TEST(DtCalendar, KnownDaysAndWeekdays) {
    struct Row {
        int32_t y, m, d;
        int64_t days;
        int weekday;
    } rows[] = {
        {1970, 1, 1, 0, 4},          {1, 1, 1, -719162, 1},         {0, 1, 1, -719528, 6},
        {-99998, 1, 1, DATE_MIN, -1}, {99999, 12, 31, DATE_MAX, -1}, {2000, 2, 29, 11016, 2},
        {1969, 12, 31, -1, 3},       {2023, 7, 3, 19541, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(day_number(r.y, r.m, r.d), r.days) << r.y << "-" << r.m << "-" << r.d;
        tagDateTime tm;
        date2tm(r.days, &tm);
        EXPECT_EQ(tm.year, r.y);
        EXPECT_EQ(tm.month, r.m);
        EXPECT_EQ(tm.day, r.d);
        // Day 0, a Thursday, has weekday 4, so Sunday is 0; the rows with -1 leave the weekday
        // unchecked.
        if (r.weekday >= 0) { EXPECT_EQ(tm.weekday, r.weekday) << r.days; }
    }
}

TEST(DtCalendar, LeapYearsOnAstronomicalYears) {
    for (int y : {0, -4, -400, 2000, 2024, 400}) EXPECT_EQ(month_length(y, 2), 29) << y;
    // -100, 1900 and 2100 divide by 100 but not by 400.
    for (int y : {-100, 1900, 2100, 2023, -1}) EXPECT_EQ(month_length(y, 2), 28) << y;
    // 29 February of a common year counts on into 1 March.
    EXPECT_EQ(day_number(2023, 2, 29), day_number(2023, 3, 1));
    EXPECT_EQ(day_number(2023, 1, 32), day_number(2023, 2, 1));
}

TEST(DtCalendar, InstantsBeforeTheEpochFloor) {
    tagDateTime tm;
    // One microsecond before 1970 belongs to day -1 at 23:59:59.999999; division toward zero would
    // give day 0 with a negative time.
    dt2tm(-1, &tm);
    EXPECT_EQ(tm.year, 1969);
    EXPECT_EQ(tm.month, 12);
    EXPECT_EQ(tm.day, 31);
    EXPECT_EQ(tm.secs, 86399);
    EXPECT_EQ(tm.usecs, 999999);
    dt2tm(-USEC_PER_DAY, &tm);
    EXPECT_EQ(tm.day, 31);
    EXPECT_EQ(tm.secs, 0);
    dt2tm(DT_MIN, &tm);
    EXPECT_EQ(tm.year, -99998);
    EXPECT_EQ(tm2dt(&tm), DT_MIN);
    dt2tm(DT_MAX, &tm);
    EXPECT_EQ(tm.year, 99999);
    EXPECT_EQ(tm.secs, 86399);
    EXPECT_EQ(tm.usecs, 999999);
    EXPECT_EQ(tm2dt(&tm), DT_MAX);
    EXPECT_EQ(DT_MIN, DATE_MIN * USEC_PER_DAY);
}

TEST(DtCalendar, EveryDayRoundTripsAndStepsByOne) {
    // Consecutive days around year boundaries step the calendar by one day;
    // random days across the range come back to themselves.
    tagDateTime prev;
    // Seeds prev with the day before the range, so the first pass already has a neighbour to step
    // from.
    date2tm(DATE_MIN - 1, &prev);
    for (int64_t d = DATE_MIN; d < DATE_MIN + 1500; ++d) {
        tagDateTime tm;
        date2tm(d, &tm);
        ASSERT_EQ(tm2date(&tm), d);
        ASSERT_EQ(tm.weekday, (prev.weekday + 1) % 7);
        ASSERT_TRUE(tm.day == prev.day + 1 || (tm.day == 1 && prev.day == month_length(prev.year, prev.month)));
        prev = tm;
    }
    std::mt19937_64 rng(29);
    for (int i = 0; i < 200000; ++i) {
        // The + 1 makes DATE_MAX reachable as well as DATE_MIN.
        int64_t d = DATE_MIN + static_cast<int64_t>(rng() % (DATE_MAX - DATE_MIN + 1));
        tagDateTime tm;
        date2tm(d, &tm);
        ASSERT_EQ(tm2date(&tm), d);
        ASSERT_GE(tm.day, 1);
        ASSERT_LE(tm.day, month_length(tm.year, tm.month));
        // The offset stays below one day, so v lies within day d for negative d too.
        int64_t v = d * USEC_PER_DAY + static_cast<int64_t>(rng() % USEC_PER_DAY);
        dt2tm(v, &tm);
        ASSERT_EQ(tm2dt(&tm), v);
    }
}

}  // namespace
