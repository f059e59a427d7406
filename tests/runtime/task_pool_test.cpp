// The task pool: the order of the two queues, running and cleaning up after
// tasks, auxiliary workers under a burst and their retirement, the cap on
// auxiliaries and the shut-down that still runs queued tasks.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/held_res.h"
#include "runtime/mem_block.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "svc_util.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// A job task carrying a number.
struct NumTask {
    Task head;
    int num;
};

Task* new_task(uint32_t kind, int num) {
    auto* t = static_cast<NumTask*>(mc_alloc0(&g_mem, sizeof(NumTask)));
    t->head.kind = kind;
    t->num = num;
    return &t->head;
}

DBC g_writer{};  // a session inside a writing transaction
bool session_writing(DBC* s) { return s == &g_writer; }

class TaskPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_thd_mgr();
        saved_[0] = g_task_thd_num;
        saved_[1] = g_max_aux_task_thd;
        saved_[2] = g_trans_req_privilege;
        set_task_pool_times(TaskPoolTimes{20, 100000, 300000});
        g_txn_up.session_writing = session_writing;
    }
    void TearDown() override {
        set_sys_state(SYS_RUNNING);
        stop_task_thds();
        // Workers are uncounted before their records are torn down.
        EXPECT_TRUE(wait_until([] {
            pthread_mutex_lock(&thd_spin);
            bool empty = thd_list.next == &thd_list;
            pthread_mutex_unlock(&thd_spin);
            return empty;
        }));
        set_sys_state(SYS_STARTING);
        g_task_thd_num = saved_[0];
        g_max_aux_task_thd = saved_[1];
        g_trans_req_privilege = saved_[2];
        g_txn_up = TxnUpcalls{};
        *task_runner_slot(TASK_JOB) = nullptr;
        *task_runner_slot(TASK_REQUEST) = nullptr;
    }
    MemOnce mem_once_;
    TestThd main_thd{THD_MAIN};
    int32_t saved_[3];
};

// Queues n requests of the writing session (numbered 100+) and n jobs
// (numbered 0+) with no worker taking them, then takes them all with one
// turn counter; returns 'T' or 'N' per take.
std::string take_order(int32_t privilege, int n) {
    g_trans_req_privilege = privilege;
    g_task_thd_num = 0;
    init_task_pool();
    for (int i = 0; i < n; ++i) {
        Request* r = make_request(&g_writer);
        add_task(&r->head);
        add_task(new_task(TASK_JOB, i));
    }
    std::string order;
    int32_t turn = 0;
    pthread_mutex_lock(&task_spin);
    while (Task* t = get_task(turn)) {
        order += t->kind == TASK_REQUEST ? 'T' : 'N';
        mc_free_owned(t);
    }
    pthread_mutex_unlock(&task_spin);
    return order;
}

TEST_F(TaskPoolTest, TransactionQueueIsPreferredByPrivilege) {
    struct Case {
        int32_t privilege;
        int n;
        const char* order;
    } cases[] = {
        // turn 1..5 prefer the transaction queue, 6 the normal one, 0 the
        // transaction queue again: six to one.
        {5, 8, "TTTTTNTTTNNNNNNN"},
        {0, 4, "NTNTNTNT"},
        {1, 4, "TNTTNTNN"},
    };
    for (const Case& c : cases) EXPECT_EQ(take_order(c.privilege, c.n), c.order) << "privilege " << c.privilege;
}

TEST_F(TaskPoolTest, ReadOnlySessionsAndOtherTasksUseNormalQueue) {
    g_task_thd_num = 0;
    init_task_pool();
    DBC reader{};
    add_task(&make_request(&reader)->head);
    add_task(new_task(TASK_JOB, 1));
    add_task(&make_request(&g_writer)->head);
    std::vector<Task*> got;
    int32_t turn = 0;  // first take prefers the transaction queue
    pthread_mutex_lock(&task_spin);
    while (Task* t = get_task(turn)) got.push_back(t);
    pthread_mutex_unlock(&task_spin);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(reinterpret_cast<Request*>(got[0])->session, &g_writer);
    EXPECT_EQ(reinterpret_cast<Request*>(got[1])->session, &reader);
    EXPECT_EQ(got[2]->kind, TASK_JOB);
    for (Task* t : got) mc_free_owned(t);
}

// What a job saw and did, checked after the pool ran it.
std::mutex g_log_mutex;
std::vector<int> g_ran;
pthread_mutex_t g_task_held = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_aborted{0};

void abort_failed(Thd*) { g_aborted++; }

// Job n: 1 takes a mutex and raises, 2 aborts the request (level 19),
// 3 takes a work block and keeps it, 4 leaves text in the thread's context
// and error state; every job checks the record was prepared.
void run_job(Task* task) {
    Thd* thd = curr_thd();
    int n = reinterpret_cast<NumTask*>(task)->num;
    bool clean = thd->err.level == 0 && thd->session == nullptr && curr_mem() == as_ctx(&thd->own_mem) &&
                 thd->state == THD_RUNNING && thd->res_list.next == &thd->res_list && thd->res_count == 0 &&
                 thd->ex_mode == 0;
    {
        std::lock_guard<std::mutex> g(g_log_mutex);
        g_ran.push_back(clean ? n : -n);
    }
    switch (n) {
        case 1:
            hold_mutex(thd, &g_task_held);
            rk_throw(LV_ERROR, ERR_DIV_ZERO);
        case 2:
            hold_mutex(thd, &g_task_held);
            rk_throw(LV_ABORT, ERR_ABORT);
        case 3:
            ASSERT_NE(alloc_sga_mem(), nullptr);
            break;
        case 4:
            mc_alloc(curr_mem(), 5000);
            SetErr(LV_NOTICE, ERR_DIV_ZERO);
            break;
        case 6:
            // The heap runs dry: the task fails in emergency memory mode.
            ex_run(
                [] {
                    g_sys_malloc = [](size_t) -> void* { return nullptr; };
                    mc_alloc(curr_mem(), 1 << 20);
                },
                [](int) { g_sys_malloc = std::malloc; });
            break;
        default:
            break;
    }
}

TEST_F(TaskPoolTest, WorkersRunTasksAndReleaseWhatTheyLeft) {
    init_sga_mgr(1, 4);
    g_task_thd_num = 1;  // one worker: tasks run in queue order
    *task_runner_slot(TASK_JOB) = run_job;
    g_txn_up.abort_failed = abort_failed;
    g_ran.clear();
    g_aborted = 0;
    init_task_pool();
    for (int n : {1, 4, 2, 3, 6, 5}) add_task(new_task(TASK_JOB, n));
    set_sys_state(SYS_RUNNING);
    ASSERT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> g(g_log_mutex);
        return g_ran.size() == 6;
    }));
    ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 1; }));
    {
        std::lock_guard<std::mutex> g(g_log_mutex);
        EXPECT_EQ(g_ran, (std::vector<int>{1, 4, 2, 3, 6, 5}));
    }
    EXPECT_EQ(g_aborted.load(), 3);
    EXPECT_EQ(pthread_mutex_trylock(&g_task_held), 0) << "a failed task left its mutex locked";
    pthread_mutex_unlock(&g_task_held);
    EXPECT_EQ(pthread_mutex_trylock(&ex_mutex), 0) << "emergency memory mode outlived its task";
    pthread_mutex_unlock(&ex_mutex);
    SgaInfo sga = get_sga_mem_info();
    EXPECT_EQ(sga.in_use, 0) << "the work block was not returned at the end of the task";
    EXPECT_EQ(sga.free, 1);
    TaskPoolInfo info = get_task_pool_info();
    EXPECT_EQ(info.queued, 0);
    EXPECT_EQ(info.workers, 1);
}

// A task queued while the main loop waits for an idle tick reads a fresh
// clock: queueing it refreshed the clock, which nothing else here does (the
// stand-in main loop only waits). Tried until the loop was caught in an
// idle wait, which it is nearly all the time.
std::atomic<int64_t> g_clock_seen{-1};
void clock_job(Task*) { g_clock_seen = sys_mclock.load(); }

TEST_F(TaskPoolTest, ATaskQueuedOnAnIdleServerReadsAFreshClock) {
    g_task_thd_num = 1;
    *task_runner_slot(TASK_JOB) = clock_job;
    init_task_pool();
    set_sys_state(SYS_RUNNING);
    init_exit_sem();
    struct MainLoop {
        std::atomic<bool> done{false};
        std::thread t{[this] {
            while (!done.load()) wait_clock_tick(task_pool_busy);
        }};
        ~MainLoop() {
            done = true;
            t.join();
        }
    } main_loop;
    bool fresh = false;
    for (int i = 0; i < 50 && !fresh; ++i) {
        ASSERT_TRUE(wait_until([] { return !task_pool_busy(); }));
        usleep(30 * 1000);  // past the busy tick the last task left
        sys_mclock.store(0);
        g_clock_seen = -1;
        add_task(new_task(TASK_JOB, i));
        ASSERT_TRUE(wait_until([] { return g_clock_seen.load() >= 0; }));
        fresh = g_clock_seen.load() > 0;
    }
    EXPECT_TRUE(fresh);
}

std::atomic<bool> g_gate{false};
std::atomic<int> g_done{0};

void gated_job(Task*) {
    while (!g_gate.load()) usleep(1000);
    g_done++;
}

TEST_F(TaskPoolTest, BurstAddsAuxiliariesUpToTheCapAndTheyRetireWhenIdle) {
    struct Case {
        int32_t workers, max_aux;
        std::vector<int32_t> grow;  // auxiliaries after each check without progress
    } cases[] = {
        {2, 5, {2, 4, 5, 5, 5}},
        {1, 0, {2, 4, 4}},   // 0: four times task_thd_num
        {1, -3, {2, 4, 4}},  // as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_aux);
        g_task_thd_num = c.workers;
        g_max_aux_task_thd = c.max_aux;
        g_gate = false;
        g_done = 0;
        *task_runner_slot(TASK_JOB) = gated_job;
        set_task_pool_times(TaskPoolTimes{10, 300, 900});
        init_task_pool();
        set_sys_state(SYS_RUNNING);
        const int tasks = 20;
        for (int i = 0; i < tasks; ++i) add_task(new_task(TASK_JOB, i));
        ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 0; }));

        // Workers that just took tasks count as progress: nothing is added.
        check_task_handle_thds();
        EXPECT_EQ(get_task_pool_info().aux_workers, 0);
        // No take since the previous check: two more, then the cap holds.
        for (int32_t expect : c.grow) {
            ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 0; }));
            usleep(2000);
            check_task_handle_thds();  // the takes since the last check are noted
            check_task_handle_thds();
            TaskPoolInfo info = get_task_pool_info();
            EXPECT_EQ(info.aux_workers, expect);
            EXPECT_EQ(info.workers, c.workers + expect);
        }
        g_gate = true;
        ASSERT_TRUE(wait_until([] { return g_done.load() == tasks; }));
        if (&c != &cases[0]) {
            stop_task_thds();
            continue;
        }
        // Idle auxiliaries retire, a window at a time, until two or three stay.
        EXPECT_TRUE(wait_until([] { return get_task_pool_info().aux_workers <= 3; }, 10000));
        usleep(1500 * 1000);
        TaskPoolInfo info = get_task_pool_info();
        EXPECT_GE(info.aux_workers, 2);
        EXPECT_LE(info.aux_workers, 3);
        EXPECT_EQ(info.workers, c.workers + info.aux_workers);
        EXPECT_EQ(info.idle, info.workers);
        stop_task_thds();
    }
}

TEST_F(TaskPoolTest, NoAuxiliariesWithoutQueuedWork) {
    g_task_thd_num = 2;
    g_gate = false;
    *task_runner_slot(TASK_JOB) = gated_job;
    init_task_pool();
    set_sys_state(SYS_RUNNING);
    add_task(new_task(TASK_JOB, 0));
    add_task(new_task(TASK_JOB, 1));
    add_task(new_task(TASK_JOB, 2));
    ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 0; }));
    g_gate = true;
    ASSERT_TRUE(wait_until([] { return get_task_pool_info().queued == 0 && get_task_pool_info().idle == 2; }));
    for (int i = 0; i < 3; ++i) check_task_handle_thds();
    EXPECT_EQ(get_task_pool_info().aux_workers, 0);
}

// Whether the descriptor that tells a task waits for a worker polls
// readable now.
bool pool_short_now() {
    pollfd p{task_pool_short_fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The hint a worker reads before keeping its session for the next request:
// no room once every worker is busy; and the descriptor it watches while it
// keeps the session, readable from when a task waits with no idle worker
// until the queue is empty.
TEST_F(TaskPoolTest, NoRoomOnceEveryWorkerIsBusy) {
    g_task_thd_num = 2;
    g_gate = false;
    g_done = 0;
    *task_runner_slot(TASK_JOB) = gated_job;
    init_task_pool();
    set_sys_state(SYS_RUNNING);
    EXPECT_TRUE(task_pool_has_room());
    add_task(new_task(TASK_JOB, 0));
    ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 1; }));
    EXPECT_TRUE(task_pool_has_room());
    add_task(new_task(TASK_JOB, 1));
    ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 0; }));
    EXPECT_FALSE(task_pool_has_room());
    EXPECT_FALSE(pool_short_now());
    add_task(new_task(TASK_JOB, 2));
    EXPECT_FALSE(task_pool_has_room());
    EXPECT_TRUE(pool_short_now());
    g_gate = true;
    ASSERT_TRUE(wait_until([] { return g_done.load() == 3 && get_task_pool_info().idle == 2; }));
    EXPECT_TRUE(task_pool_has_room());
    EXPECT_FALSE(pool_short_now());
}

// Tasks queued for idle workers that have yet to take them leave room
// while the idle outnumber them; one more than the idle can take makes the
// pool short.
TEST_F(TaskPoolTest, RoomWhileIdleWorkersOutnumberTheQueuedTasks) {
    g_task_thd_num = 2;
    g_gate = false;
    g_done = 0;
    *task_runner_slot(TASK_JOB) = gated_job;
    init_task_pool();  // the workers wait for the system to run: idle, taking nothing
    add_task(new_task(TASK_JOB, 0));
    EXPECT_TRUE(task_pool_has_room());
    add_task(new_task(TASK_JOB, 1));
    EXPECT_FALSE(task_pool_has_room());
    EXPECT_FALSE(pool_short_now());
    add_task(new_task(TASK_JOB, 2));
    EXPECT_TRUE(pool_short_now());
    set_sys_state(SYS_RUNNING);
    g_gate = true;
    ASSERT_TRUE(wait_until([] { return g_done.load() == 3 && get_task_pool_info().idle == 2; }));
    EXPECT_TRUE(task_pool_has_room());
    EXPECT_FALSE(pool_short_now());
}

TEST_F(TaskPoolTest, ShutdownRunsQueuedTasksFirst) {
    g_task_thd_num = 3;
    g_gate = true;
    g_done = 0;
    *task_runner_slot(TASK_JOB) = gated_job;
    init_task_pool();
    for (int i = 0; i < 50; ++i) add_task(new_task(TASK_JOB, i));
    set_sys_state(SYS_RUNNING);
    stop_task_thds();
    EXPECT_EQ(g_done.load(), 50);
    TaskPoolInfo info = get_task_pool_info();
    EXPECT_EQ(info.workers, 0);
    EXPECT_EQ(info.queued, 0);
}

std::atomic<int> g_requests{0};
std::atomic<int> g_request_bad{0};

void run_request(Task* task) {
    Request* r = reinterpret_cast<Request*>(task);
    Thd* thd = curr_thd();
    thd_set_session(thd, r->session);
    if (thd->loop_count == 0) g_request_bad++;
    g_requests++;
}

TEST_F(TaskPoolTest, RequestsRunByTheirRunnerAndSessionIsClearedAfter) {
    g_task_thd_num = 1;
    *task_runner_slot(TASK_REQUEST) = run_request;
    g_requests = g_request_bad = 0;
    init_task_pool();
    set_sys_state(SYS_RUNNING);
    DBC s{};
    for (int i = 0; i < 3; ++i) add_task(&make_request(&s)->head);
    ASSERT_TRUE(wait_until([] { return g_requests.load() == 3; }));
    ASSERT_TRUE(wait_until([] { return get_task_pool_info().idle == 1; }));
    EXPECT_EQ(g_request_bad.load(), 0);
    pthread_mutex_lock(&thd_spin);
    Thd* worker = thd_list.next;
    EXPECT_EQ(worker->kind, THD_TASK);
    EXPECT_EQ(worker->session, nullptr);
    EXPECT_EQ(worker->loop_count, 3u);
    pthread_mutex_unlock(&thd_spin);
}

TEST_F(TaskPoolTest, PoolChecksRunAtTheirTicks) {
    static int calls[3];
    calls[0] = calls[1] = calls[2] = 0;
    g_cluster_up.check_msg_pool = [] { calls[0]++; };
    g_cluster_up.check_rfc_pool = [] { calls[1]++; };
    g_cluster_up.check_rpc_pool = [] { calls[2]++; };
    g_task_thd_num = 0;
    init_task_pool();
    for (uint32_t tick = 1; tick <= 30; ++tick) check_pools(tick);
    EXPECT_EQ(calls[0], 3);
    EXPECT_EQ(calls[1], 3);
    EXPECT_EQ(calls[2], 3);
    g_cluster_up = ClusterUpcalls{};
}

}  // namespace
