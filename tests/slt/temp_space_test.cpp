// The temporary space of spilling statements on an internal session, whose
// temporary files take real stores of a temporary tablespace: a statement's
// and a cursor's space comes back when they end, a spill past the
// session's limit fails with the limit named and gives its space back, and
// a cancelled spill stops at its next row and gives its space back too.
// Sorts spill every few rows and hash tables past a few rows here, so that
// small tables take the spilled paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "access/sort/sort.h"
#include "access/space/space_change.h"
#include "access/store/store.h"
#include "ddl_fixture.h"
#include "exec/hash_tab.h"
#include "runtime/errdef.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "session_sql.h"
#include "slt/slt_local.h"
#include "storage/space/space.h"
#include "storage/temp/temp_space.h"
#include "storage/temp/vfile.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class TempSpaceTest : public SqlDbTest {
protected:
    SltLocalBackend b{DB, 1, false};
    Tablespace* temp = nullptr;

    TempSpaceTest() {
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        TFile f{"/TEMP/T1.DBF", -1, 64 * MB, 64 * MB};
        temp = create_tablespace("T1", &f, 1, SPACE_TEMP, TEMP_SPACE_ID);
        EXPECT_NE(temp, nullptr);
        g_storage_up.create_temp_store = create_temp_store;
        g_storage_up.drop_temp_chain = drop_stores;
        g_ht_spill_rows = 3;
        g_sort_run_rows = 3;
        g_hash_parti_num = 3;
        run_ok(b, "CREATE TABLE t (a INTEGER, b INTEGER)");
        std::string values;
        for (int i = 0; i < 60; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 7) + ")";
        run_ok(b, "INSERT INTO t VALUES " + values);
        run_ok(b, "COMMIT");
    }
    ~TempSpaceTest() override {
        g_ht_spill_rows = 0;
        g_sort_run_rows = 2000000000u;
        g_hash_parti_num = 16;
        g_max_session_temp_space = -1;
        g_storage_up.create_temp_store = nullptr;
        g_storage_up.drop_temp_chain = nullptr;
    }

    int64_t held() { return session_temp_bytes(b.session()); }
    // Units of the temporary space that stores hold (the file may have grown).
    uint32_t used_units() const { return temp->unit_num - temp->free_units; }
};

// A spilling query of each kind of operator that spills, its temporary
// files made and deleted within the statement.
const char* const SPILLS[] = {
    "SELECT x.a, y.a FROM t x, t y ORDER BY 2 DESC, 1",
    "SELECT x.a + y.b, COUNT(*) FROM t x, t y GROUP BY x.a + y.b",
    "SELECT x.a, y.a FROM t x, t y WHERE x.a = y.b",
    "SELECT x.a FROM t x, t y UNION SELECT b FROM t",
    "SELECT DISTINCT x.a * y.b FROM t x, t y",
};

}  // namespace

// Each statement's spill takes stores and gives them back as it ends:
// nothing is held by the session after it, and the temporary space has
// every unit free again, with no checkpoint in between.
TEST_F(TempSpaceTest, AStatementGivesItsSpaceBackWhenItEnds) {
    const uint32_t used = used_units();
    for (const char* sql : SPILLS) {
        const SltReply r = b.run_query(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
        EXPECT_FALSE(r.rows.empty()) << sql;
        EXPECT_EQ(held(), 0) << sql;
        EXPECT_EQ(used_units(), used) << sql;
    }
}

// A cursor's spill lives as long as the cursor: the space is held across
// its fetches and given back when it is closed.
TEST_F(TempSpaceTest, ACursorGivesItsSpaceBackWhenItIsClosed) {
    const uint32_t used = used_units();
    run_ok(b, std::string("DECLARE c CURSOR FOR ") + SPILLS[0]);
    run_ok(b, "OPEN c");
    const int64_t open_held = held();
    EXPECT_GT(open_held, 0);
    EXPECT_GT(used_units(), used);
    for (int i = 0; i < 3; ++i) {
        const SltReply r = b.run_query("FETCH 100 FROM c");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.rows.size(), 100u);
        EXPECT_EQ(held(), open_held);
    }
    run_ok(b, "CLOSE c");
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(used_units(), used);
}

// Past the session's limit the statement fails with the limit named, its
// space comes back, and the session goes on: a statement within the limit
// runs.
TEST_F(TempSpaceTest, ASpillPastTheSessionLimitFailsAndGivesItsSpaceBack) {
    const uint32_t used = used_units();
    struct Case {
        int32_t setting_mb;
        int32_t quota_kb;
        const char* named;
    } cases[] = {
        {16, -1, "(16 MB, the setting max_session_temp_space)"},
        {0, 8192, "(8 MB, the user's TEMP_SPACE quota)"},
    };
    for (const Case& c : cases) {
        g_max_session_temp_space = c.setting_mb;
        b.session()->quota_limit[1] = c.quota_kb;
        const SltReply r = b.run_query(SPILLS[2]);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, static_cast<int32_t>(err_info_tab[ERR_TEMP_SPACE_LIMIT].code));
        EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
        EXPECT_EQ(held(), 0);
        EXPECT_EQ(used_units(), used);
        const SltReply small = b.run_query("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(small.ok) << small.error;
    }
    b.session()->quota_limit[1] = -1;
    g_max_session_temp_space = 0;
    EXPECT_TRUE(b.run_query(SPILLS[2]).ok);
}

// A request cancelled while it spills (the interrupt word set by another
// thread, as the session's poll sets it) stops at its next row with
// ERR_ABORT, long before its work would end, and its space comes back.
TEST_F(TempSpaceTest, ACancelledSpillStopsAndGivesItsSpaceBack) {
    const uint32_t used = used_units();
    const char* const long_spills[] = {
        "SELECT x.a, y.a, z.a FROM t x, t y, t z ORDER BY 3, 2, 1",
        // A distinct aggregate groups by sorting, whatever the estimates.
        "SELECT x.a + y.a * 100 + z.a * 10000, COUNT(DISTINCT x.b) FROM t x, t y, t z GROUP BY x.a + y.a * 100 + z.a * 10000",
    };
    Thd* thd = curr_thd();
    for (const char* sql : long_spills) {
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            while (!done && held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (done) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            __atomic_store_n(&thd->interrupt, THD_INT_CANCEL, __ATOMIC_RELEASE);
        });
        const auto t0 = std::chrono::steady_clock::now();
        const SltReply r = b.run_query(sql);
        const auto took = std::chrono::steady_clock::now() - t0;
        done = true;
        canceller.join();
        EXPECT_FALSE(r.ok) << sql;
        EXPECT_EQ(r.code, static_cast<int32_t>(err_info_tab[ERR_ABORT].code)) << sql << ": " << r.error;
        EXPECT_LT(took, std::chrono::seconds(20)) << sql;
        EXPECT_EQ(held(), 0) << sql;
        EXPECT_EQ(used_units(), used) << sql;
        EXPECT_EQ(thd->interrupt, 0u);
        __atomic_store_n(&thd->interrupt, 0u, __ATOMIC_RELAXED);
    }
}
