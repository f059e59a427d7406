// Two stages: candidate days from the period grid (years, months or weeks
// counted from the base's period in steps of INTERVAL) and the date lists,
// then within a day the first time not before now from the hour, minute
// and second lists. The lists are read in ascending order whatever order
// the text wrote them in, so BYHOUR=20,8 runs at 8:00 and at 20:00.
#include "sql/job/job_next.h"

#include <algorithm>
#include <vector>

#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "types/datetime/dt_calendar.h"

namespace zv::sql {

namespace {

using zv::types::floor_div;
using zv::types::floor_mod;

// Weeks start on Sunday; week w's Sunday is day 7w - WEEK_SHIFT.
constexpr int64_t WEEK_SHIFT = 40896202;
// How many periods the search looks at before it gives up: enough for a
// 29 February under any yearly interval, or a 31st under any monthly one.
constexpr int SEARCH_PERIODS = 400;

int64_t week_of(int64_t day) { return floor_div(day + WEEK_SHIFT, 7); }
int64_t sunday_of(int64_t week) { return 7 * week - WEEK_SHIFT; }
int64_t weekday_of(int64_t day) { return floor_mod(day + WEEK_SHIFT, 7); }

int64_t day_of(int64_t year, int64_t month, int64_t day) {
    zv::types::tagDateTime tm{};
    tm.year = static_cast<int32_t>(year);
    tm.month = static_cast<int32_t>(month);
    tm.day = static_cast<int32_t>(day);
    return zv::types::tm2date(&tm);
}

zv::types::tagDateTime tm_of(int64_t day) {
    zv::types::tagDateTime tm{};
    zv::types::date2tm(day, &tm);
    return tm;
}

int64_t month_index_of(int64_t day) {
    const zv::types::tagDateTime tm = tm_of(day);
    return int64_t{tm.year} * 12 + tm.month - 1;
}

std::vector<int32_t> sorted(const SchedList& l) {
    std::vector<int32_t> v(l.v, l.v + l.n);
    std::sort(v.begin(), v.end());
    return v;
}

struct NextRun {
    const JobSchedule& s;
    int64_t t;  // the earliest time allowed
    std::vector<int32_t> hours, minutes, seconds;

    NextRun(const JobSchedule& sched, int64_t earliest)
        : s(sched), t(earliest), hours(sorted(sched.by[BY_HOUR])), minutes(sorted(sched.by[BY_MINUTE])),
          seconds(sorted(sched.by[BY_SECOND])) {
        // A level without a list contributes the start of its period.
        for (auto* v : {&hours, &minutes, &seconds})
            if (v->empty()) v->push_back(0);
    }

    int64_t in_minute(int64_t m) const {
        for (int32_t sec : seconds)
            if (m * 60 + sec >= t) return m * 60 + sec;
        return JOB_NEVER;
    }
    int64_t in_hour(int64_t h) const {
        for (int32_t m : minutes)
            if (h * 60 + m >= floor_div(t, 60))
                if (const int64_t r = in_minute(h * 60 + m); r != JOB_NEVER) return r;
        return JOB_NEVER;
    }
    int64_t in_day(int64_t d) const {
        for (int32_t h : hours)
            if (d * 24 + h >= floor_div(t, 3600))
                if (const int64_t r = in_hour(d * 24 + h); r != JOB_NEVER) return r;
        return JOB_NEVER;
    }
    int64_t in_unit(int64_t n, JobFreq f) const {
        return f == JOB_DAILY ? in_day(n) : f == JOB_HOURLY ? in_hour(n) : in_minute(n);
    }

    // Candidate days of week w between lo and hi.
    void days_of_week(int64_t w, int64_t lo, int64_t hi, std::vector<int64_t>* out) const {
        const int64_t sun = sunday_of(w);
        const SchedList& byday = s.by[BY_DAY];
        if (!byday.n) {
            if (sun >= lo && sun <= hi) out->push_back(sun);
            return;
        }
        for (int32_t i = 0; i < byday.n; ++i) {
            const int64_t d = sun + sched_weekday(byday.v[i]);
            if (d >= lo && d <= hi) out->push_back(d);
        }
    }

    // The weekdays of BYDAY between first and last: the n-th from the start,
    // the n-th from the end, or each of them (count 0).
    void weekdays_between(int64_t first, int64_t last, std::vector<int64_t>* out) const {
        const SchedList& byday = s.by[BY_DAY];
        for (int32_t i = 0; i < byday.n; ++i) {
            const int64_t wd = sched_weekday(byday.v[i]), n = sched_day_count(byday.v[i]);
            const int64_t first_wd = first + floor_mod(wd - weekday_of(first), 7);
            const int64_t last_wd = last - floor_mod(weekday_of(last) - wd, 7);
            if (n > 0) {
                if (first_wd + 7 * (n - 1) <= last) out->push_back(first_wd + 7 * (n - 1));
            } else if (n < 0) {
                if (last_wd + 7 * (n + 1) >= first) out->push_back(last_wd + 7 * (n + 1));
            } else {
                for (int64_t d = first_wd; d <= last; d += 7) out->push_back(d);
            }
        }
    }

    void days_of_month(int64_t mi, std::vector<int64_t>* out) const {
        const int64_t year = floor_div(mi, 12), month = floor_mod(mi, 12) + 1;
        const int64_t first = day_of(year, month, 1);
        const int64_t last = first + zv::types::month_length(year, static_cast<int>(month)) - 1;
        const SchedList& mdays = s.by[BY_MONTHDAY];
        if (mdays.n) {
            for (int32_t i = 0; i < mdays.n; ++i) {
                const int64_t v = mdays.v[i];
                const int64_t d = v > 0 ? first + v - 1 : last + 1 + v;
                if (d >= first && d <= last) out->push_back(d);
            }
        } else if (s.by[BY_WEEKNO].n) {
            const SchedList& weeks = s.by[BY_WEEKNO];
            for (int32_t i = 0; i < weeks.n; ++i) days_of_week(week_of(first) - 1 + weeks.v[i], first, last, out);
        } else if (!s.by[BY_DAY].n) {
            out->push_back(first);
        } else {
            weekdays_between(first, last, out);
        }
    }

    void days_of_year(int64_t year, std::vector<int64_t>* out) const {
        const int64_t jan1 = day_of(year, 1, 1), dec31 = day_of(year, 12, 31);
        if (const SchedList& dates = s.by[BY_DATE]; dates.n) {
            for (int32_t i = 0; i < dates.n; ++i) {
                const int64_t month = dates.v[i] >> 16, day = dates.v[i] & 0xFFFF;
                // 29 February only in leap years, never 1 March instead.
                if (day <= zv::types::month_length(year, static_cast<int>(month)))
                    out->push_back(day_of(year, month, day));
            }
        } else if (const SchedList& ydays = s.by[BY_YEARDAY]; ydays.n) {
            for (int32_t i = 0; i < ydays.n; ++i)
                if (jan1 + ydays.v[i] - 1 <= dec31) out->push_back(jan1 + ydays.v[i] - 1);
        } else if (const SchedList& months = s.by[BY_MONTH]; months.n) {
            for (int32_t i = 0; i < months.n; ++i) days_of_month(year * 12 + months.v[i] - 1, out);
        } else if (const SchedList& weeks = s.by[BY_WEEKNO]; weeks.n) {
            for (int32_t i = 0; i < weeks.n; ++i) days_of_week(week_of(jan1) - 1 + weeks.v[i], jan1, dec31, out);
        } else if (s.by[BY_MONTHDAY].n) {
            // Days of the month without months named: those of every month.
            for (int64_t m = 0; m < 12; ++m) days_of_month(year * 12 + m, out);
        } else if (!s.by[BY_DAY].n) {
            out->push_back(jan1);
        } else {
            weekdays_between(jan1, dec31, out);
        }
    }

    void days_of_period(int64_t p, std::vector<int64_t>* out) const {
        if (s.freq == JOB_YEARLY) days_of_year(p, out);
        else if (s.freq == JOB_MONTHLY) days_of_month(p, out);
        else days_of_week(p, INT64_MIN, INT64_MAX, out);
    }

    int64_t period_of(int64_t day) const {
        if (s.freq == JOB_YEARLY) return tm_of(day).year;
        if (s.freq == JOB_MONTHLY) return month_index_of(day);
        return week_of(day);
    }

    // The first period of the grid from base that is not before t's.
    int64_t first_period(int64_t b, int64_t c) const {
        const int64_t step = s.interval;
        int64_t p = b + floor_div(c - b, step) * step;
        if (c > p) p += step;
        return p;
    }

    int64_t by_days(int64_t base) const {
        const int64_t today = floor_div(t, 86400);
        const int64_t p0 = first_period(period_of(floor_div(base, 86400)), period_of(today));
        std::vector<int64_t> days;
        for (int k = 0; k < SEARCH_PERIODS; ++k) {
            days.clear();
            days_of_period(p0 + int64_t{k} * s.interval, &days);
            std::sort(days.begin(), days.end());
            for (int64_t d : days) {
                if (d < today || d > zv::types::DATE_MAX) continue;
                if (const int64_t r = in_day(d); r != JOB_NEVER) return r;
            }
        }
        return JOB_NEVER;
    }

    int64_t by_units(int64_t base, JobFreq f) const {
        const int64_t unit = f == JOB_DAILY ? 86400 : f == JOB_HOURLY ? 3600 : 60;
        const int64_t p = first_period(floor_div(base, unit), floor_div(t, unit));
        // The period holding t may have no time left; the next has.
        for (int k = 0; k < 2; ++k)
            if (const int64_t r = in_unit(p + k * int64_t{s.interval}, f); r != JOB_NEVER) return r;
        return JOB_NEVER;
    }
};

}  // namespace

int64_t compute_next_runtime(int64_t base, int64_t now, const JobSchedule& s) {
    if (s.interval < 1 || s.freq < JOB_YEARLY || s.freq > JOB_SECONDLY) return JOB_NEVER;
    if (base >= zv::types::DT_MAX / zv::types::USEC_PER_SEC) return JOB_NEVER;
    const int64_t t = now > base ? now : base + 1;
    const NextRun run(s, t);
    switch (static_cast<JobFreq>(s.freq)) {
    case JOB_SECONDLY: {
        const int64_t n = base + (t - base) / s.interval * s.interval;
        return n >= t ? n : n + s.interval;
    }
    case JOB_MINUTELY:
    case JOB_HOURLY:
    case JOB_DAILY: return run.by_units(base, static_cast<JobFreq>(s.freq));
    default: return run.by_days(base);
    }
}

int64_t get_next_schd_time(const char* text, int64_t time_us) {
    JobSchedule s{};
    parse_job_sched_str(curr_mem(), text, &s);
    const int64_t r = compute_next_runtime(floor_div(time_us, zv::types::USEC_PER_SEC), sys_time.load(), s);
    clr_job_sched_info(&s);
    return r == JOB_NEVER ? 0 : r * zv::types::USEC_PER_SEC;
}

}  // namespace zv::sql
