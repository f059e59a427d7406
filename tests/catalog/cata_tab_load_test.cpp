// Loading tables from their catalog rows, opening and closing them: what a
// loaded table holds, the rows that make a load fail or are skipped, a
// load failing at each of its steps, a table with a primary key across a
// crash, and first opens racing an inserter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "cata_tab_util.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/table/cata_tab_names.h"
#include "runtime/node_list.h"
#include "runtime/mem.h"
#include "txn/txn_util.h"

using namespace zv::catalog;

namespace {

// Returned by value, so a test can change its own copy before storing it. The final false on the
// third index makes it the invalid one, so a good load holds two indexes: ORDERS_PK in slot 0 and
// ORDERS_QN in slot 1.
TabDef orders() {
    return TabDef{1010, "ORDERS",
                  {{"ID", "INTEGER", -1, true}, {"QTY", "INTEGER", -1, false, "0"}, {"NOTE", "VARCHAR", 40}},
                  {{1011, "ORDERS_PK", "\"ID\"", true},
                   {1012, "ORDERS_QN", "QTY,NOTE"},
                   {1013, "ORDERS_OLD", "NOTE", false, false, IDX_BTREE, false}}};
}

TEST_F(TabLoadTest, AHeapTableLoadsItsColumnsIndexesAndConstraintRows) {
    make_table(orders());
    add_cons(1010, "ORDERS_PK", "P", "\"ID\"");
    add_cons(1010, "QTY_POS", "C", "\"QTY\">=0");
    add_cons(1010, "BAD", "Z", "?");  // a type no reader knows
    next_cmd();
    CataTable* t = open_table(DB, 1010, LOCK_IS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, table_of_obj(cache_get_obj(DB, SCHEMA, "ORDERS"))) << "cached under its name too";
    ASSERT_EQ(t->tab.field_num, 3);
    EXPECT_STREQ(t->tab.fields[2].name, "NOTE");
    EXPECT_EQ(t->tab.fields[0].type_id, type_num(TypeID::Integer));
    EXPECT_TRUE(t->tab.fields[0].not_null);
    EXPECT_TRUE(t->tab.fields[2].varying);
    EXPECT_EQ(t->tab.fields[2].decl_len, 40);
    EXPECT_STREQ(t->cols[1].def_text, "0");
    EXPECT_EQ(t->cols[2].def_text, nullptr);
    // The invalid index is not loaded and marks nothing.
    ASSERT_EQ(t->index_count, 2);
    EXPECT_EQ(t->tab.index_num, 2);
    EXPECT_STREQ(t->indexes[0]->name, "ORDERS_PK");
    EXPECT_TRUE(t->indexes[0]->is_primary);
    EXPECT_EQ(t->indexes[1]->field_num, 2);
    // Column numbers count from 0, so the second key column NOTE, third in the table, is 2.
    EXPECT_EQ(t->indexes[1]->key_cols[1], 2);
    // Column 0 is marked through ORDERS_PK, columns 1 and 2 through ORDERS_QN, so all three are
    // expected to be set.
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(t->cols[c].parti_key) << c;
    // The primary key's check; the constraint rows as stored, the unreadable
    // one skipped and still in its table.
    ASSERT_EQ(t->tab.cons_num, 1);
    EXPECT_EQ(t->tab.cons[0].kind, CONS_UNIQUE);
    EXPECT_EQ(t->tab.cons[0].obj, t->indexes[0]);
    // Three rows were added and the one of type 'Z' is skipped, which leaves ORDERS_PK in slot 0
    // and QTY_POS in slot 1. This is asserted fatally because the next lines read slot 1.
    ASSERT_EQ(t->cons_row_num, 2);
    EXPECT_EQ(t->cons_rows[1].type, 'C');
    EXPECT_STREQ(t->cons_rows[1].define, "\"QTY\">=0");
    EXPECT_EQ(t->cons_rows[1].update_action, 'n');
    EXPECT_EQ(cons_rows(1010), 3);
    EXPECT_EQ(t->cols[0].repet_rate, 1.0) << "a one-column primary key";
    EXPECT_EQ(open_table(DB, 1010, LOCK_IS), t) << "the second open is the cached table";
}

TEST_F(TabLoadTest, RowsThatDoNotMatchTheTableFailItsLoadAndLeaveNothing) {
    struct Case {
        const char* what;
        // Applied to a fresh copy of orders(), so a case damages one thing and leaves no trace in
        // the cases after it.
        std::function<void(TabDef&)> change;
        int row;  // -1: the load finds no table
    };
    // The first five cases expect open_table to return null without raising; the last three expect
    // it to raise the given error. The full-text case only switches the kind, because ORDERS_QN
    // already has two key columns.
    const Case cases[] = {
        {"a type that does not exist", [](TabDef& d) { d.cols[1].type = "NOSUCH"; }, -1},
        {"a column number past the count", [](TabDef& d) { d.cols[2].col_no = 7; }, -1},
        {"a column number twice", [](TabDef& d) { d.cols[2].col_no = 0; }, -1},
        {"a column missing", [](TabDef& d) { d.field_num = 4; }, -1},
        {"an offline table", [](TabDef& d) { d.online = false; }, -1},
        {"an index over a column it does not have", [](TabDef& d) { d.idxs[1].keys = "QTY,GONE"; },
         ERR_FIELD_NO_EXIST},
        {"a full-text index of two columns", [](TabDef& d) { d.idxs[1].kind = IDX_FULLTEXT; }, ERR_CATA_DAMAGED},
        {"a partitioned table without its partition rows", [](TabDef& d) { d.parti_type = 1; }, ERR_CATA_DAMAGED},
    };
    // The cases share one catalog, so each needs ids of its own. Tables get 2000, 2010 up to 2070,
    // and the indexes are shifted by the same number: 1011 becomes 3011 in the first case and 3021
    // in the second, so none collide.
    int32_t id = 2000;
    for (const Case& c : cases) {
        TabDef d = orders();
        d.id = id;
        d.name = "T" + std::to_string(id);
        for (IdxDef& x : d.idxs) x.id += id;
        id += 10;
        c.change(d);
        make_table(d);
        next_cmd();
        // Stays null when open_table throws, since the assignment is then never reached. The check
        // below therefore holds for both kinds of failure.
        CataTable* t = nullptr;
        EXPECT_EQ(raised_row([&] { t = open_table(DB, d.id, LOCK_IS); }), c.row) << c.what;
        EXPECT_EQ(t, nullptr) << c.what;
        EXPECT_TRUE(nothing_left(d.id, d.name.c_str())) << c.what;
        begin_command(false);
    }
}

TEST_F(TabLoadTest, ALoadFailingAtEachStepLeavesNothingCachedAndFreesItsMemory) {
    make_table(orders());
    add_cons(1010, "QTY_POS", "C", "\"QTY\">=0");
    commit_trans();
    // Static, so that the hook, a lambda without captures, can still read it. Null disarms the
    // hook without removing it.
    static const char* fail_at = nullptr;
    // Throws when the load reaches the step named in fail_at and lets the other steps pass, so one
    // hook serves every round of the loop.
    g_tab_load_step = [](const char* step) {
        if (fail_at && std::strcmp(step, fail_at) == 0) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, step);
    };
    for (const char* step :
         {"columns", "lobs", "indexes", "constraints", "triggers", "statistics", "foreign keys", "publish"}) {
        fail_at = step;
        begin_command(false);
        // The baseline is taken after begin_command and just before the load, so the comparison
        // below covers what the failed load itself allocated. The later the step, the more has to
        // be undone; "publish" comes last in the list.
        const uint64_t before = mem_stats(as_ctx(&cata_mem)).blocks;
        EXPECT_EQ(raised_row([&] { open_table(DB, 1010, LOCK_IS); }), ERR_TAB_NO_EXIST) << step;
        EXPECT_TRUE(nothing_left(1010, "ORDERS")) << step;
        EXPECT_EQ(mem_stats(as_ctx(&cata_mem)).blocks, before) << step;
        commit_trans();
        // Another transaction can load: the loader lock was given back.
        std::thread([] {
            zvt::TxnThd me;
            EXPECT_NE(lock(tab_loader_lock_id(DB), LOCK_X, 0), 0);
            commit_trans();
        }).join();
    }
    // With the hook disarmed, the same stored rows must load. This shows that the failures came
    // from the hook and that eight failed loads did not spoil a later one.
    fail_at = nullptr;
    begin_command(false);
    CataTable* t = open_table(DB, 1010, LOCK_IS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index_count, 2);
}

TEST_F(TabLoadTest, OpeningByNameFindsTablesThenSystemTables) {
    make_table(orders());
    next_cmd();
    CataTable* t = open_table(DB, "ORDERS", LOCK_IS, -1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tab.id, 1010u);
    EXPECT_EQ(open_table(DB, "ORDERS", LOCK_IS, -1), t);
    // A system table is found by its bare name, and the result must be the very object that
    // sys_table returns, not a second copy.
    EXPECT_EQ(open_table(DB, "SYS_TABLES", LOCK_IS, -1), sys_table("SYS_TABLES"));
    EXPECT_EQ(open_table(DB, "NOPE", LOCK_IS, -1), nullptr);
    // A wrong schema in front is an error even though the table part names a system table, whereas
    // the unknown bare name above just gives null. A name of three parts is refused as malformed.
    EXPECT_EQ(raised_row([&] { open_table(DB, "NOSCHEMA.SYS_TABLES", LOCK_IS, -1); }), SCHEMA_NOT_EXIST);
    EXPECT_EQ(raised_row([&] { open_table(DB, "A.B.C", LOCK_IS, -1); }), OBJ_NAME_ERR);
}

TEST_F(TabLoadTest, TableNamesComeQualifiedByTheirSchema) {
    // The expected names start with MAIN, which has to come from a stored schema row, so the test
    // writes that row for the schema id that its tables use.
    put_row("SYS_SCHEMAS", [](Record* r, const CataTable* t) {
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "SCHEMA_ID", SCHEMA);
        set_field_str(r, t, "SCHEMA_NAME", "MAIN");
    });
    make_table(orders());
    make_table(TabDef{1020, "ACCTS", {{"ID", "INTEGER"}}, {}});
    next_cmd();
    EXPECT_STREQ(get_table_name(DB, 1020), "MAIN.ACCTS");
    EXPECT_EQ(get_table_name(DB, 1030), nullptr);
    std::vector<std::string> all;
    for (List* c = get_all_tab_name(DB); c; c = lnext(c)) all.push_back(static_cast<const char*>(lfirst(c)));
    // The comparison depends on order: ORDERS, with the lower id and created first, is expected
    // before ACCTS.
    EXPECT_EQ(all, (std::vector<std::string>{"MAIN.ORDERS", "MAIN.ACCTS"}));
}

TEST_F(TabLoadTest, ALockNotGrantedInTimeGivesNullAndRecordsTheError) {
    make_table(orders());
    commit_trans();
    // The handshake between the threads: 0 at the start, 1 once the holder has the exclusive lock,
    // 2 once the main thread has made its attempt. The holder commits only after seeing 2, so the
    // lock is held during the whole attempt.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        zvt::TxnThd me;
        begin_command(false);
        glock(table_lock_id(DB, 1010), LOCK_X, -1);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        commit_trans();
    });
    while (phase.load() != 1) std::this_thread::yield();
    begin_command(false);
    EXPECT_EQ(open_table(DB, "ORDERS", LOCK_S, 0), nullptr);
    EXPECT_EQ(curr_thd()->err.row, ERR_TAB_LOCK_TIMEOUT);
    // Must come before the join, or the holder would spin forever. The checks above are EXPECT and
    // not ASSERT for the same reason: an early return would destroy a thread that is still
    // joinable and end the program.
    phase = 2;
    holder.join();
}

TEST_F(TabLoadTest, ATableWithAPrimaryKeyComesBackWithItsRowsAndIndexAfterACrash) {
    TabDef d{1020, "ACCTS", {{"ID", "INTEGER", -1, true}, {"BAL", "INTEGER"}}, {{1021, "ACCTS_PK", "\"ID\"", true}}};
    make_table(d);
    next_cmd();
    CataTable* t = open_table(DB, 1020, LOCK_IX);
    ASSERT_NE(t, nullptr);
    for (int32_t k : {7, 3, 9}) insert_table_row(&t->tab, int_row(2, k, k * 100));
    commit_trans();
    begin_command(false);
    insert_table_row(&t->tab, int_row(2, 5, 500));  // never committed
    close_table(t, false);
    // Keeps whatever is printed during recovery out of the test's output; the captured text is
    // dropped.
    testing::internal::CaptureStdout();
    crash_and_recover();
    // The cache and the system tables are set up again before the user table is opened. The old t
    // belongs to the time before the crash and is replaced by the open below, never read.
    init_catalog_cache();
    open_system_tables();
    testing::internal::GetCapturedStdout();
    begin_command(false);
    t = open_table(DB, 1020, LOCK_IS);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->index_count, 1);
    // Four rows were inserted but only keys 7, 3 and 9 were committed, so the count must be 3. The
    // index checks then tell a lost row from one that wrongly survived.
    EXPECT_EQ(t->row_num, 3);
    for (int32_t k : {7, 3, 9}) EXPECT_EQ(index_hits(t->indexes[0], k), 1) << k;
    EXPECT_EQ(index_hits(t->indexes[0], 5), 0);
}

TEST_F(TabLoadTest, FirstOpensRacingAnInserterNeverSeeHalfATable) {
    make_table(TabDef{1030, "HOT", {{"K", "INTEGER", -1, true}, {"V", "INTEGER"}}, {{1031, "HOT_PK", "K", true}}});
    commit_trans();
    // A slow index step widens the window in which half a table could be
    // seen.
    g_tab_load_step = [](const char* step) {
        if (std::strcmp(step, "indexes") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    constexpr int OPENERS = 8, ROWS = 200;
    std::atomic<bool> go{false};
    // What each opener got, kept for comparison after the join. Atomic because the threads write
    // it while others run.
    std::atomic<CataTable*> seen[OPENERS] = {};
    std::atomic<int> half{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < OPENERS; ++i)
        threads.emplace_back([&, i] {
            zvt::TxnThd me;
            while (!go.load()) std::this_thread::yield();
            begin_command(false);
            CataTable* t = open_table(DB, 1030, LOCK_IS);
            // A null table counts as half a table too. The three numbers are the one index, seen
            // both in the cached table and in its inner table, and the check that comes with the
            // primary key.
            if (!t || t->index_count != 1 || t->tab.index_num != 1 || t->tab.cons_num != 1) ++half;
            seen[i] = t;
            commit_trans();
        });
    threads.emplace_back([&] {
        zvt::TxnThd me;
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < ROWS; ++k) {
            begin_command(false);
            // Opened anew for each row, in a transaction of its own, so the first insert can fall
            // right after the first load. A row inserted before the index was attached would have
            // no index entry.
            CataTable* t = open_table(DB, 1030, LOCK_IX);
            if (!t) {
                ++half;
                break;
            }
            insert_table_row(&t->tab, int_row(2, k, k));
            commit_trans();
        }
    });
    // Releases all nine threads together, so that their first opens overlap.
    go = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(half.load(), 0);
    begin_command(false);
    CataTable* t = open_table(DB, 1030, LOCK_IS);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < OPENERS; ++i) EXPECT_EQ(seen[i].load(), t) << "loaded once";
    int missed = 0;
    // The comparison is evaluated before the addition, so this adds 1 for each key that is not
    // found exactly once, whether it is absent or doubled.
    for (int k = 0; k < ROWS; ++k) missed += index_hits(t->indexes[0], k) != 1;
    EXPECT_EQ(missed, 0);
}

}  // namespace
