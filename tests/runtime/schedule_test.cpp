// Service threads: the common entry builds the record of every kind, the
// creators start their counts, frames release held mutexes, and an uncaught
// error or a hardware fault ends the process with status 1.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/held_res.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "svc_util.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// Service threads count here while the test thread polls, hence the atomics.
struct Seen {
    std::atomic<int> runs{0};
    std::atomic<int> bad{0};
};
Seen g_seen[THD_KIND_MAX];

// The list is a ring closed by thd_list itself, so the walk ends on returning to it. Threads enter
// and leave at any time, so the walk needs thd_spin.
bool listed(Thd* thd) {
    bool found = false;
    pthread_mutex_lock(&thd_spin);
    for (Thd* t = thd_list.next; t != &thd_list; t = t->next) found |= t == thd;
    pthread_mutex_unlock(&thd_spin);
    return found;
}

// The fixture's main_thd is not in this list, which is why tests can wait for a count of zero or
// one.
int listed_count() {
    int n = 0;
    pthread_mutex_lock(&thd_spin);
    for (Thd* t = thd_list.next; t != &thd_list; t = t->next) ++n;
    pthread_mutex_unlock(&thd_spin);
    return n;
}

// Transaction hooks that count the threads that started and ended.
std::atomic<int> g_took{0};
std::atomic<int> g_gave{0};
int g_block;
// The address of g_block only marks the field, so that check_loop can recognise that this hook ran
// for its thread.
void take_own(Thd* thd) {
    thd->own_trans = reinterpret_cast<TransCtl*>(&g_block);
    g_took++;
}
void give_back_own(Thd* thd) {
    thd->own_trans = nullptr;
    g_gave++;
}

// A loop that checks what the entry built for it.
void check_loop(Thd* thd) {
    // Taken before anything is allocated below, so it judges the record just as the entry handed
    // it over.
    bool ok = curr_thd() == thd && thd->mark == 2 && thd->state == THD_RUNNING &&
              thd->tid == static_cast<uint32_t>(gettid()) && thd->frame != nullptr &&
              curr_mem() == as_ctx(&thd->own_mem) && thd->own_mem.chunk_size == SERVICE_THD_CHUNK &&
              thd->call_frames && thd->value_stack && thd->except_stack && thd->res_count == 0 &&
              thd->res_list.next == &thd->res_list && thd->wait_obj == 0 && listed(thd) &&
              thd->own_trans == reinterpret_cast<TransCtl*>(&g_block);
    // The own context and the procedure stacks are usable.
    char* p = static_cast<char*>(mc_alloc(curr_mem(), 1000));
    std::memset(p, 1, 1000);
    mc_free(curr_mem(), p);
    // Both stacks are written over their full size, so one allocated too small would be overrun
    // here.
    std::memset(thd->value_stack, 1, THD_VALUE_STACK_BYTES);
    std::memset(thd->call_frames, 1, THD_CALL_FRAMES * THD_CALL_FRAME_SIZE);
    // bad is raised before runs. A test that sees runs reach its count can then read bad at once
    // and find it final.
    if (!ok) g_seen[thd->kind].bad++;
    g_seen[thd->kind].runs++;
}

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_thd_mgr();
        // Maintenance threads hold back their loops until the server runs, so the tests start in
        // that state.
        set_sys_state(SYS_RUNNING);
        for (Seen& s : g_seen) s.runs = s.bad = 0;
        g_took = g_gave = 0;
        g_txn_up.take_own = take_own;
        g_txn_up.give_back_own = give_back_own;
    }
    void TearDown() override {
        // Threads must be gone before the hooks and loops are cleared, since one that is still
        // ending would call through them. Equal counts show that each thread that took its block
        // also gave it back.
        EXPECT_TRUE(wait_until([] { return listed_count() == 0; })) << "records left in thd_list";
        EXPECT_TRUE(wait_until([] { return g_took.load() == g_gave.load(); }));
        g_txn_up = TxnUpcalls{};
        // Some kinds have no slot, and for those the pointer is null.
        for (uint32_t k = 0; k < THD_KIND_MAX; ++k)
            if (ThdLoopFn* slot = thd_loop_slot(k)) *slot = nullptr;
        set_sys_state(SYS_STARTING);
    }
    // Declared before main_thd, so it is built first and destroyed last.
    MemOnce mem_once_;
    TestThd main_thd{THD_MAIN};
};

TEST_F(ScheduleTest, EveryKindGetsItsRecordAndContexts) {
    const uint32_t kinds[] = {0, 2, 3, 4, 6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20,
                              21, 22, 23, 24, 25, 26, 27, 28, 29, 35};
    // All loops are set before the first thread starts, because a thread that finds no loop ends
    // at once and would never be counted.
    for (uint32_t k : kinds) *thd_loop_slot(k) = check_loop;
    for (uint32_t k : kinds) ASSERT_EQ(make_service_thds(k, 1), 1) << "kind " << k;
    for (uint32_t k : kinds) {
        EXPECT_TRUE(wait_until([&] { return g_seen[k].runs.load() == 1; })) << "kind " << k;
        EXPECT_EQ(g_seen[k].bad.load(), 0) << "kind " << k;
    }
}

TEST_F(ScheduleTest, CreatorsStartTheirKindsAndCounts) {
    // Each row names a creator, a kind it starts and how many threads of that kind must run.
    // start_buff_thds has two rows because it starts several kinds.
    struct Case {
        void (*make)();
        uint32_t kind;
        int count;
    };
    g_write_back_thd_num = 3;
    const Case cases[] = {
        {start_tcp_listen, THD_TCP_LISTEN, 1},
        {start_job_schedule, THD_JOB_SCHED, 1},
        {make_sys_maint_thd, THD_SYS_MAINT, 1},
        {make_store_maint_thd, THD_STORE_MAINT, 1},
        {make_gl_msg_proc_thd, THD_GLOCK_MSG, 1},
        {start_buff_thds, THD_WRITE_BACK, 3},
        {start_buff_thds, THD_LBUFF_MAINT, 1},
        {[] { make_msg_send_thd(4); }, THD_MSG_SEND, 4},
        {[] { make_rtrans_thd(2); }, THD_RTRANS, 2},
        {[] { EXPECT_EQ(make_rfc_aux_thds(3), 3); }, THD_AUX_RFC, 3},
    };
    for (const Case& c : cases) *thd_loop_slot(c.kind) = check_loop;
    *thd_loop_slot(THD_BUFF_MEM) = check_loop;
    *thd_loop_slot(THD_BUFF_MAINT) = check_loop;
    for (const Case& c : cases) {
        // A second call would start three more write-back threads, and the count of 3 would no
        // longer hold.
        if (c.kind != THD_LBUFF_MAINT) c.make();  // start_buff_thds once
    }
    for (const Case& c : cases) {
        EXPECT_TRUE(wait_until([&] { return g_seen[c.kind].runs.load() == c.count; }))
            << "kind " << c.kind << " ran " << g_seen[c.kind].runs.load();
        EXPECT_EQ(g_seen[c.kind].bad.load(), 0) << "kind " << c.kind;
    }
    // These two kinds have no row of their own, but they are started along with the others and
    // must run once each.
    EXPECT_TRUE(wait_until([] { return g_seen[THD_BUFF_MEM].runs.load() == 1; }));
    EXPECT_TRUE(wait_until([] { return g_seen[THD_BUFF_MAINT].runs.load() == 1; }));
}

TEST_F(ScheduleTest, KindWithoutLoopEndsAtOnce) {
    // Creation still reports both threads as started; each goes through set-up and gives its block
    // back without running a loop.
    ASSERT_EQ(make_service_thds(5, 2), 2);
    EXPECT_TRUE(wait_until([] { return g_gave.load() == 2; }));
}

// Set-up hooks of which the second call runs out of memory.
std::atomic<int> g_takes{0};
void take_own_second_fails(Thd* thd) {
    // Raising before take_own leaves g_took alone, so the balance checked in TearDown still holds.
    if (++g_takes == 2) rk_throw(LV_MEMORY, ERR_MEM_ALLOC);
    take_own(thd);
}

// A thread that cannot set itself up is not started: its creator hears so
// and stops there, and the process goes on (before, it ended with status 1,
// so a start asking for more threads than memory allows was retried).
TEST_F(ScheduleTest, AThreadThatCannotSetItselfUpIsNotStarted) {
    g_takes = 0;
    g_txn_up.take_own = take_own_second_fails;
    *thd_loop_slot(THD_TASK) = check_loop;
    // The first thread starts, the second fails in its set-up and the third is never tried. So one
    // is reported although three were asked for, and the hook was called twice.
    EXPECT_EQ(make_service_thds(THD_TASK, 3), 1);
    EXPECT_TRUE(wait_until([] { return g_seen[THD_TASK].runs.load() == 1; }));
    EXPECT_EQ(g_seen[THD_TASK].bad.load(), 0);
    EXPECT_EQ(g_takes.load(), 2);
}

TEST_F(ScheduleTest, MaintenanceWaitsForRunningServer) {
    set_sys_state(SYS_STARTING);
    *thd_loop_slot(THD_SYS_MAINT) = check_loop;
    make_sys_maint_thd();
    // The record being listed shows that the thread exists; the pause after it gives a loop that
    // does not wait the time to run and be noticed.
    ASSERT_TRUE(wait_until([] { return listed_count() == 1; }));
    usleep(20000);
    EXPECT_EQ(g_seen[THD_SYS_MAINT].runs.load(), 0);
    set_sys_state(SYS_RUNNING);
    EXPECT_TRUE(wait_until([] { return g_seen[THD_SYS_MAINT].runs.load() == 1; }));
}

pthread_mutex_t g_held = PTHREAD_MUTEX_INITIALIZER;
// -1 means that no result is in yet; the loop stores 1 or 0.
std::atomic<int> g_frame_result{-1};

// Takes a mutex, raises inside its own frame and reports whether the frame
// released the mutex.
void raising_loop(Thd* thd) {
    // The frame is built before the mutex is taken, so the mutex counts as acquired inside it and
    // is released when the error reaches it.
    ExFrame fr;
    try {
        hold_mutex(thd, &g_held);
        rk_throw(LV_ERROR, ERR_DIV_ZERO);
    } catch (const RkError& e) {
        fr.caught(e);
        // Tried only after caught has run. A mutex that is still held would make trylock fail
        // rather than block the thread.
        bool released = pthread_mutex_trylock(&g_held) == 0;
        if (released) pthread_mutex_unlock(&g_held);
        g_frame_result = released && thd->res_count == 0 && thd->err.row == ERR_DIV_ZERO && fr.level == LV_ERROR;
    }
}

TEST_F(ScheduleTest, ErrorInThreadUnwindsToItsFrameAndReleasesMutexes) {
    g_frame_result = -1;
    *thd_loop_slot(THD_JOB_SCHED) = raising_loop;
    start_job_schedule();
    ASSERT_TRUE(wait_until([] { return g_frame_result.load() != -1; }));
    EXPECT_EQ(g_frame_result.load(), 1);
}

// Takes a mutex and raises with no frame of its own.
void unframed_loop(Thd* thd) {
    hold_mutex(thd, &g_held);
    rk_throw(LV_ERROR, ERR_DIV_ZERO);
}

using ScheduleDeathTest = ScheduleTest;

TEST_F(ScheduleDeathTest, ErrorOutsideLoopFramesEndsProcess) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, which
    // matters in a process that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The service thread has to end the process; the sleep only keeps the main thread alive
    // meanwhile. If it runs out, the statement returns and the test fails. The report must name
    // the kind, the error's row and level, and the one mutex still held.
    EXPECT_EXIT(
        {
            *thd_loop_slot(THD_STORE_MAINT) = unframed_loop;
            make_store_maint_thd();
            sleep(10);
        },
        ::testing::ExitedWithCode(1), "kind 16\\) stopped by error row 5 level 11.*1 held resources released");
}

void* g_guard_page = nullptr;

// volatile keeps the compiler from dropping a write whose result nobody reads.
void segv_loop(Thd*) { *static_cast<volatile int*>(g_guard_page) = 1; }
void fpe_loop(Thd*) { raise(SIGFPE); }
void bus_loop(Thd*) { raise(SIGBUS); }

TEST_F(ScheduleDeathTest, FaultIsReportedAndEndsProcessWithStatus1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        uint32_t kind;
        void (*loop)(Thd*);
        const char* report;
    };
    // The report depends on the kind as well as the signal: the same SEGV reads THD_ERR for a task
    // and NET_ERR for the listener.
    const Case cases[] = {
        {THD_TASK, segv_loop, "THD_ERR\\(SEGV\\) Service thread error\\. thread [0-9]+ kind 7"},
        {THD_TCP_LISTEN, segv_loop, "NET_ERR\\(SEGV\\) Net Listener error\\."},
        {THD_WRITE_BACK, fpe_loop, "THD_ERR\\(FPE\\) Disk writer thread error\\."},
        {THD_BUFF_MAINT, bus_loop, "THD_ERR\\(BUS\\) Buffer manage thread error\\."},
    };
    for (const Case& c : cases) {
        // The page is mapped without access, so any write to it faults. Mapping, slot and thread
        // are all set up inside the statement, so they exist only in the child and the parent
        // starts no thread.
        EXPECT_EXIT(
            {
                g_guard_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *thd_loop_slot(c.kind) = c.loop;
                make_service_thds(c.kind, 1);
                sleep(10);
            },
            ::testing::ExitedWithCode(1), c.report)
            << "kind " << c.kind;
    }
}

}  // namespace
