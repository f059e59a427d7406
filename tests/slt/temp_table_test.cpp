// Temporary tables on an internal session over a temporary tablespace: the
// script of tests/slt/temp, then the stores a session temporary table
// holds (its data, each index, one store for all its large-object columns),
// charged to the session's temporary space and given back by DROP and by
// the session's end.
#include <gtest/gtest.h>

#include "access/lob/lob.h"
#include "access/store/store.h"
#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "session_sql.h"
#include "slt/slt_local.h"
#include "slt_shared.h"
#include "storage/space/space.h"
#include "storage/temp/temp_space.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class TempTableTest : public SqlDbTest {
protected:
    TempTableTest() {
        init_lob();
        TFile f{"/TEMP/T1.DBF", -1, 64 * MB, 64 * MB};
        EXPECT_NE(create_tablespace("T1", &f, 1, SPACE_TEMP, TEMP_SPACE_ID), nullptr);
    }
};

// Stores of temporary tables (types 1 and 3) in use.
int tt_stores() {
    int n = 0;
    for (uint32_t no = STO_FIRST; no < 4096; ++no) {
        Store s;
        get_store(no, s);
        const int type = store_type(&s);
        if (s.blk_num != 0 && store_state(&s) == STA_PRIMARY && (type == STO_TEMP_TABLE || type == STO_TEMP_LOB)) ++n;
    }
    return n;
}

TEST_F(TempTableTest, ScriptPasses) {
    SltFile file;
    std::string err;
    const std::string path = std::string(ZV_SOURCE_DIR) + "/tests/slt/temp/temp_tables.test";
    ASSERT_TRUE(slt_read_file(path, "temp_tables.test", &file, &err)) << err;
    SltFileReport report;
    {
        SltLocalBackend backend(DB, 1);
        backend.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        report = slt_run_file(file, backend);
    }
    for (const std::string& f : slt_judge(report, SltGapList{})) ADD_FAILURE() << f;
    EXPECT_GT(report.count(SltVerdict::Pass), 0);
    EXPECT_EQ(tt_stores(), 0);
}

TEST_F(TempTableTest, StoresAreChargedToTheSessionAndGoWithTheTable) {
    const int before = tt_stores();
    {
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        // Data, the primary key's index, the unique key's index, and one
        // store for both large-object columns.
        run_ok(b, "CREATE TEMPORARY TABLE t (a INTEGER PRIMARY KEY, b INTEGER UNIQUE, c CLOB, d CLOB)");
        EXPECT_EQ(tt_stores(), before + 4);
        EXPECT_EQ(session_temp_bytes(b.session()), 4 * 8 * MB);
        run_ok(b, "INSERT INTO t VALUES (1, 1, 'one', 'uno')");
        run_ok(b, "DROP TABLE t");
        EXPECT_EQ(tt_stores(), before);
        EXPECT_EQ(session_temp_bytes(b.session()), 0);
        // Stores in the unit the table asks for.
        run_ok(b, "CREATE TEMPORARY TABLE t (a INTEGER) CHUNK SIZE 16 M");
        EXPECT_EQ(session_temp_bytes(b.session()), 16 * MB);
        run_ok(b, "DROP TABLE t");

        // The user's quota bounds them; without one there is no temporary
        // table of either kind.
        b.session()->quota_limit[QUOTA_TEMP_SPACE] = 16 * 1024;
        EXPECT_EQ(run_code(b, "CREATE TEMPORARY TABLE t (a INTEGER PRIMARY KEY, b INTEGER UNIQUE)"),
                  err_info_tab[ERR_TEMP_SPACE_LIMIT].code);
        EXPECT_EQ(tt_stores(), before);
        EXPECT_EQ(session_temp_bytes(b.session()), 0);
        b.session()->quota_limit[QUOTA_TEMP_SPACE] = 0;
        EXPECT_EQ(run_code(b, "CREATE GLOBAL TEMPORARY TABLE t (a INTEGER)"), err_info_tab[ERR_NO_TEMP_QUOTA].code);
        b.session()->quota_limit[QUOTA_TEMP_SPACE] = -1;

        // The session's end takes both kinds with it.
        run_ok(b, "CREATE TEMPORARY TABLE t (a INTEGER UNIQUE)");
        run_ok(b, "CREATE GLOBAL TEMPORARY TABLE g (a INTEGER PRIMARY KEY)");
        run_ok(b, "INSERT INTO g VALUES (1)");
        EXPECT_EQ(tt_stores(), before + 4);
    }
    EXPECT_EQ(tt_stores(), before);
}

}  // namespace
