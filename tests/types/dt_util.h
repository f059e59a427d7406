// Helpers of the date and time type tests: cells of each type from calendar
// fields, calling a routine on argument cells, and the values of result
// cells as the system's own texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text.h"
#include "types_util.h"
#include "value_util.h"

using namespace zv::types;

struct DtTest : ::testing::Test {
    TestThd t;
    void SetUp() override {
        // Once per program, after the memory manager is up.
        static bool started = false;
        if (!started) start_types_as_server();
        started = true;
    }
};

inline int32_t day_of(int32_t y, int32_t m, int32_t d) {
    tagDateTime tm{y, m, d, 0, 0, 0};
    return static_cast<int32_t>(tm2date(&tm));
}
inline int64_t dt_of(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t us = 0) {
    tagDateTime tm{y, m, d, 0, h * 3600 + mi * 60 + s, us};
    return tm2dt(&tm);
}
inline int32_t ms_of(int32_t h, int32_t mi, int32_t s = 0, int32_t ms = 0) { return ((h * 60 + mi) * 60 + s) * 1000 + ms; }

template <class T>
ZVVar cell_of(T v) {
    ZVVar c{};
    var_set<T>(&c, v);
    return c;
}
inline ZVVar date_cell(int32_t y, int32_t m, int32_t d) { return cell_of<int32_t>(day_of(y, m, d)); }
inline ZVVar dt_cell(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t us = 0) {
    return cell_of<int64_t>(dt_of(y, m, d, h, mi, s, us));
}

// Calls fn on the cells; the result cell.
inline ZVVar call(OpFn fn, std::vector<ZVVar> args) {
    ZVVar r{};
    fn(args.data(), &r);
    return r;
}
// The error row a call raises, -1 when none.
inline int call_row(OpFn fn, std::vector<ZVVar> args) {
    return raised_row([&] { call(fn, args); });
}

inline int32_t i32_of(const ZVVar& c) { return var_get<int32_t>(&c); }
inline int64_t i64_of(const ZVVar& c) { return var_get<int64_t>(&c); }
inline double f64_of(const ZVVar& c) { return var_get<double>(&c); }

inline std::string date_text(const ZVVar& c) {
    if (var_is_null(&c)) return "<NULL>";
    char b[DT_TEXT_SIZE];
    return std::string(b, date2s(var_get<int32_t>(&c), b, TF_YYYY_MM_DD));
}
inline std::string dt_text(const ZVVar& c) {
    if (var_is_null(&c)) return "<NULL>";
    char b[DT_TEXT_SIZE];
    return std::string(b, dt2s(var_get<int64_t>(&c), b, TF_YYYY_MM_DD_TIME));
}
inline std::string time_text(const ZVVar& c) {
    if (var_is_null(&c)) return "<NULL>";
    char b[DT_TEXT_SIZE];
    return std::string(b, time2s(var_get<int32_t>(&c), b));
}
