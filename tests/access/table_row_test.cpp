// Table-level row changes on real heap stores: triggers and constraint
// checks in their order, protection bits, index maintenance, partition
// moves, chains that grow, new-value normalisation and label policies.
#include <gtest/gtest.h>

#include <functional>

#include "storage/space/space.h"
#include "table_util.h"
#include "types/numeric.h"

using namespace zv::access;

namespace {

// Joins the logged upcalls in the order they were made, with a ";" after each, so one string
// comparison checks both which calls ran and in what order. An empty log gives "". Reading does
// not clear the log, so tests that look at a single step call up_calls().clear() before it.
std::string calls() {
    std::string s;
    for (const std::string& c : up_calls()) s += c + ";";
    return s;
}

// Reads the text left in the thread's error state, so it has to be called right after the
// raised_row whose message is wanted; a later error would replace it.
std::string raised_text() { return curr_thd()->err.text; }

TEST_F(TableTest, InsertStoresTheRowThenIndexesItInListOrder) {
    TestTable tt = heap_table("T1", {int_col("ID"), varchar_col("NAME", 10)});
    int32_t k0 = 0, k1 = 1;
    // The index on column 1 stands first in the list and the one on column 0 second, so the
    // expected log below can tell list order from column order. The key columns are held by
    // pointer, so k0 and k1 must live as long as the table is used.
    tt.indexes = {{IDX_BTREE, 1, &k1, const_cast<char*>("byname")}, {IDX_BITMAP, 1, &k0, const_cast<char*>("byid")}};
    Table* tab = tt.table();
    const RowId id = insert_table_row(tab, rec({"1234", "ann"}));
    EXPECT_EQ(rowpos_store(id.pos), tt.chains[0]);
    EXPECT_EQ(id.extra, 0u);
    EXPECT_EQ(calls(), "idx+ byname ann;idx+ byid 1234;");
    EXPECT_TRUE(trans()->cmd_wrote);
    EXPECT_EQ(seen(tab, id), (OptStrs{"1234", "ann"}));
}

TEST_F(TableTest, TriggersRunByTimeAndInsteadOfTakesTheRow) {
    TestTable tt = heap_table("T2", {int_col("ID"), varchar_col("NAME", 10)});
    int32_t k0 = 0;
    tt.indexes = {{IDX_BTREE, 1, &k0, const_cast<char*>("ix")}};
    tt.cons = {{CONS_CHECK, true, false, 0, nullptr, const_cast<char*>("now")},
               {CONS_CHECK, true, true, 0, nullptr, const_cast<char*>("later")}};
    // Two of the six triggers are meant to run on an INSERT. "upd" has the wrong event, "off" is
    // disabled, "stmt" lacks TRIG_ROW, and "when" has its condition evaluated but does not run, so
    // the log holds "cond when" and no "trig when". "after" is listed before "before", which shows
    // that the time of a trigger and not its place in the list decides when it runs.
    tt.trigs = {{true, TRIG_ROW, TRIG_AFTER, TRIG_INSERT, 0, nullptr, false, const_cast<char*>("after")},
                {true, TRIG_ROW, TRIG_BEFORE, TRIG_INSERT | TRIG_DELETE, 0, nullptr, false, const_cast<char*>("before")},
                {true, TRIG_ROW, TRIG_BEFORE, TRIG_UPDATE, 0, nullptr, false, const_cast<char*>("upd")},
                {false, TRIG_ROW, TRIG_BEFORE, TRIG_INSERT, 0, nullptr, false, const_cast<char*>("off")},
                {true, 0, TRIG_BEFORE, TRIG_INSERT, 0, nullptr, false, const_cast<char*>("stmt")},
                {true, TRIG_ROW, TRIG_BEFORE, TRIG_INSERT, 0, nullptr, true, const_cast<char*>("when")}};
    Table* tab = tt.table();
    // Without INSTEAD OF: stored, the deferred check registered for commit.
    const RowId id = insert_table_row(tab, rec({"1111", "a"}));
    EXPECT_FALSE(is_no_rowid(id));
    // A trigger entry ends in event/time: 1, 2 and 4 are insert, update and delete, and the times
    // 1, 2 and 4 are before, instead of and after. So "before 1/1" is BEFORE INSERT and "after
    // 1/4" is AFTER INSERT. The immediate check runs between the BEFORE triggers and the index
    // entry; "later" is absent until the commit.
    EXPECT_EQ(calls(), "trig before 1/1;cond when;cons now i;idx+ ix 1111;trig after 1/4;");
    up_calls().clear();
    commit_trans();
    EXPECT_EQ(calls(), "delayed later;");

    // With one: nothing stored, no deferred check, AFTER still runs.
    tt.trigs.push_back({true, TRIG_ROW, TRIG_INSTEAD, TRIG_INSERT, 0, nullptr, false, const_cast<char*>("instead")});
    // The table is taken again because the trigger list has grown: its length changed and
    // push_back may have moved its elements.
    tab = tt.table();
    begin_command(false);
    up_calls().clear();
    const RowId none = insert_table_row(tab, rec({"2222", "b"}));
    EXPECT_TRUE(is_no_rowid(none));
    // The id for "no row stored" has all 48 low bits of extra set, unlike the 0 that a stored row
    // gets, so the two cannot be confused by that field either.
    EXPECT_EQ(none.extra, 0x0000FFFFFFFFFFFFull);
    EXPECT_EQ(calls(),
              "trig before 1/1;cond when;trig instead 1/2;cons now i;trig after 1/4;");
    up_calls().clear();
    commit_trans();
    EXPECT_EQ(calls(), "");
}

// A row change whose statement fails after it registered a deferred check
// is rolled back with the statement: the commit checks nothing for it.
TEST_F(TableTest, AFailedStatementLeavesNoCheckForTheCommit) {
    TestTable tt = heap_table("T8", {int_col("ID")});
    tt.cons = {{CONS_CHECK, true, true, 0, nullptr, const_cast<char*>("later")}};
    tt.trigs = {{true, TRIG_ROW, TRIG_AFTER, TRIG_INSERT | TRIG_UPDATE, 0, nullptr, false, const_cast<char*>("a")}};
    Table* tab = tt.table();
    // The trigger is hidden while the row to be updated is stored, and the commit then runs the
    // deferred check of that insert. The loop below therefore starts with nothing pending, and any
    // "delayed later" in its log would come from the failed statements.
    tab->trig_num = 0;
    const RowId id = insert_table_row(tab, rec({"0001"}));
    commit_trans();
    tab->trig_num = 1;
    // The replacement raises and logs nothing, so the expected log below is empty. As the trigger
    // is an AFTER trigger, the error comes once the row has been changed, which is what gives the
    // rollback something to undo.
    g_table_up.run_trigger = [](const Trigger*, Record*, Record*, int, int) -> int {
        rk_throw(LV_ERROR, ERR_CONSTRAINT);
    };
    const std::function<void()> ops[] = {
        [&] { insert_table_row(tab, rec({"0002"})); },
        [&] { update_table_row(tab, id, rec({"0001"}), upd({"0003"}), true); },
    };
    for (const auto& op : ops) {
        begin_command(false);
        up_calls().clear();
        // raised_row returns the code of the error that op raised, or -1 if op returned normally.
        // The order of the next two calls matters: rollback_cmd has to discard the statement's
        // pending check before commit_trans runs what is left.
        EXPECT_EQ(raised_row(op), ERR_CONSTRAINT);
        rollback_cmd();
        commit_trans();
        EXPECT_EQ(calls(), "");
    }
    // The update had been given "0003" before its trigger failed, so reading "0001" here shows
    // that the rollback took back the row change as well as the check.
    EXPECT_EQ(seen(tab, id), (OptStrs{"0001"}));
}

TEST_F(TableTest, ProtectionBitsRefuseBeforeAnyTriggerAndNameTheTable) {
    TestTable tt = heap_table("GUARDED", {int_col("ID")});
    // The trigger covers all three events, so an empty log at the end proves that the protection
    // bits are tested before the BEFORE triggers for insert, update and delete alike. The setup
    // insert runs it too, hence the clear() after it.
    tt.trigs = {{true, TRIG_ROW, TRIG_BEFORE, TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE, 0, nullptr, false,
                 const_cast<char*>("b")}};
    Table* tab = tt.table();
    const RowId id = insert_table_row(tab, rec({"0001"}));
    up_calls().clear();
    struct Case {
        uint32_t missing;
        int row;
        std::function<void()> op;
    };
    const Case cases[] = {
        {ACL_INSERT, ERR_TAB_NO_INSERT, [&] { insert_table_row(tab, rec({"0002"})); }},
        {ACL_UPDATE, ERR_TAB_NO_UPDATE, [&] { update_table_row(tab, id, rec({"0001"}), upd({"0003"}), true); }},
        {ACL_DELETE, ERR_TAB_NO_DELETE, [&] { delete_table_row(tab, id, rec({"0001"})); }},
    };
    for (const Case& c : cases) {
        // Takes away exactly one right and leaves the other two. For the ACL_UPDATE case the mask
        // is ACL_INSERT | ACL_DELETE, so a refusal can come from no bit but the one that belongs
        // to the operation.
        tab->acl_mask = (ACL_INSERT | ACL_UPDATE | ACL_DELETE) & ~c.missing;
        EXPECT_EQ(raised_row(c.op), c.row);
        EXPECT_NE(raised_text().find("GUARDED"), std::string::npos) << raised_text();
    }
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(seen(tab, id), (OptStrs{"0001"}));
}

TEST_F(TableTest, InPlaceUpdateTouchesOnlyIndexesOfAssignedColumns) {
    TestTable tt = heap_table("T3", {int_col("ID"), int_col("V"), varchar_col("NAME", 5)});
    int32_t kv = 1, kn = 2;
    tt.indexes = {{IDX_BTREE, 1, &kv, const_cast<char*>("iv")}, {IDX_RTREE, 1, &kn, const_cast<char*>("in")}};
    Table* tab = tt.table();
    const RowId id = insert_table_row(tab, rec({"0001", "0010", "ann"}));
    up_calls().clear();
    // Earlier work may already have left in-place change records in the log, so the checks compare
    // with this count instead of an absolute number.
    const size_t parts = records_of(X_HEAP_PART_UPDATE).size();

    Record* old = rec({"0001", "0010", "ann"});
    // "=" marks a column the UPDATE does not assign. V changes from 0010 to 0020 at its place in
    // the row, so the position stays the same, and the index on NAME needs no work although the
    // same row changed.
    EXPECT_EQ(update_table_row(tab, id, old, upd({"=", "0020", "="}), true).pos, id.pos);
    EXPECT_EQ(calls(), "idx- iv 0010;idx+ iv 0020;");
    EXPECT_EQ(records_of(X_HEAP_PART_UPDATE).size(), parts + 1);
    EXPECT_EQ(seen(tab, id), (OptStrs{"0001", "0020", "ann"}));

    // A VARCHAR is rewritten whole, its trailing blanks dropped.
    up_calls().clear();
    Record* rn = upd({"=", "=", "bob  "});
    // check_update_record answers whether the change can be made in place. It says no for the
    // VARCHAR although "ann" and "bob" have the same length, and yes for the integer column: the
    // column's type decides, not the size of the new value.
    EXPECT_FALSE(check_update_record(tab, upd({"=", "=", "bob"})));
    EXPECT_TRUE(check_update_record(tab, upd({"=", "0030", "="})));
    update_table_row(tab, id, rec({"0001", "0020", "ann"}), rn, true);
    // The new key is "bob", not "bob  ", so the value is normalised before the index sees it; an
    // entry made from the raw value would differ from the stored one. The count of in-place
    // records below stays at parts + 1, from the earlier update of V.
    EXPECT_EQ(calls(), "idx- in ann;idx+ in bob;");
    EXPECT_EQ(records_of(X_HEAP_PART_UPDATE).size(), parts + 1);
    EXPECT_EQ(seen(tab, id), (OptStrs{"0001", "0020", "bob"}));

    // A column with a history list is never updated in place.
    tt.fields[1].has_history = true;
    EXPECT_FALSE(check_update_record(tt.table(), upd({"=", "0030", "="})));
}

// An in-place UPDATE hands the rewrite the places its pick found for up to
// eight columns, and leaves more to be found again: either way every
// assigned column of the row takes its value, the others keep theirs, in
// one in-place change record.
TEST_F(TableTest, InPlaceUpdatesOfFewAndOfManyColumnsWriteEachValueInItsPlace) {
    static const char* const names[] = {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9"};
    std::vector<Field> cols;
    OptStrs before, want;
    for (const char* name : names) {
        cols.push_back(int_col(name));
        // Values have four characters, the width of these integer columns, and contain the column
        // name. A value written to a wrong place then shows at once: column C3 goes from "oC3!" to
        // "nC3?".
        before.emplace_back(std::string("o") + name + "!");
    }
    // 8 and 9 lie on the two sides of the limit: with 8 the places of all assigned columns are
    // handed over, with 9 one more than fits has to be found again.
    for (size_t assigned : {8u, 9u}) {
        SCOPED_TRACE(assigned);
        TestTable tt = heap_table("W", cols);
        Table* tab = tt.table();
        const RowId id = insert_table_row(tab, rec(before));
        OptStrs change = before;
        want = before;
        // Builds the change and the expected row together. For 9 assigned columns, C0 to C8 take
        // their new values, while C9 becomes "=" in the change and stays "oC9!" in the expected
        // row.
        for (size_t i = 0; i < assigned; ++i) change[i] = want[i] = std::string("n") + names[i] + "?";
        for (size_t i = assigned; i < change.size(); ++i) change[i] = "=";
        const size_t parts = records_of(X_HEAP_PART_UPDATE).size();
        update_table_row(tab, id, rec(before), upd(change), true);
        EXPECT_EQ(records_of(X_HEAP_PART_UPDATE).size(), parts + 1);
        EXPECT_EQ(seen(tab, id), want);
    }
}

// An in-place UPDATE of a row stored before the table gained a column is
// made in place while it assigns only stored columns, else the row is
// rewritten whole; either way every column it leaves keeps the stored
// value (a row rewritten whole holds the lacking one as NULL).
TEST_F(TableTest, AnUpdateOfAColumnARowLacksRewritesItWholeKeepingTheOthers) {
    struct Case {
        const char* name;
        OptStrs change;
        bool in_place;
        OptStrs want;
    };
    // The first case expects three cells although the table has four columns by then: an in-place
    // change does not add the lacking field. In the others the row is rewritten with the full
    // width. The last one assigns two added columns, which covers more than one lacking field.
    const Case cases[] = {
        {"a stored column", {"=", "0005", "=", "="}, true, {"aaaa", "0005", "cccc"}},
        {"the added column", {"=", "=", "=", "0009"}, false, {"aaaa", "0002", "cccc", "0009"}},
        {"a stored and the added column", {"=", "0005", "=", "0009"}, false, {"aaaa", "0005", "cccc", "0009"}},
        {"the added and a later stored column", {"=", "=", "=", "0009", "0007"}, false,
         {"aaaa", "0002", "cccc", "0009", "0007"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTable tt = heap_table("ADD1", {char_col("A", 4), int_col("B"), char_col("C", 4)});
        Table* tab = tt.table();
        const RowId id = insert_table_row(tab, rec({"aaaa", "0002", "cccc"}));
        // The column is added to the definition after the insert, so the stored row keeps three
        // fields while the table has four or five.
        tt.fields.push_back(int_col("D"));
        if (c.change.size() > 4) tt.fields.push_back(int_col("E"));
        tab = tt.table();
        OptStrs old{"aaaa", "0002", "cccc", std::nullopt};
        // The old record needs one cell per column of the grown table. For the five-column case
        // resize adds one more nullopt, which is NULL like the cell for D; for the others the size
        // stays at four.
        old.resize(c.change.size());
        const size_t parts = records_of(X_HEAP_PART_UPDATE).size();
        const RowId now = update_table_row(tab, id, rec(old), upd(c.change), true);
        // An in-place change adds one such record and a whole rewrite adds none, so this count
        // tells which way was taken even where the resulting values would look alike.
        EXPECT_EQ(records_of(X_HEAP_PART_UPDATE).size(), parts + (c.in_place ? 1 : 0));
        EXPECT_EQ(seen(tab, now), c.want);
    }
}

// A row stored before the table gained columns holds fewer fields; an
// UPDATE that rewrites it whole, in its chain or into another partition,
// keeps the columns it lacks NULL.
TEST_F(TableTest, ColumnsAStoredRowLacksStayNullWhenItIsRewritten) {
    // Both runs change the VARCHAR key from "b" to "a" and so rewrite the row whole. Without
    // partitions it stays in its chain; with two, the new key belongs to the other partition, so
    // the row is stored there.
    for (bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "moved" : "in its chain");
        TestTable tt = heap_table("ADD", {varchar_col("K", 4)}, moves ? 2 : 0);
        Table* tab = tt.table();
        const RowId id = insert_table_row(tab, rec({"b"}));
        tt.fields.push_back(varchar_col("LATE", 8));
        tt.fields.push_back(int_col("LATE_N"));
        tab = tt.table();
        const RowId now = update_table_row(tab, id, rec({"b", std::nullopt, std::nullopt}), upd({"a", "=", "="}), true);
        EXPECT_EQ(seen(tab, now), (OptStrs{"a", std::nullopt, std::nullopt}));
    }
}

TEST_F(TableTest, UpdateOfAGoneRowRaisesAndLeavesTheIndexesAlone) {
    TestTable tt = heap_table("T4", {int_col("ID"), int_col("V")});
    int32_t kv = 1;
    tt.indexes = {{IDX_BTREE, 1, &kv, const_cast<char*>("iv")}};
    Table* tab = tt.table();
    const RowId id = insert_table_row(tab, rec({"0001", "0010"}));
    delete_table_row(tab, id, rec({"0001", "0010"}));
    up_calls().clear();
    // The old record passed in still matches what the row held, so the missing row is discovered
    // by the store. The log must stay empty: the store change has to succeed before index entries
    // are removed or added, otherwise the index would change for a row that is gone.
    EXPECT_EQ(raised_row([&] { update_table_row(tab, id, rec({"0001", "0010"}), upd({"=", "0020"}), true); }),
              ERR_EMP_TUP);
    EXPECT_EQ(raised_row([&] { delete_table_row(tab, id, rec({"0001", "0010"})); }), ERR_EMP_TUP);
    EXPECT_EQ(calls(), "");
}

TEST_F(TableTest, PartitionKeyChangeMovesTheRowAndItsIndexEntries) {
    TestTable tt = heap_table("P1", {varchar_col("K", 4), varchar_col("V", 8)}, 2);
    int32_t k0 = 0;
    tt.indexes = {{IDX_BTREE, 1, &k0, const_cast<char*>("ik")}};
    Table* tab = tt.table();
    // 'b' (98) lies in partition 0, 'a' (97) in partition 1.
    const RowId id = insert_table_row(tab, rec({"b", "x"}));
    EXPECT_EQ(rowpos_store(id.pos), tt.chains[0]);
    up_calls().clear();
    // Only K is assigned; V has to be carried over from the old row into the new partition, which
    // the "x" read back below confirms. The position changes with the move, so callers must go on
    // with the returned id; the old one reads as empty.
    const RowId moved = update_table_row(tab, id, rec({"b", "x"}), upd({"a", "="}), true);
    EXPECT_EQ(rowpos_store(moved.pos), tt.chains[1]);
    EXPECT_EQ(calls(), "idx- ik b;idx+ ik a;");
    EXPECT_EQ(seen(tab, moved), (OptStrs{"a", "x"}));
    EXPECT_TRUE(seen(tab, id).empty());

    // An offline partition is named; a row no partition takes is refused.
    const uint8_t online = 1;
    tab->parti_online = &online;
    const char* names[] = {"P_B", "P_A"};
    tab->parti_names = names;
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"a", "y"})); }), ERR_PARTI_OFFLINE);
    EXPECT_NE(raised_text().find("P_A"), std::string::npos) << raised_text();
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({std::nullopt, "y"})); }), ERR_NO_PARTI);
    // An upcall the server has not bound is an error, never a silent pass.
    g_table_up.get_parti_no = nullptr;
    // Key 'b' belongs to the partition that is still online, so the missing upcall is the one
    // reason left for this insert to fail.
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"b", "y"})); }), ERR_NO_SUPPORT);
}

// A record must hold one cell per column of the table: more would be laid
// out by columns the table lacks, fewer would drop the row's last columns.
TEST_F(TableTest, RecordsOfAnotherWidthAreRefusedBeforeAnyStep) {
    TestTable tt = heap_table("W", {varchar_col("NAME", 8), int_col("ID")});
    int32_t k1 = 1;
    tt.indexes = {{IDX_BTREE, 1, &k1, const_cast<char*>("ix")}};
    tt.trigs = {{true, TRIG_ROW, TRIG_BEFORE, TRIG_INSERT | TRIG_UPDATE, 0, nullptr, false, const_cast<char*>("b")}};
    Table* tab = tt.table();
    tab->trig_num = 0;
    const RowId id = insert_table_row(tab, rec({"ann", "0001"}));
    tab->trig_num = 1;
    up_calls().clear();
    // Covers three cells and one cell against a table of two columns, for insert and update. The
    // second update passes false as its last argument, which shows that the width is tested even
    // when triggers and immediate checks are skipped; the last entry shows that
    // check_insert_record refuses such a record by itself.
    const std::function<void()> ops[] = {
        [&] { insert_table_row(tab, rec({"bob", "0002", "x"})); },
        [&] { insert_table_row(tab, rec({"bob"})); },
        [&] { update_table_row(tab, id, rec({"ann", "0001"}), upd({"cy"}), true); },
        [&] { update_table_row(tab, id, rec({"ann", "0001"}), upd({"cy", "=", "x"}), false); },
        [&] { check_insert_record(tab, rec({"bob", "0002", "x"})); },
    };
    for (const auto& op : ops) EXPECT_EQ(raised_row(op), ERR_VAL_NUM);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(seen(tab, id), (OptStrs{"ann", "0001"}));
}

TEST_F(TableTest, AFullLastStoreGetsANewStoreInItsChain) {
    TestTable tt = heap_table("BIG", {varchar_col("V", 4000)});
    Table* tab = tt.table();
    const uint32_t first = tt.chains[0];
    // One page is left in the store: two rows fill it.
    uint16_t node = 0;
    uint32_t store_no = 0;
    // The chain holds a store number for the whole cluster; get_store needs the number within the
    // node, so it is split here first.
    get_major_info(first, &node, &store_no);
    Store* s = get_store(store_no);
    ASSERT_NE(s, nullptr);
    // Blocks count from 0, so with blk_num - 2 as the last block in use, just block blk_num - 1 is
    // left. The test then fills a store with a few rows instead of thousands.
    s->hot_blk_no = static_cast<int16_t>(s->blk_num - 2);
    const std::string wide(3000, 'w');
    std::vector<RowId> ids;
    {
        // The append page set above was never written.
        BlankPagesAllowed blanks;
        // Stops at the first row that lands in another store. The bound of 8 ends the loop if the
        // chain does not grow, and the ASSERT_NE on the two stores then reports it.
        while (ids.size() < 8) {
            ids.push_back(insert_table_row(tab, rec({wide})));
            if (rowpos_store(ids.back().pos) != first) break;
        }
    }
    ASSERT_GT(ids.size(), 1u);
    const uint32_t second = rowpos_store(ids.back().pos);
    ASSERT_NE(second, first);
    EXPECT_EQ(get_next_gstore(first, nullptr), second);
    // A short row follows the wide ones into the second store: inserts go on at the end of the
    // chain and do not return to the first store. The rows placed before the chain grew must stay
    // readable under their old ids, which the next line checks.
    EXPECT_EQ(rowpos_store(insert_table_row(tab, rec({"next"})).pos), second);
    for (const RowId& id : ids) EXPECT_EQ(seen(tab, id), (OptStrs{wide}));
}

// A store answers full also when the overflow area has no room for a long
// row; a new store cannot help then, so the chain grows by one store at
// most before the insert fails.
TEST_F(TableTest, ARowTheOverflowAreaRefusesGrowsTheChainByOneStoreAtMost) {
    TestTable tt = heap_table("OV", {varchar_col("V", 60000)});
    Table* tab = tt.table();
    Store* ov = get_store(STO_FIRST);
    ASSERT_NE(ov, nullptr);
    const uint16_t blocks = ov->blk_num;
    ov->blk_num = 1;  // the area's store gives no piece
    // The value must be longer than a block so that it needs the overflow area, but may not exceed
    // the column. With blocks of 8192 bytes it has 2 * 8192 + 100 = 16484 bytes; with 32768 the
    // sum 65636 is cut to 60000.
    const std::string wide(std::min<uint32_t>(2 * blk_size() + 100, 60000), 'w');
    const int row = raised_row([&] { insert_table_row(tab, rec({wide})); });
    // The block count is put back before the first check, so that the insert further down finds
    // room in the overflow area.
    ov->blk_num = blocks;
    EXPECT_EQ(row, ERR_DISK_SPACE);
    int members = 0;
    // Counts the stores of the chain. The limit of 10 keeps the walk finite should the links ever
    // form a ring; the result must be the first store and at most one added in the failed attempt.
    for (uint32_t g = tt.chains[0]; g && members < 10; g = get_next_gstore(g, nullptr)) ++members;
    EXPECT_LE(members, 2);
    // With room again the row is stored.
    const RowId id = insert_table_row(tab, rec({wide}));
    EXPECT_EQ(seen(tab, id), (OptStrs{wide}));
}

TEST_F(TableTest, DeleteChecksOnlyKeysReferencingTheTable) {
    TestTable tt = heap_table("T5", {int_col("ID")});
    int32_t k0 = 0;
    tt.indexes = {{IDX_FULLTEXT, 1, &k0, const_cast<char*>("ix")}};
    // The check named "fail" fails whenever it is run, so a delete that ran it would raise. "ref"
    // is marked deferred like "later" in the trigger test above.
    tt.cons = {{CONS_CHECK, true, false, 0, nullptr, const_cast<char*>("fail")},
               {CONS_FKEY, true, false, 0, nullptr, const_cast<char*>("fk")},
               {CONS_REFERENCED, true, true, 0, nullptr, const_cast<char*>("ref")}};
    tt.trigs = {{true, TRIG_ROW, TRIG_AFTER, TRIG_DELETE, 0, nullptr, false, const_cast<char*>("a")}};
    Table* tab = tt.table();
    // The constraints are hidden for this insert, since "fail" would refuse the row the delete
    // needs.
    tab->cons_num = 0;
    const RowId id = insert_table_row(tab, rec({"0007"}));
    tab->cons_num = 3;
    up_calls().clear();
    delete_table_row(tab, id, rec({"0007"}));
    // "ref" runs during the delete itself despite its deferred mark, and before the index entry is
    // removed; the AFTER trigger comes last. Neither the CHECK nor the table's own foreign key
    // appears, as a row that goes away cannot break them.
    EXPECT_EQ(calls(), "cons ref d;idx- ix 0007;trig a 4/4;");
    EXPECT_TRUE(seen(tab, id).empty());
    // A check that fails stops an insert.
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0008"})); }), ERR_CONSTRAINT);
}

// A table without triggers skips them; once the table has some (its
// definition reloaded with them), every kind of row change runs them again.
TEST_F(TableTest, TriggersRunAgainOnceATableWithoutAnyHasThem) {
    TestTable tt = heap_table("T9", {int_col("ID")});
    const int32_t all = TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE;
    tt.trigs = {{true, TRIG_ROW, TRIG_BEFORE, all, 0, nullptr, false, const_cast<char*>("b")},
                {true, TRIG_ROW, TRIG_AFTER, all, 0, nullptr, false, const_cast<char*>("a")}};
    Table* tab = tt.table();
    struct Case {
        int32_t trig_num;
        const char* calls;  // of the insert, the update and the delete
    };
    // With a count of 0 the two triggers are still in the list but do not run. With 2, each of the
    // three changes gives a BEFORE and an AFTER entry: 1/1 and 1/4 for the insert, 2/1 and 2/4 for
    // the update, 4/1 and 4/4 for the delete.
    const Case cases[] = {
        {0, ""},
        {2, "trig b 1/1;trig a 1/4;trig b 2/1;trig a 2/4;trig b 4/1;trig a 4/4;"},
    };
    for (const Case& c : cases) {
        tab->trig_num = c.trig_num;
        up_calls().clear();
        const RowId id = insert_table_row(tab, rec({"0001"}));
        const RowId moved = update_table_row(tab, id, rec({"0001"}), upd({"0002"}), true);
        delete_table_row(tab, moved, rec({"0002"}));
        EXPECT_EQ(calls(), c.calls) << c.trig_num;
        EXPECT_TRUE(seen(tab, moved).empty());
    }
}

TEST_F(TableTest, UniqueKeysAreCheckedLateOnlyWhenTheirValueChanges) {
    TestTable tt = heap_table("T6", {int_col("ID"), int_col("V")});
    int32_t k0 = 0;
    tt.cons = {{CONS_UNIQUE, true, false, 1, &k0, const_cast<char*>("uk")}};
    Table* tab = tt.table();
    g_delay_check_unique = true;
    const RowId id = insert_table_row(tab, rec({"0001", "0001"}));
    // The delay applies to updates: an insert has its key checked at once even with the setting
    // on.
    EXPECT_EQ(calls(), "cons uk i;");
    up_calls().clear();
    // The key column is assigned here, but with the value it already has, 0001. Being assigned is
    // not enough; the old and new values are compared, so no check is registered. In the next
    // update the key is not assigned at all.
    update_table_row(tab, id, rec({"0001", "0001"}), upd({"0001", "0002"}), true);
    update_table_row(tab, id, rec({"0001", "0002"}), upd({"=", "0003"}), true);
    EXPECT_EQ(calls(), "");
    // A changed key: checked at the end of the statement, also without
    // the immediate checks.
    update_table_row(tab, id, rec({"0001", "0003"}), upd({"0009", "="}), false);
    EXPECT_EQ(calls(), "");
    // The end of the statement runs the registered check, once for the one changed key. Checking
    // late lets a statement pass through duplicate keys that are gone by its end.
    end_command();
    EXPECT_EQ(calls(), "delayed uk;");
    // Without the setting the key is checked at once.
    g_delay_check_unique = false;
    begin_command(false);
    up_calls().clear();
    update_table_row(tab, id, rec({"0009", "0003"}), upd({"0010", "="}), true);
    EXPECT_EQ(calls(), "cons uk u;");
}

TEST_F(TableTest, UpdateTriggersFollowTheirColumnLists) {
    TestTable tt = heap_table("T7", {int_col("ID"), int_col("V")});
    int32_t cv = 1;
    // "of_v" lists column 1, so it runs when V is assigned; "any" has an empty list and runs for
    // an UPDATE of any column. The update of ID alone therefore logs "any" and not "of_v".
    tt.trigs = {{true, TRIG_ROW, TRIG_BEFORE, TRIG_UPDATE, 1, &cv, false, const_cast<char*>("of_v")},
                {true, TRIG_ROW, TRIG_AFTER, TRIG_UPDATE, 0, nullptr, false, const_cast<char*>("any")}};
    Table* tab = tt.table();
    const RowId id = insert_table_row(tab, rec({"0001", "0001"}));
    update_table_row(tab, id, rec({"0001", "0001"}), upd({"0002", "="}), true);
    EXPECT_EQ(calls(), "trig any 2/4;");
    up_calls().clear();
    update_table_row(tab, id, rec({"0002", "0001"}), upd({"=", "0005"}), true);
    EXPECT_EQ(calls(), "trig of_v 2/1;trig any 2/4;");
    up_calls().clear();
    // With false as the last argument the triggers are skipped though V is in the list of "of_v";
    // the row itself is still changed, as the read below shows.
    update_table_row(tab, id, rec({"0002", "0005"}), upd({"=", "0006"}), false);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(seen(tab, id), (OptStrs{"0002", "0006"}));
}

// CHAR values: trailing blanks and zeros dropped, too long: cut with a
// notice or refused, as str_trunc_warning says, on INSERT as on UPDATE.
TEST_F(TableTest, CharValuesAreTrimmedPaddedAndCutOnlyWithANotice) {
    struct Case {
        Field col;
        std::string in;
        bool warn;
        std::optional<std::string> stored;  // nullopt: refused
        bool notice;
    };
    // Trimming comes before the length test and padding after it: "ab  " becomes "ab" and is then
    // filled with zeros to the 5 bytes of the CHAR column, while VARCHAR keeps 2 bytes. "abcde"
    // fits exactly and gives no notice; "abcdefg" loses "fg". Values holding zero bytes are built
    // with an explicit length, as a plain literal would end at the first zero.
    const Case cases[] = {
        {char_col("C", 5), "ab  ", true, std::string("ab\0\0\0", 5), false},
        {varchar_col("C", 5), std::string("ab \0 ", 5), true, "ab", false},
        {varchar_col("C", 5), "abcde", true, "abcde", false},
        {char_col("C", 5), "abcdefg", true, "abcde", true},
        {varchar_col("C", 5), "abcdefg", true, "abcde", true},
        {varchar_col("C", 5), "abcdefg", false, std::nullopt, false},
        {char_col("C", 5), "abcdef", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        for (bool update : {false, true}) {
            SCOPED_TRACE(c.in + (update ? " update" : " insert"));
            TestTable tt = heap_table("C", {int_col("ID"), c.col});
            Table* tab = tt.table();
            g_str_trunc_warning = true;
            const RowId id = insert_table_row(tab, rec({"0001", "x"}));
            g_str_trunc_warning = c.warn;
            // A notice leaves its code in the thread's error state without raising, so raised_row
            // still returns -1 for it. The code is cleared first, or a notice from an earlier case
            // would be taken for one of this case.
            curr_thd()->err.row = 0;
            RowId at = id;
            const int row = raised_row([&] {
                if (update) update_table_row(tab, id, rec({"0001", "x"}), upd({"=", c.in}), true);
                else at = insert_table_row(tab, rec({"0002", c.in}));
            });
            if (!c.stored) {
                EXPECT_EQ(row, ERR_STR_TRUNC);
                continue;
            }
            EXPECT_EQ(row, -1);
            EXPECT_EQ(curr_thd()->err.row == ERR_STR_TRUNC, c.notice);
            EXPECT_EQ(seen(tab, at)[1], c.stored);
        }
    }
}

TEST_F(TableTest, NumericValuesTakeTheColumnScaleWithinItsPrecision) {
    // The 4 is the precision and the 9 the stored length. With scale 2, four digits leave two
    // before the point, so the largest value is 99.99.
    Field num{"N", type_num(TypeID::Numeric), false, false, false, false, 4, 9};
    num.scale = 2;
    TestTable tt = heap_table("N", {num});
    Table* tab = tt.table();
    const std::string one_five("\x01\x0F", 2);  // 1.5
    Record* r = rec({one_five});
    // The check rewrites the cell of the record it is given: 1.5, held as scale 1 and the number
    // 15, becomes scale 2 and the number 150. The record keeps the short form; the stored row
    // below is filled with zeros to 9 bytes.
    check_insert_record(tab, r);
    EXPECT_EQ(cell_text(r, 0), std::string("\x02\x96", 2));  // 1.50, shortest form
    const RowId id = insert_table_row(tab, rec({one_five}));
    EXPECT_EQ(seen(tab, id)[0], std::string("\x02\x96\0\0\0\0\0\0\0", 9));
    // 100.0 needs 5 digits at scale 2; 99.99 fits.
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({std::string("\x01\xE8\x03", 3)})); }), ERR_DATA_LEN);
    // Scale 2 and the number 9999 need exactly the four digits allowed. The refused 100.0 is scale
    // 1 and 1000, which becomes 10000 at scale 2, one digit too many.
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({std::string("\x02\x0F\x27", 3)})); }), -1);
    EXPECT_EQ(raised_row([&] { update_table_row(tab, id, rec({one_five}), upd({std::string("\x01\xE8\x03", 3)}), true); }),
              ERR_DATA_LEN);
}

TEST_F(TableTest, NullsAreRefusedInNotNullColumnsUnlessDropped) {
    // Declared NOT NULL and then dropped: inserts no longer supply a value for it, so a NULL must
    // be accepted here while it is refused in ID.
    Field dropped = int_col("OLD", true);
    dropped.deleted = true;
    Field serial = int_col("S");
    // The serial column is not declared NOT NULL, yet the insert below with a NULL in it is
    // refused: being serial is enough.
    serial.serial = true;
    TestTable tt = heap_table("NN", {int_col("ID", true), dropped, serial});
    Table* tab = tt.table();
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0001", std::nullopt, "0001"})); }), -1);
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({std::nullopt, std::nullopt, "0001"})); }), ERR_NULL_VAL);
    EXPECT_NE(raised_text().find("ID"), std::string::npos);
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0001", std::nullopt, std::nullopt})); }), ERR_NULL_VAL);
    const RowId id = insert_table_row(tab, rec({"0002", std::nullopt, "0002"}));
    EXPECT_EQ(raised_row([&] { update_table_row(tab, id, rec({"0002", std::nullopt, "0002"}), upd({std::nullopt, "=", "="}), true); }),
              ERR_NULL_VAL);
}

TEST_F(TableTest, LabelPoliciesGuardInsertUpdateAndDelete) {
    Field label = int_col("L");
    label.type_id = type_num(TypeID::BigInt);
    label.store_len = 8;
    label.policy_id = 5;
    TestTable tt = heap_table("SEC", {int_col("ID"), label});
    Table* tab = tt.table();
    tab->has_policy = true;
    // Builds a label as stored: the level in the upper 16 bits, the categories as a bit set in the
    // lower 48. The cast to uint16_t keeps a negative level from spreading its sign bits: -1 gives
    // 0xFFFF in the upper bits and leaves the categories alone.
    auto lab = [](int level, uint64_t cats) {
        const uint64_t v = uint64_t{static_cast<uint16_t>(level)} << 48 | cats;
        return std::string(reinterpret_cast<const char*>(&v), 8);
    };
    Fakes::user_label = uint64_t{2} << 48 | 0x3;
    // NULL takes the user's label; a dominating one is kept; others refused.
    const RowId id = insert_table_row(tab, rec({"0001", std::nullopt}));
    EXPECT_EQ(seen(tab, id)[1], lab(2, 0x3));
    // A label dominates the user's when its level is at least as high and it has all the user's
    // categories. The user has level 2 and categories 0x3: (3, 0x7) passes, (1, 0x3) fails by its
    // level, and (2, 0x1) fails because category bit 0x2 is missing.
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0002", lab(3, 0x7)})); }), -1);
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0003", lab(1, 0x3)})); }), ERR_INSERT_SSO);
    EXPECT_EQ(raised_row([&] { insert_table_row(tab, rec({"0004", lab(2, 0x1)})); }), ERR_INSERT_SSO);
    // The level is compared as a signed number: -1 is below 2 and refused, whereas its bits read
    // as unsigned, 65535, would dominate.
    EXPECT_EQ(raised_row([&] { update_table_row(tab, id, rec({"0001", lab(2, 0x3)}), upd({"=", lab(-1, 0x3)}), true); }),
              ERR_UPDATE_SSO);
    EXPECT_EQ(seen(tab, id)[1], lab(2, 0x3));
    // Only the user's own label may be deleted.
    Fakes::user_label = uint64_t{3} << 48 | 0x7;
    // The user's label (3, 0x7) dominates the row's (2, 0x3), yet the delete is refused: equality
    // is required here, not dominance in either direction.
    EXPECT_EQ(raised_row([&] { delete_table_row(tab, id, rec({"0001", lab(2, 0x3)})); }), ERR_DELETE_SSO);
    Fakes::user_label = uint64_t{2} << 48 | 0x3;
    EXPECT_EQ(raised_row([&] { delete_table_row(tab, id, rec({"0001", lab(2, 0x3)})); }), -1);
    EXPECT_TRUE(seen(tab, id).empty());
}

TEST_F(TableTest, LoadingRefusesTheEmptyRowIdAndRowlessKinds) {
    TestTable tt = heap_table("L", {int_col("ID")});
    Table* tab = tt.table();
    RowImage img;
    EXPECT_EQ(raised_row([&] { load_table_vi_row(tab, NO_ROWID, img); }), ERR_BAD_BOOKMARK);
    const RowId id = insert_table_row(tab, rec({"0001"}));
    // The id is that of a row just stored, so the refusal comes from the kind of the table and not
    // from the id.
    tab->kind = TAB_FILE;
    EXPECT_EQ(raised_row([&] { load_table_ai_row(tab, id, img); }), ERR_NO_BASE_ROW);
}

}  // namespace

namespace {

// Answers of the fake remote heap calls, consumed in order.
std::vector<int>& remote_answers() {
    static std::vector<int> a;
    return a;
}
// Logs the call and takes the next queued answer. A test must queue at least as many answers as
// calls it causes, since front() on an empty vector is undefined.
int next_answer(const std::string& call) {
    note(call);
    const int r = remote_answers().front();
    remote_answers().erase(remote_answers().begin());
    return r;
}

// A table whose store has its primary copy on node 2.
class RemoteTableTest : public TableTest {
protected:
    // Held as a member because its address is handed to set_gsto_cluster; it has to stay alive
    // while the tests run row changes.
    GCluster view = cluster_of(2);

    RemoteTableTest() {
        view.stosrvs = {2};
        set_gsto_cluster(&view);
        set_gsto_remote(FakeNodes::remote());
        g_table_up.rfc_insert_heap_row = [](uint16_t node, uint32_t store, const uint8_t*, int, RowId* id) {
            // The position is made up and set whatever the answer is. Store 99 is not part of the
            // table's chain, so finding it in the returned id proves that the id came from the
            // remote call.
            id->pos = make_rowpos(99, 0, 7);
            id->extra = 0;
            return next_answer("ins " + std::to_string(node) + ":" + std::to_string(store));
        };
        g_table_up.rfc_update_heap_row = [](uint16_t node, uint32_t, int blk, int slot, const Record*, bool part) {
            return next_answer("upd " + std::to_string(node) + " " + std::to_string(blk) + "/" + std::to_string(slot) +
                               (part ? " part" : " whole"));
        };
    }
};

TEST_F(RemoteTableTest, CallsGoToThePrimaryAgainUntilItStopsAnsweringNotPrimary) {
    TestTable tt = heap_table("R", {int_col("ID"), varchar_col("NAME", 8)});
    int32_t k1 = 1;
    tt.indexes = {{IDX_BTREE, 1, &k1, const_cast<char*>("in")}};
    Table* tab = tt.table();
    uint16_t node = 0;
    uint32_t store = 0;
    get_major_info(tt.chains[0], &node, &store);
    ASSERT_EQ(node, 2);
    const std::string at = "ins 2:" + std::to_string(store);
    // The first answer sends the insert round again, the second ends it. The log must show the
    // same call twice but the index entry once, after the success; adding it at each attempt would
    // leave a duplicate.
    remote_answers() = {HEAP_NOT_PRIMARY, HEAP_OK};
    const RowId id = insert_table_row(tab, rec({"0001", "ann"}));
    EXPECT_EQ(id.pos, make_rowpos(99, 0, 7));
    EXPECT_EQ(calls(), at + ";" + at + ";idx+ in ann;");
}

TEST_F(RemoteTableTest, AFailedStoreUpdateRaisesAndTouchesNoIndex) {
    TestTable tt = heap_table("R", {int_col("ID"), varchar_col("NAME", 8)});
    int32_t k1 = 1;
    tt.indexes = {{IDX_BTREE, 1, &k1, const_cast<char*>("in")}};
    Table* tab = tt.table();
    // No row is stored: the fake answers for the remote store, and the made-up block 3 and slot 4
    // merely have to arrive in the call unchanged.
    const RowId id{make_rowpos(tt.chains[0], 3, 4), 0};
    struct Case {
        int answer;
        int row;
    };
    // Each case starts with HEAP_NOT_PRIMARY, so the final answer is the one to the repeated call.
    // The indexed column NAME changes in all three, so missing index entries after HEAP_FULL and
    // HEAP_NO_ROW are due to the failure. -1 stands for no error.
    for (const Case& c : {Case{HEAP_FULL, ERR_DISK_SPACE}, Case{HEAP_NO_ROW, ERR_EMP_TUP}, Case{HEAP_OK, -1}}) {
        up_calls().clear();
        remote_answers() = {HEAP_NOT_PRIMARY, c.answer};
        EXPECT_EQ(raised_row([&] { update_table_row(tab, id, rec({"0001", "ann"}), upd({"=", "bob"}), true); }), c.row);
        const std::string sent = "upd 2 3/4 whole;upd 2 3/4 whole;";
        EXPECT_EQ(calls(), c.row == -1 ? sent + "idx- in ann;idx+ in bob;" : sent);
    }
}

}  // namespace
