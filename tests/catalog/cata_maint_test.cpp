// A round of the system-maintenance thread: the tasks whose period divides
// the round's number run in table order, each counted; a statement error in
// one skips the rest of that round only, and a fatal one goes on.
#include <gtest/gtest.h>

#include <string>

#include "catalog/db/cata_maint.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

std::string ran;
bool fail_first = false;
int fail_level = LV_ERROR;

void t3() {
    ran += "3 ";
    if (fail_first) rk_throw(fail_level, ERR_NO_SUPPORT);
}
void t30() { ran += "30 "; }
void t60() { ran += "60 "; }
void t600() { ran += "600 "; }
const MaintTask tasks[] = {{3, t3}, {30, t30}, {60, t60}, {600, t600}};

}  // namespace

TEST(SysMaintRound, DueTasksRunInOrderAndAnErrorSkipsTheRestOfItsRound) {
    TestThd t;
    const struct {
        uint32_t round;
        bool fail;
        const char* want;
        int level;
        uint64_t counted;
    } cases[] = {
        {600, false, "3 30 60 600 ", 0, 4}, {600, true, "3 ", LV_ERROR, 1}, {601, false, "", 0, 0},
        {603, false, "3 ", 0, 1},           {630, false, "3 30 ", 0, 2},     {660, true, "3 ", LV_ERROR, 1},
        {660, false, "3 30 60 ", 0, 3},
    };
    for (const auto& c : cases) {
        ran.clear();
        fail_first = c.fail;
        fail_level = LV_ERROR;
        const uint64_t before = t.thd.loop_count;
        EXPECT_EQ(run_maint_round(&t.thd, c.round, tasks, 4), c.level) << c.round;
        EXPECT_EQ(ran, c.want) << c.round << (c.fail ? " failing" : "");
        EXPECT_EQ(t.thd.loop_count - before, c.counted) << c.round;
    }
    fail_first = true;
    fail_level = LV_SYSTEM;
    EXPECT_EQ(raised_level([&] { run_maint_round(&t.thd, 3, tasks, 4); }), LV_SYSTEM)
        << "a fatal error leaves the round's frame";
    fail_first = false;
}
