// TIME WITH TIME ZONE: the value cell, descriptor and wire form, then the
// operators, functions, aggregates, the CHAR conversion and the rows.
#include "types/datetime/type_timez.h"

#include <cstdio>
#include <cstring>

#include "runtime/error.h"
#include "types/datetime/dt_cell.h"
#include "types/datetime/dt_tztext.h"
#include "types/datetime/dt_wire.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace dtcell;

// Reads bytes 0 to 3 as the time and 4 to 5 as the zone, without a null test, so a caller has to
// rule out NULL first.
TimezValue timez_of(const ZVVar* c) {
    TimezValue v;
    std::memcpy(&v.ms, c->v.bytes, 4);
    std::memcpy(&v.zone, c->v.bytes + 4, 2);
    return v;
}

// Zeroing the whole word first leaves bytes 6 and 7 as zero behind the six that are written. The
// time is stored as given, without a range check or wrap, so the caller decides whether 86400000
// may appear.
void set_timez(ZVVar* r, int32_t ms, int16_t zone) {
    var_release_obj(r);
    r->cap &= CAP_SIZE_MASK;
    r->v.u64 = 0;
    std::memcpy(r->v.bytes, &ms, 4);
    std::memcpy(r->v.bytes + 4, &zone, 2);
    r->len = VAR_NOTNULL | TIMEZ_LEN;
}

namespace {

// The floored remainder brings a negative time back into the day: -3600000 becomes 82800000, which
// is 23:00.
int32_t wrap(int64_t ms) { return static_cast<int32_t>(floor_mod(ms, MS_PER_DAY)); }
// The zone counts minutes, hence the factor 60000. A stored 82800000 (23:00 UTC) with zone 120
// gives 90000000, wrapped to 3600000, a local 01:00.
int32_t local_ms(const TimezValue& t) { return wrap(t.ms + t.zone * int64_t{60000}); }

// Only the UTC times are compared, so 10:00 at +02:00 equals 08:00 at +00:00, both stored as
// 28800000. A rounded 86400000 is not equal to a stored 0, although both read as midnight.
template <numops::Cmp C>
void cmp(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(r, BOOL_UNKNOWN);
    var_set_cmp(r, numops::cmp_holds<C>(timez_of(&a[0]).ms, timez_of(&a[1]).ms) ? BOOL_TRUE : BOOL_FALSE);
}

// The interval counts microseconds; the division drops the part below a millisecond, toward zero,
// before the sign is applied. 23:30 plus 90 minutes is 84600000 + 5400000 = 90000000, wrapped to
// 3600000.
void add_interval(ZVVar* a, ZVVar* r, int sign) {
    if (null_in(a, 2, r)) return;
    TimezValue t = timez_of(&a[0]);
    set_timez(r, wrap(t.ms + sign * (var_get<int64_t>(&a[1]) / 1000)), t.zone);
}

// The unit of TRUNC and ROUND in milliseconds: M is the minute here.
int32_t unit_ms(Unit u) {
    switch (u) {
        case U_HOUR: return 3600000;
        case U_MINUTE:
        case U_MONTH: return 60000;
        case U_SECOND: return 1000;
        // Zero marks a unit that does not apply to a time of day; TRUNC and ROUND react to it
        // differently.
        default: return 0;
    }
}

// The state holds the cell's six bytes, then the has-value byte. While that byte is 0 the first
// value is taken whatever the other bytes hold. The comparison is strict and ignores the zone, so
// among equal times the one seen first stays, with its zone.
template <bool MAX>
void minmax_step(void* st, ZVVar* in) {
    if (var_is_null(in)) return;
    char* p = static_cast<char*>(st);
    int32_t cur, x;
    std::memcpy(&cur, p, 4);
    std::memcpy(&x, in->v.bytes, 4);
    if (!p[TIMEZ_LEN] || (MAX ? x > cur : x < cur)) {
        std::memcpy(p, in->v.bytes, TIMEZ_LEN);
        p[TIMEZ_LEN] = 1;
    }
}

// Dresses the other state as a cell so that the step function decides. An empty state is skipped,
// since its bytes are no value; the not-null flag is needed or the step would ignore the cell.
template <bool MAX>
void minmax_merge(void* st, const void* other) {
    const char* o = static_cast<const char*>(other);
    if (!o[TIMEZ_LEN]) return;
    ZVVar v{};
    std::memcpy(v.v.bytes, o, TIMEZ_LEN);
    v.len = VAR_NOTNULL | TIMEZ_LEN;
    minmax_step<MAX>(st, &v);
}

}  // namespace

TType* make_type_timez() {
    return new_type("TIME WITH TIME ZONE", TypeID::TimeTz, TIMEZ_LEN, timez_cmp, timez_output);
}

// Reads just the first four bytes of each value, so the lengths and zones play no part and values
// that differ only in zone tie, as they do under the = operator.
int timez_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

void timez_output(ZVVar* v, DBC* s) {
    // NULL is a bare length 0 in both session modes, with no bytes after it.
    if (var_is_null(v)) return dbc_send_u32(s, 0);
    TimezValue t = timez_of(v);
    if (s->text_results) {
        char text[DT_TEXT_SIZE];
        const int32_t ms = local_ms(t), secs = ms / 1000;
        // The local reading is already wrapped, so a stored 86400000 at zone 0 prints as 00:00:00.
        // With a fraction the seconds take nine characters, zero-padded: 5250 ms gives 05.250000.
        int n = ms % 1000 == 0 ? std::snprintf(text, 16, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60)
                               : std::snprintf(text, 24, "%02d:%02d:%09.6f", secs / 3600, secs / 60 % 60,
                                               secs % 60 + ms % 1000 / 1000.0);
        n += zone_text(text + n, t.zone);
        return dtwire::send_text(s, text, n);
    }
    unsigned char b[TIMEZ_LEN];
    dtwire::put_be(b, static_cast<uint32_t>(t.ms), 4);
    // The cast keeps the two's complement bits of a zone west of UTC: -60 goes out as FF C4.
    dtwire::put_be(b + 4, static_cast<uint16_t>(t.zone), 2);
    dbc_send_u32(s, TIMEZ_LEN);
    dbc_send(s, b, TIMEZ_LEN);
}

void timez_e_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_EQ>(a, r); }
void timez_g_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_GT>(a, r); }
void timez_l_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_LT>(a, r); }
void timez_le_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_LE>(a, r); }
void timez_ne_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_NE>(a, r); }
void timez_ge_cmp(ZVVar* a, ZVVar* r) { cmp<numops::CMP_GE>(a, r); }

void timez_add_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, 1); }
void timez_sub_tl(ZVVar* a, ZVVar* r) { add_interval(a, r, -1); }

// Subtracts the UTC times and scales to microseconds. The remainder keeps the sign, so 01:00 minus
// 23:00 is -22 hours, not +2. It changes the result only when a rounded 86400000 meets a stored 0,
// which gives 0.
void timez_sub_timez(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    int64_t d = static_cast<int64_t>(timez_of(&a[0]).ms) - timez_of(&a[1]).ms;
    var_set<int64_t>(r, d % MS_PER_DAY * 1000);
}

void timez2char1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    TimezValue t = timez_of(&a[0]);
    char text[DT_TEXT_SIZE];
    set_char(r, text, static_cast<size_t>(timez2s(t.ms, t.zone, text)));
}

void timez2char(ZVVar* a, ZVVar* r) {
    // Only the value is tested for NULL here; the model cell is handed to set_model_text as it is.
    if (null_in(a, 1, r)) return;
    TimezValue t = timez_of(&a[0]);
    char zone[16];
    int n = zone_text(zone, t.zone);
    set_model_text(r, fmt_fields_time(local_ms(t)), &a[1], std::string_view(zone, static_cast<size_t>(n)));
}

void timez_get_hour(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_ms(timez_of(&a[0])) / 3600000 % 24);
}
void timez_get_minute(ZVVar* a, ZVVar* r) {
    // The local reading matters for minutes too: a stored 0 at zone 330 is 05:30, so the result is
    // 30.
    if (!null_in(a, 1, r)) var_set<int32_t>(r, local_ms(timez_of(&a[0])) / 60000 % 60);
}
void timez_get_second(ZVVar* a, ZVVar* r) {
    if (!null_in(a, 1, r)) var_set<double>(r, local_ms(timez_of(&a[0])) % 60000 / 1000.0);
}

// Zones are whole minutes, so seconds fall at the same place in UTC and local time and the stored
// time can be cut directly.
void timez_trunc_t1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    TimezValue t = timez_of(&a[0]);
    set_timez(r, t.ms - t.ms % 1000, t.zone);
}

void timez_round_t1(ZVVar* a, ZVVar* r) {
    if (null_in(a, 1, r)) return;
    TimezValue t = timez_of(&a[0]);
    const int32_t rest = t.ms % 1000;
    // No wrap here: 86399500 has a rest of 500 and becomes 86399000 + 1000 = 86400000, the one way
    // this file's arithmetic leaves the day's range.
    set_timez(r, t.ms - rest + (rest >= 500 ? 1000 : 0), t.zone);
}

void timez_trunc_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    TimezValue t = timez_of(&a[0]);
    const int32_t unit = unit_ms(unit_of(&a[1]));
    // A unit without a length in milliseconds leaves the value unchanged, where ROUND raises an
    // error.
    if (!unit) return set_timez(r, t.ms, t.zone);
    const int32_t local = local_ms(t);
    // Cuts in local time, then takes the zone off again to get UTC. For HOUR, 00:20 UTC at +05:30
    // is 05:50 local, cut to 05:00, stored as 23:30 UTC. Cutting the stored time would give 05:30
    // local.
    set_timez(r, wrap(local - local % unit - t.zone * int64_t{60000}), t.zone);
}

void timez_round_t(ZVVar* a, ZVVar* r) {
    if (null_in(a, 2, r)) return;
    TimezValue t = timez_of(&a[0]);
    const int32_t unit = unit_ms(unit_of(&a[1]));
    // This has to leave the function, as the remainder below would otherwise divide by zero.
    if (!unit) raise_unit(&a[1]);
    const int32_t local = local_ms(t), rest = local % unit;
    // Exactly half a unit rounds up. The wrap turns 23:45 rounded to HOUR into 0, unlike the
    // one-argument form, which can keep 86400000.
    set_timez(r, wrap(local - rest + (rest >= unit / 2 ? unit : 0) - t.zone * int64_t{60000}), t.zone);
}

void timez_min(void* st, ZVVar* in) { minmax_step<false>(st, in); }
void timez_max(void* st, ZVVar* in) { minmax_step<true>(st, in); }
void timez_min_merge(void* st, const void* other) { minmax_merge<false>(st, other); }
void timez_max_merge(void* st, const void* other) { minmax_merge<true>(st, other); }

// Serves both MIN and MAX: NULL when no value was seen, otherwise the winning time with its own
// zone.
void timez_minmax_result(void* st, ZVVar* out) {
    const char* p = static_cast<const char*>(st);
    if (!p[TIMEZ_LEN]) return var_set_null(out);
    int32_t ms;
    int16_t zone;
    std::memcpy(&ms, p, 4);
    std::memcpy(&zone, p + 4, 2);
    set_timez(out, ms, zone);
}

void str_to_timez(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    static const char* const words[] = {"TIME"};
    const char* body;
    size_t n;
    // The status is checked before body and n are used; they delimit the part of the source left
    // for the parser.
    raise_dt_status(literal_text(var_data(src), var_len(src), words, 1, &body, &n));
    int32_t ms, stored;
    int16_t zone, z;
    bool has;
    raise_dt_status(dt_parse_timez(body, n, mod, &ms, &zone, &has));
    // The parser reports in has whether the text named a zone; the pair that gets stored comes
    // from here, not straight from the parser.
    timez_attach(ms, zone, has, &stored, &z);
    set_timez(dst, stored, z);
}

namespace {

constexpr const char* TZ = "TIME WITH TIME ZONE";
constexpr const char* DS = "INTERVAL DAY TO SECOND";
using numops::cmp_row;
using numops::op_row;

const MethodParam p_tz = {TZ, nullptr};
const MethodParam p_char = {"CHAR", nullptr};
const MethodParam p_tz_char = {TZ, &p_char};

// The comparison rows name their commutator and then their negator by index into this same array:
// > at 4 points to < at 5 and <= at 6. A row inserted or moved ahead of them shifts these indexes.
Operator ops[] = {
    op_row("+", TZ, DS, TZ, timez_add_tl),
    op_row("-", TZ, DS, TZ, timez_sub_tl),
    op_row("-", TZ, TZ, DS, timez_sub_timez),
    cmp_row("=", TZ, timez_e_cmp, &ops[3], &ops[7]),
    cmp_row(">", TZ, timez_g_cmp, &ops[5], &ops[6]),
    cmp_row("<", TZ, timez_l_cmp, &ops[4], &ops[8]),
    cmp_row("<=", TZ, timez_le_cmp, &ops[8], &ops[4]),
    cmp_row("<>", TZ, timez_ne_cmp, &ops[7], &ops[3]),
    cmp_row(">=", TZ, timez_ge_cmp, &ops[6], &ops[5]),
};

Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_tz, timez2char1, 0},
    {"STROF", "CHAR", 1, &p_tz, timez2char1, 0},
    {"TO_NCHAR", "CHAR", 1, &p_tz, timez2char1, 0},
    {"TO_CHAR", "CHAR", 2, &p_tz_char, timez2char, 0},
    {"STROF", "CHAR", 2, &p_tz_char, timez2char, 0},
    {"TO_NCHAR", "CHAR", 2, &p_tz_char, timez2char, 0},
    {"ROUND", TZ, 1, &p_tz, timez_round_t1, 0},
    {"ROUND", TZ, 2, &p_tz_char, timez_round_t, 0},
    {"TRUNC", TZ, 1, &p_tz, timez_trunc_t1, 0},
    {"TRUNC", TZ, 2, &p_tz_char, timez_trunc_t, 0},
    {"GETSECOND", "DOUBLE", 1, &p_tz, timez_get_second, 0},
    {"EXTRACT_SECOND", "DOUBLE", 1, &p_tz, timez_get_second, 0},
    {"GETMINUTE", "INTEGER", 1, &p_tz, timez_get_minute, 0},
    {"EXTRACT_MINUTE", "INTEGER", 1, &p_tz, timez_get_minute, 0},
    {"GETHOUR", "INTEGER", 1, &p_tz, timez_get_hour, 0},
    {"EXTRACT_HOUR", "INTEGER", 1, &p_tz, timez_get_hour, 0},
};

// The 7 is the state size, TIMEZ_LEN plus the has-value byte. The steps rely on that byte being 0
// before the first value.
Aggre aggrs[] = {
    {"MAX", TZ, TZ, numops::agg_nothing, timez_max, numops::agg_nothing, timez_max_merge, timez_minmax_result, 7, 0},
    {"MIN", TZ, TZ, numops::agg_nothing, timez_min, numops::agg_nothing, timez_min_merge, timez_minmax_result, 7, 0},
};

}  // namespace

TypeRows get_timez_rows() { return numops::make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
