// Deadlock detection: circles of two and three transactions end with
// exactly one victim, chosen on the circle; waiters beside the circle are
// left alone; a circle closed only by the order of a queue is found too.
#include "runtime/error.h"
#include "txn/lock/deadlock.h"
#include "txn_util.h"

using namespace zv::txn;

using namespace zvt;

namespace {

constexpr uint64_t LOCK_A = make_lock_id(LCLS_STORE, 201);
constexpr uint64_t LOCK_B = make_lock_id(LCLS_STORE, 202);
constexpr uint64_t C = make_lock_id(LCLS_STORE, 203);
constexpr uint64_t D = make_lock_id(LCLS_STORE, 204);

// A time when every waiter queued in an earlier second.
int64_t later() { return lock_clock_seconds() + 5; }

TEST(Deadlock, TwoTransactionsOneVictimTheOlderWaiter) {
    Worker t1, t2;
    lock_at_once(t1, LOCK_A, LOCK_X);
    lock_at_once(t2, LOCK_B, LOCK_X);
    auto f1 = ask_then_release(t1, LOCK_B, LOCK_X);
    auto f2 = ask_then_release(t2, LOCK_A, LOCK_X);
    EXPECT_EQ(dead_lock_check(lock_clock_seconds(), 60000), 0) << "nobody waited a minute yet";
    const uint64_t before = get_lock_stats().dead_lock_n;
    EXPECT_EQ(dead_lock_check(later(), 0), 1);
    EXPECT_EQ(f1.get(), ERR_DEADLOCK);
    EXPECT_EQ(f2.get(), -1) << "the survivor gets the victim's lock once it is released";
    EXPECT_EQ(get_lock_stats().dead_lock_n, before + 1);
    EXPECT_EQ(dead_lock_check(later(), 0), 0);
}

// T1 -> T2 -> T3 -> T1 is the circle. T5 (holding A beside T1) waits for a
// running transaction R and is waited for by T3; it began waiting before
// anyone of the circle, yet is no victim. T4 waits for T2 (and queues
// behind T1) without anybody waiting for it.
TEST(Deadlock, ThreeTransactionsVictimOnlyOnTheCircle) {
    Worker t1, t2, t3, t4, t5, r;
    lock_at_once(t1, LOCK_A, LOCK_S);
    lock_at_once(t5, LOCK_A, LOCK_S);
    lock_at_once(t2, LOCK_B, LOCK_X);
    lock_at_once(t3, C, LOCK_X);
    lock_at_once(r, D, LOCK_X);
    auto f5 = ask_then_release(t5, D, LOCK_X);
    auto f1 = ask_then_release(t1, LOCK_B, LOCK_X);
    auto f2 = ask_then_release(t2, C, LOCK_X);
    auto f3 = ask_then_release(t3, LOCK_A, LOCK_X);
    auto f4 = ask_then_release(t4, LOCK_B, LOCK_S);
    EXPECT_EQ(dead_lock_check(later(), 0), 1);
    EXPECT_EQ(f1.get(), ERR_DEADLOCK);
    for (auto* f : {&f2, &f3, &f4, &f5}) EXPECT_TRUE(still_waiting(*f));
    EXPECT_EQ(dead_lock_check(later(), 0), 0) << "what is left waits for R, which runs";
    r.now([] { free_trans_locks(0); return 0; });
    for (auto* f : {&f5, &f3, &f2, &f4}) EXPECT_EQ(f->get(), -1);
}

// T1 holds A in S and T2 queues for X on it; T3 asks S on A, compatible
// with T1 but queued behind T2; T1 then waits for B, which T3 holds.
TEST(Deadlock, CircleThroughTheOrderOfAQueue) {
    Worker t1, t2, t3;
    lock_at_once(t1, LOCK_A, LOCK_S);
    lock_at_once(t3, LOCK_B, LOCK_X);
    auto f2 = ask_then_release(t2, LOCK_A, LOCK_X);
    auto f3 = ask_then_release(t3, LOCK_A, LOCK_S);
    auto f1 = ask_then_release(t1, LOCK_B, LOCK_S);
    EXPECT_EQ(dead_lock_check(later(), 0), 1);
    EXPECT_EQ(f2.get(), ERR_DEADLOCK) << "the oldest waiter of the circle";
    EXPECT_EQ(f3.get(), -1) << "the S request behind the victim is granted at once";
    EXPECT_EQ(f1.get(), -1);
}

TEST(Deadlock, WaitingForARunningTransactionIsNoDeadlock) {
    Worker t1, t2;
    lock_at_once(t2, LOCK_A, LOCK_X);
    auto f1 = ask_then_release(t1, LOCK_A, LOCK_S);
    EXPECT_EQ(dead_lock_check(later(), 0), 0);
    EXPECT_TRUE(still_waiting(f1));
    t2.now([] { free_trans_locks(0); return 0; });
    EXPECT_EQ(f1.get(), -1);
}

}  // namespace
