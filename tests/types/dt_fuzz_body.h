// The body shared by the date and time libFuzzer target
// (tests/fuzz/dt_fuzz.cpp) and the deterministic fuzz test: the input is
// read as text by every parser of the date and time types, and every text
// that parses is held to the round-trip law: the value is in its type's
// range, its printed text parses back to the same value, in every printed
// layout. A '|' splits the input into a text and a format model: a text
// read by the model prints by the model to a text that reads back to the
// same text. The parsers are the status kit, which never raises.
// FUZZ_ORACLE(cond, what) reports a broken law (fuzz_oracle.h).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_oracle.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_tztext.h"

using namespace zv::types;

inline void fuzz_dt_layouts(const char* s, size_t n) {
    static const TimeFormat reads[] = {TF_YY_MM_DD,      TF_MM_DD_YY,      TF_YYYY_MM_DD,      TF_MM_DD_YYYY,
                                       TF_YY_MM_DD_TIME, TF_MM_DD_YY_TIME, TF_YYYY_MM_DD_TIME, TF_MM_DD_YYYY_TIME,
                                       TF_TIME,          TF_ANY,           TF_DD_MM_YYYY,      TF_DD_MM_YY,
                                       TF_YYYY_MM};
    char out[DT_TEXT_SIZE];
    for (TimeFormat f : reads) {
        int64_t v;
        if (dt_parse_dt(s, n, f, 6, &v) == DT_OK) {
            FUZZ_ORACLE(dt_in_range(v), "a parsed DATETIME lies in the range");
            for (TimeFormat p : {TF_YYYY_MM_DD_TIME, TF_MM_DD_YYYY_TIME}) {
                int len = dt2s(v, out, p);
                int64_t back = 0;
                FUZZ_ORACLE(dt_parse_dt(out, static_cast<size_t>(len), p, 6, &back) == DT_OK, "DATETIME text reads back");
                FUZZ_ORACLE(back == v, "DATETIME text reads back as the value");
            }
        }
        int32_t d;
        if (dt_parse_date(s, n, f, &d) == DT_OK) {
            FUZZ_ORACLE(date_in_range(d), "a parsed DATE lies in the range");
            for (TimeFormat p : {TF_YYYY_MM_DD, TF_MM_DD_YYYY}) {
                int len = date2s(d, out, p);
                int32_t back = 0;
                FUZZ_ORACLE(dt_parse_date(out, static_cast<size_t>(len), p, &back) == DT_OK, "DATE text reads back");
                FUZZ_ORACLE(back == d, "DATE text reads back as the value");
            }
        }
    }
    int32_t ms;
    if (dt_parse_time(s, n, 6, &ms) == DT_OK) {
        FUZZ_ORACLE(ms >= 0 && ms < MS_PER_DAY, "a parsed TIME lies in the day");
        int len = time2s(ms, out);
        int32_t back = -1;
        FUZZ_ORACLE(dt_parse_time(out, static_cast<size_t>(len), 6, &back) == DT_OK && back == ms, "TIME text reads back");
    }
    int64_t local;
    int16_t zone;
    bool has;
    for (TimeFormat f : {TF_YYYY_MM_DD_TIME, TF_ANY, TF_MM_DD_YYYY_TIME}) {
        if (dt_parse_dtz(s, n, f, 6, &local, &zone, &has) != DT_OK) continue;
        FUZZ_ORACLE(zone >= ZONE_MIN && zone <= ZONE_MAX, "a parsed zone lies in its bounds");
        int64_t instant;
        int16_t z;
        if (dtz_attach(local, zone, has, &instant, &z) != DT_OK) continue;
        int len = dtz2s(instant, z, out, TF_YYYY_MM_DD_TIME);
        int64_t l2, i2;
        int16_t zone2, z2;
        bool has2;
        FUZZ_ORACLE(dt_parse_dtz(out, static_cast<size_t>(len), TF_YYYY_MM_DD_TIME, 6, &l2, &zone2, &has2) == DT_OK && has2,
                    "DATETIME WITH TIME ZONE text reads back");
        FUZZ_ORACLE(dtz_attach(l2, zone2, has2, &i2, &z2) == DT_OK && i2 == instant && z2 == z,
                    "DATETIME WITH TIME ZONE text reads back as the value");
    }
    if (dt_parse_timez(s, n, 6, &ms, &zone, &has) == DT_OK) {
        int32_t stored, back;
        int16_t z, z2;
        timez_attach(ms, zone, has, &stored, &z);
        FUZZ_ORACLE(stored >= 0 && stored < MS_PER_DAY, "a stored TIME WITH TIME ZONE lies in the day");
        int len = timez2s(stored, z, out);
        FUZZ_ORACLE(dt_parse_timez(out, static_cast<size_t>(len), 6, &ms, &zone, &has) == DT_OK && has,
                    "TIME WITH TIME ZONE text reads back");
        timez_attach(ms, zone, has, &back, &z2);
        FUZZ_ORACLE(back == stored && z2 == z, "TIME WITH TIME ZONE text reads back as the value");
    }
    const char* const words[] = {"DATE", "TIMESTAMP"};
    const char* body;
    size_t blen;
    if (literal_text(s, n, words, 2, &body, &blen) == DT_OK) {
        FUZZ_ORACLE(body >= s && body + blen <= s + n && blen <= n, "a literal's value lies inside its text");
    }
}

// Whether two keywords of the model stand side by side: their numbers could
// then run together in the printed text, which no reader can split.
inline bool fuzz_adjacent_keywords(const char* model, size_t mlen) {
    const char* cur = model;
    char text[FMT_TEXT_SIZE];
    int prev = FMT_LITERAL;
    while (int id = next_format_token(&cur, model + mlen, text)) {
        if (id != FMT_LITERAL && prev != FMT_LITERAL) return true;
        prev = id;
    }
    return false;
}

// Whether the model names one field twice in different widths ("SSSS"
// and "SSS": seconds with two fraction digits and with one; "YYYY" and
// "YY"): reading is last-wins, so the narrower copy sets the field and the
// printed text cannot read back as itself. A field's keywords share their
// first two letters.
inline bool fuzz_field_in_two_widths(const char* model, size_t mlen) {
    const char* cur = model;
    char text[FMT_TEXT_SIZE];
    std::vector<std::string> seen;
    while (int id = next_format_token(&cur, model + mlen, text)) {
        std::string t(text);
        if (id == FMT_LITERAL || t.size() < 2) continue;
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& o : seen)
            if (o.compare(0, 2, t, 0, 2) == 0 && o != t) return true;
        seen.push_back(t);
    }
    return false;
}

inline void fuzz_dt_model(const char* s, size_t n, const char* model, size_t mlen) {
    int64_t v;
    if (dt_parse_model(s, n, model, mlen, &v, nullptr) != DT_OK) return;
    FUZZ_ORACLE(dt_in_range(v), "a DATETIME read by a model lies in the range");
    tagDateTime tm;
    dt2tm(v, &tm);
    FmtFields f{FMT_DATETIME, tm.year, tm.month, tm.day, tm.weekday, tm.secs / 3600, tm.secs / 60 % 60, tm.secs % 60, tm.usecs, false};
    std::string t1, t2;
    format_model(f, model, mlen, &t1);
    if (fuzz_adjacent_keywords(model, mlen)) return;
    int64_t v2;
    FUZZ_ORACLE(dt_parse_model(t1.data(), t1.size(), model, mlen, &v2, nullptr) == DT_OK, "a model's text reads back");
    dt2tm(v2, &tm);
    f = FmtFields{FMT_DATETIME, tm.year, tm.month, tm.day, tm.weekday, tm.secs / 3600, tm.secs / 60 % 60, tm.secs % 60, tm.usecs, false};
    format_model(f, model, mlen, &t2);
    if (fuzz_field_in_two_widths(model, mlen)) return;
    FUZZ_ORACLE(t1 == t2, "a model's text reads back as the same text");
}

inline void fuzz_datetime(const uint8_t* data, size_t size) {
    const char* s = reinterpret_cast<const char*>(data);
    fuzz_dt_layouts(s, size);
    if (const void* bar = std::memchr(s, '|', size)) {
        size_t k = static_cast<size_t>(static_cast<const char*>(bar) - s);
        fuzz_dt_model(s, k, s + k + 1, size - k - 1);
    }
}
