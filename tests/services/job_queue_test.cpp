// The scheduler's queue, turn by turn at given times: the order of due
// jobs, due times skipped while a run goes on, ends, removal of running
// jobs, rules without a run, and how long the scheduler sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "runtime/errdef.h"
#include "services/job/job_queue.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::services;

namespace {

// What the hooks saw, as "start 1", "end 2", "never 3" (job ids).
std::vector<std::string> g_seen;
std::vector<ZVJob*> g_started;

void seen_start(ZVJob* j) {
    g_seen.push_back("start " + std::to_string(j->job_id));
    g_started.push_back(j);
}
void seen_end(const ZVJob* j) { g_seen.push_back("end " + std::to_string(j->job_id)); }
void seen_never(const ZVJob* j) { g_seen.push_back("never " + std::to_string(j->job_id)); }
constexpr SchedHooks HOOKS{seen_start, seen_end, seen_never};

constexpr int64_t T0 = 1700000040;  // seconds; a whole minute
constexpr int64_t SEC_US = 1000000;
constexpr int32_t QDB = 2;

class JobQueueTest : public ::testing::Test {
protected:
    TestThd t_;
    JobQueueTest() {
        init_charsets();
        init_job_scheduler();
        g_seen.clear();
        g_started.clear();
    }
    ~JobQueueTest() override { init_job_scheduler(); }

    static bool add(int32_t id, const char* rule, int64_t begin = T0, int64_t end = 0, bool auto_drop = false,
                    int64_t now = T0) {
        return sched_queue_add_job(JOB_CATALOG, QDB, id, begin * SEC_US, end * SEC_US, rule, auto_drop, now);
    }
    // Turns at now (seconds, plus us microseconds) until one finds nothing
    // to do; its sleep.
    static int64_t turns(int64_t now, int64_t us = 0) {
        int64_t sleep_ms = -1;
        while (sched_turn(now * SEC_US + us, HOOKS, &sleep_ms)) {
        }
        return sleep_ms;
    }
    static void finish_runs() {
        for (ZVJob* j : g_started) job_run_done(j);
        g_started.clear();
    }
};

using Seen = std::vector<std::string>;

TEST_F(JobQueueTest, DueJobsStartInTimeOrderAndThoseDueTogetherInQueueOrder) {
    ASSERT_TRUE(add(3, "FREQ=SECONDLY;INTERVAL=10;"));
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));
    ASSERT_TRUE(add(2, "FREQ=SECONDLY;INTERVAL=5;"));
    EXPECT_EQ(sched_job_next_run(QDB, 1), T0 + 5);
    EXPECT_EQ(sched_job_next_run(QDB, 3), T0 + 10);
    EXPECT_EQ(turns(T0 + 4), 1000) << "sleeps until the earliest is due";
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(turns(T0 + 5), 5000);
    EXPECT_EQ(g_seen, (Seen{"start 1", "start 2"}));
    finish_runs();
    g_seen.clear();
    // At T0 + 10 all three are due: job 3, queued first, was due at that
    // time before 1 and 2 were queued again for it.
    turns(T0 + 10);
    EXPECT_EQ(g_seen, (Seen{"start 3", "start 1", "start 2"}));
    EXPECT_EQ(sched_job_next_run(QDB, 1), T0 + 15);
    EXPECT_EQ(sched_queue_size(), 3);
}

TEST_F(JobQueueTest, ARunLongerThanTheIntervalSkipsTheDueTimesItCovers) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));
    turns(T0 + 5);
    EXPECT_EQ(g_seen, (Seen{"start 1"}));
    turns(T0 + 10);
    turns(T0 + 15);
    EXPECT_EQ(g_seen, (Seen{"start 1"})) << "still running: skipped";
    EXPECT_EQ(sched_job_next_run(QDB, 1), T0 + 20);
    finish_runs();
    turns(T0 + 20);
    EXPECT_EQ(g_seen, (Seen{"start 1", "start 1"}));
}

TEST_F(JobQueueTest, AJobPastItsEndRunsItsLastRunThenIsFreedAndDroppedWhenAutoDrop) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;", T0, T0 + 7, true));
    ASSERT_TRUE(add(2, "FREQ=SECONDLY;INTERVAL=5;", T0, T0 + 7, false));
    turns(T0 + 5);
    EXPECT_EQ(g_seen, (Seen{"start 1", "start 2"}));
    EXPECT_EQ(sched_queue_size(), 0);
    EXPECT_EQ(sched_dead_size(), 2) << "waiting for their runs";
    turns(T0 + 6);
    EXPECT_EQ(sched_dead_size(), 2);
    finish_runs();
    turns(T0 + 6);
    EXPECT_EQ(g_seen, (Seen{"start 1", "start 2", "end 1", "end 2"}));
    EXPECT_EQ(sched_dead_size(), 0);
}

TEST_F(JobQueueTest, RemovingARunningJobWaitsForItsRunAndAnIdleOneGoesAtOnce) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));
    ASSERT_TRUE(add(2, "FREQ=SECONDLY;INTERVAL=60;"));
    turns(T0 + 5);
    sched_queue_remove_job(QDB, 1);
    sched_queue_remove_job(QDB, 2);
    sched_queue_remove_job(QDB, 99);  // not queued: nothing
    EXPECT_EQ(sched_queue_size(), 0);
    EXPECT_EQ(sched_dead_size(), 1);
    EXPECT_EQ(turns(T0 + 6), 10000) << "an empty queue wakes every 10 s";
    finish_runs();
    turns(T0 + 6);
    EXPECT_EQ(sched_dead_size(), 0);
    EXPECT_EQ(g_seen, (Seen{"start 1"})) << "removed, not ended: an auto-drop row would stay";
}

// The end of a run wakes the scheduler only for a job that waits for it on
// the queue of ended jobs: many runs ending together cost no wake-ups.
TEST_F(JobQueueTest, OnlyTheEndOfAnEndedJobsRunWakesTheScheduler) {
    constexpr int N = 100;
    for (int i = 1; i <= N; ++i) ASSERT_TRUE(add(i, "FREQ=SECONDLY;INTERVAL=5;"));
    turns(T0 + 5);
    ASSERT_EQ(g_started.size(), static_cast<size_t>(N));
    sched_queue_remove_job(QDB, N);
    int woken = 0;
    while (wait_job_sema(0)) ++woken;  // what the queueing posted
    EXPECT_GE(woken, 1);
    woken = 0;
    finish_runs();
    while (wait_job_sema(0)) ++woken;
    EXPECT_EQ(woken, 1) << "only the removed job's run";
    turns(T0 + 6);
    EXPECT_EQ(sched_dead_size(), 0);
}

// A job dropped while the scheduler hands out its run (it is then in no
// queue) is not queued again: it waits for the run and is freed.
TEST_F(JobQueueTest, AJobRemovedWhileItsRunIsHandedOutIsNotQueuedAgain) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));
    ASSERT_TRUE(add(2, "FREQ=SECONDLY;INTERVAL=5;"));
    constexpr SchedHooks removing{[](ZVJob* j) {
                                      seen_start(j);
                                      sched_queue_remove_job(QDB, 1);
                                      unreg_db_jobs(QDB + 7);  // another database: nothing
                                  },
                                  seen_end, seen_never};
    int64_t sleep_ms = 0;
    while (sched_turn((T0 + 5) * SEC_US, removing, &sleep_ms)) {
    }
    EXPECT_EQ(sched_job_next_run(QDB, 1), -1);
    EXPECT_EQ(sched_job_next_run(QDB, 2), T0 + 10) << "only the removed one";
    EXPECT_EQ(sched_dead_size(), 1);
    finish_runs();
    turns(T0 + 6);
    EXPECT_EQ(sched_dead_size(), 0);
    EXPECT_EQ(g_seen, (Seen{"start 1", "start 2"}));
}

TEST_F(JobQueueTest, EndsBeginsRulesAndDatabasesChangeQueuedJobs) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));
    ASSERT_TRUE(add(2, "FREQ=SECONDLY;INTERVAL=5;"));
    sched_queue_set_job_begin_t(QDB, 2, (T0 + 100) * SEC_US, T0);
    EXPECT_EQ(sched_job_next_run(QDB, 2), T0 + 105);
    sched_queue_set_job_sched_str(QDB, 2, "FREQ=SECONDLY;INTERVAL=7;");
    EXPECT_EQ(raised_row([] { sched_queue_set_job_sched_str(QDB, 2, "FREQ=NEVERLY;"); }), ERR_JOB_SCHED_FORMAT);
    turns(T0 + 105);
    EXPECT_EQ(sched_job_next_run(QDB, 2), T0 + 112) << "the new rule, the bad one refused";
    sched_queue_set_job_end_t(QDB, 1, T0 * SEC_US, T0 + 105);
    EXPECT_EQ(sched_job_next_run(QDB, 1), -1) << "an end in the past takes it off";
    ASSERT_TRUE(sched_queue_add_job(JOB_CATALOG, QDB + 1, 5, T0 * SEC_US, 0, "FREQ=MINUTELY;", false, T0));
    unreg_db_jobs(QDB);
    EXPECT_EQ(sched_queue_size(), 1);
    EXPECT_EQ(sched_job_next_run(QDB + 1, 5), T0 + 60);
}

TEST_F(JobQueueTest, AJobQueuedAgainReplacesItsEarlierRecord) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=7;"));
    EXPECT_EQ(sched_queue_size(), 1);
    EXPECT_EQ(sched_job_next_run(QDB, 1), T0 + 7);
    turns(T0 + 7);
    EXPECT_EQ(g_seen, (Seen{"start 1"}));
    sched_queue_remove_job(QDB, 1);
    finish_runs();
    turns(T0 + 8);
    EXPECT_EQ(sched_queue_size() + sched_dead_size(), 0) << "nothing left behind";
}

TEST_F(JobQueueTest, ARuleWithoutARunIsNotQueuedAndABadOneRaises) {
    // 31 April never comes.
    EXPECT_FALSE(add(1, "FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31;"));
    EXPECT_EQ(sched_queue_size(), 0);
    EXPECT_EQ(raised_row([] { add(2, "FREQ=DAILY;INTERVAL=1000;"); }), ERR_JOB_SCHED_INTERVAL);
    EXPECT_EQ(sched_queue_size(), 0);
}

// The sleep ends at the start of the due second, to the millisecond: the
// part of the current second already gone is not slept again, else a job
// would start up to a second after its time.
TEST_F(JobQueueTest, TheSleepEndsWhenTheDueSecondBegins) {
    ASSERT_TRUE(add(1, "FREQ=SECONDLY;INTERVAL=5;"));  // due at T0 + 5
    const struct {
        int64_t at_s, at_us, sleep_ms;
    } cases[] = {
        {T0 + 4, 300000, 700}, {T0 + 4, 999999, 1},   {T0 + 4, 999000, 1},     {T0 + 4, 400, 1000},
        {T0, 250, 5000},       {T0 - 5, 500000, 9500}, {T0 - 10, 500000, 10000}, {T0 - 20, 0, 10000},
    };
    for (const auto& c : cases) EXPECT_EQ(turns(c.at_s, c.at_us), c.sleep_ms) << c.at_s - T0 << " s + " << c.at_us;
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(turns(T0 + 5, 1), 5000);
    EXPECT_EQ(g_seen, (Seen{"start 1"}));
    finish_runs();
}

// Ten thousand jobs due at the same second all start in one round of turns,
// each queued again behind the others for its next run.
TEST_F(JobQueueTest, TenThousandJobsDueAtOnceStartTogether) {
    constexpr int N = 10000;
    for (int i = 1; i <= N; ++i) ASSERT_TRUE(add(i, "FREQ=SECONDLY;INTERVAL=5;"));
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(turns(T0 + 5), 5000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
    ASSERT_EQ(g_started.size(), static_cast<size_t>(N));
    EXPECT_EQ(g_started.front()->job_id, 1);
    EXPECT_EQ(g_started.back()->job_id, N);
    EXPECT_LT(ms.count(), 1000);
    finish_runs();
}

// Jobs queued out of time order, some removed or given a new begin
// afterwards, start by due time and, due together, in the order they were
// last queued.
TEST_F(JobQueueTest, JobsQueuedOutOfOrderAndChangedStartByDueTimeThenQueueOrder) {
    constexpr int N = 3000;
    struct Due {
        int64_t at;
        int order;
        int32_t id;
    };
    std::vector<Due> want;
    int order = 0;
    // Due times scattered over 600 s, many of them shared.
    for (int32_t i = 1; i <= N; ++i) ASSERT_TRUE(add(i, "FREQ=DAILY;", T0 - 86400 + (i * 7919) % 600));
    for (int32_t i = 1; i <= N; ++i) {
        if (i % 3 == 0) {
            sched_queue_remove_job(QDB, i);
            continue;
        }
        if (i % 5 == 0) sched_queue_set_job_begin_t(QDB, i, (T0 - 86400 + (i * 31) % 600) * SEC_US, T0);
    }
    // The queueing order: first adds, then the new begins.
    for (int32_t i = 1; i <= N; ++i)
        if (i % 3 != 0 && i % 5 != 0) want.push_back({sched_job_next_run(QDB, i), ++order, i});
    for (int32_t i = 1; i <= N; ++i)
        if (i % 3 != 0 && i % 5 == 0) want.push_back({sched_job_next_run(QDB, i), ++order, i});
    for (const Due& d : want) ASSERT_GE(d.at, T0) << d.id;
    std::sort(want.begin(), want.end(), [](const Due& a, const Due& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    EXPECT_EQ(sched_queue_size(), static_cast<int32_t>(want.size()));
    // A day on every job has been due once (and is running for its later
    // due times).
    turns(T0 + 86400 + 600);
    ASSERT_EQ(g_started.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(g_started[k]->job_id, want[k].id) << "start " << k;
    finish_runs();
}

}  // namespace
