// The DATE type. Descriptor and wire form first, then the operators, the
// functions, the conversions and the registry rows.
#include "types/datetime/type_date.h"

#include <cstring>

#include "runtime/error.h"
#include "types/datetime/dt_cell.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_wire.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace dtcell;

namespace {

// Implements DATE as a 32-bit day number: arithmetic, calendar functions, conversions, session
// output and the rows that register them. Calendar work splits the day into fields with tm_of,
// changes a field and packs it again with tm2date. Work that shares a routine with DATETIME scales
// the day to the microseconds of its midnight and, where a DATE is wanted, divides back. Computed
// days that may fall out of range are stored through set_date, which checks them first. The tables
// at the end tie SQL names and argument types to these functions, and get_date_rows hands them
// out.
int32_t date_arg(const ZVVar* c) { return var_get<int32_t>(c); }
void set_date(ZVVar* r, int64_t d) { var_set<int32_t>(r, checked_date(d)); }

tagDateTime tm_of(const ZVVar* c) {
    tagDateTime tm;
    date2tm(date_arg(c), &tm);
    return tm;
}

// Division truncates toward zero, so part days are dropped in both directions: an interval of 36
// hours moves the date by 1 day, one of -36 hours by -1. The day count is limited before it is
// added, and set_date then checks the resulting date.
void add_days(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    int64_t us = var_get<int64_t>(&a[1]);
    int64_t n = us / USEC_PER_DAY;
    if (n < -36500000 || n > 36500000) rk_throw(LV_ERROR, ERR_DATA_LEN);
    set_date(r, date_arg(&a[0]) + sign * n);
}

void add_interval(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    tagDateTime tm = tm_of(&a[0]);
    // The count is widened before the sign is applied, because negating the smallest 32-bit value
    // would overflow in 32 bits.
    add_interval_months(&tm, sign * static_cast<int64_t>(var_get<int32_t>(&a[1])));
    set_date(r, tm2date(&tm));
}

// The result is a DATETIME cell, so the date enters as microseconds of its midnight and the sum is
// stored as 64 bits, not through set_date. Fractions of a day count: adding 0.5 gives noon of the
// same date.
void add_double(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    double days = var_get<double>(&a[1]);
    var_set<int64_t>(r, add_dt(date_arg(&a[0]) * USEC_PER_DAY, days_to_usec(sign * days)));
}

// Shared by both NEXT_DAY forms, which differ just in how they find target. A negative target
// gives NULL and raises no error.
void next_day_to(ZVVar* a, ZVVar* r, int target) {
    if (target < 0) return var_set_null(r);
    tagDateTime tm = tm_of(&a[0]);
    set_date(r, date_arg(&a[0]) + days_to_weekday(tm.weekday, target));
}

}  // namespace

TType* make_type_date() { return new_type("DATE", TypeID::Date, 4, date_cmp, date_output); }

int date_cmp(const void* a, int alen, const void* b, int blen) { return numops::raw_cmp<int32_t>(a, alen, b, blen); }

void date_output(ZVVar* v, DBC* s) {
    // NULL travels as a bare length of 0 with no bytes after it, in text and binary sessions
    // alike.
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    if (s->text_results) {
        char text[DT_TEXT_SIZE];
        return dtwire::send_text(s, text, date2s(date_arg(v), text, TF_YYYY_MM_DD));
    }
    unsigned char b[4];
    // The cast keeps the two's complement bits of days before 1970: day -1 goes out as FF FF FF
    // FF.
    dtwire::put_be(b, static_cast<uint32_t>(date_arg(v)), 4);
    dbc_send_u32(s, 4);
    dbc_send(s, b, 4);
}

// The six comparisons have no null_in call; the unknown truth value for a NULL comes out of cmp_op
// itself.
void date_e_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_EQ>(a, r); }
void date_g_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_GT>(a, r); }
void date_l_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_LT>(a, r); }
void date_le_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_LE>(a, r); }
void date_ne_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_NE>(a, r); }
void date_ge_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_GE>(a, r); }

void date_add_day(ZVVar* a, ZVVar* r) { add_double(a, r, 1); }
void date_sub_day(ZVVar* a, ZVVar* r) { add_double(a, r, -1); }
void date_add_tl(ZVVar* a, ZVVar* r) { add_days(a, r, 1); }
void date_sub_tl(ZVVar* a, ZVVar* r) { add_days(a, r, -1); }
void date_add_tl2(ZVVar* a, ZVVar* r) { add_interval(a, r, 1); }
void date_sub_tl2(ZVVar* a, ZVVar* r) { add_interval(a, r, -1); }

void date_sub_date(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    // One side is widened first so that the difference is taken in 64 bits. 2024-03-01 minus
    // 2024-02-28 is 2 days, stored as 172800000000 microseconds.
    var_set<int64_t>(r, (static_cast<int64_t>(date_arg(&a[0])) - date_arg(&a[1])) * USEC_PER_DAY);
}

// The date counts as its midnight, so the time of day of the DATETIME matters: 1970-01-02 minus
// 1970-01-01 18:00 gives 6 hours.
void date_sub_dt(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    var_set<int64_t>(r, date_arg(&a[0]) * USEC_PER_DAY - var_get<int64_t>(&a[1]));
}

void date2char1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    char text[DT_TEXT_SIZE];
    set_char(r, text, static_cast<size_t>(date2s(date_arg(&a[0]), text, TF_YYYY_MM_DD)));
}

void date2char(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    set_model_text(r, fmt_fields_dt(date_arg(&a[0]) * USEC_PER_DAY, FMT_DATE), &a[1]);
}

void date_get_year(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).year);
}
void date_get_month(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).month);
}
void date_get_day(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, tm_of(&a[0]).day);
}

// With no unit there is nothing to round off a whole day, so the value is copied; date_trunc_t1
// relies on the same copy.
void date_round_t1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, date_arg(&a[0]));
}
void date_trunc_t1(ZVVar* a, ZVVar* r) { date_round_t1(a, r); }

// A date has no time of day: units below a day leave it as it is.
void date_trunc_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    Unit u = unit_of(&a[1]);
    if (u == U_OTHER) raise_unit(&a[1]);
    const int64_t day = date_arg(&a[0]);
    if (u != U_YEAR && u != U_MONTH) return var_set<int32_t>(r, static_cast<int32_t>(day));
    // Only year and month change a date here. trunc_dt works on microseconds, hence the scaling up
    // and the division back to a day number.
    set_date(r, floor_div(trunc_dt(day * USEC_PER_DAY, u), USEC_PER_DAY));
}

void date_round_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    Unit u = unit_of(&a[1]);
    // Stricter than date_trunc_t: the hour and second units raise here just as an unknown unit
    // does, where truncation returns the date unchanged.
    if (u == U_OTHER || u == U_HOUR || u == U_SECOND) raise_unit(&a[1]);
    const int64_t day = date_arg(&a[0]);
    if (u != U_YEAR && u != U_MONTH) return var_set<int32_t>(r, static_cast<int32_t>(day));
    set_date(r, floor_div(round_dt(day * USEC_PER_DAY, u), USEC_PER_DAY));
}

void date_next_day(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) next_day_to(a, r, weekday_of_name(&a[1]));
}
void date_next_day1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) next_day_to(a, r, weekday_of_number(var_get<int32_t>(&a[1])));
}

void date_last_day(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    tagDateTime tm = tm_of(&a[0]);
    // The length depends on the year as well as the month: any date in February 2024 becomes the
    // 29th, in February 2023 the 28th.
    tm.day = month_length(tm.year, tm.month);
    set_date(r, tm2date(&tm));
}

void date_months_between(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int32_t>(r, months_from(tm_of(&a[0]), tm_of(&a[1])));
}

void date_add_months(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    tagDateTime tm = tm_of(&a[0]);
    add_months_tm(&tm, var_get<int32_t>(&a[1]));
    set_date(r, tm2date(&tm));
}

void bin_to_date(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    if (var_len(src) != 4) rk_throw(LV_ERROR, ERR_DATA_FORMAT, 0);
    const auto* p = reinterpret_cast<const unsigned char*>(var_data(src));
    // The bytes are read lowest first, the reverse of the order date_output sends: 01 00 00 00 is
    // day 1. The top byte is cast to unsigned before the shift because shifting it as an int could
    // run into the sign bit.
    uint32_t u = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    // Any 4 bytes can arrive here, so the day must pass the range check before it is stored.
    set_date(dst, static_cast<int32_t>(u));
}

void dt_to_date(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    // Floor division keeps times before 1970 on their own day: -1 microsecond belongs to day -1,
    // 1969-12-31, where plain division would give day 0.
    var_set<int32_t>(dst, static_cast<int32_t>(floor_div(var_get<int64_t>(src), USEC_PER_DAY)));
}

void str_to_date(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    static const char* const words[] = {"DATE"};
    const char* body;
    size_t n;
    // body and n are set by literal_text, so its status has to be raised before they are used.
    raise_dt_status(literal_text(var_data(src), var_len(src), words, 1, &body, &n));
    var_set<int32_t>(dst, str2date(body, n, TF_ANY));
}

void date_to_str(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    // The source cell serves as a one-element argument array for date2char1.
    date2char1(src, dst);
}

namespace {

using numops::cmp_row;
using numops::op_row;

// Each parameter node names one argument type and points to the next, nullptr ending the list.
// Lists share tails: p_date_char is DATE followed by the p_char node.
const MethodParam p_date = {"DATE", nullptr};
const MethodParam p_char = {"CHAR", nullptr};
const MethodParam p_int = {"INTEGER", nullptr};
const MethodParam p_date_char = {"DATE", &p_char};
const MethodParam p_date_int = {"DATE", &p_int};
const MethodParam p_date_date = {"DATE", &p_date};

// The last two arguments of a comparison row point to the operator with its operands swapped and
// to its negation: ">" names "<" (row 2) and "<=" (row 3). These are positions in this array, so
// inserting or moving a row among the first six means renumbering them.
Operator ops[] = {
    cmp_row("=", "DATE", date_e_cmp, &ops[0], &ops[4]),
    cmp_row(">", "DATE", date_g_cmp, &ops[2], &ops[3]),
    cmp_row("<", "DATE", date_l_cmp, &ops[1], &ops[5]),
    cmp_row("<=", "DATE", date_le_cmp, &ops[5], &ops[1]),
    cmp_row("<>", "DATE", date_ne_cmp, &ops[4], &ops[0]),
    cmp_row(">=", "DATE", date_ge_cmp, &ops[3], &ops[2]),
    op_row("+", "DATE", "DOUBLE", "DATETIME", date_add_day),
    op_row("-", "DATE", "DOUBLE", "DATETIME", date_sub_day),
    op_row("+", "DATE", "INTERVAL DAY TO SECOND", "DATE", date_add_tl),
    op_row("-", "DATE", "INTERVAL DAY TO SECOND", "DATE", date_sub_tl),
    op_row("+", "DATE", "INTERVAL YEAR TO MONTH", "DATE", date_add_tl2),
    op_row("-", "DATE", "INTERVAL YEAR TO MONTH", "DATE", date_sub_tl2),
    op_row("-", "DATE", "DATE", "INTERVAL DAY TO SECOND", date_sub_date),
    op_row("-", "DATE", "DATETIME", "INTERVAL DAY TO SECOND", date_sub_dt),
};

// Several names may share one function, and one name may appear with different parameter lists, as
// NEXT_DAY does for a weekday name or number. The argument count must agree with the length of the
// list and with the cells the function reads.
Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_date, date2char1, 0},
    {"STROF", "CHAR", 1, &p_date, date2char1, 0},
    {"TO_NCHAR", "CHAR", 1, &p_date, date2char1, 0},
    {"TO_CHAR", "CHAR", 2, &p_date_char, date2char, 0},
    {"STROF", "CHAR", 2, &p_date_char, date2char, 0},
    {"TO_NCHAR", "CHAR", 2, &p_date_char, date2char, 0},
    {"GETYEAR", "INTEGER", 1, &p_date, date_get_year, 0},
    {"EXTRACT_YEAR", "INTEGER", 1, &p_date, date_get_year, 0},
    {"GETMONTH", "INTEGER", 1, &p_date, date_get_month, 0},
    {"EXTRACT_MONTH", "INTEGER", 1, &p_date, date_get_month, 0},
    {"GETDAY", "INTEGER", 1, &p_date, date_get_day, 0},
    {"EXTRACT_DAY", "INTEGER", 1, &p_date, date_get_day, 0},
    {"ROUND", "DATE", 1, &p_date, date_round_t1, 0},
    {"ROUND", "DATE", 2, &p_date_char, date_round_t, 0},
    {"TRUNC", "DATE", 1, &p_date, date_trunc_t1, 0},
    {"TRUNC", "DATE", 2, &p_date_char, date_trunc_t, 0},
    {"NEXT_DAY", "DATE", 2, &p_date_char, date_next_day, 0},
    {"NEXT_DAY", "DATE", 2, &p_date_int, date_next_day1, 0},
    {"LAST_DAY", "DATE", 1, &p_date, date_last_day, 0},
    {"MONTHS_BETWEEN", "INTEGER", 2, &p_date_date, date_months_between, 0},
    {"ADD_MONTHS", "DATE", 2, &p_date_int, date_add_months, 0},
};

// MIN and MAX use the same templates; the bool picks the direction, true for MAX, and must be the
// same in step and merge.
Aggre aggrs[] = {
    {"MIN", "DATE", "DATE", numops::agg_nothing, numops::minmax_step<int32_t, false>, numops::agg_nothing,
     numops::minmax_merge<int32_t, false>, numops::minmax_result<int32_t>, 5, 0},
    {"MAX", "DATE", "DATE", numops::agg_nothing, numops::minmax_step<int32_t, true>, numops::agg_nothing,
     numops::minmax_merge<int32_t, true>, numops::minmax_result<int32_t>, 5, 0},
};

}  // namespace

TypeRows get_date_rows() { return numops::make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
