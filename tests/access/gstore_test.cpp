// Global store records on one node: the cache's version order, creation,
// append, chain reads, saving, dropping, truncation and directory growth,
// checked in the directory, the cache, the copies and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "gstore_util.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

namespace {

GStore cached(uint32_t g, uint32_t lsn) {
    GStore r{};
    r.gsto_no = g;
    r.head_no = g;
    r.lsn = lsn;
    gsto_set_store_num(r, 1);
    return r;
}

class GStoreOps : public GStoreTest {
protected:
    // Whether the records numbered up to last form whole chains: every used
    // record is reached from its head, the free list holds free records
    // only, and the cache holds what the directory does.
    void expect_whole_chains(uint32_t last) const {
        std::set<uint32_t> reached;
        for (uint32_t g = 2; g <= last; ++g) {
            const GStore h = dir(g);
            if (gsto_store_num(h) == 0 || !gsto_is_head(h)) continue;
            for (uint32_t m = g; m != 0 && reached.size() <= last; m = dir(m).next_no) reached.insert(m);
        }
        for (uint32_t g = 2; g <= last; ++g) {
            const GStore r = dir(g);
            if (gsto_store_num(r) == 0) continue;
            EXPECT_TRUE(reached.count(g)) << g << " is used but in no chain";
            GStore c{};
            EXPECT_TRUE(cache_get_gstore(g, &c) && std::memcmp(&c, &r, sizeof r) == 0) << "cache of " << g;
        }
        for (uint32_t g : free_list(last)) EXPECT_EQ(gsto_store_num(dir(g)), 0) << g << " is used and free";
    }
};

// What another transaction does to a chain while a truncation of it
// empties its copies (on the remote copy's node): started there, it is
// given a short while to finish before the truncation goes on.
struct RaceDuringZero {
    static inline zvt::Worker* other = nullptr;
    static inline void (*change)(uint32_t head) = nullptr;
    static inline uint32_t head = 0;
    static inline std::future<void> done;

    static void zero_store(uint16_t, uint32_t) {
        if (done.valid()) return;
        done = other->run([] { change(head); });
        done.wait_for(std::chrono::milliseconds(300));
    }
};

}  // namespace

TEST_F(GStoreOps, CacheKeepsTheNewerRecord) {
    struct Case {
        uint32_t have, offered;
        bool stored;
    } cases[] = {
        {5, 4, false}, {5, 5, true}, {5, 6, true}, {(1u << 24) - 2, (1u << 24) + 2, true}, {2, 0xFFFFFE, false},
    };
    for (const Case& c : cases) {
        cache_remove_gstore(7);
        ASSERT_TRUE(cache_set_gstore(cached(7, c.have)));
        EXPECT_EQ(cache_set_gstore(cached(7, c.offered)), c.stored) << c.have << " then " << c.offered;
        GStore got{};
        ASSERT_TRUE(cache_get_gstore(7, &got));
        EXPECT_EQ(got.lsn, c.stored ? c.offered : c.have);
    }
    // An update of a record that is not cached leaves it out; a cached one
    // is replaced whatever its count; removal forgets it.
    cache_update_gstore(cached(3000, 9));
    EXPECT_FALSE(cache_get_gstore(3000, nullptr));
    cache_update_gstore(cached(7, 1));
    GStore got{};
    ASSERT_TRUE(cache_get_gstore(7, &got));
    EXPECT_EQ(got.lsn, 1u);
    cache_remove_gstore(7);
    EXPECT_FALSE(cache_get_gstore(7, &got));
}

// A cached record is read while the directory's mutex is taken (a chain
// change holds it); a record not cached waits for it and is read from the
// directory.
TEST_F(GStoreOps, ACachedRecordIsReadWithoutTheDirectoryMutex) {
    const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
    Tablespace* space = gsto_space(gsto_group(g));
    ASSERT_NE(space, nullptr);
    zvt::Worker w;
    for (const bool cached : {true, false}) {
        if (!cached) cache_remove_gstore(g);
        pthread_mutex_lock(&space->mutex);
        auto f = w.run([g] {
            GStore r{};
            return get_gstore(g, &r) ? r.gsto_no : 0u;
        });
        const bool waited =
            cached ? f.wait_for(std::chrono::seconds(5)) != std::future_status::ready : zvt::still_waiting(f);
        pthread_mutex_unlock(&space->mutex);
        EXPECT_EQ(waited, !cached);
        EXPECT_EQ(f.get(), g) << cached;
    }
    EXPECT_TRUE(cache_get_gstore(g, nullptr)) << "the directory's record is cached again";
}

// A thread reading one record again sees every change another thread
// made to the cache since its last read.
TEST_F(GStoreOps, ARecordReadAgainFollowsChangesMadeByOtherThreads) {
    zvt::Worker w;
    const auto read = [&] {
        return w.now([] {
            GStore r{};
            return cache_get_gstore(7, &r) ? static_cast<int64_t>(r.lsn) : -1;
        });
    };
    cache_remove_gstore(7);
    EXPECT_EQ(read(), -1);
    ASSERT_TRUE(cache_set_gstore(cached(7, 5)));
    EXPECT_EQ(read(), 5);
    EXPECT_EQ(read(), 5);
    cache_update_gstore(cached(7, 6));
    EXPECT_EQ(read(), 6);
    ASSERT_TRUE(cache_set_gstore(cached(7, 8)));
    EXPECT_EQ(read(), 8);
    cache_set_gstore(cached(9, 1));
    EXPECT_EQ(read(), 8) << "a change of another record";
    cache_remove_gstore(7);
    EXPECT_EQ(read(), -1);
    init_gstore_mgr();
    cache_set_gstore(cached(7, 3));
    EXPECT_EQ(read(), 3);
    init_gstore_mgr();
    EXPECT_EQ(read(), -1) << "an emptied cache";
}

TEST_F(GStoreOps, CreationTakesTheFirstFreeRecordAndOneLocalCopy) {
    const uint32_t before = counter();
    const uint32_t g = create_gstore(40, 3, UNIT, STO_DATA);
    // Group 0 of one: index 1 is number 2; the header (number 1) is never one.
    ASSERT_EQ(g, 2u);
    GStore r = dir(g);
    EXPECT_EQ(r.head_no, g);
    EXPECT_TRUE(gsto_is_head(r));
    EXPECT_EQ(r.next_no, 0u);
    EXPECT_EQ(r.obj_id, 40u);
    EXPECT_EQ(r.lsn, 1u);
    EXPECT_EQ(r.copy_blks, UNIT / blk_size());
    // One node: one copy whatever was asked for, the primary, on this node.
    EXPECT_EQ(gsto_store_num(r), 1);
    EXPECT_EQ(gsto_slot_state(r, 0), COPY_PRIMARY);
    EXPECT_EQ(r.node_id[0], 1);
    Store s;
    get_store(r.store_no[0], s);
    EXPECT_EQ(s.gsto_no, g);
    EXPECT_EQ(store_state(&s), STA_PRIMARY);
    EXPECT_EQ(free_head(), 3u);
    EXPECT_EQ(counter(), before + 1);
    GStore c{};
    ASSERT_TRUE(cache_get_gstore(g, &c));
    EXPECT_EQ(std::memcmp(&c, &r, sizeof r), 0);
    auto cre = records_of(X_CRE_GSTORE);
    ASSERT_EQ(cre.size(), 1u);
    ASSERT_EQ(cre[0].size(), 60u);
    EXPECT_EQ(xlog_rec_seq(cre[0].data()), counter());
    EXPECT_EQ(std::memcmp(cre[0].data() + 16, &r, sizeof r), 0);
    uint32_t logged_free;
    std::memcpy(&logged_free, cre[0].data() + 12, 4);
    EXPECT_EQ(logged_free, 3u);
    // Headers and free records are never found.
    GStore none{};
    EXPECT_FALSE(get_gstore(1, &none));
    EXPECT_FALSE(get_gstore(3, &none));
    EXPECT_FALSE(get_gstore(0, &none));
}

TEST_F(GStoreOps, AppendGrowsTheChainOnceAndReadsFollowIt) {
    const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
    GStore added{};
    const uint32_t n = append_gstore(head, head, &added);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(added.gsto_no, n);
    // The same expected last member again: the member the first call added.
    GStore again{};
    EXPECT_EQ(append_gstore(head, head, &again), n);
    EXPECT_EQ(again.gsto_no, n);
    const GStore h = dir(head);
    EXPECT_EQ(h.head_no, n);
    EXPECT_EQ(h.next_no, n);
    EXPECT_EQ(h.lsn, 3u);
    const GStore m = dir(n);
    EXPECT_EQ(m.head_no, head);
    EXPECT_FALSE(gsto_is_head(m));
    EXPECT_EQ(m.obj_id, 40u);
    EXPECT_EQ(m.copy_blks, h.copy_blks);
    EXPECT_EQ(gsto_slot_state(m, 0), COPY_PRIMARY);
    EXPECT_NE(m.store_no[0], h.store_no[0]);
    // A third member, then the reads along the chain.
    const uint32_t third = append_gstore(head, 0, nullptr);
    EXPECT_EQ(dir(n).next_no, third);
    EXPECT_EQ(dir(head).head_no, third);
    EXPECT_EQ(get_last_gstore(head, nullptr), third);
    EXPECT_EQ(get_last_gstore(n, nullptr), third);
    GStore next{};
    EXPECT_EQ(get_next_gstore(head, &next), n);
    EXPECT_EQ(next.gsto_no, n);
    EXPECT_EQ(get_next_gstore(third, nullptr), 0u);
    uint16_t node = 0;
    uint32_t store = 0, split = 9;
    get_major_info(n, &node, &store, &split);
    EXPECT_EQ(node, 1);
    EXPECT_EQ(store, m.store_no[0]);
    EXPECT_EQ(split, 0u);
    auto app = records_of(X_APPEND_GSTORE);
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[0].size(), 68u);
    // A chain of one member that does not exist: nothing appended.
    EXPECT_EQ(append_gstore(4000, 0, nullptr), 0u);
    // A member that never appears: error 19198 after the re-reads.
    EXPECT_EQ(raised([] { get_last_gstore(4000, nullptr); }), ERR_STORE_CREATE);
}

TEST_F(GStoreOps, DropFreesTheChainAndItsCopies) {
    const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t b = append_gstore(head, 0, nullptr);
    const uint32_t c = append_gstore(head, 0, nullptr);
    const uint32_t stores[] = {dir(head).store_no[0], dir(b).store_no[0], dir(c).store_no[0]};
    const uint32_t old_free = free_head();
    drop_gstores(head);
    // Pushed on the free list in chain order: the last one dropped leads.
    EXPECT_EQ(free_list(4), (std::vector<uint32_t>{c, b, head, old_free}));
    for (uint32_t g : {head, b, c}) {
        const GStore r = dir(g);
        EXPECT_EQ(r.gsto_no, g);
        EXPECT_EQ(gsto_store_num(r), 0);
        EXPECT_FALSE(get_gstore(g, nullptr));
    }
    for (uint32_t no : stores) {
        const Store* s = get_store(no);
        EXPECT_TRUE(s == nullptr || store_state(s) == STA_DROPPED) << "store " << no << " still in use";
    }
    EXPECT_EQ(records_of(X_DROP_GSTORE).size(), 3u);
    // The next creation reuses the last member dropped.
    EXPECT_EQ(create_gstore(41, 1, UNIT, STO_DATA), c);
    drop_gstores(0);
}

TEST_F(GStoreOps, TruncateKeepsTheHeadWithEmptyCopies) {
    const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
    const uint32_t b = append_gstore(head, 0, nullptr);
    const GStore before = dir(head);
    Store* s = get_store(before.store_no[0]);
    ASSERT_NE(s, nullptr);
    s->row_num = 12;
    s->lsn = 7;
    truncate_gstores(head);
    const GStore h = dir(head);
    EXPECT_EQ(h.next_no, 0u);
    EXPECT_EQ(h.head_no, head);
    EXPECT_EQ(h.lsn, before.lsn + 1);
    EXPECT_EQ(h.store_no[0], before.store_no[0]);
    EXPECT_EQ(get_store(h.store_no[0])->row_num, 0u);
    EXPECT_EQ(gsto_store_num(dir(b)), 0);
    EXPECT_EQ(free_head(), b);
    EXPECT_EQ(get_last_gstore(head, nullptr), head);
}

TEST_F(GStoreOps, EmptyFreeListGrowsTheDirectory) {
    const uint32_t recs = static_cast<uint32_t>(gsto_space_recs(gsys));
    {
        BuffGuard b0(gsys, 0, BUF_LOCK_X);
        gbuf_put32(b0.b, GDIR_FREE_OFF, 0);
    }
    const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
    // The first record of the new step; the rest of it is on the free list.
    EXPECT_EQ(g, gsto_number(0, recs));
    EXPECT_EQ(gsto_space_recs(gsys), 2u * recs);
    EXPECT_EQ(free_head(), g + 1);
    EXPECT_EQ(dir(g).head_no, g);
}

TEST_F(GStoreOps, NoRoomForACopyLeavesTheDirectoryAsItWas) {
    // An unsupported unit size: every attempt at the primary fails. A
    // temporary global store has one place for its only copy, the asking
    // node: its failure is the creation's, not a global store without a
    // copy that readers wait for in vain.
    const struct {
        int type;
        int row;
    } cases[] = {{STO_DATA, ERR_DISK_SPACE}, {STO_TEMP_TABLE, ERR_STORE_SIZE}};
    for (const auto& c : cases) {
        const uint32_t free_before = free_head(), count_before = counter();
        EXPECT_EQ(raised([&] { create_gstore(40, 1, 3 * MB, c.type); }), c.row) << "type " << c.type;
        EXPECT_EQ(free_head(), free_before);
        EXPECT_EQ(counter(), count_before);
        EXPECT_EQ(gsto_store_num(dir(free_before)), 0);
        EXPECT_TRUE(records_of(X_CRE_GSTORE).empty());
    }
}

TEST_F(GStoreOps, SaveWritesLogsAndCachesTheRecord) {
    const uint32_t g = create_gstore(40, 1, UNIT, STO_DATA);
    GStore r = dir(g);
    ++r.lsn;
    gsto_set_split_num(r, 3);
    sys_save_gstore(r);
    EXPECT_EQ(gsto_split_num(dir(g)), 3);
    GStore c{};
    ASSERT_TRUE(get_gstore(g, &c));
    EXPECT_EQ(c.lsn, r.lsn);
    auto saves = records_of(X_SAVE_GSTORE);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].size(), 52u);
    GStore header{};
    header.gsto_no = 1;
    EXPECT_EQ(raised([&] { sys_save_gstore(header); }), ERR_STORE_CREATE);
}

TEST_F(GStoreOps, AChainChangeKeepsTheGlobalStoreLockItsTransactionHeldBefore) {
    // A transaction that ships a load (IX) and then appends to the same
    // chain still holds the lock after the append: the append gives back
    // only what it took.
    const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
    const uint64_t id = gstore_lock_id(head);
    ASSERT_EQ(lock(id, LOCK_IX, 0), 1);
    append_gstore(head, 0, nullptr);
    EXPECT_NE(zvt::lock_ref(id), "");
    zvt::Worker w;
    EXPECT_EQ(w.run([&] { return lock(id, LOCK_X, 0); }).get(), 0) << "another transaction still waits";
    unlock(id, LOCK_X);
    EXPECT_EQ(zvt::lock_ref(id), "");
}

TEST_F(GStoreOps, ChainChangesWaitForTheGlobalStoreLockOfAnotherTransaction) {
    // A shipping load holds the member's lock IX in its transaction: an
    // append to that chain and a drop of that member wait for its release,
    // and neither keeps the lock once done.
    using Change = void (*)(uint32_t head);
    const Change changes[] = {[](uint32_t head) { append_gstore(head, 0, nullptr); },
                              [](uint32_t head) { drop_gstores(head); }};
    for (Change change : changes) {
        const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
        const uint64_t id = gstore_lock_id(head);
        EXPECT_EQ(id, 0x5000000000000000ull | head);
        ASSERT_EQ(lock(id, LOCK_IX, 0), 1);
        zvt::Worker w;
        auto done = w.run([&] { change(head); });
        EXPECT_TRUE(zvt::eventually([&] { return zvt::queued(w); }));
        EXPECT_TRUE(zvt::still_waiting(done));
        const uint32_t counter_held = counter();
        unlock(id, LOCK_IX);
        done.get();
        EXPECT_EQ(counter(), counter_held + 1) << "the change ran once the lock was free";
        EXPECT_EQ(zvt::lock_ref(id), "");
    }
}

TEST_F(GStoreOps, AChangeOfAChainBeingTruncatedWaitsForTheTruncation) {
    // Truncation saves the head it read before emptying the copies: a drop
    // or an append of the chain that ran meanwhile would be undone by that
    // save (a freed head used again while on the free list; a new member
    // cut off its chain).
    struct Case {
        void (*change)(uint32_t head);
        bool head_used;
    } cases[] = {{[](uint32_t h) { drop_gstores(h); }, false},
                 {[](uint32_t h) { append_gstore(h, 0, nullptr); }, true}};
    const GCluster two = cluster_of(2);
    set_gsto_cluster(&two);
    GStoreRemote remote = FakeNodes::remote();
    remote.zero_store = RaceDuringZero::zero_store;
    set_gsto_remote(remote);
    for (const Case& c : cases) {
        zvt::Worker w;
        RaceDuringZero::other = &w;
        RaceDuringZero::change = c.change;
        RaceDuringZero::head = create_gstore(40, 2, UNIT, STO_DATA);
        RaceDuringZero::done = {};
        const GStore made = dir(RaceDuringZero::head);
        ASSERT_TRUE(made.node_id[0] == 2 || made.node_id[1] == 2) << "a copy on the other node";
        truncate_gstores(RaceDuringZero::head);
        ASSERT_TRUE(RaceDuringZero::done.valid());
        RaceDuringZero::done.get();
        const GStore h = dir(RaceDuringZero::head);
        EXPECT_EQ(gsto_store_num(h) != 0, c.head_used);
        if (c.head_used) {
            EXPECT_NE(h.next_no, 0u) << "the member appended after the truncation is in the chain";
        }
        expect_whole_chains(12);
    }
    // The directory still hands out records.
    EXPECT_NE(create_gstore(41, 1, UNIT, STO_DATA), 0u);
}

TEST_F(GStoreOps, ADropOrTruncationStoppedWhileWaitingForAMemberChangesNothing) {
    // A load ships into the middle member (its lock held IX) while another
    // transaction drops or truncates the chain, and that transaction is
    // stopped while it waits: no record may be freed or saved, else the
    // members after it are used records no chain reaches, for good. Once
    // the load is done, the change goes through.
    using Change = void (*)(uint32_t head);
    const Change changes[] = {[](uint32_t h) { drop_gstores(h); }, [](uint32_t h) { truncate_gstores(h); }};
    for (Change change : changes) {
        const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
        const uint32_t a = append_gstore(head, 0, nullptr), b = append_gstore(head, 0, nullptr);
        const uint32_t chain[] = {head, a, b};
        GStore before[3];
        for (int i = 0; i < 3; ++i) before[i] = dir(chain[i]);
        const uint64_t id = gstore_lock_id(a);
        ASSERT_EQ(lock(id, LOCK_IX, 0), 1);
        zvt::Worker w;
        auto stopped = w.run([&] { return raised_row([&] { change(head); }); });
        ASSERT_TRUE(zvt::eventually([&] { return zvt::queued(w); }));
        EXPECT_EQ(abort_trans_waiters(w.trans()), 1);
        EXPECT_EQ(stopped.get(), ERR_ABORT);
        for (int i = 0; i < 3; ++i) {
            const GStore now = dir(chain[i]);
            EXPECT_EQ(std::memcmp(&now, &before[i], sizeof now), 0) << "member " << i << " changed";
        }
        expect_whole_chains(12);
        unlock(id, LOCK_IX);
        w.now([&] { change(head); });
        EXPECT_EQ(gsto_store_num(dir(head)) != 0, change == changes[1]);
        EXPECT_EQ(gsto_store_num(dir(a)), 0);
        EXPECT_EQ(gsto_store_num(dir(b)), 0);
        expect_whole_chains(12);
        drop_gstores(head);
    }
}

TEST_F(GStoreOps, ChangesAskedOfAnUnreachableMasterFailAtOnce) {
    // Node 2 is the master of the group and no remote calls are installed:
    // each change raises as an unreachable node does, rather than being
    // repeated for ever.
    GCluster c = cluster_of(2);
    c.masters = {{2, 0}};
    set_gsto_cluster(&c);
    using Change = void (*)();
    const Change changes[] = {[] { create_gstore(40, 1, UNIT, STO_DATA); }, [] { append_gstore(2, 0, nullptr); },
                              [] { drop_gstores(2); }, [] { truncate_gstores(2); }};
    zvt::Worker w;
    for (Change change : changes) {
        auto done = w.run([change] { return raised_row(change); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still repeating";
        EXPECT_EQ(done.get(), ERR_CLU_NODE_FAIL);
    }
}

// The last member of a chain and its primary copy, from any member of
// chains of one, two and three: the head's own record stands only for a
// chain of one.
TEST_F(GStoreOps, LastMemberAndItsPrimaryFromAnyMember) {
    for (int members = 1; members <= 3; ++members) {
        std::vector<uint32_t> chain{create_gstore(40, 1, UNIT, STO_DATA)};
        while (static_cast<int>(chain.size()) < members) chain.push_back(append_gstore(chain[0], 0, nullptr));
        const GStore last = dir(chain.back());
        for (uint32_t from : chain) {
            GStore got{};
            EXPECT_EQ(get_last_gstore(from, &got), last.gsto_no) << members << " from " << from;
            EXPECT_EQ(std::memcmp(&got, &last, sizeof last), 0) << members << " from " << from;
            uint16_t node = 0;
            uint32_t store = 0;
            EXPECT_EQ(get_last_major_info(from, &node, &store), last.gsto_no) << members << " from " << from;
            EXPECT_EQ(node, 1) << members << " from " << from;
            EXPECT_EQ(store, last.store_no[0]) << members << " from " << from;
        }
    }
}

// The last member and its primary asked again of the same chain follow
// each change of the chain made in between: a member appended, the chain
// truncated, the primary copy moved, the chain dropped.
TEST_F(GStoreOps, TheLastMemberAskedAgainFollowsChangesOfTheChain) {
    const struct {
        const char* name;
        void (*change)(uint32_t head, uint32_t other_store);
    } cases[] = {
        {"append", [](uint32_t head, uint32_t) { append_gstore(head, 0, nullptr); }},
        {"truncate", [](uint32_t head, uint32_t) { truncate_gstores(head); }},
        {"move",
         [](uint32_t head, uint32_t other_store) {
             GStore r{};
             ASSERT_TRUE(reget_gstore(head, &r));
             r.store_no[0] = other_store;
             ++r.lsn;
             sys_save_gstore(r);
         }},
        {"drop", [](uint32_t head, uint32_t) { drop_gstores(head); }},
    };
    for (const auto& c : cases) {
        const uint32_t head = create_gstore(40, 1, UNIT, STO_DATA);
        if (std::string(c.name) == "truncate") append_gstore(head, 0, nullptr);
        const uint32_t other_store = dir(create_gstore(41, 1, UNIT, STO_DATA)).store_no[0];
        uint16_t node = 0;
        uint32_t store = 0;
        for (int i = 0; i < 2; ++i) get_last_major_info(head, &node, &store);
        c.change(head, other_store);
        if (std::string(c.name) == "drop") {
            EXPECT_EQ(raised([&] { get_last_major_info(head, &node, &store); }), ERR_STORE_CREATE) << c.name;
            continue;
        }
        uint32_t last = head;
        while (dir(last).next_no != 0) last = dir(last).next_no;
        EXPECT_EQ(get_last_major_info(head, &node, &store), last) << c.name;
        EXPECT_EQ(node, 1) << c.name;
        EXPECT_EQ(store, dir(last).store_no[0]) << c.name;
    }
}

// The primary of a store asked again, among a few stores asked in turn,
// follows each change of its record made in between: the copy moved, the
// split count raised, the store dropped; and each store is answered by its
// own record, not another's.
TEST_F(GStoreOps, ThePrimaryAskedAgainFollowsChangesOfItsRecord) {
    const auto save_with = [](uint32_t g, void (*edit)(GStore&)) {
        GStore r{};
        ASSERT_TRUE(reget_gstore(g, &r));
        edit(r);
        ++r.lsn;
        sys_save_gstore(r);
    };
    static uint32_t other_store = 0;
    const struct {
        const char* name;
        void (*edit)(GStore& r);  // null: dropped
    } cases[] = {
        {"move", [](GStore& r) { r.store_no[0] = other_store; }},
        {"split", [](GStore& r) { gsto_set_split_num(r, gsto_split_num(r) + 3); }},
        {"drop", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> gs;
        for (int i = 0; i < 3; ++i) gs.push_back(create_gstore(40, 1, UNIT, STO_DATA));
        other_store = dir(create_gstore(41, 1, UNIT, STO_DATA)).store_no[0];
        uint16_t node = 0;
        uint32_t store = 0, split = 0;
        for (int round = 0; round < 2; ++round)
            for (uint32_t g : gs) {
                get_major_info(g, &node, &store, &split);
                EXPECT_EQ(store, dir(g).store_no[0]) << c.name << " " << g;
            }
        const uint32_t changed = gs[gs.size() - 2];
        if (c.edit) save_with(changed, c.edit);
        else drop_gstores(changed);
        for (uint32_t g : gs) {
            if (g == changed && !c.edit) {
                EXPECT_EQ(raised([&] { get_major_info(g, &node, &store); }), ERR_STORE_CREATE) << c.name;
                continue;
            }
            split = 99;
            get_major_info(g, &node, &store, &split);
            EXPECT_EQ(node, 1) << c.name << " " << g;
            EXPECT_EQ(store, dir(g).store_no[0]) << c.name << " " << g;
            EXPECT_EQ(split, static_cast<uint32_t>(gsto_split_num(dir(g)))) << c.name << " " << g;
        }
        // The change is one a stale answer would miss.
        if (c.edit == cases[0].edit) {
            EXPECT_EQ(dir(changed).store_no[0], other_store);
        } else if (c.edit) {
            EXPECT_EQ(gsto_split_num(dir(changed)), 3);
        }
    }
}
