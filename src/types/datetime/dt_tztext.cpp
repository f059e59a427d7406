// Texts of the zoned types: the zone text, DATETIME WITH TIME ZONE printing
// and parsing, then TIME WITH TIME ZONE printing and parsing, each followed
// by the step that attaches the zone.
#include "types/datetime/dt_tztext.h"

#include <cstdio>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text_internal.h"

namespace zv::types {

using namespace dttext;

// Splits the absolute value so that neither part turns negative: -330 gives 5 and 30, printed as
// -05:30. Zone 0 takes the minus sign and prints -00:00, which zone_at reads back as 0.
int zone_text(char* p, int zone) {
    const int z = zone > 0 ? zone : -zone;
    return std::snprintf(p, 12, "%c%02d:%02d", zone > 0 ? '+' : '-', z / 60, z % 60);
}

int dtz2s(int64_t instant, int16_t zone, char* buf, TimeFormat f) {
    const int64_t local = instant + zone * 60 * USEC_PER_SEC;
    tagDateTime tm;
    dt2tm(local, &tm);
    // The era is taken from the local year, as the shift by the zone can cross from one year into
    // the next.
    const bool bc = tm.year <= 0;
    // The era goes after the zone.
    int n = fields2s(tm, buf, f, false);
    n += zone_text(buf + n, zone);
    if (bc) buf[n++] = ' ', buf[n++] = 'B', buf[n++] = 'C';
    // The era letters overwrite the zero that zone_text left, so the text has to be ended again.
    buf[n] = 0;
    return n;
}

namespace {

// The zone at the reader, when a sign stands there.
bool zone_at(Reader& r, int16_t* zone, bool* has_zone) {
    // Without a sign this succeeds and leaves both outputs alone, so callers must set them first.
    // has_zone is what tells a written +00:00 from no zone at all.
    char sign = r.peek();
    if (sign != '+' && sign != '-') return true;
    r.eat(sign);
    int32_t h = r.digits(2);
    int32_t m = 0;
    if (r.eat(':')) m = r.digits(2);
    int32_t z = h * 60 + m;
    // The sign applies to the finished sum: -05:30 is -(300 + 30) = -330, not -300 + 30.
    if (sign == '-') z = -z;
    r.skip_blanks();
    if (z < ZONE_MIN || z > ZONE_MAX) return false;
    *zone = static_cast<int16_t>(z);
    *has_zone = true;
    return true;
}

}  // namespace

// *at must not lie beyond the end of the text. It is moved to where reading stopped even when the
// zone is refused.
bool read_zone(const char* s, size_t n, size_t* at, int16_t* zone, bool* has_zone) {
    Reader r(s, n);
    r.p = s + *at;
    r.skip_blanks();
    bool ok = zone_at(r, zone, has_zone);
    *at = static_cast<size_t>(r.p - s);
    return ok;
}

// Gives the local time and the zone separately and never returns DT_RANGE; the range is judged in
// dtz_attach, once the instant is known.
DtStatus dt_parse_dtz(const char* s, size_t n, TimeFormat f, int frac, int64_t* local, int16_t* zone, bool* has_zone) {
    frac = clamp_frac(frac);
    *zone = 0;
    *has_zone = false;
    Reader r(s, n);
    r.skip_blanks();
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, usec = 0;
    // A zone goes with a time: only the layouts that carry one.
    switch (f) {
        case TF_YY_MM_DD_TIME:
        case TF_YYYY_MM_DD_TIME:
        case TF_MM_DD_YY_TIME:
        case TF_MM_DD_YYYY_TIME:
        case TF_ANY:
            break;
        default:
            return DT_BAD;
    }
    if (!read_date_fields(r, f, &year, &month, &day)) return DT_BAD;
    r.skip_blanks();
    // A zone may follow the date directly: 2023-01-05 +08:00 is midnight in that zone.
    if (!r.at_end() && r.peek() != '+' && r.peek() != '-') {
        hour = r.digits(2);
        if (r.eat(':')) {
            minute = r.digits(2);
            if (r.eat(':')) second = r.digits(2);
        }
        if (r.eat('.')) usec = read_fraction(r, frac);
    }
    r.skip_blanks();
    // The zone is read before the era, the order in which dtz2s prints them.
    if (!zone_at(r, zone, has_zone)) return DT_BAD;
    bool bc = false;
    if (r.eat_word2('b', 'c')) bc = true;
    else r.eat_word2('a', 'd');
    if (!r.at_end()) return DT_BAD;
    if (year == 0) return DT_BAD;  // the year as written; 1 BC is year 0
    if (bc) year = 1 - year;
    if (f == TF_YY_MM_DD_TIME || f == TF_MM_DD_YY_TIME) {
        if (year > 100) return DT_BAD;
        year += current_year() / 100 * 100;
    }
    if (day < 1 || month < 1 || month > 12 || minute > 59 || hour > 23 || second > 59) return DT_BAD;
    if (day > month_length(year, month)) return DT_BAD;
    tagDateTime tm{year, month, day, 0, hour * 3600 + minute * 60 + second, usec};
    *local = tm2dt(&tm);
    return DT_OK;
}

DtzParsed str2dtz(const char* s, size_t n, TimeFormat f, int frac) {
    DtzParsed p{};
    raise_dt_status(dt_parse_dtz(s, n, f, frac, &p.local, &p.zone, &p.has_zone));
    return p;
}

// Zones count minutes and g_sys_timez seconds, hence the different factors. 12:00 at +08:00 loses
// 480 minutes and becomes 04:00. The range is tested on the instant, so a local time near the
// limits can pass or fail by its zone; both outputs are set either way.
DtStatus dtz_attach(int64_t local, int16_t zone, bool has_zone, int64_t* instant, int16_t* zone_out) {
    if (has_zone) {
        *instant = local - zone * 60 * USEC_PER_SEC;
        *zone_out = zone;
    } else {
        *instant = local - g_sys_timez * USEC_PER_SEC;
        *zone_out = static_cast<int16_t>(g_sys_timez / 60);
    }
    return dt_in_range(*instant) ? DT_OK : DT_RANGE;
}

int timez2s(int32_t ms, int16_t zone, char* buf) {
    // floor_mod wraps across midnight in both directions: 23:00 stored with zone 120 is 90000000,
    // which becomes 3600000 and prints 01:00:00+02:00.
    const int32_t t = static_cast<int32_t>(floor_mod(ms + zone * int64_t{60000}, MS_PER_DAY));
    int n = time2s(t, buf);
    n += zone_text(buf + n, zone);
    return n;
}

DtStatus dt_parse_timez(const char* s, size_t n, int frac, int32_t* ms, int16_t* zone, bool* has_zone) {
    frac = clamp_frac(frac);
    *zone = 0;
    *has_zone = false;
    Reader r(s, n);
    r.skip_blanks();
    int32_t h = r.digits(2), m = 0, sec = 0, usec = 0;
    if (!r.eat(':')) return DT_BAD;
    m = r.digits(2);
    if (r.eat(':')) {
        sec = r.digits(2);
        if (r.eat('.')) usec = read_fraction(r, frac);
    }
    if (m > 59 || h > 23 || sec > 59) return DT_BAD;
    r.skip_blanks();
    if (!zone_at(r, zone, has_zone) || !r.at_end()) return DT_BAD;
    *ms = h * 3600000 + m * 60000 + sec * 1000 + usec / 1000;
    return DT_OK;
}

uint64_t str2timez(const char* s, size_t n, int frac) {
    int32_t ms;
    int16_t zone;
    bool has;
    raise_dt_status(dt_parse_timez(s, n, frac, &ms, &zone, &has));
    // Packs the milliseconds into bits 0 to 31, the zone into 32 to 47 and has_zone into 48. The
    // cast to uint16_t keeps the sign bits of a negative zone from spilling into bit 48 and above.
    return static_cast<uint32_t>(ms) | static_cast<uint64_t>(static_cast<uint16_t>(zone)) << 32 | uint64_t{has} << 48;
}

// The reverse of the shift in timez2s: 01:00 at +02:00 gives -3600000 and wraps to 82800000, or
// 23:00. With no date to carry into, nothing can fall out of range and no status is needed.
void timez_attach(int32_t ms, int16_t zone, bool has_zone, int32_t* stored, int16_t* zone_out) {
    const int64_t shift = has_zone ? zone * int64_t{60000} : g_sys_timez * int64_t{1000};
    *zone_out = has_zone ? zone : static_cast<int16_t>(g_sys_timez / 60);
    *stored = static_cast<int32_t>(floor_mod(ms - shift, MS_PER_DAY));
}

}  // namespace zv::types
