// Format models. The keyword table comes first with the tokenizer, then the
// printer, which maps each token to one kind of field, then the reader,
// which walks the same tokens over the text.
#include "types/datetime/dt_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text_internal.h"

namespace zv::types {

using namespace dttext;

namespace {

// A token's id is its position here plus one, so reordering the table changes the ids. Matching is
// case-sensitive: a spelling that is not listed, such as Dd, is an unknown word. The order does
// not affect which token wins, since the longest match is taken.
const char* const tokens[45] = {
    "AD", "AM",  "BC",  "DAY", "DD",  "Day",  "HH",   "HH24",  "MI",     "MM",      "MON",      "MONTH",
    "Mon", "Month", "PM", "SS", "SSS", "SSSS", "SSSSS", "SSSSSS", "SSSSSSS", "SSSSSSSS", "YY", "YYYY",
    "ad", "am",  "bc",  "day", "dd",  "hh",   "hh24", "mi",    "mm",     "mon",     "month",    "pm",
    "ss", "sss", "ssss", "sssss", "ssssss", "sssssss", "ssssssss", "yy", "yyyy",
};

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// What a token stands for, and the case its names are written in.
enum Field { F_ERA, F_MERIDIAN, F_DAYNAME, F_DD, F_HH, F_HH24, F_MI, F_MM, F_MONABBR, F_MONTHNAME, F_SS, F_SFRAC, F_YY, F_YYYY };
enum Style { UPPER, CAPITAL, LOWER };

struct TokenInfo {
    Field field;
    Style style;
    int decimals;  // F_SFRAC: 1 to 6
};

// Classifies by first letter, second letter and length alone, so it relies on the text being a
// token from the table. A new table entry has to be told apart here as well.
TokenInfo info_of(const char* text) {
    const bool lower = std::islower(static_cast<unsigned char>(text[0])) != 0;
    const bool capital = !lower && text[1] && std::islower(static_cast<unsigned char>(text[1]));
    const Style style = lower ? LOWER : capital ? CAPITAL : UPPER;
    const size_t n = std::strlen(text);
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
        case 'A':
            return {text[1] == 'D' || text[1] == 'd' ? F_ERA : F_MERIDIAN, style, 0};
        case 'B':
            return {F_ERA, style, 0};
        case 'P':
            return {F_MERIDIAN, style, 0};
        case 'D':
            return {n == 3 ? F_DAYNAME : F_DD, style, 0};
        case 'H':
            return {n == 4 ? F_HH24 : F_HH, style, 0};
        case 'M':
            if (text[1] == 'I' || text[1] == 'i') return {F_MI, style, 0};
            if (text[1] == 'M' || text[1] == 'm') return {F_MM, style, 0};
            return {n == 3 ? F_MONABBR : F_MONTHNAME, style, 0};
        case 'S':
            // The length carries the precision: SSS has 3 - 2 = 1 decimal, SSSSSSSS has 8 - 2 = 6.
            // For SS the value is 0 and is not used.
            return {n == 2 ? F_SS : F_SFRAC, style, static_cast<int>(n) - 2};
        default:
            return {n == 2 ? F_YY : F_YYYY, style, 0};
    }
}

// The names must stay in upper case: read_name compares them with upper-cased text, and put_name
// only ever lowers letters.
const char* const month_names[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                     "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const day_names[7] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
// The morning and afternoon words of the upper-case meridian tokens.
const char MORNING[] = "\xE4\xB8\x8A\xE5\x8D\x88";
const char AFTERNOON[] = "\xE4\xB8\x8B\xE5\x8D\x88";

void put_name(std::string* out, const char* name, size_t n, Style s) {
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (s == LOWER || (s == CAPITAL && i > 0)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out->push_back(c);
    }
}

void put_num(std::string* out, int64_t v, int width) {
    char b[24];
    // The width is a minimum that includes the sign and never cuts digits: with width 4, the year
    // 12345 prints in full and -43 prints as -043.
    int n = std::snprintf(b, sizeof b, "%0*lld", width, static_cast<long long>(v));
    out->append(b, static_cast<size_t>(n));
}

// Whether the model holds an era token: then years print as years of the era.
bool model_has_era(const char* model, size_t mlen) {
    // Scans with a cursor of its own, so the caller's walk is not disturbed. It stops at an
    // unknown word, just where the printer stops.
    const char* cur = model;
    char text[FMT_TEXT_SIZE];
    while (int id = next_format_token(&cur, model + mlen, text))
        if (id != FMT_LITERAL && info_of(text).field == F_ERA) return true;
    return false;
}

}  // namespace

// Returns 0 both at the end of the model and at text it cannot read, and moves the cursor only on
// success. A caller that has to tell the two apart compares the cursor with the end, as
// dt_parse_model does.
int next_format_token(const char** cursor, const char* end, char* text) {
    const char* p = *cursor;
    if (p >= end || *p == '\0') return 0;
    if (!is_alnum(*p)) {
        const char* q = p;
        while (q < end && *q && !is_alnum(*q)) ++q;
        size_t n = static_cast<size_t>(q - p);
        if (n > FMT_TEXT_SIZE - 1) return 0;
        std::memcpy(text, p, n);
        text[n] = 0;
        *cursor = q;
        return FMT_LITERAL;
    }
    int best = 0;
    size_t best_len = 0;
    // The longest token wins, so MONTH is not read as MON followed by TH, and HH24MI splits into
    // HH24 and MI without a separator.
    for (int i = 0; i < 45; ++i) {
        size_t n = std::strlen(tokens[i]);
        if (n > best_len && static_cast<size_t>(end - p) >= n && std::memcmp(p, tokens[i], n) == 0) {
            best = i + 1;
            best_len = n;
        }
    }
    if (!best) return 0;
    std::memcpy(text, p, best_len);
    text[best_len] = 0;
    *cursor = p + best_len;
    return best;
}

void format_model(const FmtFields& f, const char* model, size_t mlen, std::string* out) {
    const bool dated = f.kind != FMT_TIME;
    // The whole model is scanned up front because the year may stand before the era token, as in
    // YYYY BC.
    const bool era_years = f.era_years || (dated && model_has_era(model, mlen));
    // Astronomical years become years of the era: 0 prints as 1 and -43 as 44. The era word itself
    // is chosen from f.year, whose sign is still intact.
    const int32_t year = era_years && f.year <= 0 ? 1 - f.year : f.year;
    const int hour = f.kind == FMT_DATE ? 0 : f.hour;
    const char* cur = model;
    const char* end = model + mlen;
    char text[FMT_TEXT_SIZE];
    while (int id = next_format_token(&cur, end, text)) {
        if (id == FMT_LITERAL) {
            out->append(text);
            continue;
        }
        const TokenInfo t = info_of(text);
        // Fields a TIME does not have print the token's own text.
        if (!dated && (t.field == F_ERA || t.field == F_DAYNAME || t.field == F_DD || t.field == F_MM ||
                       t.field == F_MONABBR || t.field == F_MONTHNAME || t.field == F_YY || t.field == F_YYYY)) {
            out->append(text);
            continue;
        }
        switch (t.field) {
            case F_ERA:
                // The token only asks for an era word; the date decides which, so a model with AD
                // prints BC for year 0. The meridian tokens below work the same way.
                put_name(out, f.year > 0 ? "AD" : "BC", 2, t.style);
                break;
            case F_MERIDIAN:
                if (t.style == LOWER) out->append(hour < 12 ? "a.m." : "p.m.");
                else out->append(hour < 12 ? MORNING : AFTERNOON);
                break;
            case F_DAYNAME:
                put_name(out, day_names[f.weekday], std::strlen(day_names[f.weekday]), t.style);
                break;
            case F_MONABBR:
                put_name(out, month_names[f.month - 1], 3, t.style);
                break;
            case F_MONTHNAME:
                put_name(out, month_names[f.month - 1], std::strlen(month_names[f.month - 1]), t.style);
                break;
            case F_DD:
                put_num(out, f.day, 2);
                break;
            case F_MM:
                put_num(out, f.month, 2);
                break;
            case F_HH:
                // Midnight and noon both print as 12. A DATE has hour 0 and so prints 12 here but
                // 00 for HH24.
                put_num(out, hour % 12 == 0 ? 12 : hour % 12, 2);
                break;
            case F_HH24:
                put_num(out, hour, 2);
                break;
            case F_MI:
                put_num(out, f.kind == FMT_DATE ? 0 : f.minute, 2);
                break;
            case F_SS:
                put_num(out, f.kind == FMT_DATE ? 0 : f.second, 2);
                break;
            case F_SFRAC: {
                // The digits are cut, not rounded, so 59.96 never prints as 60.0.
                static const int32_t div[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
                put_num(out, f.kind == FMT_DATE ? 0 : f.second, 2);
                out->push_back('.');
                // Padding to the number of decimals keeps leading zeros: with 3 decimals, 5000
                // microseconds become 5 and print as 005.
                put_num(out, f.kind == FMT_DATE ? 0 : f.usec / div[t.decimals], t.decimals);
                break;
            }
            case F_YY:
                // floor_mod gives 0 to 99 for negative years too: without an era in the model, -43
                // prints as 57.
                put_num(out, floor_mod(year, 100), 2);
                break;
            case F_YYYY:
                put_num(out, year, 4);
                break;
        }
    }
}

namespace {

// A name from the list, in any case, at the reader; its index or -1.
int read_name(Reader& r, const char* const* names, int count, size_t len_cut) {
    // The reader moves only on a match. With len_cut 3, just the first three letters are compared
    // and consumed, so MARCH leaves CH for the next token.
    for (int i = 0; i < count; ++i) {
        size_t n = len_cut ? len_cut : std::strlen(names[i]);
        if (static_cast<size_t>(r.end - r.p) < n) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) same = std::toupper(static_cast<unsigned char>(r.p[k])) == names[i][k];
        if (same) {
            r.p += n;
            return i;
        }
    }
    return -1;
}

// Leaves the reader where it was on a mismatch, which lets callers try several spellings in a row
// with ||.
bool eat_text(Reader& r, const char* s) {
    size_t n = std::strlen(s);
    if (static_cast<size_t>(r.end - r.p) < n) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::toupper(static_cast<unsigned char>(r.p[k])) != std::toupper(static_cast<unsigned char>(s[k]))) return false;
    r.p += n;
    return true;
}

// A number of 1 to max digits.
bool read_num(Reader& r, int max, int32_t* v) {
    int count;
    *v = r.digits(max, &count);
    return count > 0;
}

}  // namespace

DtStatus dt_parse_model(const char* s, size_t n, const char* model, size_t mlen, int64_t* local, size_t* rest) {
    Reader r(s, n);
    const char* mend = model + mlen;
    // The tokenizer stops at a zero byte, so the model's end is moved there too; otherwise the
    // check after the loop would take the remainder for an unknown word.
    if (const void* z = std::memchr(model, 0, mlen)) mend = static_cast<const char*>(z);
    if (mend == model) return DT_BAD;
    // Fields the model does not name keep these values, so 08:30 read with HH24:MI is 08:30 on 1
    // January 1970.
    int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, usec = 0;
    // A model may name a field twice; the four-digit year and the 24-hour
    // clock win over the two-digit year and the 12-hour clock.
    int32_t yy = -1, hour12 = -1;
    bool full_year = false, hour24 = false, bc = false, pm = false, meridian = false;
    const char* cur = model;
    char text[FMT_TEXT_SIZE];
    r.skip_blanks();
    while (int id = next_format_token(&cur, mend, text)) {
        if (id == FMT_LITERAL) {
            size_t k = std::strlen(text);
            // Literal text must match byte for byte, inner blanks included; only blanks around the
            // whole text are skipped freely.
            if (static_cast<size_t>(r.end - r.p) < k || std::memcmp(r.p, text, k) != 0) return DT_BAD;
            r.p += k;
            continue;
        }
        const TokenInfo t = info_of(text);
        bool ok = true;
        switch (t.field) {
            case F_ERA:
                // Either era word is accepted whichever era token the model holds.
                if (eat_text(r, "BC")) bc = true;
                else ok = eat_text(r, "AD");
                break;
            case F_MERIDIAN:
                meridian = true;
                if (eat_text(r, "PM") || eat_text(r, "P.M.") || eat_text(r, AFTERNOON)) pm = true;
                else ok = eat_text(r, "AM") || eat_text(r, "A.M.") || eat_text(r, MORNING);
                break;
            case F_DAYNAME:
                // The weekday name must be a full one, but it is only consumed: it is not compared
                // with the date.
                ok = read_name(r, day_names, 7, 0) >= 0;
                break;
            case F_MONABBR: {
                int m = read_name(r, month_names, 12, 3);
                ok = m >= 0;
                month = m + 1;
                break;
            }
            case F_MONTHNAME: {
                int m = read_name(r, month_names, 12, 0);
                ok = m >= 0;
                month = m + 1;
                break;
            }
            case F_DD:
                ok = read_num(r, 2, &day);
                break;
            case F_MM:
                ok = read_num(r, 2, &month);
                break;
            case F_HH:
                ok = read_num(r, 2, &hour12);
                break;
            case F_HH24:
                hour24 = true;
                ok = read_num(r, 2, &hour);
                break;
            case F_MI:
                ok = read_num(r, 2, &minute);
                break;
            case F_SS:
                ok = read_num(r, 2, &second);
                break;
            case F_SFRAC:
                ok = read_num(r, 2, &second);
                // The fraction is optional and the token's number of decimals plays no part here,
                // so SSS and SSSSSSSS read the same texts.
                if (ok && r.eat('.')) usec = read_fraction(r, 6);
                break;
            case F_YY:
                ok = read_num(r, 2, &yy);
                break;
            case F_YYYY:
                full_year = true;
                ok = read_num(r, 5, &year);
                break;
        }
        if (!ok) return DT_BAD;
    }
    if (cur != mend) return DT_BAD;  // an unknown word in the model
    r.skip_blanks();
    // With rest, the text may go on after the model, and the caller gets the offset of the first
    // unread byte past any blanks. Without it, the whole text must be used up.
    if (rest) *rest = static_cast<size_t>(r.p - s);
    else if (!r.at_end()) return DT_BAD;
    // The 12-hour clock counts 1 to 12 once the model names the meridian;
    // without one HH reads the 24-hour clock.
    if (hour12 >= 0 && !hour24) {
        hour = hour12;
        if (meridian) {
            if (hour < 1 || hour > 12) return DT_BAD;
            // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12
            // and 3 PM is 15.
            hour = hour % 12 + (pm ? 12 : 0);
        }
    }
    // Two digits fall into the current century: during 2024, 99 reads as 2099.
    if (yy >= 0 && !full_year) year = yy + current_year() / 100 * 100;
    // Written years have no year 0, so this test must run before the BC step, which yields 0 for 1
    // BC. The month must also be proven 1 to 12 before month_length uses it as an index.
    if (year == 0 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return DT_BAD;
    if (bc) year = 1 - year;
    // The length is taken for the astronomical year: 29 February of 1 BC is accepted because year
    // 0 is a leap year, though year 1 is not.
    if (day > month_length(year, month)) return DT_BAD;
    // The weekday can stay 0 because tm2dt does not read it.
    tagDateTime tm{year, month, day, 0, hour * 3600 + minute * 60 + second, usec};
    *local = tm2dt(&tm);
    return DT_OK;
}

}  // namespace zv::types
