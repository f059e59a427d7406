// The worker of a finished request keeps its session for the next one,
// sparing the hand-off through the listener, while the pool has an idle
// worker: also when the client sends it some milliseconds after the reply,
// as a client often does on a machine with more runnable threads than
// processors. Once a task waits for a worker, the waiting worker gives the
// session back to the listener at once instead of taking its request.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "net/net_listen.h"
#include "net/net_tcp.h"
#include "net_mgr_once.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"
#include "txn/txn_util.h"

using namespace zv::net;
using namespace zv::client;

namespace {

std::atomic<bool> keep_gate{false};

// A job that holds its worker until the gate opens.
void keep_gated_job(Task*) {
    while (!keep_gate.load()) ::usleep(1000);
}

Task* new_keep_job() {
    auto* t = static_cast<Task*>(mc_alloc0(&g_mem, sizeof(Task)));
    t->kind = TASK_JOB;
    return t;
}

// A logged-in session running a request on one end of a socket pair, the
// client at the other, and a pool of two workers.
struct KeepSessionTest : ::testing::Test {
    zvt::TxnThd me;
    int fds[2] = {-1, -1};
    TcpConnect* c = nullptr;
    int32_t saved_workers = g_task_thd_num;

    KeepSessionTest() {
        start_session_mgr_once();
        g_task_thd_num = 2;
        // Idle workers look for work every 20 ms: the pool stops quickly.
        set_task_pool_times(TaskPoolTimes{20, 100000, 300000});
        keep_gate = false;
        *task_runner_slot(TASK_JOB) = keep_gated_job;
        init_task_pool();
        set_sys_state(SYS_RUNNING);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        c = make_tcp_connect(fds[0], 0, false);
        c->dbc.logged_in = 1;
        c->dbc.state = DBC_RUNNING;
    }
    ~KeepSessionTest() override {
        keep_gate = true;
        stop_task_thds();
        set_sys_state(SYS_STARTING);
        g_task_thd_num = saved_workers;
        *task_runner_slot(TASK_JOB) = nullptr;
        del_tcp_conn(c);
        ::close(fds[1]);
    }
    // The client's next request, sent after ms milliseconds.
    std::thread client_sends_after(int ms) {
        return std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            const std::string req = zc_request_bytes("SELECT 1");
            EXPECT_EQ(::send(fds[1], req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        });
    }
};

TEST_F(KeepSessionTest, KeptForARequestSentMillisecondsAfterTheReply) {
    std::thread client = client_sends_after(4);
    const bool kept = give_back_session(&c->dbc, true);
    client.join();
    EXPECT_TRUE(kept);
    EXPECT_EQ(c->dbc.state, DBC_RUNNING);
}

// A request the client sent before the worker looks is taken at once: the
// poll finds it there.
TEST_F(KeepSessionTest, KeptForARequestAlreadySent) {
    client_sends_after(0).join();
    EXPECT_TRUE(give_back_session(&c->dbc, true));
    EXPECT_EQ(c->dbc.state, DBC_RUNNING);
}

TEST_F(KeepSessionTest, GivenBackOnceATaskWaitsForAWorker) {
    std::thread busy([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Two jobs hold both workers, the third waits for one.
        for (int i = 0; i < 3; ++i) add_task(new_keep_job());
    });
    std::thread client = client_sends_after(12);
    const bool kept = give_back_session(&c->dbc, true);
    busy.join();
    client.join();
    EXPECT_FALSE(kept);
    // Back with the listener, the request left for it to read.
    EXPECT_EQ(c->dbc.state, DBC_IDLE);
}

}  // namespace
