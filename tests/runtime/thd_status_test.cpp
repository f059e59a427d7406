// The thread reports: one record per service thread with the values the
// status table and SHOW THD_STATUS show.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "runtime/dbc.h"
#include "runtime/schedule.h"
#include "runtime/sys_state.h"
#include "runtime/thd_status.h"
#include "runtime/upcall.h"
#include "svc_util.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// The loops count themselves in g_ready and then hold until g_release, so their records stay put
// while the test collects them.
std::atomic<bool> g_release{false};
std::atomic<int> g_ready{0};
DBC g_session{};
int g_trans_block;  // stands for a transaction control block

// The pointer is only compared, never read through, so the address of a plain int will do; any
// other pointer gives 0.
uint64_t fake_trans_id(const TransCtl* t) { return t == reinterpret_cast<TransCtl*>(&g_trans_block) ? 4242 : 0; }

// Serves a session in database 12 while waiting for a lock, then holds.
void worker_loop(Thd* thd) {
    thd_set_session(thd, &g_session);
    thd->db_id = 12;
    thd->curr_trans = reinterpret_cast<TransCtl*>(&g_trans_block);
    __atomic_store_n(&thd->loop_count, 5, __ATOMIC_RELAXED);
    // The top four bits carry the wait type and the low 60 the object, so this word must be
    // reported as wait_type 14 and wait_obj 99.
    __atomic_store_n(&thd->wait_obj, (uint64_t{14} << 60) | 99, __ATOMIC_RELAXED);
    thd_set_state(thd, THD_WAIT_LOCK);
    // Counted last, once every field is set: the test reads the records as soon as the count
    // reaches 3.
    g_ready++;
    while (!g_release.load()) usleep(1000);
    thd_set_session(thd, nullptr);
}

// Not a task worker: its session and database are not reported.
void maint_loop(Thd* thd) {
    thd_set_session(thd, &g_session);
    // Set just as in the worker, so the zero db_id and empty user expected for this thread come
    // from its kind and not from unset fields.
    thd->db_id = 12;
    g_ready++;
    while (!g_release.load()) usleep(1000);
    thd_set_session(thd, nullptr);
}

TEST(ThdStatus, OneRecordPerServiceThreadWithItsValues) {
    MemOnce mem_once;
    TestThd main_thd{THD_MAIN};
    init_thd_mgr();
    set_sys_state(SYS_RUNNING);
    g_ready = 0;
    g_release = false;
    g_txn_up.trans_id_of = fake_trans_id;
    std::strcpy(g_session.user_name, "scott");
    *thd_loop_slot(THD_TASK) = worker_loop;
    *thd_loop_slot(THD_STORE_MAINT) = maint_loop;
    ASSERT_EQ(make_service_thds(THD_TASK, 2), 2);
    make_store_maint_thd();
    ASSERT_TRUE(wait_until([] { return g_ready.load() == 3; }));

    uint32_t n = 0;
    ThdStatus* rows = collect_thd_status(curr_mem(), &n);
    ASSERT_EQ(n, 3u);  // the main thread is not a service thread
    int workers = 0;
    // Rows are told apart by kind, not position, so the check doesn't depend on the order in which
    // the threads registered.
    for (uint32_t i = 0; i < n; ++i) {
        const ThdStatus& r = rows[i];
        EXPECT_NE(r.id, 0u);
        if (r.kind == THD_TASK) {
            ++workers;
            EXPECT_EQ(r.state, THD_WAIT_LOCK);
            EXPECT_EQ(r.wait_type, 14u);
            EXPECT_EQ(r.wait_obj, 99u);
            EXPECT_TRUE(r.serving);
            EXPECT_EQ(r.db_id, 12u);
            EXPECT_STREQ(r.user, "scott");
            EXPECT_EQ(r.curr_tid, 4242u);
            EXPECT_EQ(r.loop_num, 5u);
        } else {
            EXPECT_EQ(r.kind, static_cast<uint32_t>(THD_STORE_MAINT));
            EXPECT_EQ(r.state, THD_RUNNING);
            EXPECT_FALSE(r.serving);
            EXPECT_EQ(r.db_id, 0u);
            EXPECT_STREQ(r.user, "");
            EXPECT_EQ(r.curr_tid, 0u);
        }
    }
    EXPECT_EQ(workers, 2);
    mc_free(curr_mem(), rows);

    g_release = true;
    // Waits until no service thread is reported before the upcall and loop slots are cleared
    // below. The row pointer may be null, so it is freed only when set.
    ASSERT_TRUE(wait_until([] {
        uint32_t left = 0;
        ThdStatus* r = collect_thd_status(curr_mem(), &left);
        if (r) mc_free(curr_mem(), r);
        return left == 0;
    }));
    g_txn_up.trans_id_of = nullptr;
    for (uint32_t k : {THD_TASK, THD_STORE_MAINT}) *thd_loop_slot(k) = nullptr;
    set_sys_state(SYS_STARTING);
}

}  // namespace
