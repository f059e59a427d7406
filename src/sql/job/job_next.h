// When a job falls due next: from its parsed recurrence (job_sched.h) and a
// base time, the first time after the base and not before now that the
// rule allows. Times are seconds of the server clock (sys_time: the system
// clock shifted by the configured time zone), so "BYHOUR=8" is eight
// o'clock of that clock.
#pragma once

#include <cstdint>

#include "sql/job/job_sched.h"

namespace zv::sql {

// No further run.
constexpr int64_t JOB_NEVER = INT64_MAX;

// The next due time after base and not before now. The frequency's periods
// from base on, INTERVAL apart, are searched for a candidate day and time;
// a rule that allows none within the search (a yearly 29 February of years
// the interval never makes leap years, a monthly 31st of months the
// interval only meets short) gives JOB_NEVER rather than a time that is
// due at once.
int64_t compute_next_runtime(int64_t base, int64_t now, const JobSchedule& s);

// The next run of recurrence text after time (microseconds of the server
// clock) as seen now; 0 when the rule yields no further run. Raises the
// text's errors.
int64_t get_next_schd_time(const char* text, int64_t time_us);

}  // namespace zv::sql
