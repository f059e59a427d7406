// Quick holds: a brief hold on an id that nobody holds or waits for, kept
// in the lock item rather than in a hold record. Others see it, are refused,
// time out and wait on it; the views count it; the transaction's own later
// requests, another's wait for the id and the deadlock check treat it as an
// ordinary hold; the releases of savepoint levels and classes give it up.
#include <chrono>
#include <utility>

#include "runtime/error.h"
#include "txn/lock/deadlock.h"
#include "txn/trans/undo.h"
#include "txn_util.h"

using namespace zv::txn;

using namespace zvt;

namespace {

constexpr uint64_t QA = make_lock_id(LCLS_HEAP_INS, 501);
constexpr uint64_t QB = make_lock_id(LCLS_STORE, 502);

TEST(QuickHolds, ViewsCountItAndOnlyItsTransactionGivesItUp) {
    TxnThd me;
    Worker other;
    const LockStats before = get_lock_stats();
    ASSERT_EQ(lock_brief(QA, LOCK_X, 0), 1);
    const LockStats during = get_lock_stats();
    EXPECT_EQ(during.held_n[LOCK_X - 1], before.held_n[LOCK_X - 1] + 1);
    EXPECT_EQ(during.req_n, before.req_n + 1);
    EXPECT_EQ(lock_ref(QA), ref_of({{LOCK_X, 1}}));
    EXPECT_EQ(held_lock_mode(QA), LOCK_X);
    EXPECT_EQ(trans_holds(me.trans()), 1);
    EXPECT_EQ(other.now([] { return held_lock_mode(QA); }), LOCK_NONE);
    other.now([] { unlock(QA, LOCK_X); return 0; });
    EXPECT_EQ(lock_ref(QA), ref_of({{LOCK_X, 1}})) << "another transaction's unlock leaves it";
    unlock(QA, LOCK_X);
    EXPECT_EQ(lock_ref(QA), "");
    EXPECT_EQ(held_lock_mode(QA), LOCK_NONE);
    EXPECT_EQ(get_lock_stats().held_n[LOCK_X - 1], before.held_n[LOCK_X - 1]);
    EXPECT_EQ(trans_holds(me.trans()), 0);
}

// Taken and given up while another holds the partition's mutex: both wait
// for it, then go as they would have.
TEST(QuickHolds, TakenAndGivenUpOnceThePartitionIsFree) {
    TxnThd me;
    Worker w;
    word_lock(part_mutex(QA));
    auto taken = w.run([] { return lock_brief(QA, LOCK_X, 0); });
    EXPECT_TRUE(still_waiting(taken));
    word_unlock(part_mutex(QA));
    EXPECT_EQ(taken.get(), 1);
    EXPECT_EQ(lock_ref(QA), ref_of({{LOCK_X, 1}}));
    word_lock(part_mutex(QA));
    auto gone = w.run([] { unlock(QA, LOCK_X); return 0; });
    EXPECT_TRUE(still_waiting(gone));
    word_unlock(part_mutex(QA));
    gone.get();
    EXPECT_EQ(lock_ref(QA), "");
}

// What another transaction meets beside a quick S hold: refused at once,
// timed out (the hold stays), granted beside it, or waiting until it goes;
// likewise a wait for the id.
TEST(QuickHolds, OtherTransactionsAreRefusedTimeOutOrWaitForIt) {
    struct Case {
        LockType asked;  // LOCK_NONE: wait_unlock
        int32_t timeout;
        bool waits;
        int32_t result;
    };
    const Case cases[] = {
        {LOCK_X, 0, false, 0},  {LOCK_X, 150, false, 0}, {LOCK_IS, 0, false, 1},
        {LOCK_X, -1, true, ~0}, {LOCK_NONE, 150, false, 0}, {LOCK_NONE, -1, true, -1},
    };
    TxnThd me;
    Worker other;
    for (const Case& c : cases) {
        ASSERT_EQ(lock_brief(QA, LOCK_S, 0), 1);
        auto f = other.run([&] {
            const auto t0 = std::chrono::steady_clock::now();
            const int32_t r = c.asked ? lock(QA, c.asked, c.timeout) : wait_unlock(QA, c.timeout);
            return std::make_pair(r, std::chrono::steady_clock::now() - t0);
        });
        if (c.waits) {
            EXPECT_TRUE(still_waiting(f)) << c.asked;
            unlock(QA, LOCK_S);
        }
        const auto [r, took] = f.get();
        EXPECT_EQ(r, c.result) << c.asked << " " << c.timeout;
        if (c.timeout > 0) {
            EXPECT_GE(took, std::chrono::milliseconds(c.timeout));
        }
        const bool theirs = c.asked && r != 0;
        if (!c.waits) {
            EXPECT_EQ(lock_ref(QA), ref_of({{LOCK_S, 1}, {theirs ? c.asked : LOCK_S, theirs ? 1 : 0}})) << c.asked;
            unlock(QA, LOCK_S);
        }
        EXPECT_EQ(lock_ref(QA), theirs ? ref_of({{c.asked, 1}}) : "") << c.asked;
        other.now([] { unlock(QA, LOCK_X); return 0; });
        EXPECT_EQ(lock_ref(QA), "");
        EXPECT_EQ(get_lock_stats().wait_n, 0u);
    }
}

// The transaction's own later request on its quick hold is answered as for
// any hold: covered or converted in place, and one unlock gives up the
// whole hold, leaving no held-lock slot that names it.
TEST(QuickHolds, OwnRequestsAreAnsweredAsForAnyHold) {
    using Taker = int32_t (*)(uint64_t, LockType, int32_t);
    struct Case {
        LockType taken;
        Taker again;
        LockType asked;
        LockType held;
    };
    const Case cases[] = {
        {LOCK_S, &lock, LOCK_S, LOCK_S},       {LOCK_S, &lock, LOCK_X, LOCK_X},
        {LOCK_S, &lock_brief, LOCK_X, LOCK_X}, {LOCK_X, &lock_brief, LOCK_X, LOCK_X},
        {LOCK_IX, &lock_scoped, LOCK_S, LOCK_SIX},
    };
    TxnThd me;
    Worker other;
    for (const Case& c : cases) {
        ASSERT_EQ(lock_brief(QA, c.taken, 0), 1);
        EXPECT_EQ(c.again(QA, c.asked, 0), static_cast<int32_t>(c.taken) + 1) << c.taken << " then " << c.asked;
        EXPECT_EQ(lock_ref(QA), ref_of({{c.held, 1}})) << c.taken << " then " << c.asked;
        EXPECT_EQ(held_lock_mode(QA), c.held);
        EXPECT_EQ(other.now([] { return lock(QA, LOCK_IS, 0); }), c.held == LOCK_S || c.held == LOCK_SIX ? 1 : 0);
        other.now([] { unlock(QA, LOCK_IS); return 0; });
        unlock(QA, c.held);
        EXPECT_EQ(lock_ref(QA), "");
        EXPECT_EQ(trans_holds(me.trans()), 0);
        ASSERT_EQ(other.now([] { return lock(QA, LOCK_X, 0); }), 1);
        EXPECT_EQ(lock(QA, LOCK_IS, 0), 0) << "no slot names the old hold";
        other.now([] { unlock(QA, LOCK_X); return 0; });
    }
}

// Quick holds given up in turn on two ids of one partition: the item of
// each rests when its hold goes, in place of the other's, which is freed;
// nothing stays held, and another transaction takes both at once.
TEST(QuickHolds, GivenUpInTurnOnIdsOfOnePartitionEachRestsAlone) {
    TxnThd me;
    Worker other;
    uint64_t ids[2] = {QA, 0};
    for (uint64_t n = 1; !ids[1]; ++n)
        if (const uint64_t id = make_lock_id(LCLS_HEAP_INS, 501 + n); part_index(id) == part_index(QA)) ids[1] = id;
    LockPart* part = &lock_parts[part_index(QA)];
    const LockStats before = get_lock_stats();
    for (int round = 0; round < 2; ++round) {
        for (int i : {0, 1}) {
            ASSERT_EQ(lock_brief(ids[i], LOCK_X, 0), 1) << round << i;
            EXPECT_EQ(lock_ref(ids[i]), ref_of({{LOCK_X, 1}})) << round << i;
            unlock(ids[i], LOCK_X);
            EXPECT_EQ(lock_ref(ids[i]), "") << round << i;
            word_lock(&part->mutex);
            EXPECT_EQ(part->resting, find_item(ids[i])) << round << i;
            EXPECT_NE(part->resting, nullptr) << round << i;
            EXPECT_EQ(find_item(ids[1 - i]), nullptr) << round << i << " the other rested before: freed";
            word_unlock(&part->mutex);
        }
    }
    const LockStats after = get_lock_stats();
    EXPECT_EQ(after.held_n[LOCK_X - 1], before.held_n[LOCK_X - 1]);
    EXPECT_EQ(after.req_n, before.req_n + 4);
    EXPECT_EQ(trans_holds(me.trans()), 0);
    EXPECT_EQ(other.now([&] { return lock(ids[0], LOCK_X, 0) + lock(ids[1], LOCK_X, 0); }), 2);
    other.now([&] {
        unlock(ids[0], LOCK_X);
        unlock(ids[1], LOCK_X);
        return 0;
    });
}

// A circle through a quick hold that another's request made ordinary; the
// victim's release of its levels gives that hold up too.
TEST(QuickHolds, DeadlockThroughAQuickHoldIsFound) {
    TxnThd me;
    Worker t1, t2;
    ASSERT_EQ(t1.now([] { return lock_brief(QA, LOCK_X, 0); }), 1);
    lock_at_once(t2, QB, LOCK_X);
    expect_circle_broken(t1, t2, QA, QB);
}

// A quick hold still held when its level is released goes with it: by
// savepoint level (kept below it, also once asked again above it), by
// class and mode, and at the end of the transaction.
TEST(QuickHolds, ReleasesOfLevelsAndClassesGiveItUp) {
    constexpr uint64_t QC = make_lock_id(LCLS_NAME, 503);
    TxnThd me;
    Worker other;
    begin_command(false);
    ASSERT_EQ(lock_brief(QA, LOCK_S, 0), 1);
    ASSERT_EQ(lock_brief(QC, LOCK_S, 0), 1);
    create_savepoint("q1");
    ASSERT_EQ(lock_brief(QB, LOCK_X, 0), 1);
    ASSERT_EQ(lock(QC, LOCK_S, 0), LOCK_S + 1);
    rollback_trans_to("q1");
    EXPECT_EQ(lock_ref(QB), "");
    EXPECT_EQ(lock_ref(QA), ref_of({{LOCK_S, 1}})) << "taken below the savepoint";
    EXPECT_EQ(lock_ref(QC), ref_of({{LOCK_S, 1}})) << "taken below the savepoint, asked again above it";
    unlock(QA, LOCK_S);
    unlock(QC, LOCK_S);
    ASSERT_EQ(lock_brief(QA, LOCK_X, 0), 1);
    ASSERT_EQ(lock_brief(QB, LOCK_X, 0), 1);
    free_trans_locks(LCLS_HEAP_INS, LOCK_S);
    EXPECT_EQ(lock_ref(QA), ref_of({{LOCK_X, 1}})) << "another mode";
    free_trans_locks(LCLS_HEAP_INS, LOCK_X);
    EXPECT_EQ(lock_ref(QA), "");
    EXPECT_EQ(lock_ref(QB), ref_of({{LOCK_X, 1}})) << "another class";
    stop_trans();
    EXPECT_EQ(lock_ref(QB), "");
    EXPECT_EQ(trans_holds(me.trans()), 0);
    EXPECT_EQ(other.now([] { return lock(QB, LOCK_X, 0); }), 1);
    other.now([] { unlock(QB, LOCK_X); return 0; });
}

}  // namespace
