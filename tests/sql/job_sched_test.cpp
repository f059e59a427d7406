// Recurrence texts: what the parser keeps and refuses, and the next run
// times a rule gives, against times worked out by hand on a calendar.
#include <cstdio>
#include <string>

#include "sql/job/job_next.h"
#include "sql_util.h"
#include "types/datetime/dt_calendar.h"

namespace {

// The lists of a parsed text as "NAME=v,v;" for each list present.
std::string dump_lists(const JobSchedule& s) {
    // Indexed by the position of a list in JobSchedule::by, so the order here has to follow the
    // parser's list indexes; a name out of place would label another list's values. The explicit
    // size keeps the two in step only partly: an extra name does not compile, but a missing one
    // leaves a null pointer at the end.
    static const char* const names[BY_LISTS] = {"BYMONTH", "BYWEEKNO",  "BYYEARDAY", "BYDATE",
                                                "BYMONTHDAY", "BYDAY", "BYHOUR", "BYMINUTE",
                                                "BYSECOND", "BYSETPOS", "BYPERIOD"};
    std::string out;
    for (int i = 0; i < BY_LISTS; ++i) {
        // A null v marks a list that the text did not give. Lists come out in index order, not
        // text order, so expected strings have to be written in the order of names.
        if (!s.by[i].v) continue;
        out += names[i];
        // The first value is led by "=" and later ones by ",", so 1, 3 and 12 under BYMONTH become
        // "BYMONTH=1,3,12".
        for (int32_t k = 0; k < s.by[i].n; ++k) out += (k ? "," : "=") + std::to_string(s.by[i].v[k]);
        out += ";";
    }
    return out;
}

// Adds nothing to SqlTest; it gives these tests a suite name of their own.
class JobSchedTest : public SqlTest {};

TEST_F(JobSchedTest, TextsAreReadOrRefusedWithTheirErrors) {
    struct Case {
        const char* text;
        // Limits are tested from both sides: INTERVAL=999 is read and 1000 gives 1089, as does
        // 99999999999, which does not fit 32 bits. A malformed text gives 1088, and so does
        // BYHOUR=-1, whereas BYHOUR=25 is a range error, 1097.
        int row;               // the error row, or -1
        // Compared only for accepted rows, so refused ones carry zeros. A text without INTERVAL
        // has to give 1.
        uint32_t freq, interval;
        // Values appear as stored. A counted weekday is count * 65536 + weekday with Sunday as 0:
        // 2MON is 131072 + 1 = 131073 and -1FRI is -65536 + 5 = -65531. A date is month * 65536 +
        // day: 229 is 131072 + 29 = 131101. A list given twice keeps the later values, as
        // BYHOUR=24 followed by BYHOUR=1,2 shows.
        const char* lists;     // dump_lists when accepted
    } cases[] = {
        {"FREQ=SECONDLY;INTERVAL=60;", -1, JOB_SECONDLY, 60, ""},
        {"FREQ=DAILY;", -1, JOB_DAILY, 1, ""},
        {"freq = daily ; interval = 999 ;", -1, JOB_DAILY, 999, ""},
        {"FREQ=DAILY;;INTERVAL=2;", -1, JOB_DAILY, 2, ""},
        {"FREQ=YEARLY;BYMONTH=jan,MARCH,12;", -1, JOB_YEARLY, 1, "BYMONTH=1,3,12;"},
        {"FREQ=YEARLY;BYMONTH=Dec;", -1, JOB_YEARLY, 1, "BYMONTH=12;"},
        {"FREQ=MONTHLY;BYMONTHDAY=-1,15;", -1, JOB_MONTHLY, 1, "BYMONTHDAY=-1,15;"},
        // A day without a count is every such day; a count is kept signed.
        {"FREQ=WEEKLY;BYDAY=MON,fri,Sun;", -1, JOB_WEEKLY, 1, "BYDAY=1,5,0;"},
        {"FREQ=MONTHLY;BYDAY=2MON,-1FRI;", -1, JOB_MONTHLY, 1, "BYDAY=131073,-65531;"},
        {"FREQ=YEARLY;BYDATE=229,1225;", -1, JOB_YEARLY, 1, "BYDATE=131101,786457;"},
        {"FREQ=DAILY;BYHOUR=24;BYHOUR=1,2;", -1, JOB_DAILY, 1, "BYHOUR=1,2;"},
        {"FREQ=YEARLY;BYMONTH=2;BYWEEKNO=5;", -1, JOB_YEARLY, 1, "BYMONTH=2;BYWEEKNO=5;"},
        {"", 1088, 0, 0, ""},
        {"FREQ=DAILY", 1088, 0, 0, ""},
        {"FREQ=DAILY;INTERVAL=2", 1088, 0, 0, ""},
        {"FREQ=FORTNIGHTLY;", 1088, 0, 0, ""},
        {"INTERVAL=2;FREQ=DAILY;", 1088, 0, 0, ""},
        {"FREQ=DAILY;FOO=1;", 1088, 0, 0, ""},
        {"FREQ=DAILY;INTERVAL=x;", 1088, 0, 0, ""},
        {"FREQ=DAILY;INTERVAL=1 2;", 1088, 0, 0, ""},
        {"FREQ=DAILY;INTERVAL=1,2;", 1088, 0, 0, ""},
        {"FREQ=DAILY;BYHOUR=-1;", 1088, 0, 0, ""},
        {"FREQ=DAILY;INTERVAL=99999999999;", 1089, 0, 0, ""},
        {"FREQ=DAILY;INTERVAL=1000;", 1089, 0, 0, ""},
        {"FREQ=DAILY;PERIODS=1000;", 1092, 0, 0, ""},
        {"FREQ=MONTHLY;BYMONTH=3;", 1111, 0, 0, ""},
        {"FREQ=DAILY;BYDAY=MON;", 1111, 0, 0, ""},
        {"FREQ=WEEKLY;BYDAY=2MON;", 1111, 0, 0, ""},
        {"FREQ=MONTHLY;BYDAY=6MON;", 1111, 0, 0, ""},
        {"FREQ=YEARLY;BYYEARDAY=10;BYMONTH=1;", 1110, 0, 0, ""},
        {"FREQ=MONTHLY;BYDAY=MON;BYMONTHDAY=1;", 1110, 0, 0, ""},
        {"FREQ=YEARLY;BYMONTH=13;", 1093, 0, 0, ""},
        {"FREQ=YEARLY;BYMONTH=Decem;", 1093, 0, 0, ""},
        {"FREQ=MONTHLY;BYWEEKNO=6;", 1090, 0, 0, ""},
        {"FREQ=YEARLY;BYWEEKNO=6;BYMONTH=2;", 1090, 0, 0, ""},
        {"FREQ=YEARLY;BYYEARDAY=367;", 1091, 0, 0, ""},
        {"FREQ=YEARLY;BYDATE=230;", 1094, 0, 0, ""},
        {"FREQ=YEARLY;BYDATE=1301;", 1094, 0, 0, ""},
        {"FREQ=MONTHLY;BYMONTHDAY=-32;", 1095, 0, 0, ""},
        {"FREQ=WEEKLY;BYDAY=FUNDAY;", 1096, 0, 0, ""},
        {"FREQ=MONTHLY;BYDAY=2;", 1096, 0, 0, ""},
        {"FREQ=DAILY;BYHOUR=25;", 1097, 0, 0, ""},
        {"FREQ=DAILY;BYMINUTE=60;", 1098, 0, 0, ""},
        {"FREQ=DAILY;BYSECOND=60;", 1099, 0, 0, ""},
        {"FREQ=DAILY;BYSETPOS=101;", 1100, 0, 0, ""},
        {"FREQ=DAILY;BYPERIOD=60;", 1101, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StatementMem m;
        JobSchedule s{};
        // raised_row gives -1 when nothing was raised, the same mark that the table uses for an
        // accepted text.
        const int row = raised_row([&] { parse_job_sched_str(curr_mem(), c.text, &s); });
        EXPECT_EQ(row, c.row);
        // The check above does not stop the test, so a row that was wrongly refused or wrongly
        // accepted also leaves here, before its schedule is compared with values that do not
        // apply.
        if (row != -1 || c.row != -1) continue;
        EXPECT_EQ(s.freq, c.freq);
        EXPECT_EQ(s.interval, c.interval);
        EXPECT_EQ(dump_lists(s), c.lists);
        // Without a context the text is checked alike and no list is kept.
        JobSchedule bare{};
        EXPECT_EQ(raised_row([&] { parse_job_sched_str(nullptr, c.text, &bare); }), -1);
        EXPECT_EQ(bare.interval, c.interval);
        EXPECT_EQ(dump_lists(bare), "");
        // Has to come after the dump of s above, since clearing drops the lists; the empty dump
        // shows that each v is null again.
        clr_job_sched_info(&s);
        EXPECT_EQ(dump_lists(s), "");
    }
}

TEST_F(JobSchedTest, AListPastItsLimitIsRefused) {
    std::string text = "FREQ=DAILY;BYMINUTE=";
    // One value more than the limit. The remainder keeps each value within 0 to 59, because a
    // minute of 60 would be refused with 1098 for its range and the length would go untested.
    for (int i = 0; i < SCHED_LIST_MAX + 1; ++i) text += (i ? "," : "") + std::to_string(i % 60);
    // The closing semicolon matters: a text without it is refused with 1088 too, and the test
    // would then pass without reaching the limit.
    text += ";";
    StatementMem m;
    JobSchedule s{};
    EXPECT_EQ(raised_row([&] { parse_job_sched_str(curr_mem(), text.c_str(), &s); }), 1088);
}

// "YYYY-MM-DD HH:MM:SS" as seconds of the clock.
int64_t at(const char* text) {
    zv::types::tagDateTime tm{};
    int h = 0, mi = 0, sec = 0;
    // All six fields have to be read. A malformed text fails the test but does not stop it, so a
    // number is still returned.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d:%d", &tm.year, &tm.month, &tm.day, &h, &mi, &sec), 6) << text;
    // The day number from tm2date scaled to seconds, plus the time of day; text_of_time reverses
    // this.
    return zv::types::tm2date(&tm) * 86400 + h * 3600 + mi * 60 + sec;
}

std::string text_of_time(int64_t t) {
    // Tested before the split into day and time, because JOB_NEVER is a mark and not a moment on
    // the calendar.
    if (t == JOB_NEVER) return "never";
    zv::types::tagDateTime tm{};
    // Rounding down keeps the time of day within 0 to 86399 even before day 0: -1 is second 86399
    // of day -1, where plain division would give day 0 and a negative time.
    zv::types::date2tm(zv::types::floor_div(t, 86400), &tm);
    const int64_t s = zv::types::floor_mod(t, 86400);
    char buf[40];
    // For example, 45000 seconds into the day give 45000 / 3600 = 12 hours, 750 % 60 = 30 minutes
    // and 0 seconds. The casts are there because %d takes an int.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.year, tm.month, tm.day,
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return buf;
}

TEST_F(JobSchedTest, NextRunsAreTheTimesOfTheCalendar) {
    struct Case {
        const char* rule;
        // Intervals are counted from here. Every third year from 2024 gives 2027, 2030, 2033 and
        // 2036, and only the last has a 29 February; every second month from February first meets
        // a 31st in August.
        const char* base;
        // A run at exactly this time still counts: with the 900-second grid from 12:00:30,
        // 12:15:30 gives itself and 12:15:31 gives 12:30:30. A time before the base, 12:00:10,
        // gives 12:15:30, as the base itself is no run.
        const char* now;
        // Compared as text, so that a failure shows a readable date; "never" stands for JOB_NEVER.
        // Every twelfth month from February is always February, which has no 30th.
        const char* next;
    } cases[] = {
        // The grid of seconds starts at the base.
        {"FREQ=SECONDLY;INTERVAL=900;", "2026-12-17 12:00:30", "2026-12-17 12:00:10", "2026-12-17 12:15:30"},
        {"FREQ=SECONDLY;INTERVAL=900;", "2026-12-17 12:00:30", "2026-12-17 12:15:30", "2026-12-17 12:15:30"},
        {"FREQ=SECONDLY;INTERVAL=900;", "2026-12-17 12:00:30", "2026-12-17 12:15:31", "2026-12-17 12:30:30"},
        {"FREQ=MINUTELY;BYSECOND=30,0;", "2026-12-17 10:00:00", "2026-12-17 10:00:10", "2026-12-17 10:00:30"},
        {"FREQ=HOURLY;INTERVAL=2;BYMINUTE=15;", "2026-12-17 10:00:00", "2026-12-17 10:20:00", "2026-12-17 12:15:00"},
        // Days without lists fall due at midnight of the grid's days.
        {"FREQ=DAILY;INTERVAL=2;", "2026-12-17 14:30:00", "2026-12-17 16:00:00", "2026-12-19 00:00:00"},
        {"FREQ=DAILY;INTERVAL=2;", "2026-12-17 14:30:00", "2026-12-18 10:00:00", "2026-12-19 00:00:00"},
        {"FREQ=DAILY;BYHOUR=8,20;", "2026-12-16 00:00:00", "2026-12-17 09:00:00", "2026-12-17 20:00:00"},
        {"FREQ=DAILY;BYHOUR=8,20;", "2026-12-16 00:00:00", "2026-12-17 21:00:00", "2026-12-18 08:00:00"},
        // Lists are read earliest first, whatever order the text gave.
        {"FREQ=DAILY;BYHOUR=20,8;", "2026-12-16 00:00:00", "2026-12-17 07:00:00", "2026-12-17 08:00:00"},
        {"FREQ=DAILY;BYHOUR=24;", "2026-12-16 00:00:00", "2026-12-17 07:00:00", "2026-12-18 00:00:00"},
        {"FREQ=DAILY;BYHOUR=9;BYMINUTE=30;", "2026-12-31 23:00:00", "2026-12-31 23:00:00", "2027-01-01 09:30:00"},
        // Month ends and leap years.
        {"FREQ=MONTHLY;BYMONTHDAY=31;", "2027-01-15 00:00:00", "2027-02-10 00:00:00", "2027-03-31 00:00:00"},
        {"FREQ=MONTHLY;BYMONTHDAY=-1;", "2028-01-01 00:00:00", "2028-02-10 00:00:00", "2028-02-29 00:00:00"},
        {"FREQ=MONTHLY;BYMONTHDAY=-1;", "2027-01-01 00:00:00", "2027-02-10 00:00:00", "2027-02-28 00:00:00"},
        {"FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=31;", "2027-02-01 00:00:00", "2027-02-01 00:00:00",
         "2027-08-31 00:00:00"},
        {"FREQ=YEARLY;BYDATE=229;", "2026-01-01 00:00:00", "2026-12-17 00:00:00", "2028-02-29 00:00:00"},
        {"FREQ=YEARLY;INTERVAL=3;BYDATE=229;", "2024-03-01 00:00:00", "2024-03-02 00:00:00",
         "2036-02-29 00:00:00"},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;", "2027-01-01 00:00:00", "2027-03-01 00:00:00",
         "2028-02-29 00:00:00"},
        {"FREQ=YEARLY;BYYEARDAY=366;", "2026-01-01 00:00:00", "2026-01-01 00:00:00", "2028-12-31 00:00:00"},
        {"FREQ=YEARLY;BYMONTHDAY=15;", "2026-01-01 00:00:00", "2026-12-17 00:00:00", "2027-01-15 00:00:00"},
        // Weekdays: the n-th of a month, the last, every one.
        {"FREQ=MONTHLY;BYDAY=-1FRI;", "2026-12-01 00:00:00", "2026-12-17 00:00:00", "2026-12-25 00:00:00"},
        {"FREQ=MONTHLY;BYDAY=-1FRI;", "2026-12-01 00:00:00", "2026-12-26 00:00:00", "2027-01-29 00:00:00"},
        {"FREQ=MONTHLY;BYDAY=2MON;", "2026-12-01 00:00:00", "2026-12-17 00:00:00", "2027-01-11 00:00:00"},
        {"FREQ=MONTHLY;BYDAY=MON;", "2026-12-01 00:00:00", "2026-12-17 00:00:00", "2026-12-21 00:00:00"},
        {"FREQ=MONTHLY;BYWEEKNO=2;BYDAY=WED;", "2026-12-01 00:00:00", "2026-12-17 00:00:00",
         "2027-01-06 00:00:00"},
        // The last Friday of 2026, not 1 January 2027 (a Friday).
        {"FREQ=YEARLY;BYDAY=-1FRI;", "2026-01-01 00:00:00", "2026-12-17 00:00:00", "2026-12-25 00:00:00"},
        {"FREQ=YEARLY;BYDAY=-1FRI;", "2026-01-01 00:00:00", "2026-12-26 00:00:00", "2027-12-31 00:00:00"},
        {"FREQ=WEEKLY;BYDAY=MON,THU;", "2026-12-01 00:00:00", "2026-12-15 00:00:00", "2026-12-17 00:00:00"},
        {"FREQ=WEEKLY;BYDAY=MON,THU;", "2026-12-01 00:00:00", "2026-12-18 00:00:00", "2026-12-21 00:00:00"},
        {"FREQ=WEEKLY;BYDAY=THU;BYHOUR=8;", "2026-12-01 00:00:00", "2026-12-17 09:00:00", "2026-12-24 08:00:00"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=THU;", "2026-12-03 00:00:00", "2026-12-11 00:00:00", "2026-12-17 00:00:00"},
        // A rule the calendar never meets gives no run, not one due at once.
        {"FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=30;", "2027-02-01 00:00:00", "2027-02-01 00:00:00", "never"},
    };
    for (const Case& c : cases) {
        // Several rows share a rule, so the trace also names the base and the time asked about.
        SCOPED_TRACE(std::string(c.rule) + " from " + c.base + " at " + c.now);
        StatementMem m;
        JobSchedule s{};
        // Stops the whole test on a refused rule, since a next run worked out from its schedule
        // would mean nothing.
        ASSERT_EQ(raised_row([&] { parse_job_sched_str(curr_mem(), c.rule, &s); }), -1);
        const int64_t next = compute_next_runtime(at(c.base), at(c.now), s);
        EXPECT_EQ(text_of_time(next), c.next);
        // JOB_NEVER is left out because it is not a time to compare. Any real run has to fall
        // strictly after the base, even when now is the base or earlier.
        if (next != JOB_NEVER) {
            EXPECT_GT(next, at(c.base));
        }
    }
}

TEST_F(JobSchedTest, AnUnknownFrequencyNeverFallsDue) {
    JobSchedule s{};
    // Set by hand, past the parser, which refuses unknown names. The interval is a valid 1, so the
    // frequency alone has to account for the answer.
    s.freq = 9;
    s.interval = 1;
    EXPECT_EQ(compute_next_runtime(at("2026-12-17 00:00:00"), at("2026-12-17 00:00:00"), s), JOB_NEVER);
}

TEST_F(JobSchedTest, TheTextEntryAnswersInMicrosecondsAndZeroForNoRun) {
    StatementMem m;
    const int64_t base = at("2100-01-01 10:00:00") * 1000000;  // after the clock: due times follow base
    // Hour 8 has already passed at the base, 10:00, so the run falls on the next day.
    EXPECT_EQ(get_next_schd_time("FREQ=DAILY;BYHOUR=8;", base), at("2100-01-02 08:00:00") * 1000000);
    // Every fourth year from 2101 is odd and so never a leap year; 29 February is not met, and
    // this entry answers 0 where compute_next_runtime gives JOB_NEVER.
    EXPECT_EQ(get_next_schd_time("FREQ=YEARLY;INTERVAL=4;BYDATE=229;", at("2101-03-01 00:00:00") * 1000000), 0);
    // A malformed text raises its error here as well, so 0 is not used to report it.
    EXPECT_EQ(raised_row([&] { get_next_schd_time("FREQ=DAILY", base); }), 1088);
}

}  // namespace
