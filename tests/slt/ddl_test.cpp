// The DDL statements run as SQL text on an internal session, their effects
// read back through the catalog cursor: rows, cache and stores after a
// CREATE TABLE, after one that fails at each of its steps, after TRUNCATE
// and one that fails at each step, and across a crash between two DDL
// statements. The records of the statements are not included here: their
// names clash with the catalog's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "access/gstore/gstore.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/cata_sys_util.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "ddl_fixture.h"
#include "runtime/error.h"
#include "slt/slt_local.h"
#include "sql/ddl/ddl_frame.h"
#include "storage/file/file_io.h"
#include "test_thd.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

struct DdlCrash {};

constexpr int32_t RACE_SYNO_DEFINED_CODE = 20001;

// Polls until pred holds or ms pass; whether it held.
template <class Pred>
bool race_wait(Pred pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}

class DdlTest : public SqlDbTest {
protected:
    explicit DdlTest(bool threads = true) : SqlDbTest(threads) {}
    ~DdlTest() override { g_ddl_step_hook = nullptr; }

    // One request as the administrator with every right.
    static SltReply sql(const std::string& text, int32_t user = INTERNAL_USER_ID) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(user);
        return b.run_statement(text);
    }
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    static int rows(const char* table, const char* col, int32_t v) {
        ZVVar key{};
        var_set<int32_t>(&key, v);
        CScanPtr c(new CScan(DB, sys_table(table), col, &key, false));
        int n = 0;
        if (c->begin())
            while (c->next()) ++n;
        return n;
    }
    static std::vector<std::string> texts(const char* table, const char* col, int32_t v, const char* out) {
        ZVVar key{};
        var_set<int32_t>(&key, v);
        CScanPtr c(new CScan(DB, sys_table(table), col, &key, false));
        std::vector<std::string> r;
        if (c->begin())
            while (c->next()) {
                const char* s = get_field_str(c.get(), out);
                r.emplace_back(s ? s : "<null>");
            }
        return r;
    }
    static int32_t id_of(const char* name) { return get_obj_info(DB, 1, name).obj_id; }
    static int used_stores() {
        int n = 0;
        for (uint32_t g = 1; g < 512; ++g) n += get_gstore(g, nullptr) ? 1 : 0;
        return n;
    }
    // The store heads a table's catalog rows name: data, indexes, lobs.
    static std::vector<int32_t> stores_named(int32_t id) {
        std::vector<int32_t> out;
        for (const char* t : {"SYS_TABLES", "SYS_INDEXES", "SYS_LOBS"}) {
            ZVVar key{};
            var_set<int32_t>(&key, id);
            CScanPtr c(new CScan(DB, sys_table(t), "TABLE_ID", &key, false));
            const char* col = std::string(t) == "SYS_LOBS" ? "LOB_GSTOS" : "GSTO_NO";
            if (c->begin())
                while (c->next()) out.push_back(get_field_i4(c.get(), col));
        }
        return out;
    }
    static int table_rows(int32_t id) {
        begin_command(true);
        CataTable* t = open_table(DB, id, LOCK_S);
        EXPECT_NE(t, nullptr);
        int n = 0;
        if (t) {
            CScanPtr c(new CScan(0, t, nullptr, nullptr, false));
            if (c->begin())
                while (c->next()) ++n;
        }
        end_command();
        stop_trans();
        return n;
    }
    static void insert_rows(int32_t id, int n) {
        begin_command(false);
        CataTable* t = open_table(DB, id, LOCK_IX);
        ASSERT_NE(t, nullptr);
        for (int i = 1; i <= n; ++i) {
            Record* r = new_cata_row(t);
            set_field_i4(r, t, "A", i);
            if (t->tab.field_num > 1) set_field_str(r, t, "B", ("b" + std::to_string(i)).c_str());
            insert_table_row(&t->tab, r);
        }
        end_command();
        stop_trans();
    }
    static bool cached(int32_t id) {
        begin_command(true);
        const bool found = open_cached_table(DB, id, LOCK_S) != nullptr;
        end_command();
        stop_trans();
        return found;
    }
    static void fail_at(int step) {
        static int at;
        at = step;
        g_ddl_step_hook = [](int s) {
            if (s == at) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        };
    }
};

TEST_F(DdlTest, CreateTableWritesItsRowsKeysAndDefaultAndCachesTheTable) {
    const int before = used_stores();
    ok("CREATE TABLE sysdba.t (a INTEGER PRIMARY KEY, b VARCHAR(20) UNIQUE, c INTEGER CHECK (c > 0), "
       "d INTEGER DEFAULT 5 + 1, e CLOB)");
    const int32_t id = id_of("T");
    ASSERT_GT(id, 0);
    EXPECT_EQ(rows("SYS_TABLES", "TABLE_ID", id), 1);
    EXPECT_EQ(texts("SYS_COLUMNS", "TABLE_ID", id, "COL_NAME"), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(texts("SYS_COLUMNS", "TABLE_ID", id, "DEF_VAL"),
              (std::vector<std::string>{"<null>", "<null>", "<null>", "(5 + 1)", "<null>"}));
    EXPECT_EQ(rows("SYS_INDEXES", "TABLE_ID", id), 2);
    EXPECT_EQ(rows("SYS_LOBS", "TABLE_ID", id), 1);
    std::vector<std::string> kinds = texts("SYS_CONSTRAINTS", "TABLE_ID", id, "CONS_TYPE");
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"C", "P", "U"}));
    // The table, its two key indexes and its large-object column.
    EXPECT_EQ(used_stores(), before + 4);
    EXPECT_TRUE(cached(id));
}

// Two sessions making one synonym at once: the second waits for the name
// lock of the first and then finds its row, instead of writing a second.
TEST_F(DdlTest, TwoSessionsMakingOneSynonymAtOnceMakeOneRow) {
    ok("CREATE TABLE syn_race (a INTEGER)");
    static std::atomic<int> entered;
    static std::atomic<bool> release;
    entered = 0;
    release = false;
    // The first to have written its row waits there, its transaction open.
    g_ddl_step_hook = [](int s) {
        if (s == 40 && entered++ == 0)
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    SltReply first, second;
    std::thread a([&] {
        TestThd thd;
        first = sql("CREATE SYNONYM racy FOR syn_race");
    });
    ASSERT_TRUE(race_wait([] { return entered == 1; }, 60000));
    std::thread b([&] {
        TestThd thd;
        second = sql("CREATE PUBLIC SYNONYM syn_race2 FOR syn_race");
        second = sql("CREATE SYNONYM racy FOR syn_race");
    });
    // The second session makes its public synonym, then waits on the name.
    EXPECT_FALSE(race_wait([] { return entered >= 3; }, 500));
    release = true;
    a.join();
    b.join();
    g_ddl_step_hook = nullptr;
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_EQ(second.code, RACE_SYNO_DEFINED_CODE) << second.error;
    EXPECT_EQ(rows("SYS_SYNONYMS", "DB_ID", DB), 2);
}

TEST_F(DdlTest, CreateTableFailingAtEachStepLeavesRowsCacheAndStoresAsBefore) {
    ok("CREATE TABLE keep (a INTEGER)");
    const int tables = rows("SYS_TABLES", "DB_ID", DB), stores = used_stores();
    for (int step = 1; step <= 4; ++step) {
        fail_at(step);
        const SltReply r = sql("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(8), c CLOB, UNIQUE (b, a))");
        g_ddl_step_hook = nullptr;
        EXPECT_FALSE(r.ok) << "step " << step;
        EXPECT_EQ(rows("SYS_TABLES", "DB_ID", DB), tables) << "step " << step;
        EXPECT_EQ(id_of("T"), 0) << "step " << step;
        EXPECT_EQ(used_stores(), stores) << "step " << step;
    }
    ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(8), c CLOB, UNIQUE (b, a))");
    EXPECT_TRUE(cached(id_of("T")));
}

TEST_F(DdlTest, TruncateEmptiesTheTableAndFailingAtEachStepKeepsItsRows) {
    ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(8) UNIQUE, c CLOB)");
    const int32_t id = id_of("T");
    insert_rows(id, 3);
    const std::vector<int32_t> old = stores_named(id);
    ASSERT_EQ(old.size(), 4u);
    const int stores = used_stores();
    for (int step = 10; step <= 14; ++step) {
        fail_at(step);
        EXPECT_FALSE(sql("TRUNCATE TABLE t").ok) << "step " << step;
        g_ddl_step_hook = nullptr;
        EXPECT_EQ(stores_named(id), old) << "step " << step;
        EXPECT_EQ(used_stores(), stores) << "step " << step;
        EXPECT_EQ(table_rows(id), 3) << "step " << step;
    }
    ok("TRUNCATE TABLE t");
    EXPECT_EQ(table_rows(id), 0);
    const std::vector<int32_t> now = stores_named(id);
    EXPECT_EQ(now.size(), old.size());
    for (int32_t g : now) EXPECT_TRUE(std::find(old.begin(), old.end(), g) == old.end()) << g;
    EXPECT_EQ(used_stores(), stores);
    // The emptied table takes rows again, its keys checked in new indexes.
    insert_rows(id, 2);
    EXPECT_EQ(table_rows(id), 2);
}

TEST_F(DdlTest, IndexesAreBuiltFromTheRowsAndAFailedBuildLeavesNothing) {
    ok("CREATE TABLE t (a INTEGER, b VARCHAR(8))");
    const int32_t id = id_of("T");
    insert_rows(id, 3);
    ok("CREATE INDEX t_ab ON t (a, b)");
    EXPECT_EQ(texts("SYS_INDEXES", "TABLE_ID", id, "KEYS"), std::vector<std::string>{"\"A\",\"B\""});
    const int stores = used_stores();
    // Rows 1 to 3 again: a unique index over A cannot be built.
    insert_rows(id, 3);
    const SltReply r = sql("CREATE UNIQUE INDEX t_a ON t (a)");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(rows("SYS_INDEXES", "TABLE_ID", id), 1);
    EXPECT_EQ(used_stores(), stores);
    begin_command(true);
    CataTable* t = open_table(DB, id, LOCK_S);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index_count, 1);
    end_command();
    stop_trans();
}

TEST_F(DdlTest, PrivilegesAreTestedBeforeTheStatementActs) {
    ok("CREATE TABLE t (a INTEGER)");
    for (const char* text : {"CREATE TABLE u (a INTEGER)", "TRUNCATE TABLE t", "CREATE INDEX t_a ON t (a)",
                             "CREATE SCHEMA s9"}) {
        const SltReply r = sql(text, 105);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.code, 18012) << text;
    }
    EXPECT_EQ(id_of("U"), 0);
    EXPECT_EQ(get_schema_id(DB, "S9"), 0);
    // A system table is refused as such, before any right is tested.
    EXPECT_EQ(sql("TRUNCATE TABLE sys_users", 105).code, 5038);
}

// The audit trail is the one system table that may be emptied, and only by
// a holder of the audit right: its rows go in the statement's
// transaction, so a failure keeps them.
TEST_F(DdlTest, OnlyTheAuditRightEmptiesTheAuditTrail) {
    begin_command(false);
    init_sys_auths(DB, SYS_ADMIN_NAME);
    const int32_t auditor = get_user_id(DB, "AUDITOR");
    const CataTable* t = sys_table("SYS_AUDIT_RESULTS");
    for (int i = 0; i < 3; ++i) {
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_str(r, t, "OBJ_NAME", "T");
        insert_table_row(&t->tab, r);
    }
    end_command();
    stop_trans();
    const auto trail = [] {
        begin_command(true);
        int n = 0;
        CScanPtr c(new CScan(DB, sys_table("SYS_AUDIT_RESULTS"), nullptr, nullptr, false));
        if (c->begin())
            while (c->next()) ++n;
        end_command();
        stop_trans();
        return n;
    };
    ASSERT_EQ(trail(), 3);
    EXPECT_EQ(sql("TRUNCATE TABLE sys_audit_results", get_user_id(DB, "ADMIN")).code, 18012) << "the administrator holds no audit right";
    fail_at(10);
    EXPECT_FALSE(sql("TRUNCATE TABLE sys_audit_results", auditor).ok);
    g_ddl_step_hook = nullptr;
    EXPECT_EQ(trail(), 3);
    const SltReply r = sql("TRUNCATE TABLE sys_audit_results", auditor);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(trail(), 0);
    EXPECT_EQ(sql("TRUNCATE TABLE sys_users", auditor).code, 5038);
}

class DdlCrashTest : public DdlTest {
protected:
    DdlCrashTest() : DdlTest(false) {}
};

TEST_F(DdlCrashTest, ACrashBetweenTwoStatementsKeepsTheFirstAndTheSecondWholeOrNot) {
    // Steps 1 to 4 inside the second CREATE, then none: it commits.
    for (int step = 1; step <= 5; ++step) {
        ok("CREATE TABLE t_first (a INTEGER PRIMARY KEY)");
        const int stores = used_stores();
        static int at;
        at = step;
        g_ddl_step_hook = [](int s) {
            if (s == at) throw DdlCrash{};
        };
        bool crashed = false;
        SltReply r;
        try {
            r = sql("CREATE TABLE t_second (a INTEGER PRIMARY KEY, b CLOB)");
        } catch (const DdlCrash&) {
            crashed = true;
        }
        EXPECT_EQ(crashed, step <= 4) << "step " << step << ": " << r.error;
        g_ddl_step_hook = nullptr;
        crash_and_recover();
        EXPECT_GT(id_of("T_FIRST"), 0) << "step " << step;
        EXPECT_EQ(rows("SYS_TABLES", "TABLE_ID", id_of("T_FIRST")), 1) << "step " << step;
        const int32_t second = id_of("T_SECOND");
        if (step <= 4) {
            EXPECT_EQ(second, 0) << "step " << step;
            EXPECT_EQ(used_stores(), stores) << "step " << step;
        } else {
            ASSERT_GT(second, 0);
            EXPECT_EQ(stores_named(second).size(), 3u);
            EXPECT_EQ(table_rows(second), 0);
        }
        end_command();
        ok("DROP TABLE t_first");
        if (step > 4) ok("DROP TABLE t_second");
    }
}

// A crash at a step of TRUNCATE or REINDEX, before the statement's commit
// (its new stores are named by no catalog row once it is undone) or after
// it, before the old stores went (named by none since the commit): the next
// start frees every chain no catalog row names, so the table holds as many
// as before and its rows are those of the outcome.
TEST_F(DdlCrashTest, ACrashDuringTruncateOrReindexLeavesNoStoreBehind) {
    struct Case {
        const char* text;
        int step;  // a TRUNCATE or REINDEX step, or DROP_STEP_FREE after the commit
        int rows;  // left after the restart
    };
    const Case cases[] = {
        {"TRUNCATE TABLE t", 10, 3}, {"TRUNCATE TABLE t", 11, 3}, {"TRUNCATE TABLE t", 12, 3},
        {"TRUNCATE TABLE t", 13, 3}, {"TRUNCATE TABLE t", 14, 3}, {"TRUNCATE TABLE t", DROP_STEP_FREE, 0},
        {"REINDEX t.*", 20, 3},      {"REINDEX t.*", DROP_STEP_FREE, 3},
    };
    const int before = used_stores();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at step " + std::to_string(c.step));
        ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(8) UNIQUE, c CLOB)");
        const int32_t id = id_of("T");
        insert_rows(id, 3);
        // The table, its two key indexes and its large-object column.
        ASSERT_EQ(used_stores(), before + 4);
        static int at;
        at = c.step;
        // What the dead process held in memory goes with it: the
        // transaction's callbacks never run, nothing rolls it back.
        const auto crash = [](int s) {
            if (s != at) return;
            clean_trans();
            throw DdlCrash{};
        };
        if (c.step == DROP_STEP_FREE) g_drop_step_hook = crash;
        else g_ddl_step_hook = crash;
        bool crashed = false;
        try {
            sql(c.text);
        } catch (const DdlCrash&) {
            crashed = true;
        }
        g_ddl_step_hook = nullptr;
        g_drop_step_hook = nullptr;
        EXPECT_TRUE(crashed);
        crash_and_recover();
        close_cached_obj(DB, id);
        end_command();
        EXPECT_EQ(used_stores(), before + 4);
        EXPECT_EQ(stores_named(id).size(), 4u);
        EXPECT_EQ(table_rows(id), c.rows);
        ok("DROP TABLE t");
    }
}

// Tables made and dropped one after another: each drop's units are free
// for the next table as soon as the drop commits, so the data space never
// grows past the units the live table holds and one step of growth.
TEST_F(DdlTest, CreatingAndDroppingTablesReusesTheirUnits) {
    // The test counts units, not what reaches the disk: syncs cost nothing.
    struct NoSyncs {
        FileOps ops = sys_file_ops;
        NoSyncs() {
            ops.datasync = ops.sync = [](int) { return 0; };
            g_file_ops = &ops;
        }
        ~NoSyncs() { g_file_ops = &sys_file_ops; }
    } no_syncs;
    const Tablespace* data = get_tablespace(DATA_SPACE_ID);
    ASSERT_NE(data, nullptr);
    const uint32_t step = static_cast<uint32_t>(data->files.load()->step / UNIT_BYTES);
    const uint32_t before = data->unit_num;
    for (int i = 0; i < 1000; ++i) {
        ok("CREATE TABLE churn (a INTEGER PRIMARY KEY, b VARCHAR(20))");
        ok("INSERT INTO churn VALUES (" + std::to_string(i) + ", 'x')");
        // The table and its key index.
        ASSERT_LE(data->unit_num, before + 2 + step) << "after " << i << " tables";
        ok("DROP TABLE churn");
    }
    EXPECT_LE(data->unit_num, before + step);
}

TEST_F(DdlTest, RenamedSchemaKeepsItsTablesAndAUsersOwnSchemaKeepsItsName) {
    ok("CREATE SCHEMA s1");
    ok("CREATE TABLE s1.t (a INTEGER)");
    ok("ALTER SCHEMA s1 RENAME TO s2");
    EXPECT_EQ(get_schema_id(DB, "S1"), 0);
    const int32_t s2 = get_schema_id(DB, "S2");
    ASSERT_GT(s2, 0);
    EXPECT_GT(get_obj_info(DB, s2, "T").obj_id, 0);
    EXPECT_EQ(sql("ALTER SCHEMA sysdba RENAME TO x").code, 4007);
    EXPECT_EQ(get_schema_id(DB, "SYSDBA"), 1);
}

TEST_F(DdlTest, ARolledBackRenameLeavesTheSchemaUnderItsOldName) {
    ok("CREATE SCHEMA s1");
    const int32_t id = get_schema_id(DB, "S1");
    ASSERT_GT(id, 0);
    begin_command(false);
    rename_schema(DB, id, "s5");
    EXPECT_EQ(get_schema_id(DB, "S5"), id);
    end_command();
    rollback_trans();
    EXPECT_EQ(get_schema_id(DB, "S1"), id);
    EXPECT_EQ(get_schema_id(DB, "S5"), 0);
    stop_trans();
}

TEST(DdlNameLock, HashesTheFoldedNameIntoTheNameClass) {
    const bool fold = g_cata_fold_case;
    // h = c ^ (h * 37) over signed bytes, then the signed remainder.
    auto expect = [](const char* name) {
        int64_t h = 0;
        for (const char* p = name; *p; ++p)
            h = static_cast<int32_t>(static_cast<uint32_t>(static_cast<signed char>(*p)) ^
                                     static_cast<uint32_t>(h * 37));
        const int32_t r = static_cast<int32_t>(h % 0x100007);
        return uint64_t{0xE} << 60 | static_cast<uint32_t>(r);
    };
    g_cata_fold_case = true;
    EXPECT_EQ(ddl_name_lock_id("t1"), ddl_name_lock_id("T1"));
    EXPECT_EQ(ddl_name_lock_id("A"), 0xE000000000000041u);
    const char* longer = "\xE4\xBD\xA0_A_LONG_TABLE_NAME_X";
    EXPECT_EQ(ddl_name_lock_id(longer), expect(longer));
    EXPECT_EQ(ddl_name_lock_id(""), 0xE000000000000000u);
    g_cata_fold_case = false;
    EXPECT_NE(ddl_name_lock_id("t1"), ddl_name_lock_id("T1"));
    g_cata_fold_case = fold;
}

// A column typed as another table's column (t.c%TYPE, TYPE OF s.t.c) takes
// that column's type and modifier; a missing table or column, a name
// without a table, and a row type outside a procedure give no type.
TEST_F(DdlTest, ColumnTypesTakenFromAnotherTablesColumns) {
    ok("CREATE TABLE sysdba.src (n NUMERIC(10,2), v VARCHAR(7), d DATE, w NUMERIC)");
    ok("CREATE TABLE ref (x NUMERIC(10,2), y VARCHAR(7), z DATE, w NUMERIC)");
    ok("CREATE TABLE cp (x src.n%TYPE, y sysdba.src.V%TYPE, z TYPE OF src.d, w src.w%TYPE)");
    for (const char* col : {"TYPE_NAME", "SCALE"}) {
        auto of = [&](const char* t) {
            std::vector<std::string> out;
            ZVVar key{};
            var_set<int32_t>(&key, id_of(t));
            CScanPtr c(new CScan(DB, sys_table("SYS_COLUMNS"), "TABLE_ID", &key, false));
            if (c->begin())
                while (c->next()) {
                    const char* s = col[0] == 'T' ? get_field_str(c.get(), col) : nullptr;
                    out.emplace_back(s ? s : std::to_string(get_field_i4(c.get(), col)));
                }
            return out;
        };
        EXPECT_EQ(of("CP"), of("REF")) << col;
        EXPECT_EQ(of("CP").size(), 4u) << col;
    }
    for (const char* bad : {"nosuch.n%TYPE", "src.nosuch%TYPE", "n%TYPE", "src%ROWTYPE"}) {
        const SltReply r = sql(std::string("CREATE TABLE e1 (x ") + bad + ")");
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.code, 17002) << bad << ": " << r.error;
    }
}

}  // namespace
