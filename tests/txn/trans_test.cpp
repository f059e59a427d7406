// The transaction manager: visibility at every isolation level, ids and
// the oldest active id, logged and unlogged starts, callbacks, row counts,
// savepoints, autonomous transactions, the left-over cleanup and SYS_TRANS.
#include <functional>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/upcall.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans_auto.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_reader.h"
#include "txn/trans/undo.h"
#include "txn_util.h"

using namespace zv::txn;

using namespace zvt;

namespace {

// Runs f on block t from the calling thread, then attaches it back.
template <class F>
void on(TransCtl* t, F f) {
    // begin_command, stop_trans and abort_trans take no block: they work on the one attached to
    // the calling thread. So t is attached for the run of f, and the caller's own block goes back
    // afterwards.
    Thd* thd = curr_thd();
    TransCtl* saved = thd->curr_trans;
    attach_trans(thd, t);
    f();
    attach_trans(thd, saved);
}

// A transaction of its own block, begun (logged) from the calling thread.
TransCtl* begun() {
    // The new block is attached just while its transaction begins, so one thread can keep several
    // transactions running side by side. The caller has to end each through finish, or give the
    // block back once something else ended it.
    TransCtl* t = take_trans_ctl();
    on(t, [] { begin_command(false); });
    return t;
}

// The end has to run while t is attached, and the block is given back after that. t must not be
// used afterwards, so callers copy the tid first.
void finish(TransCtl* t, bool commit) {
    on(t, [&] {
        if (commit) stop_trans();
        else abort_trans();
    });
    give_back_trans_ctl(t);
}

// Gives the id of a transaction that is already over. The id is read before finish, because the
// block is gone after it.
uint64_t ended(bool commit) {
    TransCtl* t = begun();
    const uint64_t id = t->tid;
    finish(t, commit);
    return id;
}

// The transactions are placed around two commands of the observer: ended before its first
// snapshot, running across it, begun after it. Their order against the two begin_command(true)
// calls is what the table tests, so moving a line changes the expected values.
TEST(Visibility, TableOfCasesAtEachIsolationLevel) {
    for (int level = ISO_READ_ONLY; level <= ISO_SERIALIZABLE; ++level) {
        TxnThd me;
        TransCtl* o = me.trans();
        o->iso_level = level;
        const uint64_t committed_before = ended(true);
        const uint64_t aborted_before = ended(false);
        TransCtl* commits_later = begun();
        TransCtl* aborts_later = begun();
        TransCtl* running = begun();
        // Takes the first snapshot: three transactions are running at this point, and begins_after
        // gets its id later.
        begin_command(true);
        const uint64_t own = o->tid;
        TransCtl* begins_after = begun();
        struct Case {
            const char* what;
            uint64_t tid;
            bool first, second;  // visible at the first / second command
        };
        // Read committed takes a new snapshot at the second command and then sees what ended in
        // between. The other levels keep the first snapshot, so their second column equals the
        // first.
        const bool renewed = level == ISO_READ_COMMITTED;
        // Visible here means ended as far as the snapshot knows, not committed, which is why the
        // aborted transactions expect the same as the committed ones. The ids are copied because
        // finish gives the blocks back before the second check.
        std::vector<Case> cases = {
            {"own", own, true, true},
            {"committed before", committed_before, true, true},
            {"aborted before", aborted_before, true, true},
            {"committed after the begin", commits_later->tid, false, renewed},
            {"aborted after the begin", aborts_later->tid, false, renewed},
            {"begun after the begin", begins_after->tid, false, renewed},
            {"in progress", running->tid, false, false},
        };
        for (const Case& c : cases) EXPECT_EQ(is_visible_trans(c.tid), c.first) << level << " " << c.what;
        finish(commits_later, true);
        finish(aborts_later, false);
        finish(begins_after, true);
        end_command();
        begin_command(true);
        // Began and committed after the second command's snapshot.
        cases.push_back({"begun after the command", ended(true), false, false});
        // The case just added stays invisible at read committed too, since its transaction began
        // after the second snapshot was taken.
        for (const Case& c : cases) EXPECT_EQ(is_visible_trans(c.tid), c.second) << level << " " << c.what;
        stop_trans();
        EXPECT_EQ(is_visible_trans(running->tid), 1) << "no snapshot: every id up to high is visible";
        // Ended last, so that it was in progress at both commands, and so that no transaction is
        // left running for the next level.
        finish(running, true);
    }
}

TEST(Visibility, EachReadCommittedCommandSeesTheEndsBeforeIt) {
    TxnThd me;
    // A writing command begins the observer's transaction, which stays open through the steps;
    // each command below is a further one of the same transaction.
    begin_command(false);
    end_command();
    // Each step changes the registry or not, then a command runs (twice,
    // the second finding nothing changed) and sees the other transaction
    // as the step left it.
    TransCtl* other = nullptr;
    // The id under watch is kept apart from the block, as it is still asked for after finish gave
    // the block back. Steps that do not set it go on checking the previous one: the third
    // transaction's commit must not make the running one visible.
    uint64_t id = 0;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool seen;
    };
    const std::vector<Step> steps = {
        {"begins", [&] { other = begun(); id = other->tid; }, false},
        {"nothing", [] {}, false},
        {"commits", [&] { finish(other, true); }, true},
        {"another begins", [&] { other = begun(); id = other->tid; }, false},
        {"a third begins and commits", [] { ended(true); }, false},
        {"aborts", [&] { finish(other, false); }, true},
    };
    for (const Step& s : steps) {
        s.act();
        for (int i = 0; i < 2; ++i) {
            // The first pass is a reading command and the second a writing one, so both kinds are
            // checked against the same registry.
            begin_command(i == 0);
            EXPECT_EQ(is_visible_trans(id), s.seen) << s.what << " " << i;
            end_command();
        }
    }
    stop_trans();
}

TEST(Visibility, OwnChangesOfTheRunningCommandAreNotSeen) {
    TxnThd me;
    const uint64_t other = ended(true);
    begin_command(false);
    renew_trans_visibility();
    const uint64_t own = me.trans()->tid;
    const uint32_t cmd = me.trans()->cmd_id;
    // The arguments are the row's transaction, the row's command and the reading command. An own
    // row counts from the next command on: stamped cmd it is hidden, stamped cmd - 1 it is seen.
    // For another transaction that has ended, the command number makes no difference.
    EXPECT_EQ(is_visible_cmd(own, cmd, cmd), 0);
    EXPECT_EQ(is_visible_cmd(own, cmd - 1, cmd), 1);
    EXPECT_EQ(is_visible_cmd(other, cmd, cmd), 1);
    stop_trans();
}

TEST(Visibility, LongSnapshotIsCopiedFromTheTransactionMemory) {
    TxnThd me;
    TransCtl* old = begun();
    // With old still active, the snapshot has to reach back from mid over 5000 ids, which is more
    // than the block's inline space of TRANS_SNAP_INLINE holds.
    set_next_trans_id(old->tid + 5000);
    TransCtl* mid = begun();
    begin_command(true);
    EXPECT_GT(me.trans()->snap_len, static_cast<uint32_t>(TRANS_SNAP_INLINE));
    EXPECT_EQ(is_visible_trans(old->tid), 0);
    EXPECT_EQ(is_visible_trans(mid->tid), 0);
    // An id inside the span that no transaction took is not marked as active, so it reads as
    // ended.
    EXPECT_EQ(is_visible_trans(old->tid + 1), 1) << "never begun";
    stop_trans();
    finish(mid, true);
    finish(old, true);
}

TEST(TransIds, OldestActiveIdMovesOnAcrossTheEndOfTheBitmap) {
    TxnThd me;
    // The three ids become ACT_MASK_BITS - 2, ACT_MASK_BITS - 1 and ACT_MASK_BITS, so the last one
    // lies just beyond the bitmap's length.
    set_next_trans_id(ACT_MASK_BITS - 2);
    TransCtl* t1 = begun();
    TransCtl* t2 = begun();
    TransCtl* t3 = begun();
    ASSERT_EQ(t3->tid, ACT_MASK_BITS);
    EXPECT_EQ(get_min_active_trans_id(), ACT_MASK_BITS - 2) << "the first transaction sets it";
    // Ending the middle one leaves the oldest in place. When t1 ends next, the search has to step
    // over the ended t2 to reach t3.
    finish(t2, true);
    EXPECT_EQ(get_min_active_trans_id(), ACT_MASK_BITS - 2);
    finish(t1, true);
    EXPECT_EQ(get_min_active_trans_id(), ACT_MASK_BITS) << "found past the bitmap's end";
    EXPECT_EQ(get_active_trans_num(), 1u);
    finish(t3, false);
    EXPECT_EQ(get_active_trans_num(), 0u);
    // get_max_trans_id is the next id to be given, so one less is the last id given, here that of
    // t3.
    EXPECT_EQ(get_min_active_trans_id(), get_max_trans_id() - 1) << "none active: TRANS_ID";
}

TEST(TransIds, TooOldATransactionStopsNewOnesAndTheIdIsConsumed) {
    TxnThd me;
    TransCtl* old = begun();
    // Puts the next id 0x80000 ahead of a transaction that is still active, which is far enough
    // for a new start to be refused.
    set_next_trans_id(old->tid + 0x80000);
    const uint64_t next = get_max_trans_id();
    EXPECT_EQ(raised_row([] { begin_trans(false); }), ERR_OLD_TRANS);
    EXPECT_FALSE(me.trans()->active);
    // The refused start has used up its id although the block stayed inactive: the counter moved
    // on by one.
    EXPECT_EQ(get_max_trans_id(), next + 1);
    finish(old, true);
    begin_command(false);
    EXPECT_TRUE(me.trans()->active) << "once the old one ended";
    stop_trans();
}

// A transaction begun by a reading command has an id but no lock at read committed and read only,
// and not_logged says so. Repeatable read and serializable take the lock at once even then.
TEST(TransStart, ReadOnlyStartTakesNoLockUntilTheFirstWritingCommand) {
    struct Case {
        int32_t level;
        bool read_only;
        bool logged;  // transaction lock taken at once
    };
    const Case cases[] = {
        {ISO_READ_COMMITTED, true, false},
        {ISO_READ_COMMITTED, false, true},
        {ISO_REPEATABLE_READ, true, true},
        {ISO_SERIALIZABLE, true, true},
        {ISO_READ_ONLY, true, false},
    };
    for (const Case& c : cases) {
        TxnThd me;
        me.trans()->iso_level = c.level;
        begin_command(c.read_only);
        // The lock's name comes from the tid, which is set even when the start was not logged. It
        // is kept because the lock is looked up again after the end.
        const uint64_t own = trans_lock_id(me.trans()->tid);
        EXPECT_EQ(lock_ref(own) != "", c.logged) << c.level << " " << c.read_only;
        EXPECT_EQ(me.trans()->not_logged == 0, c.logged);
        end_command();
        if (c.level == ISO_READ_ONLY) {
            // A read-only transaction refuses the writing command with an error but stays open, so
            // stop_trans below still has to end it.
            EXPECT_EQ(raised_row([] { begin_command(false); }), ERR_READ_ONLY_CMD);
        } else {
            begin_command(false);
            EXPECT_NE(lock_ref(own), "") << "the first writing command logs the transaction";
        }
        stop_trans();
        EXPECT_EQ(lock_ref(own), "");
    }
}

std::vector<std::string> g_calls;
// Keeps the callback's argument as text, so what must point to a C string that lives until the
// transaction's end; the tests pass local arrays.
void note(void* what) { g_calls.push_back(static_cast<const char*>(what)); }

TEST(TransEnd, CallbacksRunInTheirOrderAndOnlyOnTheirEnd) {
    TxnThd me;
    char ok[] = "ok", end[] = "end", err[] = "err", c1[] = "c1", c2[] = "c2", a[] = "abort", a2[] = "abort2";
    // Registered with no transaction running: the commit neither runs it nor keeps it for later,
    // as c1 appears once in the next list.
    on_trans_commit(note, c1);
    commit_trans();
    EXPECT_TRUE(g_calls.empty()) << "an inactive transaction runs none";
    begin_command(false);
    on_cmd_ok(note, ok);
    on_cmd_end(note, end);
    on_cmd_err(note, err);
    on_trans_commit(note, c1);
    on_trans_commit(note, c2);
    on_trans_abort(note, a);
    commit_trans();
    // The commit first ends the running command, then runs the commit callbacks with the last
    // registered first. Those for an error or an abort are dropped.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ok", "end", "c2", "c1"}));
    g_calls.clear();
    begin_command(false);
    on_cmd_ok(note, ok);
    on_cmd_err(note, err);
    on_cmd_end(note, end);
    on_trans_commit(note, c1);
    // Registered before the plain abort callback yet expected after it: the order between the two
    // kinds is fixed and does not follow registration.
    on_trans_abort2(note, a2);
    on_trans_abort(note, a);
    rollback_trans();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"err", "end", "abort", "abort2"}));
    g_calls.clear();
    free_trans_locks(0);
}

// One call into the store: commit tells commit_rows from add_deleted, and net is 0 for the latter,
// which passes no net count.
struct StoreCall {
    bool commit;
    int32_t net;
    uint32_t deleted;
};
std::vector<StoreCall> g_store_calls;

// A writer that passed a row of a holder whose commit was still on its way
// to disk ends only after that holder: until the holder released its
// transaction lock, the writer's commit waits and its id stays active, so
// that nobody sees the writer committed while the holder is not. A row
// whose stamp is the writer's own holder is passed once.
TEST(TransEnd, AWriterThatPassedACommittingHolderEndsAfterIt) {
    Worker holder, writer;
    holder.now([] {
        begin_command(false);
        return 0;
    });
    // Read while the holder runs. Rows carry just the low 24 bits of the id, and that short stamp
    // is what the writer gets to look up its holder.
    const uint64_t tid = holder.trans()->tid;
    const auto stamp = static_cast<uint32_t>(tid & 0xFFFFFF);
    holder.now([tid] {
        // From here on the writer passes the holder's row instead of waiting for it: both calls
        // below return 2 while the holder still has its lock.
        lock_ending(trans_lock_id(tid));
        return 0;
    });
    EXPECT_EQ(writer.now([stamp] {
        begin_command(false);
        return wait_row_holder(stamp, -1);
    }), 2);
    EXPECT_EQ(writer.now([stamp] { return wait_row_holder(stamp, 0); }), 2);
    EXPECT_EQ(writer.trans()->passed_n, 1);
    const uint64_t wtid = writer.trans()->tid;
    // Started with run, which hands back a future, and not with now, which would block this thread
    // before it could let the holder end.
    auto commit = writer.run([] {
        stop_trans();
        return 0;
    });
    EXPECT_TRUE(still_waiting(commit)) << "the writer's commit waits for the holder";
    EXPECT_NE(get_trans_ctl(wtid), nullptr);
    holder.now([] {
        stop_trans();
        return 0;
    });
    EXPECT_EQ(commit.get(), 0);
    EXPECT_EQ(get_trans_ctl(wtid), nullptr);
    EXPECT_EQ(get_trans_ctl(tid), nullptr);
    EXPECT_EQ(writer.trans()->passed_n, 0);
}

TEST(TransEnd, RowCountsOfRolledBackCommandsReachTheStoreAsDeletes) {
    g_access_up.commit_rows = [](void*, uint64_t, int32_t net, uint32_t del) {
        g_store_calls.push_back({true, net, del});
    };
    g_access_up.add_deleted = [](void*, uint32_t del) { g_store_calls.push_back({false, 0, del}); };
    TxnThd me;
    int store;
    begin_command(false);
    // Rolling back the command takes these three out of the net count, but the rows were already
    // put in the store and count as deleted.
    for (int i = 0; i < 3; ++i) count_trans_row(&store, 7, true);
    rollback_cmd();
    begin_command(false);
    count_trans_row(&store, 7, true);
    count_trans_row(&store, 7, true);
    count_trans_row(&store, 7, false);
    commit_trans();
    ASSERT_EQ(g_store_calls.size(), 1u);
    EXPECT_EQ(g_store_calls[0].net, 1) << "5 inserted, 3 undone, 1 deleted";
    // The three undone inserts plus the one row deleted.
    EXPECT_EQ(g_store_calls[0].deleted, 4u);
    g_store_calls.clear();
    begin_command(false);
    count_trans_row(&store, 7, true);
    // The savepoint splits the counts into two levels, one insert before it and one after. The
    // rollback has to add both up and report them in a single call.
    create_savepoint("s");
    count_trans_row(&store, 7, true);
    count_trans_row(&store, 7, false);
    rollback_trans();
    ASSERT_EQ(g_store_calls.size(), 1u);
    EXPECT_FALSE(g_store_calls[0].commit);
    EXPECT_EQ(g_store_calls[0].deleted, 2u) << "the rows inserted are deleted again; the delete never happened";
    free_trans_locks(0);
}

TEST(Savepoints, LimitsNamesAndRollingBackTwice) {
    TxnThd me;
    begin_command(false);
    const std::string name64(64, 'n'), name65(65, 'n');
    EXPECT_EQ(raised_row([&] { create_savepoint(name65.c_str()); }), ERR_LONG_LABEL);
    // The name is checked before the level is raised, so a refused savepoint takes up no place.
    EXPECT_EQ(me.trans()->sp_level, 0);
    create_savepoint(name64.c_str());
    create_savepoint("Alpha");
    EXPECT_EQ(raised_row([] { create_savepoint("ALPHA"); }), ERR_TRAN_LABEL_DEF);
    // With case significant, ALPHA differs from Alpha and becomes the third savepoint. The setting
    // is put back at once, as the rollbacks below look names up without regard to case.
    g_cata_case_sensitive = true;
    create_savepoint("ALPHA");
    g_cata_case_sensitive = false;
    for (int i = me.trans()->sp_level; i < TRANS_SP_TOP; ++i) create_savepoint(("s" + std::to_string(i)).c_str());
    EXPECT_EQ(raised_row([] { create_savepoint("one too many"); }), ERR_TRAN_LEVEL_MAX);
    EXPECT_NE(std::string(curr_thd()->err.text).find("10"), std::string::npos);
    EXPECT_EQ(me.trans()->sp_level, TRANS_SP_TOP);
    // Both Alpha and ALPHA match now, and the one defined first is taken: the level falls to 2 and
    // the savepoints above it are gone.
    rollback_trans_to("alpha");
    EXPECT_EQ(me.trans()->sp_level, 2);
    EXPECT_EQ(me.trans()->sp_names[3], nullptr);
    rollback_trans_to("alpha");
    EXPECT_EQ(me.trans()->sp_level, 2) << "the savepoint stays defined";
    EXPECT_EQ(raised_level([] { rollback_trans_to("nowhere"); }), 0);
    EXPECT_EQ(curr_thd()->err.row, ERR_SP_NO_DEF) << "a notice, nothing undone";
    EXPECT_EQ(me.trans()->sp_level, 2);
    stop_trans();
    EXPECT_EQ(me.trans()->sp_level, 0);
}

TEST(Autonomous, StackedTransactionsCommitApartAndAnAbortEndsThemAll) {
    TxnThd me;
    TransCtl* outer = me.trans();
    // Set to something other than read committed, to show that an autonomous transaction does not
    // inherit the level of the one below it.
    outer->iso_level = ISO_SERIALIZABLE;
    begin_command(false);
    begin_autonomous_trans();
    TransCtl* a1 = me.trans();
    EXPECT_EQ(a1->iso_level, ISO_READ_COMMITTED);
    const uint64_t a1_id = a1->tid;
    begin_autonomous_trans();
    const uint64_t a2_id = me.trans()->tid;
    EXPECT_EQ(get_active_trans_num(), 3u);
    // Each pop commits the top transaction, attaches the one beneath and returns 1. With no
    // autonomous transaction left it returns 0 and leaves the outer one running.
    EXPECT_EQ(pop_autonomous_trans(), 1);
    EXPECT_EQ(me.trans(), a1);
    EXPECT_EQ(get_trans_ctl(a2_id), nullptr) << "committed";
    EXPECT_EQ(pop_autonomous_trans(), 1);
    EXPECT_EQ(me.trans(), outer);
    EXPECT_EQ(get_trans_ctl(a1_id), nullptr);
    EXPECT_TRUE(outer->active);
    EXPECT_EQ(pop_autonomous_trans(), 0);
    begin_autonomous_trans();
    begin_autonomous_trans();
    // Unlike a pop, an abort goes down the whole stack and ends the outer transaction too, so no
    // pop is needed after it.
    abort_trans();
    EXPECT_EQ(me.trans(), outer);
    EXPECT_EQ(get_active_trans_num(), 0u) << "all three rolled back";
}

TEST(Corpses, IdleOldTransactionIsKilledOnlyWhenItHoldsTheIdWindow) {
    TxnThd me;
    TransCtl* idle = begun();
    const uint64_t id = idle->tid;
    // Moves the clock instead of waiting. Age alone does not get the transaction killed: the first
    // cleanup leaves it, and the second ends it once the ids have moved on by 0x20001 as well.
    sys_time.store(idle->start_time + 31);
    clear_corpse_trans();
    EXPECT_TRUE(idle->active) << "fewer than 0x20001 ids since";
    set_next_trans_id(id + 0x20001);
    clear_corpse_trans();
    EXPECT_FALSE(idle->active);
    EXPECT_TRUE(idle->killed);
    EXPECT_EQ(lock_ref(trans_lock_id(id)), "");
    EXPECT_EQ(me.trans()->thds, &me.t.thd) << "the cleaner is back on its own block";
    // The cleaner rolled the transaction back and freed its lock but left the block with its
    // owner. It is given back directly, since finish would try to end it again.
    give_back_trans_ctl(idle);
}

// A reader block reads as the transaction it stands for saw at a command,
// after that transaction ended: its own rows of earlier commands seen, of
// later ones not, a transaction that ended after the snapshot not seen. It
// holds the reclaim horizon until its snapshot falls READER_SPAN ids
// behind, and says so from then on.
TEST(Readers, AReaderReadsAsItsEndedTransactionSawForABoundedSpan) {
    TxnThd me;
    TransCtl* t = begun();
    on(t, [] { renew_trans_visibility(); });
    const uint64_t own = t->tid;
    const uint32_t cmd = t->cmd_id;
    const uint64_t low = t->snap_low, high = t->snap_high;
    // Copied while t still has its block: the reader is built after finish, from these values
    // alone.
    std::vector<uint8_t> bits(t->snap, t->snap + t->snap_len);
    finish(t, true);
    const uint64_t later = ended(true);
    TransCtl* r = take_reader_trans(ReaderSnap{own, cmd, low, high, bits.data(), static_cast<uint32_t>(bits.size())});
    on(r, [&] {
        EXPECT_EQ(is_visible_cmd(own, cmd - 1, cmd), 1);
        EXPECT_EQ(is_visible_cmd(own, cmd, cmd), 0);
        EXPECT_EQ(is_visible_trans(later), 0);
    });
    // The reader is no active transaction, yet its snapshot counts for the horizon, which
    // therefore stays at low.
    EXPECT_FALSE(r->active);
    EXPECT_EQ(get_min_snapshot_low(), low);
    EXPECT_FALSE(reader_expired(r));
    // The limit itself already counts as expired: READER_SPAN ids past low is enough, with no
    // further id needed.
    set_next_trans_id(low + READER_SPAN);
    EXPECT_TRUE(reader_expired(r));
    EXPECT_GT(get_min_snapshot_low(), low) << "reclaiming no longer waits for it";
    give_back_reader_trans(r);
}

TEST(SysTrans, RowsOfActiveTransactionsWithTheirStubs) {
    // Static, so that the hook below can use it without a capture.
    static std::vector<uint16_t> told;
    g_cluster_up.commit_rtrans = [](uint16_t node, uint64_t) { told.push_back(node); };
    TxnThd me;
    begin_command(false);
    for (uint16_t n : {4, 5, 6}) add_trans_stub(me.trans(), n);
    TransRow* rows;
    ASSERT_EQ(sys_trans_rows(curr_mem(), &rows), 1u);
    EXPECT_EQ(rows[0].tranid, static_cast<int64_t>(me.trans()->tid));
    // The stubs are listed from the last added to the first, and the end of the transaction tells
    // the nodes in that same order.
    EXPECT_STREQ(rows[0].rstubs, "6,5,4");
    EXPECT_FALSE(rows[0].is_proxy);
    // A local transaction names this node, node 1 without a cluster.
    EXPECT_EQ(rows[0].r_node, 1);
    EXPECT_EQ(rows[0].r_transid, rows[0].tranid);
    stop_trans();
    EXPECT_EQ(told, (std::vector<uint16_t>{6, 5, 4}));
    EXPECT_EQ(sys_trans_rows(curr_mem(), &rows), 0u);
}

}  // namespace
