// The lock table: compatibility and conversion of modes, the queue, waits
// and time-outs, waiting for an id, savepoint levels, and the cluster-wide
// locks of a server that is its own master; requests for a mode already
// held, answered without the table's mutex.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans_auto.h"
#include "txn/trans/undo.h"
#include "txn_util.h"

using namespace zv::txn;

using namespace zvt;

namespace {

const LockType MODES[] = {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX};
constexpr uint64_t A = make_lock_id(LCLS_STORE, 101);
constexpr uint64_t B = make_lock_id(LCLS_STORE, 102);

// What a second transaction may take beside a hold, by mode (S X IS IX SIX).
constexpr bool GRANTABLE[5][5] = {
    {true, false, true, false, false},  // S held
    {false, false, false, false, false},
    {true, false, true, true, true},    // IS held
    {false, false, true, true, false},  // IX held
    {false, false, true, false, false}, // SIX held
};
// The mode a lone holder ends with after asking for another.
constexpr LockType COMBINED[5][5] = {
    {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX},
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
    {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},
};

TEST(Locks, SecondTransactionIsGrantedExactlyWhenModesAreCompatible) {
    TxnThd me;
    Worker other;
    for (int h = 0; h < 5; ++h) {
        for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(lock(A, MODES[h], 0), 1);
            const int32_t got = other.now([&] { return lock(A, MODES[r], 0); });
            EXPECT_EQ(got != 0, GRANTABLE[h][r]) << "held " << MODES[h] << " asked " << MODES[r];
            other.now([&] { unlock(A, LOCK_X); return 0; });
            unlock(A, LOCK_X);
            EXPECT_EQ(lock_ref(A), "") << "the item goes with its last holder";
        }
    }
}

TEST(Locks, LoneHolderConvertsToTheCombinedMode) {
    TxnThd me;
    for (int h = 0; h < 5; ++h) {
        for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(lock(A, MODES[h], 0), 1);
            EXPECT_EQ(lock(A, MODES[r], 0), static_cast<int32_t>(MODES[h]) + 1);
            EXPECT_EQ(lock_ref(A), ref_of({{COMBINED[h][r], 1}})) << "held " << MODES[h] << " asked " << MODES[r];
            unlock(A, MODES[r]);
        }
    }
}

// A conversion beside another holder: granted in place when the combined
// mode fits beside the other hold, else refused or timed out with the old
// hold kept.
TEST(Locks, ConversionBesideAnotherHolderKeepsItsHoldWhenRefused) {
    struct Case {
        LockType mine, theirs, asked;
        int32_t timeout;
        int32_t result;
        LockType after;
    };
    const Case cases[] = {
        {LOCK_IS, LOCK_IS, LOCK_IX, 0, LOCK_IS + 1, LOCK_IX},
        {LOCK_IX, LOCK_IS, LOCK_S, 0, LOCK_IX + 1, LOCK_SIX},
        {LOCK_X, LOCK_NONE, LOCK_S, 0, LOCK_X + 1, LOCK_X},
        {LOCK_S, LOCK_S, LOCK_X, 0, 0, LOCK_S},
        {LOCK_S, LOCK_S, LOCK_X, 60, 0, LOCK_S},
        {LOCK_IX, LOCK_IS, LOCK_X, 0, 0, LOCK_IX},
    };
    TxnThd me;
    Worker other;
    for (const Case& c : cases) {
        ASSERT_EQ(lock(A, c.mine, 0), 1);
        if (c.theirs) {
            ASSERT_NE(other.now([&] { return lock(A, c.theirs, 0); }), 0);
        }
        EXPECT_EQ(lock(A, c.asked, c.timeout), c.result) << c.mine << " asks " << c.asked;
        std::initializer_list<std::pair<LockType, int>> holds = {{c.after, 1}, {c.theirs ? c.theirs : LOCK_S, c.theirs ? 1 : 0}};
        EXPECT_EQ(lock_ref(A), ref_of(holds)) << c.mine << " asks " << c.asked;
        EXPECT_EQ(get_lock_stats().wait_n, 0u);
        unlock(A, LOCK_X);
        other.now([&] { unlock(A, LOCK_X); return 0; });
    }
}

TEST(Locks, WaitingConversionIsGrantedWhenTheOtherHolderLeaves) {
    TxnThd me;
    Worker other;
    ASSERT_EQ(lock(A, LOCK_S, 0), 1);
    ASSERT_EQ(other.now([] { return lock(A, LOCK_S, 0); }), 1);
    auto conv = other.run([] { return lock(A, LOCK_X, -1); });
    ASSERT_TRUE(eventually([&] { return queued(other); }));
    EXPECT_EQ(lock_ref(A), ref_of({{LOCK_S, 2}})) << "the waiting conversion keeps its S";
    // A new request queues behind the conversion, even a compatible one.
    Worker third;
    EXPECT_EQ(third.now([] { return lock(A, LOCK_IS, 0); }), 0);
    unlock(A, LOCK_S);
    EXPECT_EQ(conv.get(), ~static_cast<int32_t>(LOCK_S));
    EXPECT_EQ(lock_ref(A), ref_of({{LOCK_X, 1}}));
}

TEST(Locks, QueueIsFirstComeFirstServed) {
    TxnThd me;
    Worker x_waiter, s_waiter;
    ASSERT_EQ(lock(A, LOCK_S, 0), 1);
    auto x = x_waiter.run([] { return lock(A, LOCK_X, -1); });
    ASSERT_TRUE(eventually([&] { return queued(x_waiter); }));
    auto s = s_waiter.run([] { return lock(A, LOCK_S, -1); });
    ASSERT_TRUE(eventually([&] { return queued(s_waiter); }));
    EXPECT_TRUE(still_waiting(s)) << "an S request does not pass the queued X";
    unlock(A, LOCK_S);
    EXPECT_EQ(x.get(), -1);
    EXPECT_TRUE(still_waiting(s));
    x_waiter.now([] { unlock(A, LOCK_X); return 0; });
    EXPECT_EQ(s.get(), -1);
}

TEST(Locks, TimedWaitGivesUpOnTimeAndLetsTheNextWaiterGo) {
    TxnThd me;
    Worker x_waiter, s_waiter;
    ASSERT_EQ(lock(A, LOCK_S, 0), 1);
    auto x = x_waiter.run([] {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t r = lock(A, LOCK_X, 200);
        return std::make_pair(r, std::chrono::steady_clock::now() - t0);
    });
    ASSERT_TRUE(eventually([&] { return queued(x_waiter); }));
    auto s = s_waiter.run([] { return lock(A, LOCK_S, -1); });
    const auto [r, took] = x.get();
    EXPECT_EQ(r, 0);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(s.get(), -1) << "the S waiter behind the timed-out X is woken";
    EXPECT_EQ(get_lock_stats().wait_n, 0u);
}

TEST(Locks, WaitUnlockReturnsWhenTheHolderEnds) {
    TxnThd me;
    Worker holder;
    EXPECT_EQ(wait_unlock(B, 0), 1) << "nobody locked it";
    holder.now([] {
        begin_command(false);
        return lock(B, LOCK_X, 0);
    });
    const uint64_t tid = holder.trans()->tid;
    EXPECT_EQ(wait_unlock(trans_lock_id(tid), 0), 0);
    EXPECT_EQ(wait_unlock(trans_lock_id(tid), 30), 0);
    auto w = std::async(std::launch::async, [&] {
        TxnThd waiter;
        return wait_unlock(trans_lock_id(tid), -1);
    });
    EXPECT_TRUE(still_waiting(w));
    // Not yet started is not waiting: under load the thread may come late.
    ASSERT_TRUE(eventually([] { return get_lock_stats().wait_n == 1; }));
    holder.now([] { stop_trans(); return 0; });
    EXPECT_EQ(w.get(), -1);
    EXPECT_EQ(lock_ref(B), "");
    holder.now([] { begin_command(false); return lock(B, LOCK_X, 0); });
    EXPECT_EQ(holder.now([] { return wait_unlock(B, 0); }), 1) << "the holder itself";
}

// A holder whose commit is in the log (lock_ending) lets the waits for its
// rows go at once, and new ones pass without waiting; every other wait for
// its transaction lock, and a row wait that may not pass, lasts until the
// release. The mark goes with the last hold of the id.
TEST(Locks, AnEndingHolderLetsTheRowWaitsGoAndKeepsTheOthers) {
    TxnThd me;
    Worker holder, row, plain, full;
    holder.now([] {
        begin_command(false);
        return 0;
    });
    const uint64_t id = trans_lock_id(holder.trans()->tid);
    bool passed = true;
    EXPECT_EQ(wait_row_unlock(id, 0, true, &passed), 0);
    EXPECT_FALSE(passed);
    auto row_wait = row.run([id] {
        bool p = false;
        const int32_t r = wait_row_unlock(id, -1, true, &p);
        return std::make_pair(r, p);
    });
    auto plain_wait = plain.run([id] { return wait_unlock(id, -1); });
    auto full_wait = full.run([id] {
        bool p = false;
        return wait_row_unlock(id, -1, false, &p);
    });
    ASSERT_TRUE(eventually([] { return get_lock_stats().wait_n == 3; }));
    holder.now([id] {
        lock_ending(id);
        return 0;
    });
    EXPECT_EQ(row_wait.get(), std::make_pair(2, true));
    EXPECT_TRUE(still_waiting(plain_wait));
    EXPECT_TRUE(still_waiting(full_wait));
    EXPECT_EQ(wait_row_unlock(id, 0, true, &passed), 2) << "a new row wait passes at once";
    EXPECT_TRUE(passed);
    EXPECT_EQ(wait_row_unlock(id, 0, false, &passed), 0);
    EXPECT_FALSE(passed);
    holder.now([] {
        stop_trans();
        return 0;
    });
    EXPECT_EQ(plain_wait.get(), -1);
    EXPECT_EQ(full_wait.get(), -1);
    EXPECT_EQ(get_lock_stats().wait_n, 0u);
    // The id held again (its item kept for the next hold) is not ending.
    lock_at_once(holder, id, LOCK_X);
    EXPECT_EQ(wait_row_unlock(id, 0, true, &passed), 0);
    EXPECT_FALSE(passed);
    holder.now([] {
        free_trans_locks(0);
        return 0;
    });
}

// A release posts the threads it woke once it gave the table's mutex back,
// before it returns: more waiters than a release keeps for later are all
// woken, and none of them is left owed a post.
TEST(Locks, ReleaseWakesEveryWaiterAndOwesNoPostOnceItReturns) {
    TxnThd me;
    Worker holder;
    holder.now([] {
        begin_command(false);
        return lock(B, LOCK_X, 0);
    });
    const uint64_t id = trans_lock_id(holder.trans()->tid);
    std::vector<std::unique_ptr<Worker>> waiters;
    std::vector<std::future<int32_t>> waits;
    for (int i = 0; i < LatePosts::ROOM + 4; ++i) {
        waiters.push_back(std::make_unique<Worker>());
        waits.push_back(waiters.back()->run([id] { return wait_unlock(id, -1); }));
        ASSERT_TRUE(eventually([&] { return queued(*waiters.back()); }));
    }
    holder.now([] { stop_trans(); return 0; });
    for (const auto& w : waiters) EXPECT_EQ(__atomic_load_n(&w->thd()->posts_due, __ATOMIC_ACQUIRE), 0u);
    for (auto& w : waits) EXPECT_EQ(w.get(), -1);
    EXPECT_EQ(get_lock_stats().wait_n, 0u);
}

TEST(Locks, RollbackToSavepointReleasesTheLocksTakenSinceAndKeepsTheOthers) {
    TxnThd me;
    begin_command(false);
    const uint64_t own = trans_lock_id(me.trans()->tid);
    ASSERT_EQ(lock(A, LOCK_S, 0), 1);
    create_savepoint("sp1");
    ASSERT_EQ(lock(B, LOCK_X, 0), 1);
    ASSERT_EQ(lock(A, LOCK_X, 0), LOCK_S + 1) << "a conversion stays where the hold was taken";
    create_savepoint("sp2");
    constexpr uint64_t C = make_lock_id(LCLS_STORE, 103);
    ASSERT_EQ(lock(C, LOCK_IS, 0), 1);
    rollback_trans_to("sp1");
    EXPECT_EQ(lock_ref(C), "");
    EXPECT_EQ(lock_ref(B), "");
    EXPECT_EQ(lock_ref(A), ref_of({{LOCK_X, 1}}));
    EXPECT_EQ(me.trans()->sp_level, 1);
    rollback_trans_to(0);
    EXPECT_EQ(lock_ref(A), "");
    EXPECT_EQ(lock_ref(own), ref_of({{LOCK_X, 1}})) << "the transaction keeps its own lock while it runs";
    stop_trans();
    EXPECT_EQ(lock_ref(own), "");
}

TEST(Locks, FreeTransLocksOfOneClassAndMode) {
    TxnThd me;
    constexpr uint64_t N1 = make_lock_id(LCLS_NAME, 1), N2 = make_lock_id(LCLS_NAME, 2);
    ASSERT_EQ(lock(N1, LOCK_S, 0), 1);
    ASSERT_EQ(lock(N2, LOCK_X, 0), 1);
    ASSERT_EQ(lock(A, LOCK_S, 0), 1);
    free_trans_locks(LCLS_NAME, LOCK_S);
    EXPECT_EQ(lock_ref(N1), "");
    EXPECT_NE(lock_ref(N2), "");
    free_trans_locks(LCLS_NAME, LOCK_NONE);
    EXPECT_EQ(lock_ref(N2), "");
    EXPECT_NE(lock_ref(A), "");
    free_trans_locks(0);
}

TEST(Locks, KilledTransactionsWaiterRaisesAbort) {
    TxnThd me;
    Worker victim;
    ASSERT_EQ(lock(A, LOCK_X, 0), 1);
    auto w = victim.run([] { return raised_row([] { lock(A, LOCK_S, -1); }); });
    ASSERT_TRUE(eventually([&] { return queued(victim); }));
    EXPECT_EQ(abort_trans_waiters(victim.trans()), 1);
    EXPECT_EQ(w.get(), ERR_ABORT);
    EXPECT_EQ(get_lock_stats().wait_n, 0u);
}

// Any configured lock_num gives a table the server can allocate.
TEST(Locks, BucketCountOfEveryLockNum) {
    const struct {
        int32_t lock_num;
        uint32_t buckets;
    } cases[] = {{INT32_MIN, 1024}, {0, 1024}, {1, 1}, {1024, 1024}, {LOCK_BUCKET_MAX, LOCK_BUCKET_MAX},
                 {LOCK_BUCKET_MAX + 1, LOCK_BUCKET_MAX}, {INT32_MAX, LOCK_BUCKET_MAX}};
    for (const auto& c : cases) EXPECT_EQ(lock_bucket_count(c.lock_num), c.buckets) << c.lock_num;
}

// Cluster-wide ids on a server that is its own master.
TEST(GlobalLocks, SharedGrantStaysCachedAndExclusiveGoesBack) {
    TxnThd me;
    constexpr uint64_t OBJ = make_lock_id(LCLS_OBJECT, 7);
    const uint64_t gid = OBJ | LOCK_GLOBAL_BIT;
    const uint64_t asked0 = glock_master_req_n();
    ASSERT_EQ(glock(OBJ, LOCK_S, -1), 1);
    EXPECT_EQ(glock_master_req_n(), asked0 + 1);
    gunlock(OBJ, LOCK_S);
    const LockRow* row = lock_row(gid);
    ASSERT_NE(row, nullptr) << "the shared grant stays with no holder";
    EXPECT_EQ(row->own_gl_type, LOCK_S);
    EXPECT_EQ(row->ref, ref_of({}));
    EXPECT_EQ(glock_node_mode(g_my_nid, gid), LOCK_S);
    ASSERT_EQ(glock(OBJ, LOCK_IS, 0), 1);
    EXPECT_EQ(glock_master_req_n(), asked0 + 1) << "served from the cached grant";
    ASSERT_EQ(glock(OBJ, LOCK_X, -1), 1) << "the conversion asks the master";
    EXPECT_EQ(glock_node_mode(g_my_nid, gid), LOCK_X);
    gunlock(OBJ, LOCK_X);
    EXPECT_EQ(lock_row(gid), nullptr) << "an exclusive grant goes back at once";
    EXPECT_EQ(glock_node_mode(g_my_nid, gid), LOCK_NONE);
}

TEST(GlobalLocks, TransactionsOfTheNodeWaitForEachOther) {
    TxnThd me;
    Worker other;
    constexpr uint64_t OBJ = make_lock_id(LCLS_OBJECT, 8);
    ASSERT_EQ(glock(OBJ, LOCK_X, -1), 1);
    EXPECT_EQ(other.now([] { return glock(OBJ, LOCK_S, 0); }), 0) << "0 waits the minimum of 10 ms";
    auto w = other.run([] { return glock(OBJ, LOCK_S, 2000); });
    ASSERT_TRUE(eventually([&] { return queued(other); }));
    gunlock(OBJ, LOCK_X);
    EXPECT_EQ(w.get(), -1);
    EXPECT_EQ(glock_node_mode(g_my_nid, OBJ | LOCK_GLOBAL_BIT), LOCK_X) << "served from the node's grant";
    other.now([] { gunlock(OBJ, LOCK_S); return 0; });
    EXPECT_EQ(glock_node_mode(g_my_nid, OBJ | LOCK_GLOBAL_BIT), LOCK_NONE);
}

// A conversion that the node's grant does not cover is asked of the master
// at once, beside another holder of the node that it is compatible with,
// even while that holder waits for the converting transaction: no wait,
// no circle.
TEST(GlobalLocks, AConversionIsAskedBesideTheNodesOtherHolders) {
    TxnThd me;
    Worker other;
    constexpr uint64_t OBJ = make_lock_id(LCLS_OBJECT, 9);
    constexpr uint64_t ROW = make_lock_id(LCLS_STORE, 109);
    ASSERT_EQ(glock(OBJ, LOCK_IS, -1), 1);
    ASSERT_EQ(lock(ROW, LOCK_X, -1), 1);
    ASSERT_EQ(other.now([] { return glock(OBJ, LOCK_IS, -1); }), 1);
    auto waits = ask_then_release(other, ROW, LOCK_X);
    EXPECT_NE(glock(OBJ, LOCK_IX, 0), 0) << "granted beside the other's IS";
    EXPECT_EQ(glock_node_mode(g_my_nid, OBJ | LOCK_GLOBAL_BIT), LOCK_IX);
    EXPECT_EQ(dead_lock_check(lock_clock_seconds() + 10, 1000), 0);
    unlock(ROW, LOCK_X);
    EXPECT_EQ(waits.get(), -1);
    gunlock(OBJ, LOCK_IX);
}

// While the master (another node here, which has not answered yet) is
// asked for a conversion, the request waits for the master alone: a holder
// of the node it can be granted beside, waiting for its transaction, makes
// no circle with it.
TEST(GlobalLocks, AConversionAskedOfAnotherNodeWaitsForNoCompatibleHolder) {
    static std::mutex sent_mu;
    static std::vector<GlMsg> sent;
    {
        std::lock_guard<std::mutex> g(sent_mu);
        sent.clear();
    }
    g_glock_net = GlockNetOps{[] { return static_cast<uint16_t>(g_my_nid + 1); },
                              [](const GlMsg& m) {
                                  std::lock_guard<std::mutex> g(sent_mu);
                                  sent.push_back(m);
                              }};
    struct Restore {
        ~Restore() { g_glock_net = GlockNetOps{}; }
    } restore;
    const auto asked = [](GlMsgType type, LockType mode) {
        return eventually([&] {
            std::lock_guard<std::mutex> g(sent_mu);
            for (const GlMsg& m : sent)
                if (m.type == type && (type == GL_CHG_REQ ? m.new_mode : m.mode) == mode) return true;
            return false;
        });
    };
    Worker one, two;
    constexpr uint64_t OBJ = make_lock_id(LCLS_OBJECT, 10);
    constexpr uint64_t GID = OBJ | LOCK_GLOBAL_BIT;
    constexpr uint64_t ROW = make_lock_id(LCLS_STORE, 110);
    auto first = one.run([] { return glock(OBJ, LOCK_IS, -1); });
    ASSERT_TRUE(asked(GL_LOCK_REQ, LOCK_IS));
    on_glock_res(GID, LOCK_IS, 1);
    ASSERT_EQ(first.get(), 1);
    ASSERT_EQ(two.now([] { return glock(OBJ, LOCK_IS, 0); }), 1) << "served from the node's grant";
    lock_at_once(one, ROW, LOCK_X);
    auto row_wait = ask_then_release(two, ROW, LOCK_X);
    auto convert = one.run([] { return glock(OBJ, LOCK_IX, -1); });
    EXPECT_TRUE(asked(GL_CHG_REQ, LOCK_IX)) << "asked of the master beside the other's IS";
    ASSERT_TRUE(eventually([&] { return queued(one); }));
    EXPECT_EQ(dead_lock_check(lock_clock_seconds() + 10, 1000), 0) << "no circle";
    on_glock_res(GID, LOCK_IX, 1);
    EXPECT_EQ(convert.get(), 1);
    one.now([] {
        unlock(ROW, LOCK_X);
        return 0;
    });
    EXPECT_EQ(row_wait.get(), -1);
    one.now([] {
        gunlock(OBJ, LOCK_IX);
        return 0;
    });
}

// The master's table seen from three other nodes.
TEST(GlobalLockMaster, GrantsQueuesAsksBackAndRefusesCircles) {
    TxnThd me;
    const uint64_t P = make_lock_id(LCLS_OBJECT, 50) | LOCK_GLOBAL_BIT;
    const uint64_t Q = make_lock_id(LCLS_OBJECT, 51) | LOCK_GLOBAL_BIT;
    std::vector<GlMsg> out;
    auto only = [&](GlMsgType type, uint16_t to, LockType mode, int32_t result) {
        bool ok = out.size() == 1 && out[0].type == type && out[0].to == to && out[0].mode == mode &&
                  out[0].result == result;
        out.clear();
        return ok;
    };
    sys_glock_i(2, P, LOCK_S, out);
    EXPECT_TRUE(only(GL_LOCK_RES, 2, LOCK_S, 1));
    sys_glock_i(3, P, LOCK_S, out);
    EXPECT_TRUE(only(GL_LOCK_RES, 3, LOCK_S, 1));
    sys_gunlock_i(3, P, out);
    EXPECT_TRUE(out.empty());
    sys_glock_i(3, P, LOCK_X, out);
    EXPECT_TRUE(only(GL_UNLOCK_REQ, 2, LOCK_S, 0)) << "node 3 waits; node 2 is asked to give S back";
    sys_glock_i(4, P, LOCK_IS, out);
    EXPECT_TRUE(only(GL_UNLOCK_REQ, 2, LOCK_S, 0)) << "IS fits beside S but queues behind node 3";
    sys_gunlock_i(2, P, out);
    ASSERT_EQ(out.size(), 2u) << "node 3 granted, node 4 still queued and node 3 asked back";
    EXPECT_EQ(out[0].type, GL_LOCK_RES);
    EXPECT_EQ(out[0].to, 3);
    EXPECT_EQ(out[0].mode, LOCK_X);
    EXPECT_EQ(out[1].type, GL_UNLOCK_REQ);
    EXPECT_EQ(out[1].to, 3);
    out.clear();
    sys_gunlock_i(3, P, out);
    EXPECT_TRUE(only(GL_LOCK_RES, 4, LOCK_IS, 1));
    sys_gunlock_i(4, P, out);
    // Node 2 holds P and waits for Q; node 3 holds Q and asks for P.
    sys_glock_i(2, P, LOCK_X, out);
    sys_glock_i(3, Q, LOCK_X, out);
    out.clear();
    sys_glock_i(2, Q, LOCK_X, out);
    EXPECT_TRUE(only(GL_UNLOCK_REQ, 3, LOCK_X, 0));
    sys_glock_i(3, P, LOCK_S, out);
    EXPECT_TRUE(only(GL_LOCK_RES, 3, LOCK_S, -1)) << "the request closing the circle is refused";
    GLockRow* rows;
    const uint32_t n = sys_glocks_rows(curr_mem(), &rows);
    std::string p_ref, q_ref;
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<uint64_t>(rows[i].lock_id) == (P & LOCK_OBJ_MASK)) p_ref = rows[i].ref;
        if (static_cast<uint64_t>(rows[i].lock_id) == (Q & LOCK_OBJ_MASK)) q_ref = rows[i].ref;
    }
    EXPECT_EQ(p_ref, ref_of({{LOCK_X, 1}}));
    EXPECT_EQ(q_ref, ref_of({{LOCK_X, 1}})) << "node 2 waits for Q, holding nothing of it";
}

// A request the transaction's hold covers is answered while the mutex of
// its id's partition is taken by someone else; any other waits for it. Either
// way the answer and the counters are the table's.
TEST(HeldLocks, CoveredRequestIsAnsweredWithoutTheTableMutex) {
    TxnThd me;
    Worker w;
    for (int h = 0; h < 5; ++h) {
        for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(w.now([&] { return lock(A, MODES[h], 0); }), 1);
            const uint64_t before = get_lock_stats().req_n;
            word_lock(part_mutex(A));
            auto f = w.run([&] { return lock(A, MODES[r], 0); });
            const bool blocked = still_waiting(f);
            word_unlock(part_mutex(A));
            EXPECT_EQ(blocked, !lock_covers(MODES[h], MODES[r])) << "held " << MODES[h] << " asked " << MODES[r];
            EXPECT_EQ(f.get(), static_cast<int32_t>(MODES[h]) + 1);
            EXPECT_EQ(lock_ref(A), ref_of({{COMBINED[h][r], 1}}));
            EXPECT_EQ(get_lock_stats().req_n, before + 1);
            w.now([] { unlock(A, LOCK_X); return 0; });
        }
    }
}

// The requests answered without the mutex are counted from a thread's
// first one on, and stay counted once the thread has ended.
TEST(HeldLocks, CoveredRequestsOfAThreadStayCountedAfterItEnds) {
    TxnThd me;
    const uint64_t before = get_lock_stats().req_n;
    {
        Worker w;
        ASSERT_EQ(w.now([&] { return lock(A, LOCK_X, 0); }), 1);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(w.now([&] { return lock(A, LOCK_S, 0); }), static_cast<int32_t>(LOCK_X) + 1);
        EXPECT_EQ(get_lock_stats().req_n, before + 4);
        w.now([] { unlock(A, LOCK_X); return 0; });
    }
    EXPECT_EQ(get_lock_stats().req_n, before + 4);
}

// Whatever ends or changes a hold, a later request sees it: more ids than
// the transaction keeps at hand, conversions, unlock, a savepoint's
// rollback, another transaction's conflict and a deadlock through a hold
// asked again, and the end of the transaction.
TEST(HeldLocks, RepeatedRequestsFollowEveryChangeOfTheHold) {
    TxnThd me;
    begin_command(false);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < 3 * HELD_SLOTS; ++i) ids.push_back(make_lock_id(LCLS_STORE, 1000 + i));
    const auto mode_of = [](size_t i) { return i % 2 ? LOCK_IX : LOCK_IS; };
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(lock(ids[i], mode_of(i), 0), 1);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(lock(ids[i], LOCK_IS, 0), mode_of(i) + 1) << i;
    ASSERT_EQ(lock(ids[1], LOCK_S, 0), LOCK_IX + 1);
    EXPECT_EQ(lock(ids[1], LOCK_IX, 0), LOCK_SIX + 1) << "the conversion is seen";
    unlock(ids[2], LOCK_IS);
    EXPECT_EQ(lock(ids[2], LOCK_IS, 0), 1) << "a released hold is asked of the table again";
    create_savepoint("sp1");
    ASSERT_EQ(lock(B, LOCK_IX, 0), 1);
    ASSERT_EQ(lock(B, LOCK_IX, 0), LOCK_IX + 1);
    rollback_trans_to("sp1");
    EXPECT_EQ(lock_ref(B), "");
    EXPECT_EQ(lock(B, LOCK_IS, 0), 1);
    EXPECT_EQ(lock_ref(B), ref_of({{LOCK_IS, 1}}));

    Worker other;
    EXPECT_EQ(other.now([&] { return lock(ids[3], LOCK_S, 0); }), 0) << "IX held here";
    auto waits = other.run([&] { return lock(ids[3], LOCK_X, -1); });
    ASSERT_TRUE(eventually([&] { return queued(other); }));
    EXPECT_TRUE(still_waiting(waits));
    stop_trans();
    EXPECT_EQ(waits.get(), ~0) << "granted once the holder ended";
    EXPECT_EQ(lock_ref(ids[3]), ref_of({{LOCK_X, 1}}));
    other.now([] { free_trans_locks(0); return 0; });
    for (uint64_t id : ids) EXPECT_EQ(lock_ref(id), "") << id;
    EXPECT_EQ(lock_ref(B), "");
}

// ids of class cls in id's partition of the table, n of them.
std::vector<uint64_t> same_part(uint64_t id, LockClass cls, int n) {
    std::vector<uint64_t> out;
    for (uint64_t obj = 1; static_cast<int>(out.size()) < n; ++obj) {
        const uint64_t c = make_lock_id(cls, obj);
        if (c != id && part_index(c) == part_index(id)) out.push_back(c);
    }
    return out;
}

// As a run of single-row inserts asks: two holds asked again for every row
// and a lock taken and given up around each row, all in one partition
// whose slots older holds fill. After a few rows the repeated requests are
// answered while the partition's mutex is taken by someone else, and the
// lock of each row is still asked of the table.
TEST(HeldLocks, HoldsAskedForEachRowKeepTheirSlotsAgainstALockOfEachRow) {
    TxnThd me;
    Worker w, other;
    const std::vector<uint64_t> old = same_part(A, LCLS_STORE, 3);
    const uint64_t D = old[2];
    const uint64_t row = same_part(A, LCLS_HEAP_INS, 1)[0];
    for (int i = 0; i < 2; ++i) ASSERT_EQ(w.now([&] { return lock(old[i], LOCK_IS, 0); }), 1);
    for (int r = 0; r < 3; ++r) {
        ASSERT_NE(w.now([&] { return lock(A, LOCK_IX, 0); }), 0);
        ASSERT_NE(w.now([&] { return lock(D, LOCK_IX, 0); }), 0);
        ASSERT_EQ(w.now([&] { return lock(row, LOCK_X, 0); }), 1) << "row " << r;
        EXPECT_EQ(other.now([&] { return lock(row, LOCK_S, 0); }), 0) << "row " << r;
        w.now([&] { unlock(row, LOCK_X); return 0; });
    }
    for (uint64_t id : {A, D}) {
        word_lock(part_mutex(id));
        auto f = w.run([&] { return lock(id, LOCK_IS, 0); });
        const bool answered = f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        word_unlock(part_mutex(id));
        EXPECT_TRUE(answered) << id;
        EXPECT_EQ(f.get(), LOCK_IX + 1) << id;
    }
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lock_ref(old[i]), ref_of({{LOCK_IS, 1}}));
    EXPECT_EQ(lock_ref(row), "");
    EXPECT_EQ(other.now([&] { return lock(row, LOCK_S, 0); }), 1) << "the row lock is free between rows";
    other.now([] { free_trans_locks(0); return 0; });
    w.now([] { free_trans_locks(0); return 0; });
}

// A hold taken for one call (lock_brief, or lock_scoped for a scoped
// guard): others see it and wait for it, and whatever the transaction asked
// of it meanwhile (nothing, the same mode again, a conversion), once it is
// given up no request of the transaction is answered from a slot that still
// names it.
TEST(HeldLocks, BriefHoldIsSeenByOthersAndLeavesNoSlotBehind) {
    struct Case {
        LockType taken;
        LockType then;  // asked again through lock (LOCK_NONE: nothing)
        LockType held;
    };
    const Case cases[] = {
        {LOCK_X, LOCK_NONE, LOCK_X},
        {LOCK_X, LOCK_S, LOCK_X},
        {LOCK_IS, LOCK_IX, LOCK_IX},
        {LOCK_IX, LOCK_IX, LOCK_IX},
    };
    using Taker = int32_t (*)(uint64_t, LockType, int32_t);
    const uint64_t ins = make_lock_id(LCLS_HEAP_INS, 7);
    TxnThd me;
    Worker other;
    for (Taker take : {&lock_brief, &lock_scoped}) {
        const char* name = take == &lock_brief ? "lock_brief" : "lock_scoped";
        for (const Case& c : cases) {
            ASSERT_EQ(take(ins, c.taken, 0), 1) << name;
            if (c.then != LOCK_NONE) {
                EXPECT_EQ(lock(ins, c.then, 0), static_cast<int32_t>(c.taken) + 1) << name;
            }
            EXPECT_EQ(lock_ref(ins), ref_of({{c.held, 1}})) << name << " " << c.taken << " then " << c.then;
            EXPECT_EQ(other.now([&] { return lock(ins, LOCK_X, 0); }), 0) << name << ": others see the hold";
            auto waits = other.run([&] { return lock(ins, LOCK_X, -1); });
            ASSERT_TRUE(eventually([&] { return queued(other); }));
            EXPECT_TRUE(still_waiting(waits));
            unlock(ins, c.held);
            EXPECT_EQ(waits.get(), ~0) << name << ": granted once the brief hold went";
            EXPECT_EQ(lock(ins, LOCK_IS, 0), 0) << name << " " << c.taken << " then " << c.then
                                               << ": no slot names the old hold";
            other.now([&] { unlock(ins, LOCK_X); return 0; });
            EXPECT_EQ(lock(ins, LOCK_IS, 0), 1) << name << ": asked of the table again";
            unlock(ins, LOCK_IS);
            EXPECT_EQ(lock_ref(ins), "");
        }
        // Waiting for another's hold, then granted like any request.
        Worker third;
        ASSERT_EQ(other.now([&] { return lock(ins, LOCK_X, 0); }), 1);
        auto mine = third.run([&] { return take(ins, LOCK_X, -1); });
        ASSERT_TRUE(eventually([&] { return queued(third); }));
        EXPECT_TRUE(still_waiting(mine));
        other.now([&] { unlock(ins, LOCK_X); return 0; });
        EXPECT_EQ(mine.get(), ~0) << name;
        EXPECT_EQ(lock_ref(ins), ref_of({{LOCK_X, 1}}));
        third.now([&] { unlock(ins, LOCK_X); return 0; });
        EXPECT_EQ(lock_ref(ins), "");
    }
}

// A scoped request that a hold of the transaction covers is answered from
// its slots while the partition's mutex is taken by someone else, and the
// hold stays as it was; one it does not cover waits for the mutex and
// converts in the table.
TEST(HeldLocks, ScopedRequestUnderACoveringHoldIsAnsweredWithoutTheTableMutex) {
    TxnThd me;
    Worker w;
    for (int h = 0; h < 5; ++h) {
        for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(w.now([&] { return lock(A, MODES[h], 0); }), 1);
            word_lock(part_mutex(A));
            auto f = w.run([&] { return lock_scoped(A, MODES[r], 0); });
            const bool blocked = still_waiting(f);
            word_unlock(part_mutex(A));
            EXPECT_EQ(blocked, !lock_covers(MODES[h], MODES[r])) << "held " << MODES[h] << " asked " << MODES[r];
            EXPECT_EQ(f.get(), static_cast<int32_t>(MODES[h]) + 1);
            EXPECT_EQ(lock_ref(A), ref_of({{COMBINED[h][r], 1}}));
            w.now([] { unlock(A, LOCK_X); return 0; });
            EXPECT_EQ(lock_ref(A), "");
        }
    }
}

// A cluster-wide hold asked again is answered while its partition's mutex
// is taken by someone else; a conversion still reaches the master, and
// once the hold is given up the table is asked again.
TEST(HeldLocks, ClusterWideHoldAskedAgainIsAnsweredWithoutTheTableMutex) {
    TxnThd me;
    Worker w;
    constexpr uint64_t OBJ = make_lock_id(LCLS_OBJECT, 9);
    const uint64_t gid = OBJ | LOCK_GLOBAL_BIT;
    // With the mutex taken: whether the request waited (or, expected is
    // false, ended within five seconds).
    const auto ask_while_taken = [&](bool expect_wait, bool* waited) {
        word_lock(part_mutex(gid));
        auto f = w.run([=] { return glock(OBJ, LOCK_IS, 0); });
        *waited = expect_wait ? still_waiting(f) : f.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
        word_unlock(part_mutex(gid));
        return f.get();
    };
    ASSERT_EQ(w.now([] { return glock(OBJ, LOCK_IS, -1); }), 1);
    for (int r = 0; r < 2; ++r) {
        bool waited = true;
        EXPECT_EQ(ask_while_taken(false, &waited), 1);
        EXPECT_FALSE(waited) << r;
    }
    const uint64_t asked = glock_master_req_n();
    ASSERT_EQ(w.now([] { return glock(OBJ, LOCK_X, -1); }), 1);
    EXPECT_GT(glock_master_req_n(), asked) << "the conversion asks the master";
    EXPECT_EQ(lock_row(gid)->ref, ref_of({{LOCK_X, 1}}));
    w.now([] { gunlock(OBJ, LOCK_X); return 0; });
    bool waited = false;
    EXPECT_NE(ask_while_taken(true, &waited), 0);
    EXPECT_TRUE(waited) << "a hold given up is asked of the table";
    w.now([] { gunlock(OBJ, LOCK_IS); return 0; });
}

TEST(HeldLocks, DeadlockThroughAHoldAskedAgainIsFound) {
    TxnThd me;
    Worker t1, t2;
    ASSERT_EQ(t1.now([] { return lock(A, LOCK_IX, 0); }), 1);
    ASSERT_EQ(t1.now([] { return lock(A, LOCK_IS, 0); }), LOCK_IX + 1);
    ASSERT_EQ(t2.now([] { return lock(B, LOCK_X, 0); }), 1);
    expect_circle_broken(t1, t2, A, B);
}

// An id of class HEAP_INS, from k on, whose partition is (same) or is not
// that of id.
uint64_t ins_id_by(uint64_t id, uint64_t k, bool same) {
    for (;; ++k)
        if (const uint64_t c = make_lock_id(LCLS_HEAP_INS, k); c != id && (part_index(c) == part_index(id)) == same)
            return c;
}

// The item a released hold leaves behind is shown by no view and found by
// the next request on its id; held again, it is seen, excludes and wakes
// like a new one, and the item another id leaves in its partition later
// does not take its place.
TEST(LockItems, ItemLeftByAReleaseIsHiddenThenServesTheNextHold) {
    using Taker = int32_t (*)(uint64_t, LockType, int32_t);
    TxnThd me;  // before the partitions of ids: it sets the table up
    const uint64_t ins = make_lock_id(LCLS_HEAP_INS, 9);
    const uint64_t near = ins_id_by(ins, 10, true);
    Worker other;
    for (Taker take : {&lock_brief, &lock_scoped, &lock}) {
        ASSERT_EQ(take(ins, LOCK_X, 0), 1);
        unlock(ins, LOCK_X);
        EXPECT_EQ(lock_ref(ins), "") << "released";
        EXPECT_EQ(other.now([&] { return wait_unlock(ins, 0); }), 1) << "nobody holds it";
        ASSERT_EQ(take(ins, LOCK_S, 0), 1);
        EXPECT_EQ(lock_ref(ins), ref_of({{LOCK_S, 1}})) << "held again";
        ASSERT_EQ(take(near, LOCK_X, 0), 1);
        unlock(near, LOCK_X);
        EXPECT_EQ(lock_ref(near), "");
        EXPECT_EQ(lock_ref(ins), ref_of({{LOCK_S, 1}})) << "still held after another id's release";
        EXPECT_EQ(other.now([&] { return lock(ins, LOCK_X, 0); }), 0);
        auto waits = other.run([&] { return lock(ins, LOCK_X, -1); });
        ASSERT_TRUE(eventually([&] { return queued(other); }));
        EXPECT_TRUE(still_waiting(waits));
        unlock(ins, LOCK_S);
        EXPECT_EQ(waits.get(), ~0);
        EXPECT_EQ(lock_ref(ins), ref_of({{LOCK_X, 1}}));
        other.now([&] { unlock(ins, LOCK_X); return 0; });
        EXPECT_EQ(lock_ref(ins), "");
    }
    const LockStats st = get_lock_stats();
    for (uint32_t n : st.held_n) EXPECT_EQ(n, 0u);
}

// A circle of waits through ids whose items released holds left behind.
TEST(LockItems, DeadlockThroughItemsLeftByReleasesIsFound) {
    TxnThd me;  // before the partitions of ids: it sets the table up
    const uint64_t e = make_lock_id(LCLS_HEAP_INS, 40);
    const uint64_t f = ins_id_by(e, 41, false);
    Worker t1, t2;
    for (uint64_t id : {e, f}) {
        ASSERT_EQ(t1.now([=] { return lock_brief(id, LOCK_X, 0); }), 1);
        t1.now([=] { unlock(id, LOCK_X); return 0; });
    }
    lock_at_once(t1, e, LOCK_X);
    lock_at_once(t2, f, LOCK_X);
    expect_circle_broken(t1, t2, e, f);
}

}  // namespace
