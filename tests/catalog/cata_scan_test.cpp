// The catalog cursor over hand-built system tables in real stores: a table
// of cases with the scan kind and the index observable, the case rules of
// names, NULL getters, updates that keep untouched cells, removes, reads
// and changes at a told row position, the
// transaction's own rows, a command rollback of the cursor's changes, and
// the errors of missing columns.
#include <gtest/gtest.h>

#include "cata_scan_util.h"
#include "types/type_obj.h"

using namespace zv::catalog;

namespace {

using Ids = std::vector<int32_t>;

// User ids are unique across both databases, so a list of ids tells exactly which rows were read.
// Alice and alice fold to the same name in databases 1 and 2, Carol has no alias, and only user 1
// has a NOTE and a TIMES; the tests below lean on these differences.
class CursorTest : public CataScanTest {
protected:
    CursorTest() {
        add_user(1, 1, "Alice", "al", "first", 7);
        add_user(1, 2, "bob", "B0B");
        add_user(1, 3, "Carol", nullptr);
        add_user(2, 4, "alice", "x");
        add_named(tables, 1, 10, "T1");
        add_named(tables, 1, 11, "t2");
        add_named(objects, 1, 20, "O1");
        add_named(objects, 1, 21, "O2");
    }
};

}  // namespace

// Each case opens a cursor with at most one key from the constructor and one from add_key, checks
// the chosen index before begin and the scan kind after it, then compares the ids read.
TEST_F(CursorTest, CasesOfKeysIndexesAndScanKinds) {
    const struct {
        const char* what;
        int tab;  // 0 users, 1 tables, 2 objects
        // A 0 here gives the cursor no DB_ID key, so rows of both databases qualify.
        int32_t db;
        const char* col;
        KeyVal v;
        const char* add_col;
        KeyVal add_v;
        bool update;
        CScanKind kind;
        // The index is chosen apart from the scan kind: the locking case still reports USER_IDX
        // with two keys, although it reads sequentially.
        const char* index;
        // Counts the leading index columns that have a key. For USER_ID 2 in database 1, only
        // DB_ID fits USER_IDX, so the count is 1; USER_ID then filters rows 1, 2 and 3 down to 2.
        uint32_t keys;
        Ids rows;
    } cases[] = {
        {"name through its index, any case", 0, 1, "USER_NAME", "alice", nullptr, {}, false,
         CScanKind::Index, "USER_IDX", 2, {1}},
        {"the same name upper-cased", 0, 1, "USER_NAME", "ALICE", nullptr, {}, false,
         CScanKind::Index, "USER_IDX", 2, {1}},
        {"the database key separates", 0, 2, "USER_NAME", "Alice", nullptr, {}, false,
         CScanKind::Index, "USER_IDX", 2, {4}},
        {"a column no index leads with after DB_ID filters", 0, 1, "USER_ID", 2, nullptr, {},
         false, CScanKind::Index, "USER_IDX", 1, {2}},
        {"no DB_ID key: sequential", 0, 0, "USER_NAME", "bob", nullptr, {}, false, CScanKind::Seq,
         nullptr, 0, {2}},
        {"the alias index", 0, 1, "ALIAS", "Al", nullptr, {}, false, CScanKind::Index, "ALIAS_IDX",
         2, {1}},
        {"add_key narrows, the index stays", 0, 1, nullptr, {}, "USER_ID", 3, false,
         CScanKind::Index, "USER_IDX", 1, {3}},
        {"add_key on a name never picks its index", 0, 1, nullptr, {}, "ALIAS", "b0b", false,
         CScanKind::Index, "USER_IDX", 1, {2}},
        {"a locking cursor reads sequentially", 0, 1, "USER_NAME", "carol", nullptr, {}, true,
         CScanKind::Seq, "USER_IDX", 2, {3}},
        {"no key at all", 0, 0, nullptr, {}, nullptr, {}, false, CScanKind::Seq, nullptr, 0,
         {1, 2, 3, 4}},
        {"a table without an index", 2, 1, "OBJ_NAME", "o1", nullptr, {}, false, CScanKind::Seq,
         nullptr, 0, {20}},
        {"a name of another table through its index", 1, 1, "TABLE_NAME", "T2", nullptr, {},
         false, CScanKind::Index, "REL_IDX", 2, {11}},
        {"a name nobody has", 0, 1, "USER_NAME", "nobody", nullptr, {}, false, CScanKind::Index,
         "USER_IDX", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CataTable* t = c.tab == 0 ? users : c.tab == 1 ? tables : objects;
        CScanPtr s = cursor(t, c.db, c.col, c.v, c.update);
        if (c.add_col) {
            // The cell is released before begin, so the cursor can't lean on it while it reads:
            // the added key needs its own copy of the text.
            ZVVar v = c.add_v.cell();
            s->add_key(c.add_col, &v);
            var_release(&v);
        }
        // This must stop the test on a mismatch, because the name is read through the index
        // pointer next.
        ASSERT_EQ(s->index() != nullptr, c.index != nullptr);
        if (c.index) {
            EXPECT_STREQ(s->index()->name, c.index);
        }
        EXPECT_EQ(s->index_key_count(), c.keys);
        // The index and its key count are already known here, but the scan kind is settled by
        // begin, so this check has to come before that call.
        EXPECT_EQ(s->scan_kind(), CScanKind::None) << "nothing made before begin";
        s->begin();
        EXPECT_EQ(s->scan_kind(), c.kind);
        std::vector<int32_t> got;
        while (s->next()) got.push_back(get_field_i4(s.get(), t->tab.fields[1].name));
        // Index and sequential scans may return rows in different orders; the cases list their ids
        // in ascending order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.rows);
    }
}

TEST_F(CursorTest, NameKeysAreStoredFoldedAndFoundWhateverTheirCase) {
    CScanPtr s = cursor(users, 1, "USER_ID", 2);
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    char* name = get_field_str(s.get(), "USER_NAME");
    EXPECT_STREQ(name, "BOB") << "an indexed name is folded when stored";
    // EXPECT_STREQ takes a null pointer as equal to nullptr alone, so an empty text would fail
    // here.
    EXPECT_STREQ(get_field_str(s.get(), "NOTE"), nullptr);

    // A case-sensitive catalog stores and seeks the names of ordinary
    // system tables as given; users, schemas and databases still fold.
    g_cata_fold_case = false;
    // Both rows are added after folding is switched off, so they show how names are stored in that
    // mode.
    add_named(tables, 1, 12, "Mixed");
    add_user(1, 5, "Dave", nullptr);
    EXPECT_EQ(ids(cursor(tables, 1, "TABLE_NAME", "mixed")), Ids{});
    EXPECT_EQ(ids(cursor(tables, 1, "TABLE_NAME", "Mixed")), Ids{12});
    // Dave was stored with folding off and is still found as dave, so the users table folds both
    // on store and on seek. Database 0 then checks the same through a sequential scan, where no
    // index seek is involved.
    EXPECT_EQ(ids(cursor(users, 1, "USER_NAME", "dave")), Ids{5});
    EXPECT_EQ(ids(cursor(users, 0, "USER_NAME", "dAVE")), Ids{5}) << "the filter folds on the users table";
    // Column names follow the switch too: lower-case table_name is unknown here, but finds the
    // column once folding is back on.
    EXPECT_EQ(raised_row([&] { cursor(tables, 1, "table_name", "x"); }), ERR_SYS_FIELD_NO_EXIST);
    g_cata_fold_case = true;
    EXPECT_EQ(ids(cursor(tables, 1, "table_name", "t1")), Ids{10});
}

// Carol's row has NULL in ALIAS, NOTE and TIMES. The getters' 0 looks the same as a stored 0, so
// cata_test_null is the way to tell them apart.
TEST_F(CursorTest, NullCellsReadAsZeroOrNoneAndTestNull) {
    CScanPtr s = cursor(users, 1, "USER_NAME", "carol");
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_EQ(get_field_str(s.get(), "ALIAS"), nullptr);
    EXPECT_EQ(get_field_bin(s.get(), "ALIAS"), nullptr);
    EXPECT_EQ(get_field_i8(s.get(), "TIMES"), 0);
    EXPECT_EQ(get_field_len(s.get(), "NOTE"), 0);
    EXPECT_EQ(get_field_char(s.get(), "NOTE"), 0);
    EXPECT_TRUE(cata_test_null(s.get(), "TIMES"));
    EXPECT_FALSE(cata_test_null(s.get(), "USER_ID"));
    EXPECT_EQ(get_field_len(s.get(), "USER_NAME"), 5);
    // The lower-case column name is accepted because the fixture turns folding on; the result is
    // the first character of the stored CAROL.
    EXPECT_EQ(get_field_char(s.get(), "user_name"), 'C');
    EXPECT_EQ(get_field_len(s.get(), "ROWID"), 16) << "the pseudo columns follow the table's";
    EXPECT_FALSE(s->next());
    s = cursor(users, 1, "USER_NAME", "alice");
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_EQ(get_field_i8(s.get(), "TIMES"), 7);
    EXPECT_STREQ(get_field_str(s.get(), "NOTE"), "first");
}

TEST_F(CursorTest, UpdateKeepsUntouchedCellsAndMovesIndexedNames) {
    {
        // The locking cursor lives in its own block, so it is freed before the row is read back.
        CScanPtr s = cursor(users, 1, "USER_NAME", "alice", true);
        ASSERT_TRUE(s->begin());
        ASSERT_TRUE(s->next());
        // A new row has no assigned cells, and update takes over just the ones a setter touched.
        // ALIAS set to nullptr counts as assigned and becomes NULL, while TIMES is left alone and
        // keeps 7.
        Record* r = new_cata_row(users);
        set_field_str(r, users, "NOTE", "changed");
        set_field_str(r, users, "ALIAS", nullptr);
        s->update(r);
        // The changed row still matches the name key, so this shows that the cursor doesn't return
        // its own new version.
        EXPECT_FALSE(s->next());
    }
    CScanPtr s = cursor(users, 1, "USER_NAME", "ALICE");
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_STREQ(get_field_str(s.get(), "NOTE"), "changed");
    EXPECT_TRUE(cata_test_null(s.get(), "ALIAS")) << "a setter with no text writes NULL";
    EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), 1) << "untouched cells keep their values";
    EXPECT_EQ(get_field_i8(s.get(), "TIMES"), 7);
    EXPECT_STREQ(get_field_str(s.get(), "USER_NAME"), "ALICE");
    EXPECT_EQ(ids(cursor(users, 1, "ALIAS", "al")), Ids{}) << "the old alias entry no longer finds the row";

    // A row updated with no assigned cell is written unchanged.
    s = cursor(users, 1, "USER_NAME", "bob", true);
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    s->update(new_cata_row(users));
    // The lookup goes through the alias index, so the empty update must leave that entry able to
    // find the row.
    EXPECT_EQ(ids(cursor(users, 1, "ALIAS", "b0b")), Ids{2});

    // A name key changed through the cursor is found under its new name.
    s = cursor(users, 1, "USER_NAME", "bob", true);
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    Record* r = new_cata_row(users);
    set_field_str(r, users, "USER_NAME", "robert");
    s->update(r);
    // The lookup seeks in USER_IDX, so update must have added an entry under the new name as well
    // as changing the row.
    EXPECT_EQ(ids(cursor(users, 1, "USER_NAME", "Robert")), Ids{2});
    EXPECT_EQ(ids(cursor(users, 1, "USER_NAME", "bob")), Ids{}) << "the old entry is filtered out";
}

TEST_F(CursorTest, RemoveDeletesTheCurrentRowOnly) {
    // With a database key and no column key the cursor covers users 1, 2 and 3; user 4 lies in
    // database 2 and must survive.
    CScanPtr s = cursor(users, 1, nullptr, {}, true);
    ASSERT_TRUE(s->begin());
    s->remove();  // no current row yet: nothing
    int seen = 0;
    // The removal happens in the middle of the scan and must not cut it short, so seen still
    // reaches 3. Which user comes second is left to the scan order, and the checks below don't
    // assume it.
    while (s->next())
        if (++seen == 2) s->remove();
    s->remove();  // past the end: nothing
    EXPECT_EQ(seen, 3);
    // One of three rows is gone in database 1, and one of four over both databases.
    EXPECT_EQ(ids(cursor(users, 1)).size(), 2u);
    EXPECT_EQ(ids(cursor(users, 0)).size(), 3u);
    const Ids left = ids(cursor(users, 1));
    // Finds out which id was removed by its absence, then asks for it by key, so that a keyed read
    // is checked as well as the full one.
    for (int32_t id : {1, 2, 3})
        if (std::find(left.begin(), left.end(), id) == left.end()) {
            EXPECT_EQ(ids(cursor(users, 1, "USER_ID", id)), Ids{}) << "removed " << id;
        }
}

// A cursor told a row's position reads that row only, when the keys hold
// for it; through it a locking cursor changes and removes the row, and a
// position whose row is gone, or holds another row, yields nothing.
TEST_F(CursorTest, APositionReadsTheRowThereWhenTheKeysHold) {
    // Returns the position of a user's row as a plain number, which is used after the cursor that
    // supplied it is gone.
    auto place = [&](int32_t id) {
        CScanPtr s = cursor(users, 1, "USER_ID", id);
        EXPECT_TRUE(s->begin() && s->next());
        return s->position();
    };
    const uint64_t bob = place(2), carol = place(3);
    ASSERT_NE(bob, 0u);
    ASSERT_NE(bob, carol);
    // Reads through a told position, which has to be given before begin. The database and USER_ID
    // keys are still tested against the row found there, and the scan kind is Position even when
    // no row comes back.
    auto at = [&](uint64_t pos, int32_t db, int32_t id, bool update = false) {
        CScanPtr s = cursor(users, db, "USER_ID", id, update);
        s->at_position(pos);
        Ids got;
        if (s->begin())
            while (s->next()) got.push_back(get_field_i4(s.get(), "USER_ID"));
        EXPECT_EQ(s->scan_kind(), CScanKind::Position);
        return got;
    };
    EXPECT_EQ(at(bob, 1, 2), Ids{2});
    EXPECT_EQ(at(bob, 1, 3), Ids{}) << "another row is there";
    EXPECT_EQ(at(bob, 2, 2), Ids{}) << "the database key holds too";
    EXPECT_EQ(at(bob + 200, 1, 2), Ids{}) << "a slot past the page's rows";
    {
        CScanPtr s = cursor(users, 1, "USER_ID", 2, true);
        s->at_position(bob);
        ASSERT_TRUE(s->begin() && s->next());
        EXPECT_EQ(s->position(), bob);
        Record* r = new_cata_row(users);
        set_field_str(r, users, "NOTE", "moved");
        s->update(r);
        EXPECT_FALSE(s->next()) << "one row only";
    }
    // The update left the row where it was: the old position still reads it, now with the new
    // NOTE.
    CScanPtr s = cursor(users, 1, "USER_ID", 2);
    s->at_position(bob);
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_STREQ(get_field_str(s.get(), "NOTE"), "moved");
    {
        CScanPtr r = cursor(users, 1, "USER_ID", 3, true);
        r->at_position(carol);
        ASSERT_TRUE(r->begin() && r->next());
        r->remove();
    }
    // The saved number outlives its row, so a read there must yield nothing, for a plain cursor
    // and for a locking one.
    EXPECT_EQ(at(carol, 1, 3), Ids{}) << "removed";
    EXPECT_EQ(at(carol, 1, 3, true), Ids{});
    EXPECT_EQ(ids(cursor(users, 1)), (Ids{1, 2})) << "only that row";
}

TEST_F(CursorTest, TheTransactionsOwnRowsAreSeenBeforeCommit) {
    // Rows written in the running command, through the table layer and
    // through another cursor, before this cursor begins.
    add_user(1, 6, "Eve", "e");
    // Carol's row came from the fixture and gets its alias here, so this covers a changed row,
    // where Eve's covers an inserted one.
    CScanPtr w = cursor(users, 1, "USER_NAME", "carol", true);
    ASSERT_TRUE(w->begin());
    ASSERT_TRUE(w->next());
    Record* r = new_cata_row(users);
    set_field_str(r, users, "ALIAS", "cc");
    w->update(r);
    // Frees the locking cursor before the lookups begin.
    w.reset();
    // The three lookups take different paths to uncommitted rows: the name index, a sequential
    // scan because database 0 gives no key, and the alias index.
    EXPECT_EQ(ids(cursor(users, 1, "USER_NAME", "eve")), Ids{6});
    EXPECT_EQ(ids(cursor(users, 0, "USER_NAME", "EVE")), Ids{6});
    EXPECT_EQ(ids(cursor(users, 1, "ALIAS", "CC")), Ids{3});
    // Another transaction does not see them.
    zvt::Worker other;
    // Filled on the worker and compared here afterwards. Eve's row isn't committed yet, so the
    // worker's own transaction must find nothing.
    Ids seen;
    other.now([&] {
        begin_command(false);
        seen = ids(cursor(users, 1, "USER_NAME", "eve"));
    });
    EXPECT_EQ(seen, Ids{});
    // The rollback runs on the worker because the transaction to end is the worker's, not this
    // thread's.
    other.now([] { rollback_trans(); });
}

TEST_F(CursorTest, ACommandRollbackUndoesTheCursorsChanges) {
    // Closes the command in which the fixture added its rows. If the update shared that command,
    // the rollback would take Alice's row away too and the read at the end would find nothing.
    end_command();
    begin_command(false);
    CScanPtr s = cursor(users, 1, "USER_NAME", "alice", true);
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    Record* r = new_cata_row(users);
    set_field_str(r, users, "NOTE", "lost");
    s->update(r);
    // Undoes the command but not the transaction, so a new command can begin and still see the
    // fixture's rows.
    rollback_cmd();
    begin_command(false);
    s = cursor(users, 1, "USER_NAME", "alice");
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_STREQ(get_field_str(s.get(), "NOTE"), "first");
}

TEST_F(CursorTest, MissingColumnsAreErrorsNamingTableAndColumn) {
    // The column is checked as the cursor is constructed, before any begin, and the error text is
    // left on the calling thread.
    EXPECT_EQ(raised_row([&] { cursor(users, 1, "NOPE", 1); }), ERR_SYS_FIELD_NO_EXIST);
    EXPECT_NE(std::string(curr_thd()->err.text).find("NOPE"), std::string::npos);
    CScanPtr s = cursor(users, 1);
    ZVVar v{};
    EXPECT_EQ(raised_row([&] { s->add_key("NOPE", &v); }), ERR_SYS_FIELD_NO_EXIST);

    // A table whose first column is not DB_ID takes no database key.
    CataTable* snap = make_table("SNAP_SOURCES", 40, {"SRC_ID", "SRC_NAME"});
    // A nonzero database adds a DB_ID key, which this table can't take. With 0 no such key is
    // added, so the same table opens and simply has no rows.
    EXPECT_EQ(raised_row([&] { cursor(snap, 1); }), ERR_SYS_FIELD_NO_EXIST);
    EXPECT_NE(std::string(curr_thd()->err.text).find("DB_ID"), std::string::npos);
    EXPECT_EQ(ids(cursor(snap, 0)), Ids{});

    // A getter on a missing column raises and leaves the cursor to its
    // owner: it still reads, and the owner frees all of it.
    LinkMem* m = create_link_mem(curr_mem(), false);
    {
        // Makes m the current memory, so the cursor's blocks are counted there.
        MemSwitch in(as_ctx(m));
        s = cursor(users, 1, "USER_NAME", "bob");
        ASSERT_TRUE(s->begin());
        ASSERT_TRUE(s->next());
        // Without blocks here, the count of 0 after the reset would prove nothing.
        ASSERT_GT(mem_stats(as_ctx(m)).blocks, 0u);
        EXPECT_EQ(raised_row([&] { get_field_i4(s.get(), "NOPE"); }), ERR_SYS_FIELD_NO_EXIST);
        EXPECT_NE(std::string(curr_thd()->err.text).find("SYS_USERS"), std::string::npos);
        EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), 2) << "the cursor still reads";
        // The pointer is declared outside this block, so the cursor must be freed by hand before m
        // is destroyed beneath it.
        s.reset();
        EXPECT_EQ(mem_stats(as_ctx(m)).blocks, 0u) << "the owner freed the cursor";
    }
    destroy_mem(as_ctx(m));

    // A setter on a missing column is a system exception.
    Record* r = new_cata_row(users);
    // Setters fail differently from getters: the error has system level and its row is
    // SYS_COL_NOFOUND, not ERR_SYS_FIELD_NO_EXIST.
    EXPECT_EQ(raised_level([&] { set_field_i4(r, users, "NOPE", 1); }), LV_SYSTEM);
    EXPECT_EQ(curr_thd()->err.row, SYS_COL_NOFOUND);
}

TEST_F(CursorTest, AMissingStoreIsCatalogDamage) {
    // Index 0 of users is USER_IDX, the one a lookup by name goes through, so this case fails at
    // the index store while the table's own store is intact.
    users->indexes[0]->lets[0].first_gstore = 0;
    EXPECT_EQ(raised_row([&] { ids(cursor(users, 1, "USER_NAME", "bob")); }), ERR_CATA_DAMAGED);
    CataTable* bare = make_table("SYS_BARE", 9, {"DB_ID", "ID"});
    // This table has no index, so the cursor reads the table's own store, whose number is now 0.
    const_cast<uint32_t*>(bare->tab.first_gstores)[0] = 0;
    EXPECT_EQ(raised_row([&] { ids(cursor(bare, 1)); }), ERR_CATA_DAMAGED);
    // A store that the table names but that is gone.
    commit_trans();
    begin_command(false);
    // Unlike the zeroed numbers above, the table keeps its old store number and the store itself
    // goes away. The drop gets its own transaction, committed before the cursor opens.
    drop_gstores(objects->tab.first_gstores[0]);
    commit_trans();
    begin_command(false);
    EXPECT_EQ(raised_row([&] { ids(cursor(objects, 1)); }), ERR_CATA_DAMAGED);
    EXPECT_NE(std::string(curr_thd()->err.text).find("SYS_OBJECTS"), std::string::npos);
}

TEST_F(CursorTest, SettersWriteBytesAndLargeObjectValues) {
    // Database 3 holds no fixture rows, so the lookup below can find this row alone.
    Record* r = new_cata_row(users);
    set_field_i4(r, users, "DB_ID", 3);
    set_field_i4(r, users, "USER_ID", 9);
    const char note[] = "0123456789";
    // The length leaves out the terminator, so the value is read back as bytes plus length, not as
    // a C string.
    set_field_data(r, users, "NOTE", note, 10);
    set_field_data(r, users, "ALIAS", "ab", 2);
    set_field_dbstr(r, users, "USER_NAME", "zed");
    // A null pointer wins over the length: the cell becomes NULL although 8 bytes are announced.
    set_field_data(r, users, "TIMES", nullptr, 8);
    // Cell 5 is TIMES, counting the columns of USERS from 0.
    EXPECT_TRUE(record_cells(r)[5].cap & CAP_ASSIGNED) << "no bytes: NULL, but assigned";
    EXPECT_TRUE(var_is_null(&record_cells(r)[5]));
    insert_table_row(&users->tab, r);
    CScanPtr s = cursor(users, 3, "USER_NAME", "ZED");
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_EQ(std::string(get_field_bin(s.get(), "NOTE"), static_cast<size_t>(get_field_len(s.get(), "NOTE"))), note);
    EXPECT_STREQ(get_field_str(s.get(), "ALIAS"), "AB") << "an indexed name column is folded";
    EXPECT_EQ(s->scan_kind(), CScanKind::Index);

    Record* c = new_cata_row(users);
    // The blob keeps this very pointer, so the text has to live as long as the cell is used.
    const char* text = "a large object's text";
    set_field_clob1(c, users, "NOTE", text);
    // Cell 4 is NOTE. The pointer leads into the record itself, so it also shows what the later
    // setter does to the same cell.
    const ZVVar* cell = &record_cells(c)[4];
    ASSERT_FALSE(var_is_null(cell));
    const auto* b = static_cast<const Blob*>(cell->v.ptr);
    EXPECT_EQ(b->kind, LOB_POINTER);
    EXPECT_EQ(b->u.ptr, text) << "no copy";
    EXPECT_EQ(b->length, std::strlen(text));
    // A null text replaces the blob set before with NULL, in the same cell.
    set_field_clob(c, users, "NOTE", nullptr);
    EXPECT_TRUE(var_is_null(cell));
}
