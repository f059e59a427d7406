// The TIME type. Descriptor and wire form first, then the operators, the
// functions, the conversions and the registry rows.
#include "types/datetime/type_time.h"

#include <cmath>
#include <cstdio>

#include "runtime/error.h"
#include "types/datetime/dt_cell.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_wire.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace dtcell;

namespace {

int32_t ms_arg(const ZVVar* c) { return var_get<int32_t>(c); }
// Brings a sum back into one day. 23:00 plus two hours is 90,000,000 ms and wraps to 3,600,000, or
// 01:00; 00:30 minus one hour is -1,800,000 and wraps to 84,600,000, or 23:30.
void set_wrapped(ZVVar* r, int64_t ms) { var_set<int32_t>(r, static_cast<int32_t>(floor_mod(ms, MS_PER_DAY))); }

// The operand is in days: 0.25 moves the time by 21,600,000 ms, and whole days vanish in the wrap.
void add_double(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    // Bounded as for DATETIME, so that the product is a finite 64-bit number.
    set_wrapped(r, ms_arg(&a[0]) + days_to_usec(sign * var_get<double>(&a[1])) / 1000);
}

// The interval is in microseconds and is cut to milliseconds before the sign is applied, so adding
// and subtracting 1500 microseconds both move the time by 1 ms. The sum is 64-bit, so long
// intervals do not overflow before the wrap.
void add_interval(ZVVar* a, ZVVar* r, int sign) {
    if (!null_in(a, 2, r)) set_wrapped(r, ms_arg(&a[0]) + sign * (var_get<int64_t>(&a[1]) / 1000));
}

// Units other than hour and second give a minute, U_MONTH included. Callers must sort out
// unsupported units first, because they would be taken for minutes here.
int32_t unit_ms(Unit u) { return u == U_HOUR ? 3600000 : u == U_SECOND ? 1000 : 60000; }

}  // namespace

TType* make_type_time() { return new_type("TIME", TypeID::Time, 4, time_cmp, time_output); }

int time_cmp(const void* a, int alen, const void* b, int blen) { return numops::raw_cmp<int32_t>(a, alen, b, blen); }

void time_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    const int32_t ms = ms_arg(v);
    if (s->text_results) {
        char text[DT_TEXT_SIZE];
        const int32_t secs = ms / 1000;
        // Whole seconds print without a fraction; otherwise six digits follow. The width 9 in the
        // second format covers two digits, the point and six decimals, so 3,723,045 ms prints as
        // 01:02:03.045000.
        int n = ms % 1000 == 0 ? std::snprintf(text, sizeof text, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60)
                               : std::snprintf(text, sizeof text, "%02d:%02d:%09.6f", secs / 3600, secs / 60 % 60,
                                               secs % 60 + ms % 1000 / 1000.0);
        return dtwire::send_text(s, text, n);
    }
    unsigned char b[4];
    dtwire::put_be(b, static_cast<uint32_t>(ms), 4);
    dbc_send_u32(s, 4);
    dbc_send(s, b, 4);
}

void time_e_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_EQ>(a, r); }
void time_g_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_GT>(a, r); }
void time_l_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_LT>(a, r); }
void time_le_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_LE>(a, r); }
void time_ne_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_NE>(a, r); }
void time_ge_cmp(ZVVar* a, ZVVar* r) { numops::cmp_op<int32_t, numops::CMP_GE>(a, r); }

void time_add_day(ZVVar* a, ZVVar* r) { add_double(a, r, 1); }
void time_sub_day(ZVVar* a, ZVVar* r) { add_double(a, r, -1); }
void time_add_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, 1); }
void time_sub_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, -1); }

// Not wrapped, so the result may be negative: 01:00 minus 23:00 is -22 hours, or -79,200,000,000
// microseconds. The widening comes before the multiplication because such a product does not fit
// 32 bits.
void time_sub_time(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 2, r)) var_set<int64_t>(r, (static_cast<int64_t>(ms_arg(&a[0])) - ms_arg(&a[1])) * 1000);
}

void time2char1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    char text[DT_TEXT_SIZE];
    set_char(r, text, static_cast<size_t>(time2s(ms_arg(&a[0]), text)));
}

void time2char(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) set_model_text(r, fmt_fields_time(ms_arg(&a[0])), &a[1]);
}

void time_get_hour(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, ms_arg(&a[0]) / 3600000);
}
// For 13:45:10.250, stored as 49,510,250, the division gives 825 whole minutes, and 825 % 60 is
// 45.
void time_get_minute(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, ms_arg(&a[0]) / 60000 % 60);
}
// The remainder keeps the milliseconds: 49,510,250 % 60000 is 10,250, which gives 10.25.
void time_get_second(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<double>(r, ms_arg(&a[0]) % 60000 / 1000.0);
}

// The default unit is the second, where DATETIME WITH TIME ZONE cuts to the day.
void time_trunc_t1(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, ms_arg(&a[0]) / 1000 * 1000);
}
void time_round_t1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    int32_t ms = ms_arg(&a[0]);
    // Half a second rounds up: 1499 becomes 1000 and 1500 becomes 2000.
    var_set<int32_t>(r, ms - ms % 1000 + (ms % 1000 >= 500 ? 1000 : 0));
}

// A time has no date: M is the minute, and other units leave it unchanged.
void time_trunc_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    const int32_t ms = ms_arg(&a[0]);
    Unit u = unit_of(&a[1]);
    if (u != U_HOUR && u != U_MINUTE && u != U_MONTH && u != U_SECOND) return var_set<int32_t>(r, ms);
    // For 12:34:56.789 and the minute, 45,296,789 loses its remainder 56,789 and leaves
    // 45,240,000, or 12:34:00.
    var_set<int32_t>(r, ms - ms % unit_ms(u));
}

// Stricter than time_trunc_t: a unit that does not apply to a time raises an error here instead of
// returning the value unchanged.
void time_round_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    Unit u = unit_of(&a[1]);
    if (u != U_HOUR && u != U_MINUTE && u != U_MONTH && u != U_SECOND) raise_unit(&a[1]);
    const int32_t ms = ms_arg(&a[0]), unit = unit_ms(u), rest = ms % unit;
    // Exactly half a unit rounds up: for 12:30 and the hour, the remainder 1,800,000 equals unit /
    // 2, so the result is 13:00.
    var_set<int32_t>(r, ms - rest + (rest >= unit / 2 ? unit : 0));
}

// The source is a signed 64-bit count of microseconds. floor_mod gives the right time of day
// before 1970 too: -1,000 becomes 86,399,999,000 and is stored as 86,399,999 ms.
void dt_to_time(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    var_set<int32_t>(dst, static_cast<int32_t>(floor_mod(var_get<int64_t>(src), USEC_PER_DAY) / 1000));
}

// An optional leading TIME keyword is handled by literal_text first, and str2time then reads the
// remaining text with mod passed along.
void str_to_time(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    static const char* const words[] = {"TIME"};
    const char* body;
    size_t n;
    raise_dt_status(literal_text(var_data(src), var_len(src), words, 1, &body, &n));
    var_set<int32_t>(dst, str2time(body, n, mod));
}

// src serves as a one-cell argument array, which is enough because time2char1 reads a[0] alone.
void time_to_str(ZVVar* src, int, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    time2char1(src, dst);
}

namespace {

using numops::cmp_row;
using numops::op_row;

const MethodParam p_time = {"TIME", nullptr};
const MethodParam p_char = {"CHAR", nullptr};
const MethodParam p_time_char = {"TIME", &p_char};

// The comparison rows come first and refer to each other by index, swapped operator then negation:
// "<" names rows 1 (">") and 5 (">="). New rows belong after them, or the indexes must be
// renumbered.
Operator ops[] = {
    cmp_row("=", "TIME", time_e_cmp, &ops[0], &ops[4]),
    cmp_row(">", "TIME", time_g_cmp, &ops[2], &ops[3]),
    cmp_row("<", "TIME", time_l_cmp, &ops[1], &ops[5]),
    cmp_row("<=", "TIME", time_le_cmp, &ops[5], &ops[1]),
    cmp_row("<>", "TIME", time_ne_cmp, &ops[4], &ops[0]),
    cmp_row(">=", "TIME", time_ge_cmp, &ops[3], &ops[2]),
    op_row("+", "TIME", "DOUBLE", "TIME", time_add_day),
    op_row("-", "TIME", "DOUBLE", "TIME", time_sub_day),
    op_row("+", "TIME", "INTERVAL DAY TO SECOND", "TIME", time_add_tl),
    op_row("-", "TIME", "INTERVAL DAY TO SECOND", "TIME", time_sub_tl),
    op_row("-", "TIME", "TIME", "INTERVAL DAY TO SECOND", time_sub_time),
};

Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_time, time2char1, 0},
    {"STROF", "CHAR", 1, &p_time, time2char1, 0},
    {"TO_NCHAR", "CHAR", 1, &p_time, time2char1, 0},
    {"TO_CHAR", "CHAR", 2, &p_time_char, time2char, 0},
    {"STROF", "CHAR", 2, &p_time_char, time2char, 0},
    {"TO_NCHAR", "CHAR", 2, &p_time_char, time2char, 0},
    {"GETHOUR", "INTEGER", 1, &p_time, time_get_hour, 0},
    {"EXTRACT_HOUR", "INTEGER", 1, &p_time, time_get_hour, 0},
    {"GETMINUTE", "INTEGER", 1, &p_time, time_get_minute, 0},
    {"EXTRACT_MINUTE", "INTEGER", 1, &p_time, time_get_minute, 0},
    {"GETSECOND", "DOUBLE", 1, &p_time, time_get_second, 0},
    {"EXTRACT_SECOND", "DOUBLE", 1, &p_time, time_get_second, 0},
    {"ROUND", "TIME", 1, &p_time, time_round_t1, 0},
    {"ROUND", "TIME", 2, &p_time_char, time_round_t, 0},
    {"TRUNC", "TIME", 1, &p_time, time_trunc_t1, 0},
    {"TRUNC", "TIME", 2, &p_time_char, time_trunc_t, 0},
};

// MIN and MAX differ only in the bool template argument. A TIME is a plain 32-bit number, so the
// shared numops steps serve, and no state layout of its own is needed as for the zoned type.
Aggre aggrs[] = {
    {"MIN", "TIME", "TIME", numops::agg_nothing, numops::minmax_step<int32_t, false>, numops::agg_nothing,
     numops::minmax_merge<int32_t, false>, numops::minmax_result<int32_t>, 5, 0},
    {"MAX", "TIME", "TIME", numops::agg_nothing, numops::minmax_step<int32_t, true>, numops::agg_nothing,
     numops::minmax_merge<int32_t, true>, numops::minmax_result<int32_t>, 5, 0},
};

}  // namespace

TypeRows get_time_rows() { return numops::make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
