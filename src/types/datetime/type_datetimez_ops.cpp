// DATETIME WITH TIME ZONE operators, functions and aggregates. Three
// readings of a value are used: the instant (comparisons, differences in
// microseconds, day and DAY TO SECOND arithmetic, OVERLAPS, MIN, MAX), and
// the local reading (everything by the calendar: fields, TRUNC, ROUND,
// months, NEXT_DAY), whose result goes back to an instant by subtracting the
// same zone. Results of the type keep the operand's zone.
#include <cstring>

#include "runtime/error.h"
#include "types/datetime/dt_cell.h"
#include "types/datetime/type_datetimez.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace dtcell;

namespace {

// Minutes to microseconds: a zone of 60 gives 3,600,000,000.
int64_t zone_usec(int16_t zone) { return zone * 60 * USEC_PER_SEC; }
int64_t local_of(const DtzValue& d) { return d.instant + zone_usec(d.zone); }

// The calendar fields of a value as its own zone shows them. The cell must not be NULL, as dtz_of
// does not test it.
tagDateTime local_tm(const ZVVar* c) {
    tagDateTime tm;
    dt2tm(local_of(dtz_of(c)), &tm);
    return tm;
}

// A result from a local reading, in the operand's zone.
void set_local(ZVVar* r, int64_t local, int16_t zone) { set_dtz(r, checked_dt(local - zone_usec(zone)), zone); }

// A NULL on either side gives BOOL_UNKNOWN through var_set_cmp, unlike the arithmetic below, which
// leaves NULL handling to null_in.
template <numops::Cmp C>
void cmp(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(r, BOOL_UNKNOWN);
    var_set_cmp(r, numops::cmp_holds<C>(dtz_of(&a[0]).instant, dtz_of(&a[1]).instant) ? BOOL_TRUE : BOOL_FALSE);
}

// The second operand is a number of days and may have a fraction: 1.5 adds 129,600,000,000
// microseconds. The sum is made on the instant, so a day is a fixed 24 hours and the zone passes
// through unchanged.
void add_double(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    DtzValue d = dtz_of(&a[0]);
    set_dtz(r, add_dt(d.instant, days_to_usec(sign * var_get<double>(&a[1]))), d.zone);
}

// instant + us, the interval bounded by 36500000 days.
int64_t plus_interval(int64_t instant, int64_t us) {
    // The bound is about 3.15e18 microseconds, which still fits a signed 64-bit number. It is
    // tested before add_dt so that an extreme interval is refused ahead of the addition.
    if (us < -36500000 * USEC_PER_DAY || us > 36500000 * USEC_PER_DAY) rk_throw(LV_ERROR, ERR_DATA_LEN);
    return add_dt(instant, us);
}

void add_interval(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    DtzValue d = dtz_of(&a[0]);
    set_dtz(r, plus_interval(d.instant, sign * var_get<int64_t>(&a[1])), d.zone);
}

// Months have no fixed length, so they are added to the local calendar fields and the result is
// turned back into an instant. With zone 120, 2024-01-31 23:00 UTC reads as 1 February 01:00; one
// month later is 1 March 01:00 local, which is 2024-02-29 23:00 UTC. The count is widened before
// the sign is applied, so negating the smallest 32-bit value cannot overflow.
void add_ym(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    DtzValue d = dtz_of(&a[0]);
    tagDateTime tm;
    dt2tm(local_of(d), &tm);
    add_interval_months(&tm, sign * static_cast<int64_t>(var_get<int32_t>(&a[1])));
    set_local(r, tm2dt(&tm), d.zone);
}

// The operator means first minus second, the opposite sign of months_from, whose plain result
// dtz_months_between returns.
int32_t month_diff(ZVVar* a) { return -months_from(local_tm(&a[0]), local_tm(&a[1])); }

// The weekday comes from the local reading, but whole days are added to the instant. As the zone
// stays the same, the local time of day is kept. A negative target, meaning the weekday was not
// recognised, gives NULL; callers have already dealt with NULL arguments.
void next_day_to(ZVVar* a, ZVVar* r, int target) {
    if (target < 0) return var_set_null(r);
    DtzValue d = dtz_of(&a[0]);
    set_dtz(r, add_dt(d.instant, days_to_weekday(local_tm(&a[0]).weekday, target) * USEC_PER_DAY), d.zone);
}

// Common body of the two-argument TRUNC and ROUND. An unknown unit raises an error before a result
// is written. The cut is made on the local reading, so day and month boundaries are those of the
// operand's zone.
void unit_result(ZVVar* a, ZVVar* r, bool round) {
    if (null_in(a, 2, r)) return;
    Unit u = unit_of(&a[1]);
    if (u == U_OTHER) raise_unit(&a[1]);
    DtzValue d = dtz_of(&a[0]);
    set_local(r, round ? round_dt(local_of(d), u) : trunc_dt(local_of(d), u), d.zone);
}

// Both ends belong to the period, so periods that only touch overlap: 1 to 5 and 5 to 9 give 5 <=
// 9 and 5 >= 5, which is true.
void overlap_test(ZVVar* r, int64_t s1, int64_t e1, int64_t s2, int64_t e2) {
    var_set_bool(r, s1 <= e2 && e1 >= s2 ? BOOL_TRUE : BOOL_FALSE);
}

// The aggregate state: instant (8 bytes), zone (2), has-value byte.
template <bool MAX>
void minmax_step(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    char* p = static_cast<char*>(st);
    const char* v = var_data(in);
    int64_t cur, x;
    std::memcpy(&cur, p, 8);
    std::memcpy(&x, v, 8);
    // While the flag byte is zero, cur holds no value and is ignored, so the state must start with
    // that byte zero. The comparison is strict: of two equal instants in different zones, the one
    // seen first stays, with its zone.
    if (!p[DTZ_LEN] || (MAX ? x > cur : x < cur)) {
        // Copies instant and zone together, so the result shows the zone of the row that won.
        std::memcpy(p, v, DTZ_LEN);
        p[DTZ_LEN] = 1;
    }
}

// The first 10 bytes of a state are laid out like a cell's data, so the other state is wrapped as
// a non-NULL pointer cell and run through the ordinary step. A state that saw no value is skipped,
// because its bytes would otherwise count as a value.
template <bool MAX>
void minmax_merge(void* st, const void* other) {
    const char* o = static_cast<const char*>(other);
    if (!o[DTZ_LEN]) return;
    ZVVar v{};
    v.len = VAR_NOTNULL | VAR_PTR | DTZ_LEN;
    // The cell only borrows the other state's bytes. The const_cast does no harm because
    // minmax_step just reads its input.
    v.v.ptr = const_cast<char*>(o);
    minmax_step<MAX>(st, &v);
}

}  // namespace

void datetimez_e_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_EQ>(a, r); }
void datetimez_g_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_GT>(a, r); }
void datetimez_l_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_LT>(a, r); }
void datetimez_le_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_LE>(a, r); }
void datetimez_ne_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_NE>(a, r); }
void datetimez_ge_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_GE>(a, r); }

// Instants are already in UTC, so the zones need no correction: 12:00 at +60 minus 11:00 at 0 is
// zero.
void datetimez_sub_t(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int64_t>(r, dtz_of(&a[0]).instant - dtz_of(&a[1]).instant);
}
void dtz_sub_t_ym(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int32_t>(r, month_diff(a));
}
void dtz_sub_t_y(ZVVar* a, ZVVar* r) {
    // Integer division drops the remainder toward zero: 23 months give 1 year and -13 months give
    // -1.
    if (!null_in(a, 2, r)) var_set<int32_t>(r, month_diff(a) / 12);
}

void datetimez_add_day(ZVVar* a, ZVVar* r) { add_double(a, r, 1); }
void datetimez_sub_day(ZVVar* a, ZVVar* r) { add_double(a, r, -1); }
void datetimez_add_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, 1); }
void datetimez_sub_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, -1); }
void datetimez_add_tl2(ZVVar* a, ZVVar* r) { add_ym(a, r, 1); }
void datetimez_sub_tl2(ZVVar* a, ZVVar* r) { add_ym(a, r, -1); }

void dtz_get_year(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_tm(&a[0]).year);
}
void dtz_get_month(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_tm(&a[0]).month);
}
void dtz_get_day(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_tm(&a[0]).day);
}
// secs counts from local midnight. For 13:45:10 it is 49510, and 49510 / 3600 is 13.
void dtz_get_hour(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_tm(&a[0]).secs / 3600);
}
// Takes the seconds left after whole hours: 49510 % 3600 is 2710, and 2710 / 60 is 45.
void dtz_get_minute(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_tm(&a[0]).secs % 3600 / 60);
}
void dtz_get_second(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    tagDateTime tm = local_tm(&a[0]);
    // Dividing by the double 1e6 keeps the fraction: 10 seconds and 250000 microseconds give
    // 10.25.
    var_set<double>(r, tm.secs % 60 + tm.usecs / 1e6);
}
void dtz_get_date(ZVVar* a, ZVVar* r) {
    // Floor division matters before 1970: one microsecond before local midnight of 1970-01-01 is
    // day -1, where plain division would give 0.
    if (!null_in(a, 1, r)) var_set<int32_t>(r, static_cast<int32_t>(floor_div(local_of(dtz_of(&a[0])), USEC_PER_DAY)));
}
void dtz_get_time(ZVVar* a, ZVVar* r) {
    // floor_mod keeps the time of day non-negative for readings before 1970: -1 becomes
    // 86,399,999,999 microseconds, stored as 86,399,999 milliseconds. Digits below a millisecond
    // are dropped.
    if (!null_in(a, 1, r)) var_set<int32_t>(r, static_cast<int32_t>(floor_mod(local_of(dtz_of(&a[0])), USEC_PER_DAY) / 1000));
}

// Without a unit the cut is at local midnight. With zone 60, 23:30 UTC reads as 00:30 of the next
// day, and the result is that day's 00:00 local, which is 23:00 UTC.
void dtz_trunc_t1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    DtzValue d = dtz_of(&a[0]);
    set_local(r, trunc_dt(local_of(d), U_DAY), d.zone);
}
void dtz_round_t1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    DtzValue d = dtz_of(&a[0]);
    set_local(r, round_dt(local_of(d), U_DAY), d.zone);
}
void dtz_trunc_t(ZVVar* a, ZVVar* r) { unit_result(a, r, false); }
void dtz_round_t(ZVVar* a, ZVVar* r) { unit_result(a, r, true); }

void dtz_next_day(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) next_day_to(a, r, weekday_of_name(&a[1]));
}
void dtz_next_day1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) next_day_to(a, r, weekday_of_number(var_get<int32_t>(&a[1])));
}

void dtz_months_between(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int32_t>(r, months_from(local_tm(&a[0]), local_tm(&a[1])));
}

// Same path as add_ym but through add_months_tm, where the interval operators use
// add_interval_months; a change to one helper does not reach the other.
void dtz_add_months(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    DtzValue d = dtz_of(&a[0]);
    tagDateTime tm;
    dt2tm(local_of(d), &tm);
    add_months_tm(&tm, var_get<int32_t>(&a[1]));
    set_local(r, tm2dt(&tm), d.zone);
}

void dtz_overlaps(ZVVar* a, ZVVar* r) {
    if (null_in(a, 4, r)) return;
    overlap_test(r, dtz_of(&a[0]).instant, dtz_of(&a[1]).instant, dtz_of(&a[2]).instant, dtz_of(&a[3]).instant);
}
// Here the second and fourth arguments are lengths, not ends. Each end is computed from its own
// start by plus_interval, which also refuses lengths beyond its bound.
void dtz_overlaps1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 4, r)) return;
    int64_t s1 = dtz_of(&a[0]).instant, s2 = dtz_of(&a[2]).instant;
    overlap_test(r, s1, plus_interval(s1, var_get<int64_t>(&a[1])), s2, plus_interval(s2, var_get<int64_t>(&a[3])));
}

void datetimez_min(void* st, ZVVar* in) { minmax_step<false>(st, in); }
void datetimez_max(void* st, ZVVar* in) { minmax_step<true>(st, in); }
void datetimez_min_merge(void* st, const void* other) { minmax_merge<false>(st, other); }
void datetimez_max_merge(void* st, const void* other) { minmax_merge<true>(st, other); }

// A group with no non-NULL input never set the flag byte, and its result is NULL.
void datetimez_minmax_result(void* st, ZVVar* out) {
    const char* p = static_cast<const char*>(st);
    if (!p[DTZ_LEN]) return var_set_null(out);
    int64_t instant;
    int16_t zone;
    std::memcpy(&instant, p, 8);
    std::memcpy(&zone, p + 8, 2);
    set_dtz(out, instant, zone);
}

namespace {

constexpr const char* DTZ = "DATETIME WITH TIME ZONE";
constexpr const char* DS = "INTERVAL DAY TO SECOND";
constexpr const char* YM = "INTERVAL YEAR TO MONTH";
using numops::cmp_row;
using numops::op_row;

// Each parameter node names a type and points to the next one, so lists are built from the tail.
// p_ovl1 reads as value, interval, value, interval.
const MethodParam p_dtz = {DTZ, nullptr};
const MethodParam p_char = {"CHAR", nullptr};
const MethodParam p_int = {"INTEGER", nullptr};
const MethodParam p_dtz_char = {DTZ, &p_char};
const MethodParam p_dtz_int = {DTZ, &p_int};
const MethodParam p_dtz_dtz = {DTZ, &p_dtz};
const MethodParam p_dtz3 = {DTZ, &p_dtz_dtz};
const MethodParam p_dtz4 = {DTZ, &p_dtz3};
const MethodParam p_ds = {DS, nullptr};
const MethodParam p_dtz_ds = {DTZ, &p_ds};
const MethodParam p_ds_dtz_ds = {DS, &p_dtz_ds};
const MethodParam p_ovl1 = {DTZ, &p_ds_dtz_ds};

// The comparison rows point at other rows by index: first the operator for swapped operands, then
// the negated one. For ">" these are rows 12 ("<") and 13 ("<="). A row inserted above them shifts
// the positions, and all these indexes must follow.
Operator ops[] = {
    op_row("+", DTZ, "DOUBLE", DTZ, datetimez_add_day),
    op_row("+", DTZ, DS, DTZ, datetimez_add_tl),
    op_row("-", DTZ, "DOUBLE", DTZ, datetimez_sub_day),
    op_row("-", DTZ, DS, DTZ, datetimez_sub_tl),
    op_row("-", DTZ, DTZ, DS, datetimez_sub_t),
    op_row("-", DTZ, DTZ, YM, dtz_sub_t_ym),
    op_row("-", DTZ, DTZ, "INTERVAL MONTH", dtz_sub_t_ym),
    op_row("-", DTZ, DTZ, "INTERVAL YEAR", dtz_sub_t_y),
    op_row("+", DTZ, YM, DTZ, datetimez_add_tl2),
    op_row("-", DTZ, YM, DTZ, datetimez_sub_tl2),
    cmp_row("=", DTZ, datetimez_e_cmp, &ops[10], &ops[14]),
    cmp_row(">", DTZ, datetimez_g_cmp, &ops[12], &ops[13]),
    cmp_row("<", DTZ, datetimez_l_cmp, &ops[11], &ops[15]),
    cmp_row("<=", DTZ, datetimez_le_cmp, &ops[15], &ops[11]),
    cmp_row("<>", DTZ, datetimez_ne_cmp, &ops[14], &ops[10]),
    cmp_row(">=", DTZ, datetimez_ge_cmp, &ops[13], &ops[12]),
};

Method mthds[] = {
    {"GETSECOND", "DOUBLE", 1, &p_dtz, dtz_get_second, 0},
    {"EXTRACT_SECOND", "DOUBLE", 1, &p_dtz, dtz_get_second, 0},
    {"GETMINUTE", "INTEGER", 1, &p_dtz, dtz_get_minute, 0},
    {"EXTRACT_MINUTE", "INTEGER", 1, &p_dtz, dtz_get_minute, 0},
    {"GETHOUR", "INTEGER", 1, &p_dtz, dtz_get_hour, 0},
    {"EXTRACT_HOUR", "INTEGER", 1, &p_dtz, dtz_get_hour, 0},
    {"GETYEAR", "INTEGER", 1, &p_dtz, dtz_get_year, 0},
    {"EXTRACT_YEAR", "INTEGER", 1, &p_dtz, dtz_get_year, 0},
    {"GETMONTH", "INTEGER", 1, &p_dtz, dtz_get_month, 0},
    {"EXTRACT_MONTH", "INTEGER", 1, &p_dtz, dtz_get_month, 0},
    {"GETDAY", "INTEGER", 1, &p_dtz, dtz_get_day, 0},
    {"EXTRACT_DAY", "INTEGER", 1, &p_dtz, dtz_get_day, 0},
    {"GETDATE", "DATE", 1, &p_dtz, dtz_get_date, 0},
    {"GETTIME", "TIME", 1, &p_dtz, dtz_get_time, 0},
    {"ROUND", DTZ, 1, &p_dtz, dtz_round_t1, 0},
    {"ROUND", DTZ, 2, &p_dtz_char, dtz_round_t, 0},
    {"TRUNC", DTZ, 1, &p_dtz, dtz_trunc_t1, 0},
    {"TRUNC", DTZ, 2, &p_dtz_char, dtz_trunc_t, 0},
    {"NEXT_DAY", DTZ, 2, &p_dtz_char, dtz_next_day, 0},
    {"NEXT_DAY", DTZ, 2, &p_dtz_int, dtz_next_day1, 0},
    {"MONTHS_BETWEEN", "INTEGER", 2, &p_dtz_dtz, dtz_months_between, 0},
    {"ADD_MONTHS", DTZ, 2, &p_dtz_int, dtz_add_months, 0},
    {"OVERLAPS", "BOOLEAN", 4, &p_dtz4, dtz_overlaps, 0},
    {"OVERLAPS", "BOOLEAN", 4, &p_ovl1, dtz_overlaps1, 0},
};

// The state size 11 is DTZ_LEN plus the flag byte that minmax_step keeps at offset DTZ_LEN.
Aggre aggrs[] = {
    {"MAX", DTZ, DTZ, numops::agg_nothing, datetimez_max, numops::agg_nothing, datetimez_max_merge,
     datetimez_minmax_result, 11, 0},
    {"MIN", DTZ, DTZ, numops::agg_nothing, datetimez_min, numops::agg_nothing, datetimez_min_merge,
     datetimez_minmax_result, 11, 0},
};

}  // namespace

TypeRows get_datetimez_rows() { return numops::make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
