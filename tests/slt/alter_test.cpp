// ALTER TABLE as SQL text on internal sessions, read back where the
// scripts cannot reach: the same values through a full scan, through an
// index and after a crash and restart, each in the column's current type;
// a second session during an ALTER, after it, and one whose transaction
// began before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"
#include "sql/ddl/ddl_frame.h"
#include "test_thd.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class AlterTest : public SqlDbTest {
protected:
    explicit AlterTest(bool threads = true) : SqlDbTest(threads) {}
    ~AlterTest() override { g_ddl_step_hook = nullptr; }

    static SltReply sql(const std::string& text) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return b.run_statement(text);
    }
    static void ok(const std::string& text) {
        const SltReply r = sql(text);
        ASSERT_TRUE(r.ok) << text << ": " << r.error;
    }
    static int code(SltLocalBackend& s, const std::string& text) {
        const SltReply r = s.run_statement(text);
        return r.ok ? 0 : r.code;
    }
    // "id:a:b" of every row through SQL (a full scan), in id order.
    static std::vector<std::string> scanned(SltLocalBackend* s = nullptr) {
        SltLocalBackend own(DB, 1);
        own.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        const SltReply r = (s ? s : &own)->run_query("SELECT id, a, b FROM h ORDER BY id");
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) {
            std::string line;
            for (const SltCell& c : row) line += (line.empty() ? "" : ":") + (c.is_null ? std::string("-") : c.text);
            out.push_back(line);
        }
        return out;
    }
    // The same rows read one by one through the index on ID: a as a
    // BIGINT cell, b as text.
    static std::vector<std::string> through_index(const std::vector<int32_t>& ids) {
        begin_trans(false);
        const int32_t id = get_obj_info(DB, 1, "H").obj_id;
        CataTable* t = open_table(DB, id, LOCK_IS);
        EXPECT_NE(t, nullptr);
        std::vector<std::string> out;
        for (int32_t k : ids) {
            ZVVar key{};
            var_set<int32_t>(&key, k);
            CScanPtr c(new CScan(0, t, "ID", &key, false));
            if (!c->begin() || !c->next()) continue;
            EXPECT_EQ(c->scan_kind(), CScanKind::Index);
            const ZVVar* a = c->cell(get_field_no(t, "A"));
            const ZVVar* b = c->cell(get_field_no(t, "B"));
            std::string line = std::to_string(k) + ":";
            line += var_is_null(a) ? "-" : std::to_string(var_get<int64_t>(a));
            line += ":";
            line += var_is_null(b) ? "-" : std::string(static_cast<const char*>(var_data(b)), var_len(b));
            out.push_back(line);
        }
        commit_trans();
        return out;
    }

    // The rows an index of column col of table finds for key (the index
    // must be the cursor's path).
    static int found_through_index(const char* col, const ZVVar& key, const char* table = "H") {
        begin_trans(false);
        CataTable* t = open_table(DB, get_obj_info(DB, 1, table).obj_id, LOCK_IS);
        EXPECT_NE(t, nullptr);
        CScanPtr c(new CScan(0, t, col, &key, false));
        int n = 0;
        if (c->begin())
            while (c->next()) ++n;
        EXPECT_EQ(c->scan_kind(), CScanKind::Index) << col;
        c.reset();
        commit_trans();
        return n;
    }

    // Rows stored between every step: INTEGER a widened to BIGINT, b
    // added with a default, dropped, added again as text.
    static std::vector<std::string> build_history() {
        ok("CREATE TABLE h (id INTEGER PRIMARY KEY, a INTEGER)");
        ok("INSERT INTO h VALUES (1, 10), (2, NULL)");
        ok("ALTER TABLE h ADD b INTEGER DEFAULT 5");
        ok("INSERT INTO h VALUES (3, 30, 7)");
        ok("ALTER TABLE h ALTER a BIGINT");
        ok("INSERT INTO h VALUES (4, 9000000000, 8)");
        ok("ALTER TABLE h DROP b");
        ok("ALTER TABLE h ADD b VARCHAR(10) DEFAULT 'new'");
        ok("INSERT INTO h VALUES (5, -7, 'five')");
        return {"1:10:new", "2:-:new", "3:30:new", "4:9000000000:new", "5:-7:five"};
    }
};

class AlterCrashTest : public AlterTest {
protected:
    AlterCrashTest() : AlterTest(false) {}
};

TEST_F(AlterTest, FullScanAndIndexGiveTheSameValuesInTheCurrentTypes) {
    const std::vector<std::string> want = build_history();
    EXPECT_EQ(scanned(), want);
    EXPECT_EQ(through_index({1, 2, 3, 4, 5}), want);
}

TEST_F(AlterTest, IndexesBuiltAfterTheChangesHoldTheCurrentValues) {
    build_history();
    ok("CREATE INDEX hb ON h (b)");
    ok("CREATE INDEX ha ON h (a)");
    ZVVar text{};
    SetStrVar(&text, "new", 3);
    EXPECT_EQ(found_through_index("B", text), 4) << "rows stored before the column hold its default";
    ZVVar big{};
    var_set<int64_t>(&big, 10);
    EXPECT_EQ(found_through_index("A", big), 1) << "a row stored as INTEGER is keyed as BIGINT";
}

// A type change keeps every key, check and index on its column, each
// rebuilt or checked again for the new type, or is refused and changes
// nothing; it never drops one. Unique keys and foreign keys compare
// stored rows as they were written, so over rows stored in the old type
// they refuse the change. Each story runs its steps in order, each
// ending with the code given (0: it ran).
TEST_F(AlterTest, ATypeChangeKeepsTheKeysChecksAndIndexesOfItsColumnOrIsRefused) {
    constexpr int32_t DUP = 13001, NO_NULL = 16005, FK = 13005, CHECK = 13008, NO_MODI = 16010;
    struct Step {
        const char* sql;
        int32_t code;
    };
    const std::vector<std::vector<Step>> stories = {
        {{"CREATE TABLE k1 (id INTEGER PRIMARY KEY, v INTEGER)", 0},
         {"ALTER TABLE k1 ALTER id BIGINT", 0},
         {"INSERT INTO k1 VALUES (9000000000, 1)", 0},
         {"INSERT INTO k1 VALUES (9000000000, 2)", DUP},
         {"INSERT INTO k1 VALUES (NULL, 3)", NO_NULL}},
        {{"CREATE TABLE k2 (id INTEGER, v INTEGER UNIQUE)", 0},
         {"ALTER TABLE k2 ALTER v BIGINT", 0},
         {"INSERT INTO k2 VALUES (1, 5)", 0},
         {"INSERT INTO k2 VALUES (2, 5)", DUP}},
        {{"CREATE TABLE k3 (id INTEGER PRIMARY KEY)", 0},
         {"INSERT INTO k3 VALUES (1)", 0},
         {"ALTER TABLE k3 ALTER id BIGINT", NO_MODI},
         {"INSERT INTO k3 VALUES (1)", DUP}},
        {{"CREATE TABLE k4 (id INTEGER, v INTEGER, CONSTRAINT k4u UNIQUE (id, v))", 0},
         {"INSERT INTO k4 VALUES (1, 1)", 0},
         {"ALTER TABLE k4 ALTER v BIGINT", NO_MODI},
         {"INSERT INTO k4 VALUES (1, 1)", DUP}},
        {{"CREATE TABLE k5 (v INTEGER CHECK (v > 0))", 0},
         {"INSERT INTO k5 VALUES (5)", 0},
         {"ALTER TABLE k5 ALTER v BIGINT", 0},
         {"INSERT INTO k5 VALUES (-1)", CHECK},
         {"INSERT INTO k5 VALUES (6000000000)", 0}},
        {{"CREATE TABLE kp (id INTEGER PRIMARY KEY)", 0},
         {"CREATE TABLE kc (r INTEGER REFERENCES kp)", 0},
         {"ALTER TABLE kc ALTER r BIGINT", NO_MODI},
         {"ALTER TABLE kp ALTER id BIGINT", 5025},
         {"ALTER TABLE kp ALTER id BIGINT CASCADE", NO_MODI},
         {"INSERT INTO kc VALUES (7)", FK}},
        {{"CREATE TABLE k7 (v INTEGER, w INTEGER CHECK (MOD(w, 2) = 0))", 0},
         {"CREATE INDEX k7v ON k7 (v)", 0},
         {"ALTER TABLE k7 ALTER v CHAR(2000)", 12020},
         {"ALTER TABLE k7 ALTER w DATE", 5217},
         {"INSERT INTO k7 VALUES (1, 3)", CHECK}},
        // Fixed-length values are stored padded to the length.
        {{"CREATE TABLE kn (k CHAR(4) PRIMARY KEY, s VARCHAR(4) UNIQUE)", 0},
         {"INSERT INTO kn VALUES ('ab', 'ab')", 0},
         {"ALTER TABLE kn ALTER k CHAR(8)", NO_MODI},
         {"ALTER TABLE kn ALTER s VARCHAR(8)", 0},
         {"INSERT INTO kn VALUES ('ab', 'x')", DUP},
         {"INSERT INTO kn VALUES ('cd', 'ab')", DUP}},
        {{"CREATE TABLE k6 (id INTEGER, v INTEGER)", 0},
         {"CREATE INDEX k6v ON k6 (v)", 0},
         {"INSERT INTO k6 VALUES (1, 10), (2, 20)", 0},
         {"ALTER TABLE k6 ALTER v BIGINT", 0},
         {"INSERT INTO k6 VALUES (3, 9000000000)", 0}},
    };
    for (const auto& story : stories)
        for (const Step& st : story) {
            const SltReply r = sql(st.sql);
            EXPECT_EQ(r.ok ? 0 : r.code, st.code) << st.sql << ": " << r.error;
        }
    // The index of K6 is still there and finds the rows of both types.
    const auto found = [](const char* v) {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        return b.run_query(std::string("SELECT id FROM k6 WHERE v = ") + v).rows.size();
    };
    EXPECT_EQ(found("10"), 1u);
    EXPECT_EQ(found("9000000000"), 1u);
    ZVVar key{};
    var_set<int64_t>(&key, 20);
    EXPECT_EQ(found_through_index("V", key, "K6"), 1);
    var_set<int64_t>(&key, 9000000000);
    EXPECT_EQ(found_through_index("V", key, "K6"), 1);
}

TEST_F(AlterTest, TheHistoryIsBoundedAndTruncateClearsIt) {
    ok("CREATE TABLE hb (k INTEGER, v INTEGER)");
    ok("INSERT INTO hb VALUES (1, NULL)");
    // A column without values may change back and forth; each change over
    // stored rows takes room in its history.
    int changes = 0;
    SltReply r;
    for (; changes < 200; ++changes) {
        r = sql(changes % 2 ? "ALTER TABLE hb ALTER v INTEGER" : "ALTER TABLE hb ALTER v BIGINT");
        if (!r.ok) break;
    }
    EXPECT_EQ(r.code, 5183) << r.error;
    EXPECT_GT(changes, 10);
    ok("TRUNCATE TABLE hb");
    ok(changes % 2 ? "ALTER TABLE hb ALTER v INTEGER" : "ALTER TABLE hb ALTER v BIGINT");
}

TEST_F(AlterTest, ColumnNumbersStayBelowTheTenBitLimit) {
    std::string create = "CREATE TABLE wide (c0 INTEGER";
    for (int i = 1; i < 1020; ++i) create += ", c" + std::to_string(i) + " INTEGER";
    ok(create + ")");
    ok("ALTER TABLE wide ADD (x0 INTEGER, x1 INTEGER, x2 INTEGER, x3 INTEGER)");
    EXPECT_EQ(sql("ALTER TABLE wide ADD y INTEGER").code, 5156);
    // Dropped columns keep their numbers.
    ok("ALTER TABLE wide DROP x3");
    EXPECT_EQ(sql("ALTER TABLE wide ADD y INTEGER").code, 5156);
}

TEST_F(AlterCrashTest, ValuesSurviveARestartAndNewRowsAfterItReadAsNew) {
    std::vector<std::string> want = build_history();
    crash_and_recover();
    end_command();
    EXPECT_EQ(scanned(), want);
    EXPECT_EQ(through_index({1, 2, 3, 4, 5}), want);
    // Transactions after the restart are newer than every change before it.
    ok("INSERT INTO h VALUES (6, 6000000000, 'six')");
    want.push_back("6:6000000000:six");
    EXPECT_EQ(scanned(), want);
    EXPECT_EQ(through_index({6}), std::vector<std::string>{"6:6000000000:six"});
}

// The other session runs on a thread of its own, as a client's would,
// giving up a lock after one second.
template <typename Body>
void other_session(Body body, bool auto_commit = true) {
    std::thread t([&] {
        TestThd thd;
        SltLocalBackend b(1, 1, auto_commit);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        b.session()->lock_timeout = 1000;
        body(b);
    });
    t.join();
}

TEST_F(AlterTest, ASecondSessionWaitsDuringTheAlterAndWritesOnceItEnds) {
    build_history();
    static std::thread* reader;
    static std::atomic<bool> done;
    static std::vector<std::string> seen;
    done = false;
    seen.clear();
    // Started inside the ALTER, its catalog rows written and not
    // committed; given time to read before the ALTER goes on.
    g_ddl_step_hook = [](int step) {
        if (step != 30) return;
        reader = new std::thread([] {
            TestThd thd;
            SltLocalBackend b(1, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            const SltReply r = b.run_query("SELECT * FROM h ORDER BY id");
            EXPECT_TRUE(r.ok) << r.error;
            for (const auto& row : r.rows) {
                std::string line;
                for (const SltCell& c : row) line += (line.empty() ? "" : ":") + (c.is_null ? std::string("-") : c.text);
                seen.push_back(line);
            }
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(done) << "the reader went past the ALTER's lock";
    };
    ok("ALTER TABLE h ADD c INTEGER DEFAULT 1");
    g_ddl_step_hook = nullptr;
    reader->join();
    delete reader;
    // It waited, then read the new definition whole.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:10:new:1", "2:-:new:1", "3:30:new:1", "4:9000000000:new:1",
                                              "5:-7:five:1"}));
    // The ALTER's lock ended with it: another session writes at once.
    other_session([](SltLocalBackend& b) {
        EXPECT_EQ(code(b, "INSERT INTO h VALUES (7, 70, 'x', 2)"), 0);
        const SltReply r = b.run_query("SELECT c FROM h WHERE id >= 5 ORDER BY id");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[0].at(0).text, "1") << "a row stored before the column reads as its default";
        EXPECT_EQ(r.rows[1].at(0).text, "2");
    });
}

TEST_F(AlterTest, ATransactionBegunBeforeATypeChangeMayNotWriteTheTable) {
    build_history();
    ok("CREATE TABLE other (x INTEGER)");
    std::promise<void> begun, altered;
    std::thread t([&] {
        TestThd thd;
        SltLocalBackend b(DB, 1, false);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        EXPECT_EQ(code(b, "INSERT INTO other VALUES (1)"), 0);
        begun.set_value();
        altered.get_future().wait();
        // Its id is below the change's stamp: its rows would read as rows
        // of the old type.
        EXPECT_EQ(code(b, "INSERT INTO h VALUES (8, 80, 'x')"), 5292);
        EXPECT_EQ(code(b, "UPDATE h SET a = 1 WHERE id = 1"), 5292);
        EXPECT_EQ(code(b, "COMMIT"), 0);
        EXPECT_EQ(code(b, "INSERT INTO h VALUES (8, 80, 'x')"), 0);
        EXPECT_EQ(code(b, "COMMIT"), 0);
    });
    begun.get_future().wait();
    ok("ALTER TABLE h ALTER a NUMERIC(30, 2)");
    altered.set_value();
    t.join();
    const std::vector<std::string> rows = scanned();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "1:10:new");
    EXPECT_EQ(rows[5], "8:80:x");
}

}  // namespace
