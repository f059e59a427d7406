// The interval reader, layouts and wire output, written once over the kind
// table. The reader walks the kind's fields from the leading one: each
// later field has its own separator (YEAR "-" MONTH, DAY ":" or spaces
// HOUR, HOUR ":" MINUTE ":" SECOND) and up to two digits, and a fraction
// may follow only a seconds field that was read.
#include "types/interval/itv_text.h"

#include <cstdio>
#include <limits>

#include "runtime/error.h"
#include "types/type_numops.h"

namespace zv::types {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void raise_range() { rk_throw(LV_ERROR, ERR_VALUE_RANGE); }
[[noreturn]] void raise_const() { rk_throw(LV_ERROR, ERR_INTERVAL_CONST); }

const char* skip_spaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// Up to two digits of a field after the leading one.
const char* read_field(const char* p, int64_t* v) {
    for (int n = 0; n < 2 && is_digit(*p); ++n, ++p) *v = *v * 10 + (*p - '0');
    return p;
}

// The separator before field f; returns null when it is absent (the text
// ends its fields there).
const char* read_separator(const ItvKind& k, ItvField f, const char* p) {
    if (f == F_MONTH) return *p == '-' ? p + 1 : nullptr;
    if (f != F_HOUR) return *p == ':' ? p + 1 : nullptr;
    if (*p == ':') return p + 1;
    if (*p != ' ') return nullptr;
    // DAY TO HOUR takes exactly one space; the longer kinds any number.
    return k.last == F_HOUR ? p + 1 : skip_spaces(p);
}

}  // namespace

int64_t str2tl(const ItvKind& k, const char* text, int32_t mod) {
    int lead = mod == -1 || (mod >> 16) == 0 ? k.lead_default : mod >> 16;
    if (lead < 1 || lead > 9) lead = 9;
    int frac = mod == -1 ? 6 : mod & 0xFFFF;
    if (frac > 6) frac = 6;
    const char* p = skip_spaces(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    p = skip_spaces(p);
    int64_t fields[6] = {};
    for (int n = 0; n < lead && is_digit(*p); ++n, ++p) fields[k.first] = fields[k.first] * 10 + (*p - '0');
    // The kinds led by DAY with more fields see a digit only right after
    // the leading field as too many digits.
    const bool day_led = k.first == F_DAY && k.last != F_DAY;
    if (day_led && is_digit(*p)) raise_range();
    bool seconds = k.first == F_SECOND;
    for (int f = k.first + 1; f <= k.last; ++f) {
        const char* q = read_separator(k, ItvField(f), p);
        if (!q) break;
        p = read_field(q, &fields[f]);
        seconds = f == F_SECOND;
    }
    int64_t fraction = 0;
    if (seconds && *p == '.') {
        int kept = 0;
        for (++p; is_digit(*p); ++p) {
            if (kept < frac) fraction = fraction * 10 + (*p - '0'), ++kept;
        }
        for (int n = kept; n < 6; ++n) fraction *= 10;
    }
    p = skip_spaces(p);
    if (*p) {
        if (!day_led && is_digit(*p)) raise_range();
        raise_const();
    }
    for (int f = k.first + 1; f <= k.last; ++f)
        if (fields[f] >= itv_field_span(ItvField(f))) raise_const();
    int64_t count = fraction;
    for (int f = k.first; f <= k.last; ++f) {
        int64_t part;
        if (__builtin_mul_overflow(fields[f], itv_field_size(k, ItvField(f)), &part) ||
            __builtin_add_overflow(count, part, &count))
            raise_range();
    }
    if (negative) count = -count;
    const int64_t lo = itv_wide(k) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int32_t>::min();
    const int64_t hi = itv_wide(k) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
    if (count < lo || count > hi) raise_range();
    return count;
}

int tl2str(const ItvKind& k, int64_t count, char* buf) {
    uint64_t m = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    int n = 0;
    if (count < 0) buf[n++] = '-';
    const uint64_t lead_size = static_cast<uint64_t>(itv_field_size(k, k.first));
    n += std::snprintf(buf + n, ITV_TEXT_SIZE - n, "%llu", static_cast<unsigned long long>(m / lead_size));
    m %= lead_size;
    for (int f = k.first + 1; f <= k.last; ++f) {
        const uint64_t size = static_cast<uint64_t>(itv_field_size(k, ItvField(f)));
        const char sep = f == F_MONTH ? '-' : f == F_HOUR ? ' ' : ':';
        n += std::snprintf(buf + n, ITV_TEXT_SIZE - n, "%c%02llu", sep, static_cast<unsigned long long>(m / size));
        m %= size;
    }
    if (k.last == F_SECOND && m != 0) {
        n += std::snprintf(buf + n, ITV_TEXT_SIZE - n, ".%06llu", static_cast<unsigned long long>(m));
        while (buf[n - 1] == '0') --n;
        buf[n] = 0;
    }
    return n;
}

void tl_output(const ItvKind& k, ZVVar* v, DBC* s) {
    if (var_is_null(v)) return numops::send_null(s);
    if (s->text_results) {
        char text[ITV_TEXT_SIZE];
        const int n = tl2str(k, tl_count(k, v), text);
        return numops::send_with_len(s, text, static_cast<uint32_t>(n));
    }
    if (itv_wide(k)) return numops::send_be<int64_t>(s, var_get<int64_t>(v));
    numops::send_be<int32_t>(s, var_get<int32_t>(v));
}

void tl_set(const ItvKind& k, ZVVar* c, int64_t count) {
    if (itv_wide(k)) return var_set<int64_t>(c, count);
    if (count < std::numeric_limits<int32_t>::min() || count > std::numeric_limits<int32_t>::max()) raise_range();
    var_set<int32_t>(c, static_cast<int32_t>(count));
}

}  // namespace zv::types
