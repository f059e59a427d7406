// Recovery of a crashed database from its log: committed changes and a
// tablespace created after the checkpoint are there after the restart,
// unfinished transactions are undone (also one that was active at the
// checkpoint and started before it), and a restart killed at any step of
// its own recovery leaves a log from which the next one reaches the same
// result. Each run of the server is a child process of the test.
#include <gtest/gtest.h>

#include "access/space/space_change.h"
#include "access/space/space_xlog.h"
#include "runtime/error.h"
#include "storage/space/datafile.h"
#include "storage/space/space.h"
#include "txn/cell_owner.h"
#include "txn/log/xlog_image.h"
#include "txn/log_util.h"
#include "txn/recovery/recover.h"
#include "txn/trans/undo.h"
#include "txn/txn_util.h"

using namespace zv::access;

namespace {

using zvc::cell;
using zvc::set_cell;
using V = std::vector<uint64_t>;

constexpr int64_t LOG_SIZE = 4 * 1024 * 1024;

// What the crashed run leaves: cells 0-5 as recovery must restore them.
const V want{11, 12, 0, 0, 31, 0};

class Recover : public LogTest {
protected:
    Recover() {
        zvc::open_cells(top + "/cells.dat");
        init_space_xlog();
        init_xlog_image();
        init_trans_xlog();
    }

    static V cells() {
        V v;
        for (int i = 0; i < 6; ++i) v.push_back(cell(i));
        return v;
    }

    static void use_trans_of_server() {
        set_ckpt_ops(CkptOps{nullptr, get_trans_min_xpos, list_active_trans, nullptr});
    }

    // The run that crashes: T1 commits; T2 starts before the checkpoint
    // and never ends; a tablespace is created; T3 commits; T4 never ends.
    // Changes marked unwritten were still in memory at the crash.
    void crashed_run() {
        zvt::TxnThd me;
        open_log(LOG_SIZE);
        use_trans_of_server();
        set_xlog_info(paths, LOG_SIZE);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        begin_command(false);
        set_cell(0, 11);
        set_cell(1, 12);
        commit_trans();

        TransCtl* t2 = take_trans_ctl();
        attach_trans(&me.t.thd, t2);
        begin_command(false);
        set_cell(2, 21);
        set_cell(0, 22, false);
        forcibly_checkpoint();
        set_cell(3, 23);

        attach_trans(&me.t.thd, me.t.thd.own_trans);
        // The crash comes before the control file lists the new tablespace.
        const std::string ctl[2] = {zvs::slurp(ctl_copy(1)), zvs::slurp(ctl_copy(2))};
        TFile file{"/DATA/RT1.DBF", 64 * MB, 64 * MB, 64 * MB};
        const Tablespace* rt = create_tablespace("RT", &file, 1, SPACE_DATA, 0);
        if (!rt) ::_exit(20);
        zvs::spit(top + "/rt_id", std::to_string(rt->id));
        for (int i = 0; i < 2; ++i) zvs::spit(ctl_copy(i + 1), ctl[i]);
        begin_command(false);
        set_cell(4, 31);
        commit_trans();
        begin_command(false);
        create_savepoint("s");
        set_cell(5, 41, false);
        zvs::spit(top + "/max_tid", std::to_string(me.trans()->tid));
        flush_redo_log(0);
        ::_exit(0);
    }

    // A restart as the server does it: the log opened where the control
    // file says, the tablespaces it lists opened, then the repair and the
    // checkpoint that follows it, on the caller's thread record.
    void restart(bool ckpt = true) {
        env.reopen();
        start_ckpt_thd();
        use_trans_of_server();
        open_all_tablespace(true);
        repair_database();
        clean_trans();
        if (ckpt) forcibly_checkpoint();
    }

    std::string ctl_copy(int n) const { return top + "/ZHOME/CTLS/ZOVU" + std::to_string(n) + ".CTL"; }
    uint64_t max_tid() const { return std::stoull(zvs::slurp(top + "/max_tid")); }
    // The tablespace the crashed run created (the control file keeps ids,
    // the catalog their names).
    const Tablespace* rt() const { return get_tablespace(static_cast<uint32_t>(std::stoul(zvs::slurp(top + "/rt_id")))); }
};

TEST_F(Recover, CommittedChangesStayAndUnfinishedTransactionsAreUndone) {
    ASSERT_EQ(in_child([&] { crashed_run(); }), 0);
    zvt::TxnThd me;
    EXPECT_EQ(cells(), (V{11, 12, 21, 23, 31, 0})) << "what reached the data file before the crash";
    restart();
    EXPECT_EQ(cells(), want);
    EXPECT_TRUE(unfinished_trans().empty());
    ASSERT_NE(rt(), nullptr) << "created after the checkpoint: rebuilt by roll-forward";
    EXPECT_EQ(rt()->file_num, 1);
    // The checkpoint after the repair moved past its records: the control
    // file must list it now.
    close_all_space();
    init_space_mgr();
    load_ctl();
    open_all_tablespace(true);
    EXPECT_NE(rt(), nullptr) << "listed by the control file";
    EXPECT_GT(get_max_trans_id() - 1, max_tid()) << "ids of the log are never given again";
}

TEST_F(Recover, RestartKilledDuringRecoveryEndsTheSameAtTheNext) {
    ASSERT_EQ(in_child([&] { crashed_run(); }), 0);
    zvt::TxnThd me;
    int killed = 0;
    for (int step = 1; step < 60; ++step) {
        const int code = in_child([&] {
            zvc::kill_at = step;
            restart();
        });
        ASSERT_TRUE(code == 0 || code == zvc::KILLED) << "step " << step << ": " << code;
        if (code == 0) break;
        ++killed;
    }
    EXPECT_GE(killed, 7) << "kills at each replay (3) and each undo (4) at least";
    restart();
    EXPECT_EQ(cells(), want);
    ASSERT_NE(rt(), nullptr);
    EXPECT_EQ(rt()->file_num, 1);
}

// The repair undoes the unfinished transactions; a transaction then
// rewrites their cells and commits, and a crash comes before any
// checkpoint. The next repair must know them undone and ended (their end
// records): the committed values stay.
TEST_F(Recover, ASecondRepairKeepsWhatWasCommittedAfterTheFirst) {
    ASSERT_EQ(in_child([&] { crashed_run(); }), 0);
    ASSERT_EQ(in_child([&] {
                  zvt::TxnThd me;
                  restart(false);
                  if (cells() != want) ::_exit(30);
                  begin_command(false);
                  set_cell(2, 72);
                  set_cell(3, 73);
                  set_cell(5, 75);
                  commit_trans();
                  flush_redo_log(0);
                  ::_exit(0);
              }),
              0);
    zvt::TxnThd me;
    restart();
    EXPECT_EQ(cells(), (V{11, 12, 72, 73, 31, 75}));
}

// Transactions begun and ended after the control file was last saved: the
// control file's next id lies below theirs, and the repair must move it
// past every id the log holds.
TEST_F(Recover, IdsAfterTheRepairLieAboveEveryIdOfTheLog) {
    ASSERT_EQ(in_child([&] {
                  zvt::TxnThd me;
                  open_log(LOG_SIZE);
                  use_trans_of_server();
                  set_xlog_info(paths, LOG_SIZE);
                  CtlEdit{}->state = CTL_OPEN;
                  save_ctl_all();
                  const std::string ctl[2] = {zvs::slurp(ctl_copy(1)), zvs::slurp(ctl_copy(2))};
                  for (int i = 0; i < 20; ++i) {
                      begin_command(false);
                      set_cell(i % 6, static_cast<uint64_t>(100 + i));
                      zvs::spit(top + "/max_tid", std::to_string(me.trans()->tid));
                      commit_trans();
                  }
                  // The crash comes before the control file is saved again.
                  for (int i = 0; i < 2; ++i) zvs::spit(ctl_copy(i + 1), ctl[i]);
                  flush_redo_log(0);
                  ::_exit(0);
              }),
              0);
    zvt::TxnThd me;
    restart(false);
    begin_command(false);
    EXPECT_GT(me.trans()->tid, max_tid());
    commit_trans();
}

// A replay that raises stops the repair with the error: the start-up then
// ends with status 3 instead of opening a half-repaired database.
TEST_F(Recover, ReplayErrorStopsTheRepair) {
    ASSERT_EQ(in_child([&] { crashed_run(); }), 0);
    zvt::TxnThd me;
    register_xlog_type(zvc::X_CELL_SET, "test cell", [](const uint8_t*, uint32_t) -> int {
        rk_throw(LV_SYSTEM, ERR_XLOG_GRP_TYPE, 0);
    });
    EXPECT_EQ(raised_row([&] { restart(); }), ERR_XLOG_GRP_TYPE);
}

}  // namespace
