// The shared cell conventions and calendar steps of the date and time types.
#include "types/datetime/dt_cell.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "types/charset/cs_convert.h"
#include "types/type_buf.h"

namespace zv::types {

namespace dtcell {

// The limit is tested on the full size_t, before the length is narrowed to 32 bits. A length equal
// to VAR_MAX_LEN is refused too, and len + 1 leaves room for the closing zero byte.
void set_char(ZVVar* r, const char* s, size_t n) {
    if (n >= VAR_MAX_LEN) rk_throw(LV_ERROR, ERR_DATA_LEN);
    uint32_t len = static_cast<uint32_t>(n);
    char* p = var_room(r, len + 1 < 32 ? 32 : len + 1);
    std::memcpy(p, s, n);
    p[n] = 0;
    var_set_in_buf(r, len);
}

void set_model_text(ZVVar* r, const FmtFields& f, const ZVVar* model, std::string_view suffix) {
    // The whole text is built in a local string before set_char asks for room in r, so the model
    // has been read completely by the time r's buffer changes. A NULL model leaves just the
    // suffix.
    std::string out;
    if (!var_is_null(model)) format_model(f, var_data(model), var_len(model), &out);
    out.append(suffix);
    set_char(r, out.data(), out.size());
}

Unit unit_of(const ZVVar* c) {
    std::string_view t = text_of(c);
    auto up = [&](size_t i) { return static_cast<char>(std::toupper(static_cast<unsigned char>(t[i]))); };
    if (t.empty()) return U_OTHER;
    // Only the two-letter MI and the six-letter MINUTE mean the minute. Other words starting with
    // MI go on to the first-letter switch, so MIN reads as the month.
    if ((t.size() == 2 || t.size() == 6) && up(0) == 'M' && up(1) == 'I') {
        bool minute = t.size() == 2;
        if (!minute) {
            minute = true;
            for (size_t i = 0; i < 6; ++i) minute = minute && up(i) == "MINUTE"[i];
        }
        if (minute) return U_MINUTE;
    }
    switch (up(0)) {
        case 'Y': return U_YEAR;
        case 'M': return U_MONTH;
        case 'D': return U_DAY;
        case 'H': return U_HOUR;
        case 'S': return U_SECOND;
        default: return U_OTHER;
    }
}

void raise_unit(const ZVVar* c) {
    char text[64];
    std::string_view t = text_of(c);
    size_t n = t.size() < sizeof text - 1 ? t.size() : sizeof text - 1;
    std::memcpy(text, t.data(), n);
    text[n] = 0;
    rk_throw(LV_ERROR, ERR_FORMAT_STR, static_cast<const char*>(text));
}

int weekday_of_number(int32_t n) { return n >= 1 && n <= 7 ? n - 1 : -1; }

int weekday_of_name(const ZVVar* c) {
    std::string_view t = text_of(c);
    if (t.size() > 30) return -1;
    char buf[64];
    ConvText u = dbs2nutf(t.data(), static_cast<int>(t.size()), buf, sizeof buf);
    std::string_view name(u.text, static_cast<size_t>(u.len));
    if (name.empty()) return -1;
    static const char* const english[][3] = {
        {"SUNDAY", "SUN.", nullptr},        {"MONDAY", "MON.", nullptr},   {"TUESDAY", "TUES.", nullptr},
        {"WEDNESDAY", "WED.", nullptr},     {"THURSDAY", "THURS.", nullptr}, {"FRIDAY", "FRI.", nullptr},
        {"SATURDAY", "SAT.", "ST."},
    };
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // strchr also finds the closing zero of its string, so the test on first keeps a name starting
    // with a zero byte out of the English branch.
    if (std::strchr("FMSTW", first) && first) {
        for (int d = 0; d < 7; ++d) {
            for (const char* w : english[d]) {
                // Words match at their full length, dot included: SUN. names Sunday, SUN does not.
                if (!w || std::strlen(w) != name.size()) continue;
                bool same = true;
                for (size_t i = 0; i < name.size() && same; ++i)
                    same = std::toupper(static_cast<unsigned char>(name[i])) == w[i];
                if (same) return d;
            }
        }
        return -1;
    }
    static const char* const chinese[7] = {
        "\xE6\x98\x9F\xE6\x9C\x9F\xE6\x97\xA5", "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80",
        "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xBA\x8C", "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x89",
        "\xE6\x98\x9F\xE6\x9C\x9F\xE5\x9B\x9B", "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xBA\x94",
        "\xE6\x98\x9F\xE6\x9C\x9F\xE5\x85\xAD",
    };
    for (int d = 0; d < 7; ++d)
        if (name == chinese[d]) return d;
    return -1;
}

int64_t days_to_usec(double days) {
    // The range test is negated so that NaN, for which both comparisons are false, raises as well.
    // At the limit the product is about 3.15e18, which fits 64 bits; the cast then drops any part
    // of a microsecond toward zero.
    if (!(days >= -36500000.0 && days <= 36500000.0)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    return static_cast<int64_t>(days * 86400000000.0);
}

int64_t checked_dt(int64_t v) {
    if (!dt_in_range(v)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    return v;
}

int32_t checked_date(int64_t d) {
    if (!date_in_range(d)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    return static_cast<int32_t>(d);
}

int64_t add_dt(int64_t a, int64_t b) {
    int64_t r;
    // Overflow is caught before the range check, which needs a valid sum to judge.
    if (__builtin_add_overflow(a, b, &r)) rk_throw(LV_ERROR, ERR_DATA_LEN);
    return checked_dt(r);
}

namespace {

void clamp_day(tagDateTime* tm) {
    int len = month_length(tm->year, tm->month);
    if (tm->day > len) tm->day = len;
}

}  // namespace

void add_months_tm(tagDateTime* tm, int64_t n) {
    // Beyond the span of the DATE range no month count can land inside it.
    if (n < -2400000 || n > 2400000) rk_throw(LV_ERROR, ERR_DATA_LEN);
    // k counts months with January of tm->year as 0, so floor division carries whole years in both
    // directions. January with n = -1 gives k = -1, hence the year before and month 11 + 1 = 12.
    int64_t k = tm->month + n - 1;
    int64_t year = tm->year + floor_div(k, 12);
    if (year < -99998 || year > YEAR_MAX) rk_throw(LV_ERROR, ERR_DATA_LEN);
    tm->year = static_cast<int32_t>(year);
    tm->month = static_cast<int32_t>(floor_mod(k, 12) + 1);
    // The clamp comes after both fields are set, because the month's length depends on them: 31
    // January plus one month is 29 February in 2024 and 28 February in 2023.
    clamp_day(tm);
}

void add_interval_months(tagDateTime* tm, int64_t n) {
    if (n < -1200000 || n > 1200000) rk_throw(LV_ERROR, ERR_DATA_LEN);
    // These divisions truncate toward zero, so n % 12 lies in -11 to 11 and the month in -10 to
    // 23, which a single correction brings back to 1 to 12. March minus 5 months gives -2, then
    // month 10 of the year before.
    int64_t year = tm->year + n / 12;
    int64_t month = tm->month + n % 12;
    if (month < 1) month += 12, --year;
    if (month > 12) month -= 12, ++year;
    if (year < YEAR_MIN || year > YEAR_MAX) rk_throw(LV_ERROR, ERR_VALUE_RANGE);
    tm->year = static_cast<int32_t>(year);
    tm->month = static_cast<int32_t>(month);
    clamp_day(tm);
}

FmtFields fmt_fields_dt(int64_t v, FmtKind kind) {
    tagDateTime tm;
    dt2tm(v, &tm);
    return FmtFields{kind, tm.year, tm.month, tm.day, tm.weekday, tm.secs / 3600, tm.secs / 60 % 60, tm.secs % 60,
                     tm.usecs, false};
}

FmtFields fmt_fields_time(int32_t ms) {
    // The date fields stay 0, and month 0 is no valid index into the month names; format_model
    // prints the token's own text for them when the kind is FMT_TIME.
    return FmtFields{FMT_TIME, 0, 0, 0, 0, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 * 1000, false};
}

namespace {

int64_t unit_usec(Unit u) {
    switch (u) {
        case U_DAY: return USEC_PER_DAY;
        case U_HOUR: return 3600 * USEC_PER_SEC;
        case U_MINUTE: return 60 * USEC_PER_SEC;
        default: return USEC_PER_SEC;
    }
}

}  // namespace

int64_t trunc_dt(int64_t v, Unit u) {
    if (u == U_YEAR || u == U_MONTH) {
        tagDateTime tm;
        dt2tm(v, &tm);
        tm.day = 1;
        tm.secs = tm.usecs = 0;
        if (u == U_YEAR) tm.month = 1;
        return tm2dt(&tm);
    }
    // floor_mod keeps the remainder non-negative before 1970 too: v = -1 cut to the day has
    // remainder 86399999999 and gives -86400000000, the start of 31 December 1969.
    return v - floor_mod(v, unit_usec(u));
}

int64_t round_dt(int64_t v, Unit u) {
    if (u == U_YEAR || u == U_MONTH) {
        tagDateTime tm;
        dt2tm(v, &tm);
        // The direction must be settled before the month and day it depends on are reset below.
        bool up = u == U_YEAR ? tm.month >= 7 : tm.day >= 16;
        tm.day = 1;
        tm.secs = tm.usecs = 0;
        if (u == U_YEAR) {
            tm.month = 1;
            if (up) ++tm.year;
        } else if (up && ++tm.month > 12) {
            tm.month = 1;
            ++tm.year;
        }
        // Rounding up can leave the range: a date in July 99999 rounded to the year becomes 1
        // January 100000, which raises here.
        return checked_dt(tm2dt(&tm));
    }
    const int64_t unit = unit_usec(u);
    const int64_t r = floor_mod(v, unit);
    // Exactly half a unit rounds down.
    return checked_dt(v - r + (r > unit / 2 ? unit : 0));
}

}  // namespace dtcell

}  // namespace zv::types
