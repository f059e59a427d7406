// B-tree indexes kept by the table layer's row changes on a real heap
// table: an entry appears with its row, and leaves only after the delete
// commits, once no snapshot can see the row (a rollback or a savepoint
// keeps it); the key checks count only the live rows behind the entries.
#include <gtest/gtest.h>

#include "access/btree/bt_int.h"
#include "btree_util.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog_read.h"
#include "txn/txn_util.h"

using namespace zv::access;

namespace {

class BtreeIdx : public BtreeTest {
protected:
    TestTable tt;
    Table* tab = nullptr;
    int key_col[1] = {0};

    BtreeIdx() {
        tt = heap_table("BT", {int_col("A"), varchar_col("B", 1000)});
        tt.indexes = {idx};
        tab = tt.table();
        bi.table = tab;
    }
    // Entries of key a in the let.
    size_t entries(int a) {
        Q k;
        k.count = 1;
        k.k.a = a;
        return search(k, k).size();
    }
    int unique(int a) {
        KeyField f{types[0], 0, {}};
        var_set<int32_t>(&f.value, a);
        const Key k{1, &f};
        return btidx_check_unique(&tab->indexes[0], &k, key_col);
    }
    int fkey(int a) {
        Record* r = row_of(MKey{a, std::nullopt});
        return btidx_check_fkey(&tab->indexes[0], r, key_col, key_col, 1);
    }
    void next() {
        commit_trans();
        begin_command(false);
    }
};

TEST_F(BtreeIdx, AnEntryLeavesOnlyWhenItsRowsDeleteCommits) {
    Record* r5 = row_of(MKey{5, "x"});
    const RowId id5 = insert_table_row(tab, r5);
    next();
    EXPECT_EQ(entries(5), 1u);
    EXPECT_EQ(unique(5), 1);
    EXPECT_GT(fkey(5), 0);
    EXPECT_EQ(unique(6), 0);
    EXPECT_EQ(fkey(6), 0);

    // A delete rolled back, then one undone to a savepoint: the entry stays.
    delete_table_row(tab, id5, r5);
    EXPECT_EQ(entries(5), 1u) << "until commit";
    rollback_trans();
    begin_command(false);
    EXPECT_EQ(entries(5), 1u);
    EXPECT_EQ(unique(5), 1);
    create_savepoint("s");
    delete_table_row(tab, id5, r5);
    rollback_trans_to("s");
    next();
    EXPECT_EQ(entries(5), 1u);
    EXPECT_EQ(unique(5), 1);

    // A delete that commits takes the entry once no snapshot sees the row.
    delete_table_row(tab, id5, r5);
    next();
    EXPECT_EQ(unique(5), 0);
    EXPECT_EQ(run_btidx_deletes(-1), 1);
    EXPECT_EQ(entries(5), 0u);

    // A rolled-back insert leaves an entry whose row nobody sees.
    insert_table_row(tab, row_of(MKey{7, "y"}));
    rollback_trans();
    begin_command(false);
    EXPECT_EQ(entries(7), 1u);
    EXPECT_EQ(unique(7), 0);
    EXPECT_EQ(fkey(7), 0);

    // Two rows of one key count twice; a NULL first key has no entry.
    insert_table_row(tab, row_of(MKey{9, "p"}));
    insert_table_row(tab, row_of(MKey{9, std::nullopt}));
    insert_table_row(tab, row_of(MKey{std::nullopt, "q"}));
    next();
    EXPECT_EQ(entries(9), 2u);
    EXPECT_EQ(unique(9), 2);
    EXPECT_EQ(btlet_count_irow_num(let()), 3) << "7 and 9 twice";
    EXPECT_EQ(check(), "");
}

// A key change rolled back leaves its new entry (entries are never
// undone); made again and committed, the row has that entry twice, and the
// key checks still count the row once.
TEST_F(BtreeIdx, AKeyChangeRolledBackThenMadeAgainCountsItsRowOnce) {
    Record* old = row_of(MKey{5, "x"});
    const RowId id = insert_table_row(tab, old);
    next();
    for (int round = 0; round < 2; ++round) {
        Record* now = row_of(MKey{6, "x"});
        for (int i = 0; i < 2; ++i) record_cells(now)[i].cap |= CAP_ASSIGNED;
        update_table_row(tab, id, old, now, false);
        if (round == 0) {
            rollback_trans();
            begin_command(false);
        } else {
            next();
        }
    }
    run_btidx_deletes(-1);
    EXPECT_EQ(entries(6), 2u);
    EXPECT_EQ(entries(5), 0u);
    EXPECT_EQ(unique(6), 1);
    EXPECT_EQ(unique(5), 0);
}

// The entry of a deleted row leaves only once the commit is recorded: a
// crash between can leave an entry whose row is gone, never a row the
// repair restores without its entry.
TEST_F(BtreeIdx, ADeletedRowsEntryLeavesAfterTheCommitRecord) {
    Record* r = row_of(MKey{4, "d"});
    const RowId id = insert_table_row(tab, r);
    next();
    delete_table_row(tab, id, r);
    uint64_t pos = get_x_put_pos();
    commit_trans();
    begin_command(false);
    run_btidx_deletes(-1);
    flush_redo_log(0);
    std::vector<uint8_t> order;
    uint16_t len = 0;
    while (const uint8_t* rec = read_x(1, &pos, &len))
        if (xlog_rec_type(rec) == X_TRANS_END || xlog_rec_type(rec) == X_BTLET_DEL) order.push_back(xlog_rec_type(rec));
    EXPECT_EQ(order, (std::vector<uint8_t>{X_TRANS_END, X_BTLET_DEL}));
    EXPECT_EQ(entries(4), 0u);
}

// A committed delete's entry stays while a transaction whose snapshot
// predates the commit is active, and leaves once it ends; the removals
// queued for an index that is freed are dropped, its entries kept.
TEST_F(BtreeIdx, AnEntryStaysWhileASnapshotOlderThanItsDeleteIsActive) {
    Record* r4 = row_of(MKey{4, "d"});
    Record* r8 = row_of(MKey{8, "e"});
    const RowId id4 = insert_table_row(tab, r4);
    const RowId id8 = insert_table_row(tab, r8);
    next();
    zvt::Worker w;
    w.now([] { begin_command(true); });
    delete_table_row(tab, id4, r4);
    next();
    EXPECT_FALSE(btidx_deletes_due());
    EXPECT_EQ(run_btidx_deletes(-1), 0);
    EXPECT_EQ(entries(4), 1u);
    w.now([] { commit_trans(); });
    EXPECT_TRUE(btidx_deletes_due());
    EXPECT_EQ(run_btidx_deletes(-1), 1);
    EXPECT_EQ(entries(4), 0u);

    delete_table_row(tab, id8, r8);
    next();
    forget_btidx_deletes(&bi);
    EXPECT_EQ(run_btidx_deletes(-1), 0);
    EXPECT_EQ(entries(8), 1u);
}

// A crash loses the queued removals and leaves the entries of what it
// rolled back: the sweep removes the entries no visible version holds, and
// keeps those an older snapshot may need or a queued removal is for.
TEST_F(BtreeIdx, ASweepRemovesTheEntriesACrashLeftAndNoOthers) {
    Record* r1 = row_of(MKey{1, "a"});
    Record* r2 = row_of(MKey{2, "b"});
    Record* r3 = row_of(MKey{3, "c"});
    const RowId id1 = insert_table_row(tab, r1);
    const RowId id2 = insert_table_row(tab, r2);
    const RowId id3 = insert_table_row(tab, r3);
    next();
    delete_table_row(tab, id2, r2);
    Record* r30 = row_of(MKey{30, "c"});
    for (int i = 0; i < 2; ++i) record_cells(r30)[i].cap |= CAP_ASSIGNED;
    update_table_row(tab, id3, r3, r30, false);
    next();
    insert_table_row(tab, row_of(MKey{4, "d"}));
    crash_and_recover();
    forget_btidx_deletes(&bi);  // the queue was in the memory the crash lost
    begin_command(false);
    for (int a : {1, 2, 3, 4, 30}) EXPECT_EQ(entries(a), 1u) << a;
    // Asked for once since the start, as the maintenance thread runs it.
    for (int i = 0; i < 2; ++i) want_btidx_sweep(&tab->indexes[0]);
    ASSERT_TRUE(btidx_sweep_due());
    EXPECT_EQ(run_btidx_sweep(), 3);
    EXPECT_FALSE(btidx_sweep_due());
    next();
    for (int a : {1, 30}) EXPECT_EQ(entries(a), 1u) << a;
    for (int a : {2, 3, 4}) EXPECT_EQ(entries(a), 0u) << a;
    EXPECT_EQ(sweep_btidx(&tab->indexes[0]), 0);
    EXPECT_EQ(check(), "");

    // A delete an older snapshot does not see keeps its entry.
    zvt::Worker w;
    w.now([] { begin_command(true); });
    delete_table_row(tab, id1, r1);
    next();
    forget_btidx_deletes(&bi);
    EXPECT_EQ(sweep_btidx(&tab->indexes[0]), 0);
    next();
    w.now([] { commit_trans(); });
    EXPECT_EQ(sweep_btidx(&tab->indexes[0]), 1);
    next();
    EXPECT_EQ(entries(1), 0u);

    // An entry whose removal is queued is the queue's.
    delete_table_row(tab, id3, r30);
    next();
    EXPECT_EQ(sweep_btidx(&tab->indexes[0]), 0);
    next();
    EXPECT_EQ(entries(30), 1u);
    EXPECT_EQ(run_btidx_deletes(-1), 1);
    EXPECT_EQ(entries(30), 0u);
}

// A queued removal made from a row's values may hold its key in other
// bytes than the entry (a text with trailing blanks): the sweep knows the
// entry for the queue's by the key's compare and leaves it.
TEST_F(BtreeIdx, TheSweepKnowsAQueuedRemovalByItsKeyNotItsBytes) {
    Record* r = row_of(MKey{5, "x"});
    const RowId id = insert_table_row(tab, r);
    next();
    delete_table_row(tab, id, r);
    next();
    forget_btidx_deletes(&bi);
    std::vector<uint8_t> padded;
    ASSERT_TRUE(make_bt_irow(&tab->indexes[0], row_of(MKey{5, "x  "}), id.pos, padded));
    queue_btidx_delete(&bi, 0, padded.data(), static_cast<uint32_t>(padded.size()), curr_trans()->tid);
    EXPECT_EQ(sweep_btidx(&tab->indexes[0]), 0);
    next();
    EXPECT_EQ(entries(5), 1u);
    EXPECT_EQ(run_btidx_deletes(-1), 1);
    EXPECT_EQ(entries(5), 0u);
}

// A temporary table's entry stays while its delete may still roll back,
// as any table's: the rolled-back delete leaves the row, found through it.
TEST_F(BtreeIdx, ATemporaryTablesEntryStaysWhenItsDeleteRollsBack) {
    tt.t.temp_type = 1;
    Record* r = row_of(MKey{3, "t"});
    const RowId id = insert_table_row(tab, r);
    next();
    delete_table_row(tab, id, r);
    EXPECT_EQ(entries(3), 1u);
    rollback_trans();
    begin_command(false);
    EXPECT_EQ(run_btidx_deletes(-1), 0);
    EXPECT_EQ(entries(3), 1u);
}

// One command that inserts entries over and over in 4 MB log files (each
// taken out again at once, so the let stays small): it holds the oldest
// log file that must be reused, where nothing else can fail it. It fails
// itself with ERR_XLOG_HELD before it changes the let again, and the log
// goes on.
TEST_F(BtreeTest, ACommandInsertingEntriesFailsWhenItHoldsTheLogBack) {
    start_buff_threads();  // the checkpoints that free the log files write
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, nullptr});
    const std::string b(900, 'b');
    const auto insert_and_take_out = [&](int i) {
        Record* r = row_of(MKey{i, b});
        insert_btidx(&idx, r, static_cast<uint64_t>(i) + 1);
        std::vector<uint8_t> entry;
        ASSERT_TRUE(make_bt_irow(&idx, r, static_cast<uint64_t>(i) + 1, entry));
        delete_btlet_row(&bi, 0, entry.data());
    };
    int inserts = 0;
    const int row = raised_row([&] {
        for (; inserts < 100000; ++inserts) insert_and_take_out(inserts);
    });
    EXPECT_EQ(row, ERR_XLOG_HELD);
    EXPECT_GT(inserts, 100);
    rollback_trans();
    free_trans_locks(0);
    for (int i = 0; i < 4500; ++i) {
        begin_command(false);
        insert_and_take_out(i);
        commit_trans();
        free_trans_locks(0);
    }
    begin_command(false);
    EXPECT_EQ(check(), "");
    Q all;
    EXPECT_EQ(search(all, all).size(), 0u) << "every entry was taken out again";
}

}  // namespace
