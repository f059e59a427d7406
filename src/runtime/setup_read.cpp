// Reading zovu.ini: the check of one value against its key, the entry
// reader, and the start-up bounds and derived settings.
//
// The reader takes the text byte by byte into a name and a value buffer and
// hands each finished entry to take_entry, which finds the key, checks the
// value and notes anything it cannot take as written. Nothing is dropped or
// changed without a note that names the key.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

#include "runtime/setup_internal.h"

namespace zv::runtime {

namespace {

constexpr size_t NAME_CAP = 64;     // longest key name the reader takes
constexpr size_t VALUE_CAP = 1024;  // longest value the reader takes

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether s is a decimal number: a sign, digits, then maybe a fraction and
// an exponent. *integer tells whether it had neither.
bool decimal_number(const char* s, bool* integer) {
    const char* p = s;
    if (*p == '+' || *p == '-') ++p;
    size_t digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    *integer = true;
    if (*p == '.') {
        *integer = false;
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        *integer = false;
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *p == '\0';
}

void bound_text(const SetupVar* v, char* out, size_t size) {
    if (v->type == SETUP_T_INT)
        std::snprintf(out, size, "%d to %d", static_cast<int32_t>(v->low), static_cast<int32_t>(v->high));
    else
        std::snprintf(out, size, "%g to %g", v->low, v->high);
}

// A number key's value: decimal; within the key's bounds when strict, else
// only within what its type holds (32 bits, a finite double). An 'i' key
// takes the whole part of a fraction, as an adjusted value.
void check_number(const SetupVar* v, const char* text, bool strict, SetupValue* r) {
    bool integer;
    if (!decimal_number(text, &integer)) {
        r->verdict = SetupValue::NO_NUMBER;
        std::snprintf(r->why, sizeof r->why, "is not a number");
        return;
    }
    const bool whole = v->type == SETUP_T_INT;
    double d;
    if (whole && integer) {
        errno = 0;
        long long n = std::strtoll(text, nullptr, 10);
        d = errno == ERANGE ? (n < 0 ? -HUGE_VAL : HUGE_VAL) : static_cast<double>(n);
    } else {
        d = std::strtod(text, nullptr);
    }
    if (whole && !integer) {
        d = std::trunc(d);
        r->verdict = SetupValue::ADJUSTED;
        std::snprintf(r->why, sizeof r->why, "is not a whole number");
    }
    const double low = strict ? v->low : whole ? INT32_MIN : -DBL_MAX;
    const double high = strict ? v->high : whole ? INT32_MAX : DBL_MAX;
    if (!(d >= low && d <= high)) {
        // Past what the type holds, the bound on its side is the nearest
        // value that works.
        char bounds[48];
        bound_text(v, bounds, sizeof bounds);
        r->verdict = SetupValue::ADJUSTED;
        std::snprintf(r->why, sizeof r->why, "is out of range (%s)", bounds);
        d = d < low ? v->low : v->high;
    }
    if (whole) r->i = static_cast<int32_t>(d);
    else r->f = d;
}

// One finished entry of the reader.
struct Entry {
    char name[NAME_CAP + 1];
    char value[VALUE_CAP + 1];
    size_t nlen = 0, vlen = 0;
    size_t nsolid = 0, vsolid = 0;  // lengths without trailing unquoted blanks
    bool has_eq = false;
    bool quoted = false;        // inside quotes now
    bool value_quoted = false;  // the value had quotes
    bool name_too_long = false, value_too_long = false;
    size_t name_len_seen = 0, name_len_solid = 0;  // the whole name, kept or not

    void add(char c, bool blank_outside_quotes) {
        if (has_eq) {
            if (vlen == 0 && blank_outside_quotes) return;
            if (vlen == VALUE_CAP) {
                value_too_long = true;
                return;
            }
            value[vlen++] = c;
            if (!blank_outside_quotes) vsolid = vlen;
        } else {
            if (nlen == 0 && blank_outside_quotes) return;
            ++name_len_seen;
            if (!blank_outside_quotes) name_len_solid = name_len_seen;
            if (nlen == NAME_CAP) {
                name_too_long = true;
                return;
            }
            name[nlen++] = c;
            if (!blank_outside_quotes) nsolid = nlen;
        }
    }
};

void take_entry(Entry& e, bool seen[SETUP_ROWS], SetupRead* r) {
    e.name[e.nsolid] = '\0';
    e.value[e.vsolid] = '\0';
    if (e.nsolid == 0 && !e.has_eq && !e.name_too_long) return;  // blank line or comment
    if (e.name_too_long) {
        add_setup_note(&r->notes, "a key name of %zu characters is ignored; a name may be at most %zu characters.",
                       e.name_len_solid, NAME_CAP);
        return;
    }
    if (e.nsolid == 0) {
        add_setup_note(&r->notes, "an entry without a key name (= %s) is ignored.", e.value);
        return;
    }
    if (!e.has_eq) {
        add_setup_note(&r->notes, "'%s' is not a name = value entry and is ignored.", e.name);
        return;
    }
    const SetupVar* v = find_setup(e.name);
    if (!v) {
        add_setup_note(&r->notes, "unknown key '%s' is ignored and left out when the file is rewritten.", e.name);
        return;
    }
    if (e.value_too_long) {
        add_setup_note(&r->notes, "the value of %s is longer than %zu bytes and is ignored.", v->name, VALUE_CAP);
        return;
    }
    // A secret's value never reaches the console.
    const bool secret = setup_is_secret(v);
    const char* shown = secret ? "***" : e.value;
    if (e.quoted)
        add_setup_note(&r->notes, "the quoted value of %s is not closed before ';', '#' or the end of its line; \"%s\" is read.",
                       v->name, shown);
    if (e.vsolid == 0 && !(v->type == SETUP_T_TEXT && e.value_quoted)) {
        add_setup_note(&r->notes, "%s has no value and keeps its value.", v->name);
        return;
    }
    SetupValue val = check_setup_value(v, e.value, false);
    if (val.verdict == SetupValue::NO_NUMBER) {
        add_setup_note(&r->notes, "%s = %s %s.", v->name, shown, val.why);
        r->fatal = true;
        return;
    }
    const size_t row = static_cast<size_t>(v - g_var);
    if (seen[row]) add_setup_note(&r->notes, "%s is set more than once; %s replaces the earlier value.", v->name, shown);
    seen[row] = true;
    if (val.verdict == SetupValue::ADJUSTED)
        add_setup_note(&r->notes, "%s = %s %s; %s is used.", v->name, shown, val.why,
                       secret ? "***" : setup_note_value(v, val).c_str());
    store_setup(v, val);
    ++r->assigned;
}

// The offset of a zone text such as "GMT+08:00" in seconds: the first '+'
// (else the first '-') gives the sign, hours follow it and minutes follow
// the ':'. 0 without a sign or a ':'; false when it is no offset a time zone
// can have (beyond 14:00, or minutes past 59).
bool timez2sec(const char* text, int32_t* out) {
    *out = 0;
    const char* sign = std::strchr(text, '+');
    if (!sign) sign = std::strchr(text, '-');
    const char* colon = std::strchr(text, ':');
    if (!sign || !colon) return true;
    auto number = [](const char* p) {
        int64_t n = 0;
        while (*p >= '0' && *p <= '9' && n <= SETUP_TIMEZ_MAX) n = n * 10 + (*p++ - '0');
        return n;
    };
    const int64_t hours = number(sign + 1), minutes = number(colon + 1);
    const int64_t secs = hours * 3600 + minutes * 60;
    if (minutes > 59 || secs > SETUP_TIMEZ_MAX) return false;
    *out = static_cast<int32_t>(*sign == '-' ? -secs : secs);
    return true;
}

// Brings a key into its bounds at start-up, with a note when it moves.
void clamp_key(const SetupVar* v, std::string* notes) {
    SetupValue val;
    char was[40];
    if (v->type == SETUP_T_INT) {
        val.i = *static_cast<int32_t*>(v->value);
        if (val.i >= v->low && val.i <= v->high) return;
        std::snprintf(was, sizeof was, "%d", val.i);
        val.i = static_cast<int32_t>(val.i < v->low ? v->low : v->high);
    } else {
        val.f = *static_cast<double*>(v->value);
        if (val.f >= v->low && val.f <= v->high) return;
        std::snprintf(was, sizeof was, "%.17g", val.f);
        val.f = val.f < v->low ? v->low : v->high;
    }
    char bounds[48];
    bound_text(v, bounds, sizeof bounds);
    add_setup_note(notes, "%s = %s is out of range (%s); %s is used.", v->name, was, bounds,
                   setup_note_value(v, val).c_str());
    store_setup(v, val);
}

// A key held to at most another key's value, with a note when it moves.
void hold_below(int32_t* key, const char* key_name, int32_t limit, const char* limit_name, std::string* notes) {
    if (*key <= limit) return;
    add_setup_note(notes, "%s = %d is more than %s (%d); %d is used.", key_name, *key, limit_name, limit, limit);
    *key = limit;
}

}  // namespace

void add_setup_note(std::string* notes, const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    *notes += "zovu.ini: ";
    *notes += line;
    *notes += "\r\n";
}

SetupValue check_setup_value(const SetupVar* v, const char* text, bool strict) {
    SetupValue r;
    switch (v->type) {
    case SETUP_T_INT:
    case SETUP_T_REAL:
        check_number(v, text, strict, &r);
        break;
    case SETUP_T_BOOL:
        if (::strcasecmp(text, "TRUE") == 0 || ::strcasecmp(text, "FALSE") == 0) {
            r.b = ::strcasecmp(text, "TRUE") == 0;
        } else {
            r.verdict = SetupValue::ADJUSTED;
            r.b = *static_cast<bool*>(v->value);
            std::snprintf(r.why, sizeof r.why, "is neither TRUE nor FALSE");
        }
        break;
    default:
        r.s = text;
        break;
    }
    return r;
}

SetupRead read_setups(const char* text, size_t len) {
    SetupRead r;
    bool seen[SETUP_ROWS] = {};
    Entry e;
    bool skipping = false;
    size_t i = 0;
    if (len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;  // a byte-order mark from an editor
    for (; i <= len; ++i) {
        const char c = i < len ? text[i] : '\n';
        if (skipping) {
            skipping = c != '\n';
            continue;
        }
        if (c == '\r' || c == '\n' || c == '#' || c == ';') {
            take_entry(e, seen, &r);
            e = Entry{};
            skipping = c != '\n';
        } else if (c == '"') {
            e.quoted = !e.quoted;
            if (e.has_eq) e.value_quoted = true;
        } else if (c == '=' && !e.quoted && !e.has_eq) {
            e.has_eq = true;
        } else {
            e.add(c, is_blank(c) && !e.quoted);
        }
    }
    return r;
}

void bound_setups(std::string* notes) {
    g_cata_fold_case = !g_cata_case_sensitive;
    // def_parallel is held to max_parallel as written, before that is bounded.
    hold_below(&g_def_parallel, "def_parallel", g_max_parallel, "max_parallel", notes);
    for (const SetupVar& v : g_var)
        if (v.type == SETUP_T_INT || v.type == SETUP_T_REAL) clamp_key(&v, notes);
    ability_test();
    if (g_datafile_use_aio) g_write_back_thd_num = 1;
    g_data_oflags = (g_datafile_write_through ? O_DSYNC : 0) | (g_datafile_use_aio ? O_ASYNC : 0);
    g_xlog_oflags = g_xlog_write_through ? O_DSYNC : 0;
    // A work-memory limit of 0 or less means none, and then bounds nothing.
    if (g_max_sga_mem > 0) hold_below(&g_max_hash_mem, "max_hash_mem", g_max_sga_mem, "max_sga_mem", notes);
    g_max_users = g_std_nio ? 1024 : 10000;
    if (!timez2sec(g_default_timezone, &g_sys_timez))
        add_setup_note(notes, "default_timezone = \"%s\" is no time-zone offset (at most 14:00 either side); 0 is used.",
                       g_default_timezone);
}

}  // namespace zv::runtime
