// The next refresh of a snapshot on its period grid: a start that has come
// moves to the first point of start + k * period after now (k at least 1,
// a period of 0 or less counting as 600 seconds); a start still to come
// stays.
#include <gtest/gtest.h>

#include <cstdint>

#include "services/repl/repl_run.h"

using namespace zv::services;

namespace {

constexpr int64_t SEC = 1000000;

TEST(SnapPeriod, NextStartIsTheFirstGridPointAfterNow) {
    const int64_t now = int64_t{1700000000} * SEC;
    const struct {
        int64_t start;
        int32_t period;
        int64_t want;
    } cases[] = {
        {now - 1000 * SEC, 600, now + 200 * SEC},  // two periods on
        {now - 1000 * SEC, 0, now + 200 * SEC},    // the default period
        {now - 1000 * SEC, -5, now + 200 * SEC},
        {now, 1, now + SEC},                       // due now: one period on
        {now - 3 * SEC, 1, now + SEC},             // late by several periods: runs once
        {now - 1200 * SEC, 600, now + 600 * SEC},  // on a grid point: the next one
        {now + 5 * SEC, 600, now + 5 * SEC},       // still to come: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_repli_start(c.start, c.period, now), c.want) << (c.start - now) / SEC << " " << c.period;
}

}  // namespace
