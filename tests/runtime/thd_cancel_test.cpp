// The cancellation poll: the interrupt word answers every poll at once, the
// session is asked only every so often, and its yes stays until the raise
// clears it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/dbc.h"
#include "runtime/errdef.h"
#include "runtime/upcall.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

int g_asked = 0;
bool g_gone = false;
bool count_gone(DBC*) {
    ++g_asked;
    return g_gone;
}

}  // namespace

TEST(ThdCancel, TheSessionIsAskedEverySoOftenAndItsYesStays) {
    TestThd t;
    DBC s{};
    g_asked = 0;
    g_gone = false;
    g_net_up.session_gone = count_gone;
    // Without a session nothing is asked.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(thd_cancelled(&t.thd));
    EXPECT_EQ(g_asked, 0);
    t.thd.session = &s;
    // Polls in a quick row ask once: the clock is read every few polls, the
    // session at most every THD_CANCEL_POLL_MS.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(thd_cancelled(&t.thd));
    EXPECT_EQ(g_asked, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(THD_CANCEL_POLL_MS + 5));
    g_gone = true;
    int polls = 0;
    while (!thd_cancelled(&t.thd) && polls < 1000) ++polls;
    EXPECT_EQ(g_asked, 2);
    EXPECT_LT(polls, 100);
    // The yes stays in the interrupt word: no more questions.
    g_gone = false;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(thd_cancelled(&t.thd));
    EXPECT_EQ(g_asked, 2);
    EXPECT_EQ(raised_row([] { check_thd_cancel(); }), ERR_ABORT);
    EXPECT_EQ(t.thd.interrupt, 0u);
    EXPECT_EQ(raised_row([] { check_thd_cancel(); }), -1);
    t.thd.session = nullptr;
    g_net_up.session_gone = nullptr;
}
