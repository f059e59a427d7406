// Dropping and freeing stores: the chains and records each step leaves,
// the units given back, the counters, the delayed-drop queue's timing
// (each store leaves at its own time; stores queued before a restart are
// due at once), and the replay of every record onto the directory as it
// was before.
#include <gtest/gtest.h>

#include "access/store/store_lsn.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "storage/space/space_fmt.h"
#include "store_util.h"
#include "txn/log/xlog_type.h"

using namespace zv::access;

namespace {

class StoreDrop : public StoreSpaceTest {
protected:
    ~StoreDrop() override { sys_time = 0; }

    // The members of a chain from its head record, at most limit of them.
    static std::vector<uint32_t> chain(uint32_t head, size_t limit = 64) {
        std::vector<uint32_t> out;
        for (uint32_t no = dir(head).next_no; no != 0 && out.size() < limit; no = dir(no).next_no) out.push_back(no);
        return out;
    }
    // Sets the server clock to minute m, second s.
    static void at(int64_t m, int64_t s = 0) { sys_time = m * 60 + s; }
};

using Chain = std::vector<uint32_t>;

}  // namespace

TEST_F(StoreDrop, DropThenFreeGivesUnitsAndRecordsBack) {
    set_store_counts(0, 0);
    Store* a = create_store(7, 8 * MB, STO_DATA, STA_PRIMARY);   // unit 1
    Store* b = create_store(0, 16 * MB, STO_DATA, STA_PRIMARY);  // units 2, 3
    Store* c = create_store(8, 8 * MB, STO_DATA, STA_MIRROR);    // unit 4
    const uint32_t na = a->store_no, nb = b->store_no, nc = c->store_no;
    const uint32_t free_units = data->free_units;
    EXPECT_EQ(get_store_num(), 2u);
    EXPECT_EQ(get_major_num(), 1u);

    drop_store(na);
    drop_store(nb);
    drop_store(nb);  // already dropped: nothing
    drop_store(90);  // not in use: nothing
    EXPECT_EQ(chain(STO_DROPPED_HEAD), (Chain{nb, na}));
    // The slots handed out read zeros; the directory still has the records.
    EXPECT_EQ(a->space_id, 0);
    Store* again = get_store(na);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(store_state(again), STA_DROPPED);
    EXPECT_EQ(store_type(again), 0);
    EXPECT_EQ(again->prev_no, 0u);
    EXPECT_EQ(again->chunk_no, 1u);
    EXPECT_EQ(get_store_num(), 1u);
    EXPECT_EQ(get_major_num(), 0u);
    EXPECT_EQ(records_of(X_DROP_STORE).size(), 2u);

    // Fewer than 32 drops: a freeing that is not forced waits.
    free_droped_stores(false);
    EXPECT_EQ(chain(STO_DROPPED_HEAD), (Chain{nb, na}));
    EXPECT_EQ(data->free_units, free_units);

    const uint32_t old_free = dir(STO_FREE_HEAD).next_no;
    free_droped_stores(true);
    EXPECT_TRUE(chain(STO_DROPPED_HEAD).empty());
    EXPECT_EQ(chain(STO_FREE_HEAD, 3), (Chain{na, nb, old_free}));
    for (uint32_t no : {na, nb}) {
        Store want{};
        want.store_no = no;
        want.next_no = no == na ? nb : old_free;
        EXPECT_TRUE(same(dir(no), want)) << no;
        EXPECT_EQ(get_store(no), nullptr) << no;
    }
    EXPECT_EQ(data->free_units, free_units + 3);
    for (uint32_t u = 1; u <= 4; ++u) EXPECT_EQ(unit_taken(data, u), u == 4) << u;
    EXPECT_EQ(get_store(nc), c);
    EXPECT_EQ(records_of(X_FREE_STORE).size(), 2u);
    // Freed records and units are taken again.
    Store* d = create_store(0, 8 * MB, STO_DATA, STA_PRIMARY);
    EXPECT_EQ(d->store_no, na);
    EXPECT_EQ(d->chunk_no, 1u);
}

TEST_F(StoreDrop, FreeingWaitsForThirtyTwoDrops) {
    // Records put straight into the directory, all on unit 1.
    for (uint32_t no = 10; no < 42; ++no) put_dir(rec(no));
    for (uint32_t no = 10; no < 41; ++no) drop_store(no);
    free_droped_stores(false);
    EXPECT_EQ(chain(STO_DROPPED_HEAD).size(), 31u);
    drop_store(41);
    free_droped_stores(false);
    EXPECT_TRUE(chain(STO_DROPPED_HEAD).empty());
    EXPECT_EQ(records_of(X_FREE_STORE).size(), 32u);
}

TEST_F(StoreDrop, FreeingClearsTheRunWithinItsByte) {
    // A store of 4 units from unit 12: bits 4 to 7 of bitmap byte 1.
    {
        MutexGuard m(&data->mutex);
        ASSERT_EQ(append_data_space(data), 1);
        ASSERT_TRUE(mark_space_units(data, 8, 8));
    }
    Store s = rec(20);
    s.chunk_no = 12;
    s.blk_num = static_cast<uint16_t>(4 * blks_per_unit());
    put_dir(s);
    drop_store(20);
    free_droped_stores(true);
    EXPECT_EQ(block(data, 0)[16 + 1], 0x0F);
}

TEST_F(StoreDrop, DelayedStoresLeaveAtTheirOwnTime) {
    g_delay_drop_time = 2;
    set_store_counts(0, 0);
    Store* s[4];
    for (int i = 0; i < 4; ++i) s[i] = create_store(20 + i, 8 * MB, STO_DATA, STA_PRIMARY);
    const uint32_t n0 = s[0]->store_no, n1 = s[1]->store_no, n2 = s[2]->store_no, n3 = s[3]->store_no;
    // Two stores queued in the same minute, due at minute 602.
    at(600, 30);
    delay_drop_store(n0);
    at(600, 50);
    delay_drop_store(n1);
    delay_drop_store(n1);  // queued already: nothing
    EXPECT_EQ(chain(STO_DELAY_HEAD), (Chain{n0, n1}));
    EXPECT_EQ(dir(STO_DELAY_HEAD).prev_no, n1);
    Store q = dir(n1);
    EXPECT_EQ(store_state(&q), STA_MIRROR);
    EXPECT_NE(q.flags2 & STO_DELAY_DROP, 0);
    EXPECT_TRUE(same(q, *get_store(n1)));
    // A queued primary counts as a mirror; a queued store is not dropped
    // at once.
    EXPECT_EQ(get_store_num(), 4u);
    EXPECT_EQ(get_major_num(), 2u);
    drop_store(n0);
    EXPECT_TRUE(chain(STO_DROPPED_HEAD).empty());

    at(601, 59);
    drop_delay_stores();
    EXPECT_EQ(chain(STO_DELAY_HEAD), (Chain{n0, n1}));
    at(602, 0);
    drop_delay_stores();
    EXPECT_TRUE(chain(STO_DELAY_HEAD).empty());
    EXPECT_EQ(dir(STO_DELAY_HEAD).prev_no, 0u);
    EXPECT_EQ(chain(STO_DROPPED_HEAD), (Chain{n1, n0}));
    Store d = dir(n1);
    EXPECT_EQ(store_state(&d), STA_DROPPED);
    EXPECT_EQ(d.gsto_no, 0u);
    EXPECT_EQ(d.flags2 & STO_DELAY_DROP, 0);
    EXPECT_EQ(get_store_num(), 2u);
    EXPECT_EQ(get_major_num(), 2u);

    // One due at 604, one at 605: at 604 only the first leaves.
    at(602, 10);
    delay_drop_store(n2);
    at(603, 1);
    delay_drop_store(n3);
    drop_delay_stores();
    EXPECT_EQ(chain(STO_DELAY_HEAD), (Chain{n2, n3}));
    at(604, 0);
    drop_delay_stores();
    EXPECT_EQ(chain(STO_DELAY_HEAD), (Chain{n3}));
    EXPECT_EQ(records_of(X_DELAY_DROP_STORE).size(), 4u);
    EXPECT_EQ(records_of(X_DROP_STORE1).size(), 3u);

    // A restart forgets the due times: what is still queued is due at once.
    init_store_mgr();
    drop_delay_stores();
    EXPECT_TRUE(chain(STO_DELAY_HEAD).empty());
    EXPECT_EQ(chain(STO_DROPPED_HEAD), (Chain{n3, n2, n1, n0}));
}

// Queueing a store changes only its links, flags and state in its cached
// record, and only the link of the queue's old tail in that one's: the
// counters, counts and changed flags their owners left stay (the
// directory's copies may be older).
TEST_F(StoreDrop, QueueingKeepsTheCachedCountersAndCounts) {
    Store* tail = create_store(20, 8 * MB, STO_DATA, STA_PRIMARY);
    Store* s = create_store(21, 8 * MB, STO_DATA, STA_PRIMARY);
    delay_drop_store(tail->store_no);
    for (Store* x : {tail, s}) {
        save_store_ctl(x, true);
        for (int i = 0; i < 10; ++i) bump_store_lsn(x);
        x->row_num = 5;
    }
    const uint32_t tail_lsn = tail->lsn, s_lsn = s->lsn;
    delay_drop_store(s->store_no);
    EXPECT_EQ(chain(STO_DELAY_HEAD), (Chain{tail->store_no, s->store_no}));
    EXPECT_EQ(tail->next_no, s->store_no);
    EXPECT_NE(s->flags2 & STO_DELAY_DROP, 0);
    EXPECT_EQ(store_state(s), STA_MIRROR);
    for (Store* x : {tail, s}) {
        EXPECT_EQ(x->lsn, x == s ? s_lsn : tail_lsn) << x->store_no;
        EXPECT_EQ(x->row_num, 5u) << x->store_no;
        EXPECT_NE(x->flags & STO_CHANGED, 0) << x->store_no << ": a checkpoint would not save the counter";
    }
}

// A temporary file's chain is dropped whole and freed as it goes: its
// records head the free chain and its units are back in the temporary
// space at once; a store of another chain stays.
TEST_F(StoreDrop, ChainOfATemporaryFileIsFreedWhole) {
    const uint32_t free_units = temp->free_units;
    Store* first = create_store(0, 8 * MB, STO_TEMP_FILE, STA_PRIMARY);
    Store* second = append_store(first);
    Store* third = append_store(second);
    const uint32_t nos[] = {first->store_no, second->store_no, third->store_no};
    Store* other = create_store(0, 8 * MB, STO_TEMP_FILE, STA_PRIMARY);
    EXPECT_EQ(temp->free_units, free_units - 4);
    const uint32_t old_free = dir(STO_FREE_HEAD).next_no;
    drop_stores(nos[0]);
    EXPECT_TRUE(chain(STO_DROPPED_HEAD).empty());
    EXPECT_EQ(chain(STO_FREE_HEAD, 4), (Chain{nos[2], nos[1], nos[0], old_free}));
    for (uint32_t no : nos) EXPECT_EQ(get_store(no), nullptr) << no;
    EXPECT_EQ(temp->free_units, free_units - 1);
    EXPECT_EQ(get_store(other->store_no), other);
    EXPECT_EQ(records_of(X_DROP_STORE).size(), 3u);
    EXPECT_EQ(records_of(X_FREE_STORE).size(), 3u);
}

// Every record of dropping and freeing, replayed onto the directory as it
// was before them, leaves it as the operations did; replaying again
// changes nothing.
TEST_F(StoreDrop, ReplayRepeatsTheChainChanges) {
    Store* s[4];
    for (int i = 0; i < 4; ++i) s[i] = create_store(30 + i, 8 * MB, STO_DATA, STA_PRIMARY);
    const uint32_t first = s[0]->store_no, last = s[3]->store_no;
    const uint32_t dir_blks = store_rec_blk(last) + 1;
    auto snapshot = [&] {
        std::vector<Store> recs;
        for (uint32_t no = 0; no <= last + 1; ++no) recs.push_back(dir(no));
        return recs;
    };
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t b = 0; b < dir_blks; ++b) {
        BuffGuard g(sys_space, b, BUF_LOCK_S);
        blocks.emplace_back(g.page(), g.page() + blk_size());
    }
    const uint64_t from = get_x_put_pos();
    at(700);
    delay_drop_store(first);
    delay_drop_store(first + 1);
    drop_store(first + 2);
    init_store_mgr();  // the queued stores are due at once
    drop_delay_stores();
    drop_store(last);
    free_droped_stores(true);
    const uint32_t free_units = data->free_units;
    const std::vector<Store> after = snapshot();

    // The directory and the units as before, then the records replayed.
    for (uint32_t b = 0; b < dir_blks; ++b) {
        BuffGuard g(sys_space, b, BUF_LOCK_X);
        std::memcpy(g.page(), blocks[b].data(), blk_size());
    }
    for (uint32_t u = 1; u <= 4; ++u) {
        MutexGuard m(&data->mutex);
        ASSERT_TRUE(mark_space_units(data, u, 1));
    }
    EXPECT_EQ(data->free_units, free_units - 4);
    std::vector<XRecord> recs;
    uint64_t pos = from;
    uint16_t len = 0;
    while (const uint8_t* r = read_x(1, &pos, &len))
        if (xlog_rec_type(r) >= X_DELAY_DROP_STORE && xlog_rec_type(r) <= X_FREE_STORE) recs.emplace_back(r, r + len);
    ASSERT_EQ(recs.size(), 10u);  // 2 queued, 2 dropped at once, 2 from the queue, 4 freed
    for (int pass = 0; pass < 2; ++pass) {
        for (const XRecord& r : recs) EXPECT_EQ(replay(r), 1) << int(xlog_rec_type(r.data()));
        const std::vector<Store> got = snapshot();
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], after[i])) << "record " << i << " pass " << pass;
        EXPECT_EQ(data->free_units, free_units) << pass;
    }
}
