// Where the listener, the workers and the session listing meet: each test
// races the two sides of one hand-over many times (the thread sanitizer's
// build reports an unguarded one) and checks what must hold afterwards.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "net/net_listen.h"
#include "net/net_params.h"
#include "net/net_registry.h"
#include "net/net_sess_rows.h"
#include "net/net_tcp.h"
#include "catalog/vt_rows_util.h"
#include "net_mgr_once.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "txn/txn_util.h"

using namespace zv::net;

namespace {

// The process's open event descriptors (the poll listener's wake-up is one).
int open_eventfds() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        char link[PATH_MAX];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = ::readlink(path.c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, static_cast<size_t>(len)).find("eventfd") != std::string::npos) ++n;
    }
    ::closedir(d);
    return n;
}

// What SYS_SESSIONS lists of the session with that id (the rows made in a
// context freed at once); status -1 when it is not listed, tid and cid -1
// when NULL.
struct Listed {
    int32_t status = -1;
    int64_t tid = -1;
    int32_t cid = -1;
    int32_t iso = -1;
};
Listed listed(int32_t id) {
    static const int cols[] = {vt_col("SYS_SESSIONS", "SESSION_ID"), vt_col("SYS_SESSIONS", "STATUS"),
                               vt_col("SYS_SESSIONS", "CURR_TID"), vt_col("SYS_SESSIONS", "CURR_CID"),
                               vt_col("SYS_SESSIONS", "ISO_LEVEL")};
    MemCtx* ctx = as_ctx(create_link_mem(curr_mem(), false));
    Listed out;
    for (const uint8_t* row : rows_of(net_sessions_rows(ctx, nullptr))) {
        if (int_at(row, cols[0]) != id) continue;
        out.status = int_at(row, cols[1]);
        if (!srow_is_null(row, static_cast<uint32_t>(cols[2]))) out.tid = i8_at(row, cols[2]);
        if (!srow_is_null(row, static_cast<uint32_t>(cols[3]))) out.cid = int_at(row, cols[3]);
        out.iso = int_at(row, cols[4]);
    }
    destroy_mem(ctx);
    return out;
}
int32_t listed_status(int32_t id) { return listed(id).status; }

// A session of a socket pair, its client end kept in peer.
struct RaceSession {
    int fds[2] = {-1, -1};
    TcpConnect* c = nullptr;
    RaceSession() {
        start_session_mgr_once();
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        c = make_tcp_connect(fds[0], 0, false);
        c->dbc.logged_in = 1;
        c->dbc.state = DBC_RUNNING;
    }
    ~RaceSession() {
        if (c) del_tcp_conn(c);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    DBC* s() { return &c->dbc; }
};

TEST(NetRace, StopFromAnotherThreadEndsThePollListenerAndClosesItsWakeUp) {
    zvt::TxnThd me;
    start_session_mgr_once();
    const bool saved_nio = g_std_nio;
    const int32_t saved_port = g_port;
    g_std_nio = true;
    const int before = open_eventfds();
    for (int round = 0; round < 20; ++round) {
        g_port = free_port();
        ASSERT_TRUE(open_tcp_listen());
        std::thread listener([] {
            zvt::TxnThd t;
            tcp_listen_loop(&t.t.thd);
        });
        // At once, or once the loop waits: either way it ends.
        if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop_net_listen();
        listener.join();
    }
    EXPECT_EQ(open_eventfds(), before);
    g_std_nio = saved_nio;
    g_port = saved_port;
}

TEST(NetRace, AWorkerClosesItsSessionWhileTheListenerRegistersOthers) {
    zvt::TxnThd me;
    RaceSession mine;
    reg_dbc(mine.s());
    const int32_t before = conn_num;
    // The listener links a session after the worker's and takes it out
    // again, over and over, until the worker has closed its own.
    DBC other{};
    std::atomic<bool> linking{false}, closed{false};  // relaxed, as in fail_while_listed
    std::thread listener([&] {
        while (!closed.load(std::memory_order_relaxed)) {
            reg_dbc(&other);
            lock_unlink_dbc(&other);
            linking.store(true, std::memory_order_relaxed);
        }
    });
    std::thread worker([&] {
        zvt::TxnThd w;
        thd_set_session(&w.t.thd, mine.s());
        while (!linking.load(std::memory_order_relaxed)) std::this_thread::yield();
        mine.s()->ops->close(mine.s());
        thd_set_session(&w.t.thd, nullptr);
        closed.store(true, std::memory_order_relaxed);
    });
    worker.join();
    listener.join();
    mine.c = nullptr;  // deleted by its close
    MutexGuard g(&net_mutex);
    EXPECT_EQ(conn_num, before - 1);
    EXPECT_FALSE(dbc_registered(&other));
}

// Runs op, which fails at the network level, on a worker of the session
// whose peer has gone, while this thread lists the sessions over and over:
// from once the worker is set up (so that nothing the setup takes orders
// the listing before the failure) until it has failed.
void fail_while_listed(RaceSession* sess, void (*op)(DBC*)) {
    sess->s()->session_id = 900001;
    reg_dbc(sess->s());
    ::close(sess->fds[1]);
    sess->fds[1] = -1;
    // Relaxed: the flags must order nothing the sanitizer could take for a
    // guard of the session's fields.
    std::atomic<bool> ready{false}, listed{false}, failed{false};
    std::thread worker([&] {
        zvt::TxnThd w;
        ready.store(true, std::memory_order_relaxed);
        while (!listed.load(std::memory_order_relaxed)) std::this_thread::yield();
        ExFrame fr;
        try {
            op(sess->s());
            ADD_FAILURE() << "no failure";
        } catch (const RkError& e) {
            fr.caught(e);
            EXPECT_EQ(e.level, LV_NETWORK);
        }
        failed.store(true, std::memory_order_relaxed);
    });
    while (!ready.load(std::memory_order_relaxed)) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) listed_status(900001);
    listed.store(true, std::memory_order_relaxed);
    while (!failed.load(std::memory_order_relaxed)) listed_status(900001);
    worker.join();
    EXPECT_FALSE(sess->s()->socket_open);
    EXPECT_TRUE(dbc_close_pending(sess->s()));
}

TEST(NetRace, AFailedSendIsSeenByTheSessionListing) {
    zvt::TxnThd me;
    RaceSession sess;
    fail_while_listed(&sess, [](DBC* s) {
        static const uint8_t reply[TCP_BUFF_SIZE * 2] = {};
        tcp_send(s, reply, sizeof reply);
    });
    // Running (not idle), the socket closed, logged in.
    EXPECT_EQ(listed_status(900001), DBC_RUNNING + 100);
    lock_unlink_dbc(sess.s());
}

TEST(NetRace, AFailedReceiveIsSeenByTheSessionListing) {
    zvt::TxnThd me;
    RaceSession sess;
    fail_while_listed(&sess, [](DBC* s) {
        uint8_t byte = 0;
        tcp_read(s, &byte, 1);
    });
    EXPECT_EQ(listed_status(900001), -1) << "unlinked";
}

// A request announcing more parameters than any may have ends the session
// the same way a failed send does.
TEST(NetRace, ARequestWithTooManyParametersIsSeenByTheSessionListing) {
    zvt::TxnThd me;
    RaceSession sess;
    const uint32_t too_many = 0xFFFFFFFFu;
    ASSERT_EQ(::write(sess.fds[1], &too_many, 4), 4);
    fail_while_listed(&sess, [](DBC* s) {
        uint32_t n = 0;
        net_read_params(s, &n);
    });
    EXPECT_EQ(listed_status(900001), DBC_RUNNING + 100);
    lock_unlink_dbc(sess.s());
}

TEST(NetRace, TheListingShowsTheTransactionOfABusySession) {
    zvt::TxnThd me;
    RaceSession sess;
    sess.s()->session_id = 900003;
    zvt::Worker w;
    TransCtl* own = sess.s()->trans;
    TransCtl* t = w.now([] { return curr_trans(); });
    sess.s()->trans = t;
    reg_dbc(sess.s());
    std::atomic<bool> done{false};  // relaxed, as in fail_while_listed
    auto steps = w.run([&] {
        for (int i = 0; i < 300; ++i) {
            begin_command(true);
            end_command();
            commit_trans();
        }
        done.store(true, std::memory_order_relaxed);
    });
    while (!done.load(std::memory_order_relaxed)) listed(900003);
    steps.get();
    const auto [tid, cid] = w.now([t] {
        begin_command(true);
        return std::pair{t->tid, t->cmd_id};
    });
    const Listed in_cmd = listed(900003);
    EXPECT_EQ(in_cmd.tid, static_cast<int64_t>(tid));
    EXPECT_EQ(in_cmd.cid, static_cast<int32_t>(cid));
    EXPECT_EQ(in_cmd.iso, ISO_READ_COMMITTED);
    w.now([] {
        end_command();
        commit_trans();
    });
    const Listed ended = listed(900003);
    EXPECT_EQ(ended.tid, -1);
    EXPECT_EQ(ended.cid, -1);
    lock_unlink_dbc(sess.s());
    sess.s()->trans = own;
}

// The sweep of idle sessions leaves a session that is busy with a request,
// however long ago the request came: marking it to close would stop the
// stored code it runs at its next instruction.
TEST(NetRace, TheIdleSweepLeavesABusySessionAlone) {
    zvt::TxnThd me;
    RaceSession sess;
    sess.s()->session_id = 900004;
    reg_dbc(sess.s());
    const auto saved = g_max_idle_time;
    g_max_idle_time = 1;
    sess.s()->last_active = sys_time.load() - 100;
    const int32_t before = listed_status(900004);
    ASSERT_NE(before, -1);
    clear_dead_dbc();
    g_max_idle_time = saved;
    EXPECT_EQ(sess.s()->close_reason, 0);
    EXPECT_EQ(listed_status(900004), before);
    lock_unlink_dbc(sess.s());
}

}  // namespace
