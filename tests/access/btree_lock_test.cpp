// The transaction locks a search takes on its way in: the let list's lock
// while it picks the lets and the store lock while it pins a let's root.
// Another transaction's exclusive hold (a split, a drop, the sweep) makes
// the search wait; the search's own hold excludes such a hold while it
// lasts; and a hold of the searching transaction itself answers the search
// without waiting and stays as it was, converted as any request would.
#include <gtest/gtest.h>

#include "access/btree/bt_int.h"
#include "btree_util.h"
#include "txn/txn_util.h"

using namespace zv::access;

namespace {

class BtreeLocks : public BtreeTest {
protected:
    std::vector<uint64_t> stored;

    BtreeLocks() {
        for (int i = 0; i < 30; ++i) {
            const uint64_t pos = uint64_t{gsto} << 32 | static_cast<uint32_t>(i);
            insert_btidx(&idx, row_of(MKey{i, "k"}), pos);
            stored.push_back(pos);
        }
        commit_trans();
    }
    uint64_t store_id() { return store_lock_id(let_no); }
    uint64_t list_id() { return bt_list_lock_id(&parti); }
    std::vector<uint64_t> search_all() {
        const Q none;
        return search(none, none);
    }
};

TEST_F(BtreeLocks, AnotherTransactionsExclusiveHoldMakesTheSearchWait) {
    zvt::Worker holder, reader;
    for (const uint64_t id : {store_id(), list_id()}) {
        ASSERT_EQ(holder.now([=] { return lock(id, LOCK_X, 0); }), 1);
        auto found = reader.run([&] { return search_all(); });
        EXPECT_TRUE(zvt::eventually([&] { return zvt::queued(reader); })) << id;
        EXPECT_TRUE(zvt::still_waiting(found)) << id;
        holder.now([=] { unlock(id, LOCK_X); return 0; });
        EXPECT_EQ(found.get(), stored) << id;
        EXPECT_EQ(zvt::lock_ref(id), "") << id << ": the search kept nothing";
    }
}

TEST_F(BtreeLocks, ARunningSearchExcludesAnExclusiveHoldUntilItsRootIsPinned) {
    zvt::Worker holder, reader;
    Store* s = let();
    BuffGuard root;
    // The search stops at the root, held X here, with the store lock taken.
    lock_store_page(root, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_X);
    auto found = reader.run([&] { return search_all(); });
    EXPECT_TRUE(zvt::eventually([&] { return zvt::lock_ref(store_id()) == zvt::ref_of({{LOCK_S, 1}}); }));
    EXPECT_EQ(holder.now([&] { return lock(store_id(), LOCK_X, 0); }), 0) << "excluded while the search runs";
    auto drop = holder.run([&] { return lock(store_id(), LOCK_X, -1); });
    EXPECT_TRUE(zvt::still_waiting(drop));
    root.release();
    EXPECT_EQ(drop.get(), ~0) << "granted once the root is pinned";
    EXPECT_EQ(found.get(), stored);
    holder.now([&] { unlock(store_id(), LOCK_X); return 0; });
}

TEST_F(BtreeLocks, TheSearchingTransactionsOwnHoldAnswersTheSearchAndStays) {
    struct Case {
        bool store;  // the store lock, or the let list's
        LockType held;
        LockType after;
    };
    const Case cases[] = {
        {true, LOCK_X, LOCK_X},
        {true, LOCK_S, LOCK_S},
        {true, LOCK_IX, LOCK_SIX},
        {false, LOCK_X, LOCK_X},
        {false, LOCK_IX, LOCK_SIX},
    };
    zvt::Worker reader, other;
    for (const Case& c : cases) {
        const uint64_t id = c.store ? store_id() : list_id();
        const auto where = [&] { return std::string(c.store ? "store " : "list ") + std::to_string(c.held); };
        // Taken twice: the second time it is in the slots, as the sweep's is.
        ASSERT_EQ(reader.now([&] { return lock(id, c.held, 0); }), 1) << where();
        ASSERT_EQ(reader.now([&] { return lock(id, c.held, 0); }), static_cast<int32_t>(c.held) + 1);
        auto found = reader.run([&] { return search_all(); });
        ASSERT_EQ(found.wait_for(std::chrono::seconds(5)), std::future_status::ready) << where();
        EXPECT_EQ(found.get(), stored) << where();
        EXPECT_EQ(reader.now([&] { return held_lock_mode(id); }), c.after) << where();
        EXPECT_EQ(zvt::lock_ref(id), zvt::ref_of({{c.after, 1}})) << where();
        EXPECT_EQ(other.now([&] { return lock(id, LOCK_X, 0); }), 0) << where() << ": still held";
        reader.now([&] { unlock(id, c.after); return 0; });
        EXPECT_EQ(zvt::lock_ref(id), "") << where();
    }
}

}  // namespace
