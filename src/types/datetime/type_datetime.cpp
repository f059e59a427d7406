// The DATETIME type. Descriptor and wire form first, then the operators,
// the functions, the conversions and the registry rows.
#include "types/datetime/type_datetime.h"

#include "runtime/error.h"
#include "types/datetime/dt_cell.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_wire.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace dtcell;

namespace {

// Implements DATETIME as a 64-bit count of microseconds: arithmetic, calendar functions, OVERLAPS,
// conversions, session output and the rows that register them. Day and time lengths are added
// straight to the count, while months and month ends go through the split fields of dt2tm and back
// through tm2dt. Results are range checked on the way, by set_dt or checked_dt here or in the
// shared adding routine. Values before 1970 are negative, so taking the day or the time of day out
// of the count uses floor division. The closing tables bind SQL names and argument types to the
// functions for get_datetime_rows.
int64_t dt_arg(const ZVVar* c) { return var_get<int64_t>(c); }
void set_dt(ZVVar* r, int64_t v) { var_set<int64_t>(r, checked_dt(v)); }

tagDateTime tm_of(const ZVVar* c) {
    tagDateTime tm;
    dt2tm(dt_arg(c), &tm);
    return tm;
}

// Months have no fixed length, so the sum is made on calendar fields and not on the microsecond
// count. add_ym uses it for the operators and datetime_overlaps2 for the ends of its periods.
int64_t plus_months(int64_t v, int64_t months) {
    tagDateTime tm;
    dt2tm(v, &tm);
    add_interval_months(&tm, months);
    return checked_dt(tm2dt(&tm));
}

// The sign is applied to the day count before conversion, so one path serves both operators.
// Fractions carry into the time of day: 1.5 days is 129600000000 microseconds.
void add_double(ZVVar* a, ZVVar* r, int sign) {
    if (!null_in(a, 2, r)) var_set<int64_t>(r, add_dt(dt_arg(&a[0]), days_to_usec(sign * var_get<double>(&a[1]))));
}

void add_interval(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    int64_t us = var_get<int64_t>(&a[1]);
    // The smallest 64-bit value has no positive counterpart, so multiplying it by -1 would
    // overflow. It is refused before the multiplication; adding it needs no such test, since the
    // sign is then 1.
    if (sign < 0 && us == INT64_MIN) rk_throw(LV_ERROR, ERR_DATA_LEN);
    var_set<int64_t>(r, add_dt(dt_arg(&a[0]), sign * us));
}

void add_ym(ZVVar* a, ZVVar* r, int sign) {
    // The month count is widened to 64 bits before the sign is applied, so negating the smallest
    // 32-bit value cannot overflow.
    if (!null_in(a, 2, r)) var_set<int64_t>(r, plus_months(dt_arg(&a[0]), sign * static_cast<int64_t>(var_get<int32_t>(&a[1]))));
}

// Whole days are added to the full value, so the time of day survives: the result falls on the
// target weekday at the same clock time. A negative target gives NULL.
void next_day_to(ZVVar* a, ZVVar* r, int target) {
    if (target < 0) return var_set_null(r);
    set_dt(r, dt_arg(&a[0]) + days_to_weekday(tm_of(&a[0]).weekday, target) * USEC_PER_DAY);
}

// Both comparisons include equality, so periods that merely touch overlap: for 1 to 5 and 5 to 9,
// 5 >= 5 and 1 <= 9 hold and the result is true.
void overlap_test(ZVVar* r, int64_t s1, int64_t e1, int64_t s2, int64_t e2) {
    var_set_bool(r, e1 >= s2 && s1 <= e2 ? BOOL_TRUE : BOOL_FALSE);
}

}  // namespace

TType* make_type_datetime() { return new_type("DATETIME", TypeID::DateTime, 8, datetime_cmp, datetime_output); }

int datetime_cmp(const void* a, int alen, const void* b, int blen) { return numops::raw_cmp<int64_t>(a, alen, b, blen); }

void datetime_output(ZVVar* v, DBC* s) {
    // A length of 0 with no bytes after it stands for NULL in both kinds of session.
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    if (s->text_results) {
        char text[DT_TEXT_SIZE];
        return dtwire::send_text(s, text, dt2s(dt_arg(v), text, TF_YYYY_MM_DD_TIME));
    }
    unsigned char b[8];
    // The division drops the microseconds toward zero, on both sides of 1970: 1234567 is sent as
    // 1234 and -1500 as -1. A client in a binary session therefore sees less precision than is
    // stored.
    dtwire::put_be(b, static_cast<uint64_t>(dt_arg(v) / 1000), 8);
    dbc_send_u32(s, 8);
    dbc_send(s, b, 8);
}

void datetime_e_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int64_t, numops::CMP_EQ>(a, r); }
void datetime_g_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int64_t, numops::CMP_GT>(a, r); }
void datetime_l_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int64_t, numops::CMP_LT>(a, r); }
void datetime_le_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int64_t, numops::CMP_LE>(a, r); }
void datetime_ne_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int64_t, numops::CMP_NE>(a, r); }
void datetime_ge_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int64_t, numops::CMP_GE>(a, r); }

void datetime_add_day(ZVVar* a, ZVVar* r) { add_double(a, r, 1); }
void datetime_sub_day(ZVVar* a, ZVVar* r) { add_double(a, r, -1); }
void datetime_add_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, 1); }
void datetime_sub_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, -1); }
void datetime_add_tl2(ZVVar* a, ZVVar* r) { add_ym(a, r, 1); }
void datetime_sub_tl2(ZVVar* a, ZVVar* r) { add_ym(a, r, -1); }

// The difference keeps its sign: an earlier value minus a later one gives a negative interval.
void datetime_sub_dt(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int64_t>(r, dt_arg(&a[0]) - dt_arg(&a[1]));
}

void date_add_time(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    // TIME holds milliseconds in 32 bits. The 64-bit factor 1000 is needed because a late time
    // such as 86399999 would overflow when turned into microseconds in 32 bits. Day 1 plus 01:00
    // gives 86400000000 + 3600000000 = 90000000000.
    var_set<int64_t>(r, add_dt(var_get<int32_t>(&a[0]) * USEC_PER_DAY, var_get<int32_t>(&a[1]) * int64_t{1000}));
}

void dt2char1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    char text[DT_TEXT_SIZE];
    set_char(r, text, static_cast<size_t>(dt2s(dt_arg(&a[0]), text, TF_YYYY_MM_DD_TIME)));
}

void dt2char(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) set_model_text(r, fmt_fields_dt(dt_arg(&a[0]), FMT_DATETIME), &a[1]);
}

void str2dt_p1(ZVVar* a, ZVVar* r) {
    // Keeps 6 fraction digits, the full microsecond precision, where str_to_dt takes the number
    // from its modifier.
    if (!null_in(a, 1, r)) var_set<int64_t>(r, str2dt(var_data(&a[0]), var_len(&a[0]), TF_ANY, 6));
}

void str2dt_p2(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    int64_t v = 0;
    // The parser reports failure by status, so this must raise before v is used. What was parsed
    // still passes the range check in set_dt.
    raise_dt_status(dt_parse_model(var_data(&a[0]), var_len(&a[0]), var_data(&a[1]), var_len(&a[1]), &v, nullptr));
    set_dt(r, v);
}

void datetime_get_year(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).year);
}
void datetime_get_month(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).month);
}
void datetime_get_day(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).day);
}
// The fields hold the time of day as one count of seconds, which this and the next two functions
// take apart. For 13:45:30 it is 49530: 49530 / 3600 is hour 13, 49530 / 60 % 60 is minute 45 and
// 49530 % 60 is second 30.
void datetime_get_hour(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).secs / 3600);
}
void datetime_get_minute(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).secs / 60 % 60);
}
void datetime_get_second(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    tagDateTime tm = tm_of(&a[0]);
    // Dividing by the floating 1e6 keeps the fraction: 30 seconds and 250000 microseconds give
    // 30.25.
    var_set<double>(r, tm.secs % 60 + tm.usecs / 1e6);
}
void datetime_get_date(ZVVar* a, ZVVar* r) {
    // Floor division puts a moment before 1970 on the day that contains it: -1 microsecond is day
    // -1, not day 0.
    if (!null_in(a, 1, r)) var_set<int32_t>(r, static_cast<int32_t>(floor_div(dt_arg(&a[0]), USEC_PER_DAY)));
}
void datetime_get_time(ZVVar* a, ZVVar* r) {
    // floor_mod matches the floor division in datetime_get_date, so the time of day is not
    // negative even before 1970: -1 microsecond gives 86399999 milliseconds, the last of day -1.
    // Microseconds below a millisecond are dropped, as TIME has no room for them.
    if (!null_in(a, 1, r)) var_set<int32_t>(r, static_cast<int32_t>(floor_mod(dt_arg(&a[0]), USEC_PER_DAY) / 1000));
}

// Without a unit, rounding and truncation both work to the day.
void datetime_round_t1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) set_dt(r, round_dt(dt_arg(&a[0]), U_DAY));
}
void datetime_trunc_t1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) set_dt(r, trunc_dt(dt_arg(&a[0]), U_DAY));
}
// Every unit that unit_of recognises is passed on, hours and seconds included, unlike the DATE
// version, which refuses those two.
void datetime_round_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    Unit u = unit_of(&a[1]);
    if (u == U_OTHER) raise_unit(&a[1]);
    set_dt(r, round_dt(dt_arg(&a[0]), u));
}
void datetime_trunc_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    Unit u = unit_of(&a[1]);
    if (u == U_OTHER) raise_unit(&a[1]);
    set_dt(r, trunc_dt(dt_arg(&a[0]), u));
}

void datetime_next_day(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) next_day_to(a, r, weekday_of_name(&a[1]));
}
void datetime_next_day1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) next_day_to(a, r, weekday_of_number(var_get<int32_t>(&a[1])));
}

void datetime_last_day(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    tagDateTime tm = tm_of(&a[0]);
    tm.day = month_length(tm.year, tm.month);
    // The time of day is cleared, so the result is midnight of the last day: 2024-02-10 13:45
    // becomes 2024-02-29 00:00.
    tm.secs = tm.usecs = 0;
    set_dt(r, tm2dt(&tm));
}

void datetime_months_between(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int32_t>(r, months_from(tm_of(&a[0]), tm_of(&a[1])));
}

void datetime_add_months(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    int32_t n = var_get<int32_t>(&a[1]);
    // The count is limited to 120000 months, 10000 years, either way before any field is changed.
    // The result still needs the check in set_dt, since a smaller count can also leave the range.
    if (n < -120000 || n > 120000) rk_throw(LV_ERROR, ERR_DATA_LEN);
    tagDateTime tm = tm_of(&a[0]);
    add_months_tm(&tm, n);
    set_dt(r, tm2dt(&tm));
}

void datetime_overlaps(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 4, r)) overlap_test(r, dt_arg(&a[0]), dt_arg(&a[1]), dt_arg(&a[2]), dt_arg(&a[3]));
}
// The cells are start, length, start, length. Each end is computed from its own start, and an end
// outside the DATETIME range raises an error instead of giving a truth value.
void datetime_overlaps1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 4, r)) return;
    overlap_test(r, dt_arg(&a[0]), add_dt(dt_arg(&a[0]), var_get<int64_t>(&a[1])), dt_arg(&a[2]),
                 add_dt(dt_arg(&a[2]), var_get<int64_t>(&a[3])));
}
// As above with lengths in months, so an end depends on the calendar: 2024-01-10 and 1 month ends
// on 2024-02-10, and a second period starting at that very moment still overlaps.
void datetime_overlaps2(ZVVar* a, ZVVar* r) {
    if (null_in(a, 4, r)) return;
    overlap_test(r, dt_arg(&a[0]), plus_months(dt_arg(&a[0]), var_get<int32_t>(&a[1])), dt_arg(&a[2]),
                 plus_months(dt_arg(&a[2]), var_get<int32_t>(&a[3])));
}

// Not the inverse of the binary session form: the 8 bytes are microseconds with the lowest byte
// first, while datetime_output sends milliseconds with the highest first. Another length raises an
// error.
void bin_to_dt(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    if (var_len(src) != 8) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    const auto* p = reinterpret_cast<const unsigned char*>(var_data(src));
    uint64_t u = 0;
    // Starting at the last byte and shifting left leaves p[0] as the lowest byte of the value.
    for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
    set_dt(dst, static_cast<int64_t>(u));
}

void date_to_dt(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    var_set<int64_t>(dst, var_get<int32_t>(src) * USEC_PER_DAY);
}

void str_to_dt(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    static const char* const words[] = {"DATETIME", "TIMESTAMP"};
    const char* body;
    size_t n;
    // The count 2 must follow the size of words. body and n are filled by this call, so its status
    // is raised before they are read.
    raise_dt_status(literal_text(var_data(src), var_len(src), words, 2, &body, &n));
    var_set<int64_t>(dst, str2dt(body, n, TF_ANY, mod));
}

void dt_to_str(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    dt2char1(src, dst);
}

namespace {

using numops::cmp_row;
using numops::op_row;

// Lists are built from the last argument backwards, each node pointing to an existing tail. p_ovl1
// reads DATETIME, INTERVAL DAY TO SECOND, DATETIME, INTERVAL DAY TO SECOND by way of p_ds_dt_ds,
// p_dt_ds and p_ds.
const MethodParam p_dt = {"DATETIME", nullptr};
const MethodParam p_char = {"CHAR", nullptr};
const MethodParam p_int = {"INTEGER", nullptr};
const MethodParam p_char_char = {"CHAR", &p_char};
const MethodParam p_dt_char = {"DATETIME", &p_char};
const MethodParam p_dt_int = {"DATETIME", &p_int};
const MethodParam p_dt_dt = {"DATETIME", &p_dt};
const MethodParam p_dt3 = {"DATETIME", &p_dt_dt};
const MethodParam p_dt4 = {"DATETIME", &p_dt3};
const MethodParam p_ds = {"INTERVAL DAY TO SECOND", nullptr};
const MethodParam p_dt_ds = {"DATETIME", &p_ds};
const MethodParam p_ds_dt_ds = {"INTERVAL DAY TO SECOND", &p_dt_ds};
const MethodParam p_ovl1 = {"DATETIME", &p_ds_dt_ds};
const MethodParam p_ym = {"INTERVAL YEAR TO MONTH", nullptr};
const MethodParam p_dt_ym = {"DATETIME", &p_ym};
const MethodParam p_ym_dt_ym = {"INTERVAL YEAR TO MONTH", &p_dt_ym};
const MethodParam p_ovl2 = {"DATETIME", &p_ym_dt_ym};

// The first six rows refer to one another by position, first the operator with swapped operands,
// then the negation: "<=" names ">=" (row 5) and ">" (row 1). New rows belong after them, or the
// indexes must change too. The last row takes no DATETIME operand, only a DATE and a TIME.
Operator ops[] = {
    cmp_row("=", "DATETIME", datetime_e_cmp, &ops[0], &ops[4]),
    cmp_row(">", "DATETIME", datetime_g_cmp, &ops[2], &ops[3]),
    cmp_row("<", "DATETIME", datetime_l_cmp, &ops[1], &ops[5]),
    cmp_row("<=", "DATETIME", datetime_le_cmp, &ops[5], &ops[1]),
    cmp_row("<>", "DATETIME", datetime_ne_cmp, &ops[4], &ops[0]),
    cmp_row(">=", "DATETIME", datetime_ge_cmp, &ops[3], &ops[2]),
    op_row("+", "DATETIME", "DOUBLE", "DATETIME", datetime_add_day),
    op_row("-", "DATETIME", "DOUBLE", "DATETIME", datetime_sub_day),
    op_row("+", "DATETIME", "INTERVAL DAY TO SECOND", "DATETIME", datetime_add_tl),
    op_row("-", "DATETIME", "INTERVAL DAY TO SECOND", "DATETIME", datetime_sub_tl),
    op_row("+", "DATETIME", "INTERVAL YEAR TO MONTH", "DATETIME", datetime_add_tl2),
    op_row("-", "DATETIME", "INTERVAL YEAR TO MONTH", "DATETIME", datetime_sub_tl2),
    op_row("-", "DATETIME", "DATETIME", "INTERVAL DAY TO SECOND", datetime_sub_dt),
    op_row("+", "DATE", "TIME", "DATETIME", date_add_time),
};

// The three OVERLAPS rows have the same name and count, so only their parameter lists tell them
// apart. A row tied to the wrong list would make its function read a cell with the wrong type, for
// example months as microseconds.
Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_dt, dt2char1, 0},
    {"STROF", "CHAR", 1, &p_dt, dt2char1, 0},
    {"TO_NCHAR", "CHAR", 1, &p_dt, dt2char1, 0},
    {"TO_CHAR", "CHAR", 2, &p_dt_char, dt2char, 0},
    {"STROF", "CHAR", 2, &p_dt_char, dt2char, 0},
    {"TO_NCHAR", "CHAR", 2, &p_dt_char, dt2char, 0},
    {"TO_DATE", "DATETIME", 1, &p_char, str2dt_p1, 0},
    {"TO_DATE", "DATETIME", 2, &p_char_char, str2dt_p2, 0},
    {"GETYEAR", "INTEGER", 1, &p_dt, datetime_get_year, 0},
    {"EXTRACT_YEAR", "INTEGER", 1, &p_dt, datetime_get_year, 0},
    {"GETMONTH", "INTEGER", 1, &p_dt, datetime_get_month, 0},
    {"EXTRACT_MONTH", "INTEGER", 1, &p_dt, datetime_get_month, 0},
    {"GETDAY", "INTEGER", 1, &p_dt, datetime_get_day, 0},
    {"EXTRACT_DAY", "INTEGER", 1, &p_dt, datetime_get_day, 0},
    {"GETHOUR", "INTEGER", 1, &p_dt, datetime_get_hour, 0},
    {"EXTRACT_HOUR", "INTEGER", 1, &p_dt, datetime_get_hour, 0},
    {"GETMINUTE", "INTEGER", 1, &p_dt, datetime_get_minute, 0},
    {"EXTRACT_MINUTE", "INTEGER", 1, &p_dt, datetime_get_minute, 0},
    {"GETSECOND", "DOUBLE", 1, &p_dt, datetime_get_second, 0},
    {"EXTRACT_SECOND", "DOUBLE", 1, &p_dt, datetime_get_second, 0},
    {"GETDATE", "DATE", 1, &p_dt, datetime_get_date, 0},
    {"GETTIME", "TIME", 1, &p_dt, datetime_get_time, 0},
    {"ROUND", "DATETIME", 1, &p_dt, datetime_round_t1, 0},
    {"ROUND", "DATETIME", 2, &p_dt_char, datetime_round_t, 0},
    {"TRUNC", "DATETIME", 1, &p_dt, datetime_trunc_t1, 0},
    {"TRUNC", "DATETIME", 2, &p_dt_char, datetime_trunc_t, 0},
    {"NEXT_DAY", "DATETIME", 2, &p_dt_char, datetime_next_day, 0},
    {"NEXT_DAY", "DATETIME", 2, &p_dt_int, datetime_next_day1, 0},
    {"LAST_DAY", "DATETIME", 1, &p_dt, datetime_last_day, 0},
    {"MONTHS_BETWEEN", "INTEGER", 2, &p_dt_dt, datetime_months_between, 0},
    {"ADD_MONTHS", "DATETIME", 2, &p_dt_int, datetime_add_months, 0},
    {"OVERLAPS", "BOOLEAN", 4, &p_dt4, datetime_overlaps, 0},
    {"OVERLAPS", "BOOLEAN", 4, &p_ovl1, datetime_overlaps1, 0},
    {"OVERLAPS", "BOOLEAN", 4, &p_ovl2, datetime_overlaps2, 0},
};

// The value type in the templates must be the stored 64-bit one; the bool selects MAX when true
// and has to agree between step and merge.
Aggre aggrs[] = {
    {"MIN", "DATETIME", "DATETIME", numops::agg_nothing, numops::minmax_step<int64_t, false>, numops::agg_nothing,
     numops::minmax_merge<int64_t, false>, numops::minmax_result<int64_t>, 9, 0},
    {"MAX", "DATETIME", "DATETIME", numops::agg_nothing, numops::minmax_step<int64_t, true>, numops::agg_nothing,
     numops::minmax_merge<int64_t, true>, numops::minmax_result<int64_t>, 9, 0},
};

}  // namespace

TypeRows get_datetime_rows() { return numops::make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
