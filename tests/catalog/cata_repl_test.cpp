// Replication definitions and their progress rows: names unique per
// database, drops that take the progress rows with them, and progress
// that only moves forward while its time is always written.
#include <gtest/gtest.h>

#include "cata_sys_util.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/repl/repl_cata.h"
#include "runtime/sys_state.h"

using namespace zv::catalog;

namespace {

// Works in one database, DB, which the constructor adds before a test registers anything in it.
class ReplCata : public SysCataTest {
protected:
    static constexpr int32_t DB = 7;
    ReplCata() {
        init_id_mgr(5138);
        add_db(DB, 5000, 10, 10);
    }
    // Counts the progress rows of the whole database through a raw cursor with no column key. The
    // count is needed because get_table_sync_ctl answers zeros for a missing row, which would hide
    // whether a row exists.
    int32_t info_rows() {
        CScanPtr c(new CScan(DB, sys_table("SYS_TAB_REPLI_INFOS"), nullptr, nullptr, false));
        int32_t n = 0;
        if (c->begin())
            while (c->next()) ++n;
        return n;
    }
};

TEST_F(ReplCata, DefinitionsAreUniqueByNameAndDropWithTheirProgress) {
    reg_replication(DB, "R1", "T1", "RT@L1", 1000, 60, "PUSH");
    reg_replication(DB, "R2", "*", "L1", 2000, 600, "POLL");
    // Table, remote name and mode all differ from the first R1, so the database and the name alone
    // make the clash.
    EXPECT_EQ(raised_row([] { reg_replication(DB, "R1", "T2", "X@L1", 1, 1, "POLL"); }), ERR_REP_EXIST);
    ReplDef d;
    ASSERT_TRUE(find_replication(DB, "R1", &d));
    EXPECT_EQ(d.native_table, "T1");
    EXPECT_EQ(d.remote_name, "RT@L1");
    EXPECT_EQ(d.mode, "PUSH");
    EXPECT_EQ(d.period, 60);
    EXPECT_EQ(d.start_t, 1000);
    ASSERT_EQ(list_replications(DB).size(), 2u);
    // The start time is set by id, not by name, so the definition has to be found first; d is then
    // read again because it is a copy.
    set_replication_start(DB, d.id, 99000);
    ASSERT_TRUE(find_replication(DB, "R1", &d));
    EXPECT_EQ(d.start_t, 99000);

    ReplDef r2;
    ASSERT_TRUE(find_replication(DB, "R2", &r2));
    // Two rows belong to R1 and one to R2, with table 301 in both. Dropping R1 must take 3 rows
    // down to 1, so the drop goes by replication id and spares R2's row for the same table.
    set_table_sync_ctl(DB, d.id, 301, SyncCtl{5, 6});
    set_table_sync_ctl(DB, d.id, 302, SyncCtl{5, 6});
    set_table_sync_ctl(DB, r2.id, 301, SyncCtl{7, 8});
    EXPECT_EQ(info_rows(), 3);
    drop_replication(DB, "R1");
    EXPECT_FALSE(find_replication(DB, "R1", &d));
    EXPECT_EQ(info_rows(), 1);
    // An unknown name drops nothing and raises nothing.
    drop_replication(DB, "R9");
    // This delete goes by table and names no replication: it takes R2's row for 301, while R2's
    // definition stays listed.
    del_table_sync_ctl(DB, 301);
    EXPECT_EQ(info_rows(), 0);
    EXPECT_EQ(list_replications(DB).size(), 1u);
}

TEST_F(ReplCata, ProgressOnlyMovesForward) {
    const SyncCtl none = get_table_sync_ctl(DB, 40, 301);
    EXPECT_EQ(none.last_trans_id, 0);
    EXPECT_EQ(none.last_sync_pos, 0);
    // The steps build on one another, as all of them write the same row. The two fields advance
    // separately: {9, 25} over {10, 20} keeps 10 and takes 25, giving {10, 25}.
    const struct {
        SyncCtl set;
        SyncCtl after;
    } steps[] = {
        {{10, 20}, {10, 20}},
        {{9, 25}, {10, 25}},
        {{12, 3}, {12, 25}},
        {{-1, 1}, {-1, 25}},  // compared unsigned: -1 is the largest
        {{5, 5}, {-1, 25}},
    };
    const int64_t saved_clock = sys_time_us.load();
    int64_t clock = 1'000'000;
    for (const auto& s : steps) {
        // A new clock value for every step shows that LAST_T is written even when neither field
        // moves, as in the last step.
        sys_time_us = ++clock;
        set_table_sync_ctl(DB, 40, 301, s.set);
        const SyncCtl got = get_table_sync_ctl(DB, 40, 301);
        EXPECT_EQ(got.last_trans_id, s.after.last_trans_id) << s.set.last_trans_id;
        EXPECT_EQ(got.last_sync_pos, s.after.last_sync_pos) << s.set.last_sync_pos;
        CScanPtr c(new CScan(DB, sys_table("SYS_TAB_REPLI_INFOS"), nullptr, nullptr, false));
        ASSERT_TRUE(c->begin() && c->next());
        EXPECT_EQ(get_field_i8(c.get(), "LAST_T"), clock);
    }
    sys_time_us = saved_clock;
    // Another replication of the table keeps its own progress.
    EXPECT_EQ(get_table_sync_ctl(DB, 41, 301).last_trans_id, 0);
}

}  // namespace
