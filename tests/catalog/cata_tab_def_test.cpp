// Table definition: create, change, drop and rollback against the rows,
// the stores and the cache; primary-key enforcement across a crash; a
// crash at every step of a drop; a failed create leaks no store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "access/log_full.h"
#include "cata_tabdef_util.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/table/cata_col_alter.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_alter.h"
#include "txn/ckpt/ckpt.h"
#include "runtime/sys_state.h"
#include "runtime/byte_at.h"
#include "runtime/error.h"
#include "txn/log/xlog_read.h"

using namespace zv::catalog;

namespace {

// Creates, alters and drops tables and indexes on real system tables, then checks that catalog
// rows, stores and the object cache agree after a commit, a rollback or a crash. A crash is either
// crash_and_recover() on an open transaction or this type thrown from a step hook or an abort
// callback to stop the work halfway, followed by the same recovery. After a recovery a test begins
// a new command and closes any copy it had cached before loading the table again. Store counts
// taken before and after show a leaked store.
struct Crash {};

class TabCreateTest : public TabDefTest {
protected:
    // Leaves the row uncommitted in the caller's transaction. A duplicate key surfaces here as an
    // RkError, after which the callers roll back before they go on.
    void insert(CataTable* t, const char* a, const char* b, int32_t c) {
        Record* r = new_record(curr_mem(), 3);
        SetStrVar(&record_cells(r)[0], a, static_cast<uint32_t>(std::strlen(a)));
        SetStrVar(&record_cells(r)[1], b, static_cast<uint32_t>(std::strlen(b)));
        var_set<int32_t>(&record_cells(r)[2], c);
        insert_table_row(&t->tab, r);
    }
    // B of the rows of t whose A is a, in scan order.
    std::vector<std::string> b_of(CataTable* t, const char* a) {
        ZVVar key{};
        SetStrVar(&key, a, static_cast<uint32_t>(std::strlen(a)));
        CScanPtr c(new CScan(0, t, "A", &key, false));
        std::vector<std::string> out;
        if (c->begin())
            while (c->next()) out.emplace_back(get_field_str(c.get(), "B"));
        return out;
    }
    // 0 stands for no such table, also when the name belongs to an object of another kind.
    int32_t table_id(const char* name) {
        const ObjInfo i = get_obj_info(DB, SCHEMA, name);
        return i.obj_type == OBJ_TABLE ? i.obj_id : 0;
    }
    // Every catalog row of the table and its stores are there (or none).
    void expect_table(int32_t id, bool whole, const std::vector<uint32_t>& stores) {
        // The counts fit only a table made from sample(): three columns, an index each for the
        // primary key on A and the unique key on B, and three constraints, those two keys and the
        // check on C. With whole false each count becomes 0.
        const int n = whole ? 1 : 0;
        EXPECT_EQ(rows("SYS_TABLES", "TABLE_ID", id), n);
        EXPECT_EQ(rows("SYS_OBJECTS", "OBJ_ID", id), n);
        EXPECT_EQ(rows("SYS_COLUMNS", "TABLE_ID", id), 3 * n);
        EXPECT_EQ(rows("SYS_INDEXES", "TABLE_ID", id), 2 * n);
        EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", id), 3 * n);
        for (uint32_t g : stores) {
            GStore rec{};
            // A store counts as there only if its record is found and names an owning object; for
            // a dropped table, either one failing is enough.
            EXPECT_EQ(get_gstore(g, &rec) && rec.obj_id != 0, whole) << "store " << g;
        }
        // Because of this check, call expect_table before load(), or after the cached copy was
        // closed.
        EXPECT_EQ(cache_get_obj(DB, id), nullptr) << "no stale copy stays cached";
    }
};

TEST_F(TabCreateTest, CreateWritesTheRowsKeysAndStores) {
    const int32_t id = create_table(DB, sample());
    // The checks up to the commit read the rows the open transaction wrote itself.
    EXPECT_EQ(table_id("T"), id);
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", id, "SCHEMA_ID"), SCHEMA);
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", id, "USER_ID"), OWNER);
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", id, "FIELD_NUM"), 3);
    EXPECT_EQ(texts("SYS_COLUMNS", "TABLE_ID", id, "COL_NAME"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(texts("SYS_INDEXES", "TABLE_ID", id, "KEYS"), (std::vector<std::string>{"\"A\"", "\"B\""}))
        << "the primary key's index first";
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", id, "DEFINE"),
              (std::vector<std::string>{"\"C\" > 0", "\"A\"", "\"B\""}));
    const std::vector<uint32_t> stores = table_stores(id);
    EXPECT_EQ(stores.size(), 3u) << "the heap store and one per index";
    // The table's row points at its heap store, the one registered under the table's own id; each
    // index's store is registered under the index's id.
    EXPECT_EQ(static_cast<uint32_t>(int_of("SYS_TABLES", "TABLE_ID", id, "GSTO_NO")), stores_of(id).at(0));
    commit();
    expect_table(id, true, stores);
}

TEST_F(TabCreateTest, RefusalsWriteNothing) {
    // Committed, so that the rollback after each case leaves T in place for the name-in-use case
    // and the store count stays comparable.
    create_table(DB, sample("T"));
    commit();
    const int before = used_stores();
    struct Case {
        const char* what;
        std::function<void(TableDef&)> edit;
        int row;
    };
    // The system table name is in lower case and the repeated column is "a" next to "A", so both
    // refusals also depend on names being folded before they are compared. The last case raises
    // the modifier of B to 1100 because B is a key column.
    const Case cases[] = {
        {"name in use", [](TableDef&) {}, ERR_OBJ_NAME_USED},
        {"system table name", [](TableDef& d) { d.name = "sys_tables"; }, ERR_OBJ_NAME_USED},
        {"no columns", [](TableDef& d) { d.cols.clear(); }, ERR_NO_COLUMNS},
        {"repeated column", [](TableDef& d) { d.cols[1].name = "a"; }, ERR_SAME_NAME_FIELD},
        {"unknown type", [](TableDef& d) { d.cols[2].type = "NOPE"; }, ERR_TYPE_NO_EXIST},
        {"two primary keys", [](TableDef& d) { d.keys[1].type = CONS_T_PRIMARY; }, ERR_MULT_PRIM_KEY},
        {"key on no column", [](TableDef& d) { d.keys[1].cols = {"Z"}; }, ERR_FIELD_NO_EXIST},
        {"copies", [](TableDef& d) { d.copies = 4; }, ERR_BAD_COPY_NUM},
        {"unit size", [](TableDef& d) { d.chunk = 4 * 1024 * 1024; }, ERR_BAD_CHUNK_SIZE},
        {"key too long", [](TableDef& d) { d.cols[1].mod = 1100; d.keys[1].cols = {"B"}; }, ERR_KEY_TOO_LONG},
    };
    for (const Case& c : cases) {
        // A fresh valid definition per case keeps the edits from piling up, so the expected error
        // can come only from this case's edit.
        TableDef d = sample("U");
        if (std::string(c.what) == "name in use") d.name = "T";
        c.edit(d);
        try {
            create_table(DB, d);
            ADD_FAILURE() << c.what << ": created";
        } catch (const RkError&) {
            EXPECT_EQ(curr_thd()->err.row, c.row) << c.what;
        }
        // A refused create leaves its transaction open; the rollback has to bring the store count
        // back before the next case starts.
        rollback();
        EXPECT_EQ(table_id("U"), 0) << c.what;
        EXPECT_EQ(used_stores(), before) << c.what << ": a store was left behind";
    }
}

TEST_F(TabCreateTest, FailingAfterItsStoresWereMadeLeaksNone) {
    const int before = used_stores();
    // Unpartitioned, partitioned, and subpartitioned: a large-object store
    // per piece.
    const PartiDef partings[] = {
        PartiDef{},
        PartiDef{PT_HASH, {"A"}, {"PART1", "PART2"}, {"0", "1"}, 0, PT_NONE, {}, {}, {}},
        PartiDef{PT_RANGE, {"C"}, {"P1", "P2"}, {"(10)", "MAXVALUES"}, 0, PT_HASH, {"A"}, {"S1", "S2"}, {"0", "1"}},
    };
    for (const PartiDef& parting : partings) {
        TableDef d = sample();
        d.cols.push_back(col("L", "CLOB"));
        d.parti = parting;
        // The referenced table does not exist, which is found out only after the stores were made;
        // that late failure is what the test needs.
        d.fks = {FkDef{"FK", "NOWHERE", {"C"}, {}, "", 0, false, false}};
        EXPECT_THROW(create_table(DB, d), RkError);
        EXPECT_EQ(curr_thd()->err.row, ERR_FK_TAB_NO_EXIST);
        const size_t parts = parting.type ? parting.names.size() : 1;
        // An unpartitioned table is one piece, two hash partitions are two, and two range
        // partitions with two subpartitions each are four. At two stores or more per piece, the
        // check below asks for at least 2, 4 and 8 new stores.
        const int pieces = static_cast<int>(parts * std::max<size_t>(1, parting.sub_names.size()));
        EXPECT_GE(used_stores(), before + 2 * pieces) << "the stores were made before the foreign key failed";
        // The stores are still counted after the throw, so it is the rollback that frees them and
        // not the failing create.
        rollback();
        EXPECT_EQ(used_stores(), before) << parting.type;
        EXPECT_EQ(table_id("T"), 0);
    }
}

TEST_F(TabCreateTest, CreateChangeDropAndRollbackKeepRowsStoresAndCacheEqual) {
    struct Case {
        const char* what;
        bool commit;
        bool whole;  // after the end
    };
    // Each case starts from a committed table with a cached copy and rows.
    const Case cases[] = {
        {"drop, committed", true, false},
        {"drop, rolled back", false, true},
    };
    for (const Case& c : cases) {
        const int32_t id = create_table(DB, sample());
        commit();
        // Taken before the drop, since expect_table needs the numbers of these very stores
        // afterwards.
        const std::vector<uint32_t> stores = table_stores(id);
        // Loading puts a copy in the cache; without it the check that the drop closes that copy
        // would prove nothing.
        CataTable* t = load(id);
        insert(t, "k1", "one", 1);
        commit();
        ASSERT_NE(cache_get_obj(DB, id), nullptr);
        drop_table(DB, "T", DROP_CHECK_DEPEND);
        EXPECT_EQ(cache_get_obj(DB, id), nullptr) << c.what << ": the drop closes the cached copy";
        if (c.commit) commit();
        else rollback();
        expect_table(id, c.whole, stores);
        // A committed drop is done here. A rolled-back one leaves T behind, which must still be
        // readable and must then be dropped so that the name is free for the creation below.
        if (!c.whole) continue;
        t = load(id);
        EXPECT_EQ(b_of(t, "k1"), std::vector<std::string>{"one"}) << c.what << ": the rows stay";
        drop_table(DB, "T", DROP_CHECK_DEPEND);
        commit();
    }
    // Creation rolled back: nothing stays, also not the stores.
    const int before = used_stores();
    const int32_t id = create_table(DB, sample());
    rollback();
    // No store numbers are passed, as none were noted before the rollback; the count on the next
    // line covers the stores instead.
    expect_table(id, false, {});
    EXPECT_EQ(used_stores(), before);
}

TEST_F(TabCreateTest, ALoadedTableCarriesItsLabelPolicyAndADropRemovesIt) {
    TableDef d;
    d.name = "T";
    d.copies = 1;
    d.cols = {col("A", "INTEGER"), col("LAB", "BIGINT")};
    const int32_t id = create_table(DB, d);
    // The policy row is written by hand and committed before the load, which turns it into
    // policy_id 7 on field 1 and hides that column. COL_NO counts from 0, so 1 is LAB.
    const CataTable* pt = sys_table("SYS_TABLE_POLICIES");
    Record* r = new_cata_row(pt);
    set_field_i4(r, pt, "DB_ID", DB);
    set_field_i4(r, pt, "TID", id);
    set_field_i4(r, pt, "PID", 7);
    set_field_i4(r, pt, "COL_NO", 1);
    set_field_i4(r, pt, "OPTIONS", 1);
    insert_table_row(&pt->tab, r);
    commit();
    const CataTable* t = load(id);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->tab.has_policy);
    EXPECT_EQ(t->tab.fields[1].policy_id, 7u);
    EXPECT_TRUE(t->cols[1].hidden);
    EXPECT_FALSE(t->cols[0].hidden);
    drop_table(DB, "T", DROP_CHECK_DEPEND);
    commit();
    EXPECT_EQ(rows("SYS_TABLE_POLICIES", "TID", id), 0);
}

TEST_F(TabCreateTest, IndexCreateAndDropFollowTheTransaction) {
    const int32_t id = create_table(DB, sample());
    commit();
    CataTable* t = load(id);
    // These two rows are not committed, so the rollback below removes them together with the
    // index, and they are inserted afresh after it.
    insert(t, "k1", "one", 1);
    insert(t, "k2", "two", 2);
    IndexDef ix;
    ix.name = "IC";
    ix.cols = {"C"};
    ix.unique = true;
    const int32_t ic = create_index(DB, t, ix);
    EXPECT_EQ(cache_get_obj(DB, id), nullptr) << "the table is closed to load its new index";
    EXPECT_EQ(stores_of(ic).size(), 1u);
    rollback();
    EXPECT_EQ(get_index_id(DB, id, "IC"), 0);
    EXPECT_TRUE(stores_of(ic).empty()) << "a rolled-back index frees its store";

    t = load(id);
    insert(t, "k1", "one", 1);
    // Both rows now hold 1 in C, so the unique index on C alone cannot be built, while one on A
    // and C can: the keys ("k1", 1) and ("k2", 1) differ.
    insert(t, "k2", "two", 1);
    commit();
    t = load(id);
    EXPECT_THROW(create_index(DB, t, ix), RkError) << "C holds a value twice";
    EXPECT_EQ(curr_thd()->err.row, ERR_DUP_VAL_ON_INDEX);
    rollback();
    // A create_index closes the cached table, so t has to be loaded again before it is used for
    // the next step.
    t = load(id);
    ix.cols = {"A", "C"};
    const int32_t ok = create_index(DB, t, ix);
    commit();
    t = load(id);
    EXPECT_THROW(insert(t, "k1", "three", 1), RkError) << "the built index holds the rows' keys";
    EXPECT_EQ(curr_thd()->err.row, ERR_DUP_VAL_ON_INDEX);
    rollback();

    // DROP INDEX: the store goes at the commit, a unique index's key row with it.
    EXPECT_THROW(drop_index(DB, "IC"), RkError);
    // An index is named together with its table, as in "T.IC"; the bare name is refused.
    EXPECT_EQ(curr_thd()->err.row, ERR_IDX_TAB_NAME);
    const std::vector<uint32_t> ic_store = stores_of(ok);
    drop_index(DB, "T.IC");
    // Freeing waits for the commit because a rollback must be able to give the index back with its
    // store.
    EXPECT_EQ(stores_of(ok), ic_store) << "kept until the commit";
    commit();
    EXPECT_TRUE(stores_of(ok).empty());
    EXPECT_EQ(get_index_id(DB, id, "IC"), 0);
    EXPECT_EQ(rows("SYS_INDEXES", "TABLE_ID", id), 2);
    // The name of a key's index is not set by the test and is read from the catalog: row 0 is the
    // primary key's index, row 1 that of the unique key on B.
    const int32_t b_index = get_index_id(DB, id, texts("SYS_INDEXES", "TABLE_ID", id, "INDEX_NAME").at(1).c_str());
    drop_index(DB, ("T." + texts("SYS_INDEXES", "TABLE_ID", id, "INDEX_NAME").at(1)).c_str());
    EXPECT_EQ(texts("SYS_CONSTRAINTS", "TABLE_ID", id, "DEFINE"), (std::vector<std::string>{"\"C\" > 0", "\"A\""}))
        << "the UNIQUE row on B went with its index";
    rollback();
    EXPECT_EQ(get_index_id(DB, id, texts("SYS_INDEXES", "TABLE_ID", id, "INDEX_NAME").at(1).c_str()), b_index);
    EXPECT_EQ(stores_of(b_index).size(), 1u) << "a rolled-back drop keeps the store";
    EXPECT_THROW(drop_index(DB, ("T." + texts("SYS_INDEXES", "TABLE_ID", id, "INDEX_NAME").at(0)).c_str()), RkError);
    EXPECT_EQ(curr_thd()->err.row, ERR_KEY_REFERENCED) << "the primary key's index stays";
}

TEST_F(TabCreateTest, PrimaryKeyRefusesADuplicateAcrossACrash) {
    const int32_t id = create_table(DB, sample());
    commit();
    CataTable* t = load(id);
    insert(t, "k1", "one", 1);
    insert(t, "k2", "two", 2);
    insert(t, "k3", "three", 3);
    commit();
    crash_and_recover();
    // Recovery ends with no active transaction, so a new command must begin before the catalog is
    // used again.
    begin_command(false);
    // The copy cached before the crash outlives it in this process; closing it makes load() build
    // the table anew from the recovered rows.
    close_cached_obj(DB, id);
    t = load(id);
    for (const char* k : {"k1", "k2", "k3"}) EXPECT_EQ(b_of(t, k).size(), 1u) << k;
    EXPECT_THROW(insert(t, "k2", "again", 9), RkError);
    EXPECT_EQ(curr_thd()->err.row, ERR_DUP_VAL_ON_INDEX);
    rollback();
    EXPECT_EQ(b_of(t, "k2"), std::vector<std::string>{"two"}) << "the first row stays";
    // "k4" is a new primary key, but "two" is already in B. The same key goes in after the
    // rollback, which shows that the refused insert left no entry behind in the primary key's
    // index.
    EXPECT_THROW(insert(t, "k4", "two", 4), RkError) << "the unique column too";
    rollback();
    insert(t, "k4", "four", 4);
    commit();
    EXPECT_EQ(b_of(t, "k4"), std::vector<std::string>{"four"});
}

TEST_F(TabCreateTest, ACrashAtEveryStepOfADropLeavesTheTableWhole) {
    // Static, so that the captureless hook below can read it.
    static int stop_at = 0;
    // Steps 1 to DROP_STEP_LAST inside the drop, then after it before the commit.
    for (int s = 1; s <= DROP_STEP_LAST + 1; ++s) {
        const int32_t id = create_table(DB, sample());
        commit();
        const std::vector<uint32_t> stores = table_stores(id);
        CataTable* t = load(id);
        insert(t, "k1", "one", 1);
        commit();
        stop_at = s;
        g_drop_step_hook = [](int step) {
            if (step == stop_at) throw Crash{};
        };
        // In the last round, s is DROP_STEP_LAST + 1 and the hook matches no step inside the drop.
        // The drop then runs to its end and the crash comes with the transaction still
        // uncommitted.
        if (s <= DROP_STEP_LAST) EXPECT_THROW(drop_table(DB, "T", DROP_CHECK_DEPEND), Crash) << "step " << s;
        else drop_table(DB, "T", DROP_CHECK_DEPEND);
        // Cleared before the recovery, since the drop at the end of the round has to run through
        // all its steps.
        g_drop_step_hook = nullptr;
        crash_and_recover();
        begin_command(false);
        close_cached_obj(DB, id);
        // No round reached a commit, so the recovery must undo whatever steps were done, including
        // in the round where the drop had finished.
        expect_table(id, true, stores);
        t = load(id);
        EXPECT_EQ(b_of(t, "k1"), std::vector<std::string>{"one"}) << "step " << s;
        // Shows that the recovered table can still be dropped normally, and frees the name T for
        // the next round.
        drop_table(DB, "T", DROP_CHECK_DEPEND);
        commit();
        expect_table(id, false, stores);
    }
}

// A crash after the drop's commit and before its callback frees the
// stores: the restart frees them, once; a table made since on the same
// numbers keeps its stores through a second restart.
TEST_F(TabCreateTest, ACrashBeforeTheDropsFreeingFreesTheStoresAtRestart) {
    const int before = used_stores();
    const int32_t id = create_table(DB, sample());
    commit();
    const std::vector<uint32_t> stores = table_stores(id);
    insert(load(id), "k1", "one", 1);
    commit();
    drop_table(DB, "T", DROP_CHECK_DEPEND);
    // This step runs in the commit's callback, after the commit itself is in the log, so the drop
    // stands although its stores are not yet freed.
    g_drop_step_hook = [](int step) {
        if (step == DROP_STEP_FREE) throw Crash{};
    };
    EXPECT_THROW(commit_trans(), Crash);
    g_drop_step_hook = nullptr;
    clean_trans();  // the dead process's block: the log has its end record
    EXPECT_EQ(used_stores(), before + static_cast<int>(stores.size())) << "the callback stopped before freeing";
    crash_and_recover();
    begin_command(false);
    expect_table(id, false, stores);
    // The count from before the creation is reached again only if the restart freed the heap store
    // and both index stores.
    EXPECT_EQ(used_stores(), before);

    const int32_t again = create_table(DB, sample());
    commit();
    insert(load(again), "k2", "two", 2);
    commit();
    const std::vector<uint32_t> kept = table_stores(again);
    // The second restart must not repeat the freeing of the first drop on stores that now belong
    // to the new table.
    crash_and_recover();
    begin_command(false);
    close_cached_obj(DB, again);
    expect_table(again, true, kept);
    EXPECT_EQ(b_of(load(again), "k2"), std::vector<std::string>{"two"});
}

// Chains logged for freeing and not yet freed when a checkpoint moves the
// roll-forward start past their record: the restart still frees them. A
// drop stopped after its commit, and a rolled-back creation (made before a
// checkpoint) stopped after the rollback's end record, each with a
// checkpoint just before the crash or none.
TEST_F(TabCreateTest, ChainsLeftByACrashAfterACheckpointAreFreedAtRestart) {
    // The last entry makes each checkpoint log the chains still waiting to be freed again. The
    // operations are process-wide, so the test resets them at its end.
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, relog_pending_stores});
    // Static, like the pointer below, because the lambdas that read it capture nothing.
    static bool ckpt_at_crash;
    const auto crash_point = [] {
        if (ckpt_at_crash) forcibly_checkpoint();
        throw Crash{};
    };
    // The plus turns the captureless lambda into a plain function pointer, which the step hook and
    // the abort callback can both call.
    static void (*crash)() = +crash_point;
    for (const bool drop : {true, false})
        for (const bool ckpt : {true, false}) {
            SCOPED_TRACE(std::string(drop ? "drop" : "rolled-back creation") + (ckpt ? ", checkpoint at the crash" : ""));
            ckpt_at_crash = ckpt;
            // The threads start before a checkpoint can be forced and stop before the recovery, in
            // each of the four rounds.
            start_buff_threads();
            const int before = used_stores();
            const int32_t id = create_table(DB, sample());
            // Read while the creation's rows are visible; after the rollback they would be gone.
            const std::vector<uint32_t> stores = table_stores(id);
            if (drop) {
                commit();
                drop_table(DB, "T", DROP_CHECK_DEPEND);
                g_drop_step_hook = [](int step) {
                    if (step == DROP_STEP_FREE) crash();
                };
                EXPECT_THROW(commit_trans(), Crash);
                g_drop_step_hook = nullptr;
            } else {
                // The creation is logged and checkpointed while its transaction is still open.
                // With ckpt set, a second checkpoint follows in the abort callback.
                forcibly_checkpoint();
                // Pushed last, so it runs before the callback that frees.
                on_trans_abort2([](void*) { crash(); }, nullptr);
                // The rollback has undone the catalog rows by now, but the crash callback stops it
                // before the stores are freed.
                EXPECT_THROW(rollback_trans(), Crash);
            }
            clean_trans();
            EXPECT_EQ(used_stores(), before + static_cast<int>(stores.size())) << "the crash came before the freeing";
            stop_buff_threads();
            crash_and_recover();
            begin_command(false);
            expect_table(id, false, stores);
            EXPECT_EQ(used_stores(), before);
        }
    set_ckpt_ops(CkptOps{});
}

// Chains logged for freeing, the freeing not yet done, while the log is
// kept full: each checkpoint (the one that frees a log file) logs them
// again right after its record, in room the log kept for them, and ends.
TEST_F(TabCreateTest, CheckpointsOnAFullLogLogPendingChainsAgain) {
    set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, relog_pending_stores});
    // Heads that name no store: left pending by a freeing that stops.
    std::vector<OwnedStore> chains;
    // 40 chains with heads from 0xFFFFF000 up, owned by the object ids 900 to 939.
    for (uint32_t i = 0; i < 40; ++i) chains.push_back({0xFFFFF000u + i, 900 + static_cast<int32_t>(i)});
    // Only registers the chains; the freeing is due at the commit, where the hook stops it and so
    // leaves all 40 pending.
    free_stores_at_commit(DB, chains);
    g_drop_step_hook = [](int step) {
        if (step == DROP_STEP_FREE) throw Crash{};
    };
    EXPECT_THROW(commit_trans(), Crash);
    g_drop_step_hook = nullptr;
    clean_trans();
    start_buff_threads();
    // The work done against the full log is nothing but forced checkpoints, each of which has to
    // find room for its own record and for the 40 pending chains.
    run_against_full_log(2 * 2 * 4 * MB, [] { return std::make_unique<TestThd>(); }, [](int) { forcibly_checkpoint(); });
    stop_buff_threads();
    // The records after the last checkpoint's name every chain.
    uint64_t pos = ctl_chkpt();
    uint16_t len = 0;
    // read_x moves pos on to the next record, so this first call must return the checkpoint's
    // record and the loop below continues right behind it.
    const uint8_t* r = read_x(1, &pos, &len);
    ASSERT_TRUE(r && xlog_rec_type(r) == X_CHKPT);
    std::set<uint32_t> relogged;
    // Stops at the end of the log or at the first record of another type, so only records that
    // directly follow the checkpoint count. The head of the chain lies 8 bytes past the record
    // header.
    while ((r = read_x(1, &pos, &len)) && xlog_rec_type(r) == X_OBJ_STORES)
        relogged.insert(byte_at::get<uint32_t>(r, XLOG_HDR_SIZE + 8));
    for (const OwnedStore& c : chains) EXPECT_TRUE(relogged.count(c.gstore)) << c.gstore;
    set_ckpt_ops(CkptOps{});
    begin_command(false);
}

// A creation the crash leaves uncommitted is undone with its stores; one
// rolled back before a committed creation that takes its id back is not
// mistaken for it.
TEST_F(TabCreateTest, ACrashDuringACreationFreesItsStoresAtRestart) {
    const int before = used_stores();
    int32_t id = create_table(DB, sample());
    std::vector<uint32_t> stores = table_stores(id);
    ASSERT_FALSE(stores.empty());
    // The creation was not committed, so the recovery has to undo its rows and free its stores.
    crash_and_recover();
    begin_command(false);
    expect_table(id, false, stores);
    EXPECT_EQ(used_stores(), before);

    id = create_table(DB, sample());
    rollback();
    const int32_t same = create_table(DB, sample());
    // The reused id is the point of what follows: the log now holds a rolled-back and a committed
    // creation under one id, and the restart must keep the stores of the second.
    EXPECT_EQ(same, id) << "the id goes back with the rollback";
    commit();
    stores = table_stores(same);
    crash_and_recover();
    begin_command(false);
    close_cached_obj(DB, same);
    expect_table(same, true, stores);
}

// Chains filled outside a transaction and installed later: a crash before
// the install, a failed fill and a rolled-back install free them; a
// committed install keeps them and leaves nothing to relog.
TEST_F(TabCreateTest, HeldStoresAreFreedUnlessTheirInstallCommits) {
    enum class End { Crash, FreeNow, InstallRollback, InstallCommit };
    // The simulated crash leaves this process's list of chains to relog as
    // it was (a real one ends the process): it comes last.
    for (End end : {End::InstallCommit, End::FreeNow, End::InstallRollback, End::Crash}) {
        commit();
        const int before = used_stores();
        // Two stores for the objects 901 and 902, made in a transaction of their own and
        // committed, so that no open transaction would undo them by itself.
        const std::vector<OwnedStore> held{{create_gstore(901, 1, 8 * 1024 * 1024, STO_DATA), 901},
                                           {create_gstore(902, 1, 8 * 1024 * 1024, STO_DATA), 902}};
        commit();
        // From here on the stores are noted as chains to free, which holds until an install
        // commits.
        hold_new_stores(DB, held);
        EXPECT_EQ(used_stores(), before + 2);
        switch (end) {
        case End::Crash:
            crash_and_recover();
            begin_command(false);
            break;
        // The path of a failed fill: the stores are freed at once, without an install.
        case End::FreeNow: free_held_stores(DB, held); break;
        case End::InstallRollback:
            install_held_stores(DB, held);
            rollback();
            break;
        case End::InstallCommit:
            install_held_stores(DB, held);
            commit();
            break;
        }
        // Of the four endings only the committed install may keep the stores.
        const bool kept = end == End::InstallCommit;
        for (const OwnedStore& h : held) EXPECT_EQ(get_gstore(h.gstore, nullptr), kept) << static_cast<int>(end);
        if (kept) {
            // Released: a checkpoint's tail no longer carries them.
            XlogTail tail{};
            // Room of 1 MiB, ample for the records of two chains, so that a chain absent from the
            // tail was released and not just left out for lack of space.
            tail.room = 1 << 20;
            relog_pending_stores(&tail);
            for (const std::vector<uint8_t>& r : tail.recs)
                for (const OwnedStore& h : held) EXPECT_NE(byte_at::get<uint32_t>(r.data(), XLOG_HDR_SIZE + 8), h.gstore);
            // The kept stores have no table that would be dropped later, so the test frees them
            // itself; the count below then holds for all four endings.
            for (const OwnedStore& h : held) free_owned_store(h.gstore, h.obj_id);
        }
        EXPECT_EQ(used_stores(), before) << static_cast<int>(end);
    }
}

TEST_F(TabCreateTest, DroppedStoresAreFreedOnce) {
    const int32_t id = create_table(DB, sample());
    commit();
    const std::vector<uint32_t> stores = table_stores(id);
    drop_table(DB, "T", DROP_CHECK_DEPEND);
    commit();
    for (uint32_t g : stores) EXPECT_FALSE(get_gstore(g, nullptr)) << g;
    // A number handed to another object since is not freed by a repeat.
    const uint32_t other = create_gstore(77, 1, 8 * 1024 * 1024, STO_DATA);
    // The call takes the owner's id along with the store number and frees only a store still owned
    // by it. Numbers that are free, or that belong to object 77 by now, give false.
    for (uint32_t g : stores) EXPECT_FALSE(free_owned_store(g, id));
    EXPECT_TRUE(get_gstore(other, nullptr));
}

TEST_F(TabCreateTest, OnlineAndOwnerChangesRewriteTheRowsAndCloseTheCachedTable) {
    const int32_t id = create_table(DB, sample());
    commit();
    // Loaded only to have a cached copy that the change must close.
    load(id);
    set_table_online(DB, "T", false);
    EXPECT_EQ(cache_get_obj(DB, id), nullptr);
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", id, "ONLINE"), 0);
    rollback();
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", id, "ONLINE"), 1);

    // The owner change looks the new owner up among the users, so the user manager is set up and
    // BOB gets a row with id 120.
    init_auth_mgr(64, 64, 64, 2);
    const CataTable* users = sys_table("SYS_USERS");
    Record* r = new_cata_row(users);
    set_field_i4(r, users, "DB_ID", DB);
    set_field_i4(r, users, "USER_ID", 120);
    set_field_str(r, users, "USER_NAME", "BOB");
    set_field_bool(r, users, "IS_ROLE", false);
    // The user is valid from one day ago to one day ahead: 86400000000 microseconds are 24 hours.
    set_field_i8(r, users, "START_TIME", sys_time_us.load() - 86400000000LL);
    set_field_i8(r, users, "UNTIL_TIME", sys_time_us.load() + 86400000000LL);
    set_field_bool(r, users, "LOCKED", false);
    set_field_bool(r, users, "EXPIRED", false);
    set_field_i4(r, users, "SESSION_QUOTA", -1);
    // The copy lives in the command's memory, because the string returned by hash_password ends
    // with this statement while the record is inserted only on the next one.
    set_field_clob1(r, users, "PASSWORD", mc_strdup(curr_mem(), hash_password("pw").c_str()));
    insert_table_row(&users->tab, r);
    commit();
    EXPECT_THROW(chg_table_owner(DB, "T", "NOBODY"), RkError);
    EXPECT_EQ(curr_thd()->err.row, ERR_USER_NO_EXIST);
    rollback();
    load(id);
    chg_table_owner(DB, "T", "BOB");
    EXPECT_EQ(cache_get_obj(DB, id), nullptr);
    commit();
    EXPECT_TRUE(schema_exists(DB, 120)) << "the user's own schema is made";
    // Both the table's own row and its object row carry owner and schema, and both must say 120,
    // the schema id being equal to the user id.
    for (const char* t : {"SYS_TABLES", "SYS_OBJECTS"}) {
        const char* key = std::string(t) == "SYS_TABLES" ? "TABLE_ID" : "OBJ_ID";
        EXPECT_EQ(int_of(t, key, id, "USER_ID"), 120) << t;
        EXPECT_EQ(int_of(t, key, id, "SCHEMA_ID"), 120) << t;
    }
    EXPECT_EQ(get_obj_info(DB, 120, "T").obj_id, id);
    // The first T has moved to schema 120, so the name is free again in the original schema;
    // giving this second T to BOB as well then collides with the first.
    const int32_t second = create_table(DB, sample());
    commit();
    EXPECT_THROW(chg_table_owner(DB, "T", "BOB"), RkError);
    EXPECT_EQ(curr_thd()->err.row, ERR_OWNER_HAS_TAB);
    rollback();
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", second, "SCHEMA_ID"), SCHEMA);
}

TEST_F(TabCreateTest, ColumnChangesKeepABoundedTypeHistory) {
    const int32_t id = create_table(DB, sample());
    // Number of history entries of column 2, which is C: the scan is keyed by the table id, and
    // COL_NO narrows it to one row. A null history counts as 0.
    auto history = [&]() -> int32_t {
        ZVVar k{};
        var_set<int32_t>(&k, id);
        CScanPtr c(new CScan(DB, sys_table("SYS_COLUMNS"), "TABLE_ID", &k, false));
        ZVVar n{};
        var_set<int32_t>(&n, 2);
        c->add_key("COL_NO", &n);
        if (!c->begin() || !c->next() || cata_test_null(c.get(), "COL_HISTORY")) return 0;
        const ColHis* h = bin2col_his(curr_mem(), reinterpret_cast<const uint8_t*>(get_field_bin(c.get(), "COL_HISTORY")),
                                      get_field_len(c.get(), "COL_HISTORY"));
        return h ? h->count : 0;
    };
    append_col_his(DB, id, 2, 40, nullptr);
    // Rewrites the column's type only; the single entry counted below comes from the append before
    // it.
    cata_alt_attr(DB, id, 2, col("C", "BIGINT"));
    EXPECT_EQ(history(), 1);
    EXPECT_EQ(texts("SYS_COLUMNS", "TABLE_ID", id, "TYPE_NAME").at(2), "BIGINT");
    // Starts at 1 for the entry already there and rises after each append that succeeds. When one
    // throws, changes therefore equals the number of entries stored; the bound of 1000 only ends
    // the loop if nothing is ever refused.
    int changes = 1;
    try {
        for (; changes < 1000; ++changes) append_col_his(DB, id, 2, 40 + changes, nullptr);
        ADD_FAILURE() << "the history never filled";
    } catch (const RkError&) {
        EXPECT_EQ(curr_thd()->err.row, ERR_COL_HIS_FULL);
    }
    EXPECT_EQ(history(), changes) << "the refused change wrote nothing";
    cata_alt_attr(DB, id, 2, col("C", "INTEGER"));
    EXPECT_EQ(history(), changes) << "rewriting the column keeps the rows' history";

    set_field_def_val(DB, id, 2, "7");
    set_field_def_val(DB, id, 2, "8");
    EXPECT_EQ(history(), changes) << "a default change adds nothing";
    EXPECT_EQ(texts("SYS_COLUMNS", "TABLE_ID", id, "DEF_VAL").at(2), "8");
    set_field_not_null(DB, id, 2, true);
    set_table_field_num(DB, id, 3);
    set_table_acl(DB, id, false, 4);
    // 11 is 1011 in binary: the bit of value 4 given above is off and the other three low bits are
    // on.
    EXPECT_EQ(int_of("SYS_TABLES", "TABLE_ID", id, "ACL_MASK"), 11);
    // Column numbers count from 0 and the name is folded, so "c" gives 2. An unknown name gives
    // -100, which cannot be mistaken for a column.
    EXPECT_EQ(scan_get_field_no(DB, id, "c"), 2);
    EXPECT_EQ(scan_get_field_no(DB, id, "Q"), -100);
}

}  // namespace
