// A job's recurrence text, such as "FREQ=DAILY;INTERVAL=2;BYHOUR=8,20;",
// checked and read into a JobSchedule. The job routines check texts with it
// before they store them, and the scheduler reads a job's text with it to
// compute its run times (job_next.h).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

enum JobFreq : uint32_t {
    JOB_YEARLY = 2,
    JOB_MONTHLY = 3,
    JOB_WEEKLY = 4,
    JOB_DAILY = 5,
    JOB_HOURLY = 6,
    JOB_MINUTELY = 7,
    JOB_SECONDLY = 8,
};

// The BY lists, in the order of the record.
enum SchedBy : int {
    BY_MONTH,
    BY_WEEKNO,
    BY_YEARDAY,
    BY_DATE,      // (month << 16) | day of the month, written as MMDD
    BY_MONTHDAY,  // 1 to 31, or -1 (the last day) to -31
    BY_DAY,       // (count << 16) | weekday (0 Sunday .. 6 Saturday); count 0: every such weekday
    BY_HOUR,
    BY_MINUTE,
    BY_SECOND,
    BY_SETPOS,
    BY_PERIOD,
    BY_LISTS
};

struct SchedList {
    int32_t n;
    int32_t* v;
};

// Zeroed by the caller before parsing.
struct JobSchedule {
    uint32_t freq;
    uint32_t interval;  // 1 to 999
    uint32_t periods;
    SchedList by[BY_LISTS];
};

// The most values one BY list may hold; a longer list is refused.
constexpr int32_t SCHED_LIST_MAX = 368;

// Checks text and fills out. With a null ctx the text is checked whole but
// only freq, interval and periods are kept. Raises (level 11) the error of
// the first fault found.
void parse_job_sched_str(MemCtx* ctx, const char* text, JobSchedule* out);

// Frees the value arrays of s and clears their pointers.
void clr_job_sched_info(JobSchedule* s);

// The weekday of a BY_DAY value and its count (signed).
inline int32_t sched_weekday(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFF); }
inline int32_t sched_day_count(int32_t v) { return v >> 16; }

}  // namespace zv::sql
