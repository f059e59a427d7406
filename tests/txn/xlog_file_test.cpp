// The log files: switching between them with checkpoints forced by the
// switch, archiving in every mode and reading old positions back, mirrored
// groups, failed writes and syncs, files held by a transaction, clean
// closing, and the archive commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <thread>

#include "log_util.h"
#include "test_thd.h"
#include "storage/file/file_fault.h"
#include "storage/file/file_io.h"
#include "txn/log/xlog_arch.h"

using namespace zv::txn;

namespace {

constexpr int64_t SMALL = 384 * 1024;

// Places 1000-byte records until the end of the log reaches end.
std::vector<Placed> fill_to(uint64_t end, uint32_t seed = 0) {
    std::vector<Placed> placed;
    while (get_x_put_pos() < end) {
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 1000, seed++);
        placed.push_back({reg_redo_item(r.data(), 1000), r});
    }
    return placed;
}

}  // namespace

class XlogModeTest : public LogTest, public ::testing::WithParamInterface<int> {};

// Four switches in each archive mode: the checkpoints the switches asked
// for freed each file before it was needed again, the filled files were
// archived, and an old position reads back from
// its archive (in mode 3 decompressed once, then from the open archive).
TEST_P(XlogModeTest, SwitchesArchiveAndOldPositionsReadBack) {
    const int mode = GetParam();
    g_xlog_archive_mode = mode;
    open_log(SMALL);
    const std::vector<Placed> placed = fill_to(4 * SMALL + SMALL / 2);
    flush_redo_log(0);
    // Records went past the end of file 3 only once checkpoints had freed
    // file 2, whose slot file 4 takes.
    EXPECT_EQ(ctl_xfn(), 4u);
    EXPECT_GE(ctl_chkpt(), 3u * SMALL);
    EXPECT_GE(ctl_repair(), 3u * SMALL);
    const uint64_t end = get_x_put_pos();
    stop_ckpt_thd();
    close_redo_log(false);

    for (uint32_t n = 0; n < 4; ++n) {
        const std::string name = "/REDO" + std::to_string(n);
        EXPECT_EQ(zvs::exists(redo_dir() + name + ".ARH"), mode == 1) << n;
        EXPECT_EQ(zvs::exists(arch_dir() + name + ".ARH"), mode == 2) << n;
        EXPECT_EQ(zvs::exists(arch_dir() + name + ".tar.gz"), mode == 3) << n;
    }
    EXPECT_FALSE(zvs::exists(arch_dir() + "/REDO4.tar.gz"));

    // Reopened at the end, every old byte comes from the files.
    open_redo_log(XlogOpen{paths, end, ctl_chkpt(), ctl_repair(), 4});
    uint64_t pos = placed.back().pos;
    EXPECT_TRUE(same_body(read_rec(1, &pos), placed.back().rec));
    pos = placed[3].pos;
    const Got old = read_rec(1, &pos);
    if (mode == 0) {
        EXPECT_EQ(old.rec, nullptr);
        return;
    }
    EXPECT_TRUE(same_body(old, placed[3].rec));
    if (mode == 3) {
        EXPECT_TRUE(zvs::exists(arch_dir() + "/REDO0.ARH"));
        // The archive stays open: gone from disk, it still reads.
        std::remove((arch_dir() + "/REDO0.ARH").c_str());
        std::remove((arch_dir() + "/REDO0.tar.gz").c_str());
    }
    EXPECT_TRUE(same_body(read_rec(1, &pos), placed[4].rec));
    // A file in a reused slot whose archive is gone cannot be read.
    pos = placed[placed.size() / 4 + 10].pos;  // in file 1
    std::remove((arch_dir() + "/REDO1.ARH").c_str());
    std::remove((redo_dir() + "/REDO1.ARH").c_str());
    std::remove((arch_dir() + "/REDO1.tar.gz").c_str());
    EXPECT_EQ(read_rec(1, &pos).rec, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, XlogModeTest, ::testing::Values(0, 1, 2, 3));

using XlogFileTest = LogTest;

// With two groups every byte goes to both; a write ending exactly at the
// end of a file switches files.
TEST_F(XlogFileTest, MirroredGroupsHoldTheSameBytes) {
    open_log(SMALL, true);
    fill_to(SMALL - 1000);
    std::vector<uint8_t> r = make_rec(X_SET_BLK, static_cast<uint16_t>(SMALL - get_x_put_pos() - 4), 1);
    EXPECT_EQ(reg_redo_item(r.data(), static_cast<uint16_t>(r.size())) + r.size() + 4, uint64_t(SMALL));
    flush_redo_log(0);
    EXPECT_EQ(ctl_xfn(), 1u);
    fill_to(SMALL + SMALL / 2);
    flush_redo_log(0);
    EXPECT_EQ(zvs::slurp(redo_dir() + "/REDO1.LOG"), zvs::slurp(redo_dir() + "/REDOM1.LOG"));
    EXPECT_EQ(zvs::slurp(redo_dir() + "/REDO2.LOG"), zvs::slurp(redo_dir() + "/REDOM2.LOG"));
    EXPECT_NE(zvs::slurp(redo_dir() + "/REDO2.LOG"), std::string(SMALL, '\0'));
}

// A failed or torn write or a failed sync stops the server: the written
// position stays where it was, the waiting commit raises, and nothing more
// is placed. A short write is only continued.
TEST_F(XlogFileTest, FailedWriteOrSyncStopsAndNothingAdvances) {
    struct Case {
        FaultKind kind;
        FileCall call;
        int fatal;  // -1: no stop
    } cases[] = {
        {FaultKind::error, FileCall::write, ERR_XLOG_WRITE},
        {FaultKind::error, FileCall::datasync, ERR_XLOG_SYNC},
        {FaultKind::torn_write, FileCall::write, ERR_XLOG_WRITE},
        {FaultKind::short_io, FileCall::write, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + static_cast<int>(c.call));
        for (const std::string& p : paths) std::remove((redo_dir() + p.substr(5)).c_str());
        create_redo_log(paths, SMALL);
        LogEnv::stops = 0;
        FaultPlan plan;
        plan.kind = c.kind;
        plan.call = c.call;
        // The second record's write is the file's third: the first round
        // also wrote zeros over the blocks reserved ahead of the end.
        plan.nth = c.call == FileCall::write ? 3 : 2;
        plan.bytes = 10;
        plan.path_part = "REDO1.LOG";
        {
            FaultScope fault(plan);
            open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
            std::vector<uint8_t> a = make_rec(X_SET_BLK, 100, 1), b = make_rec(X_SET_BLK, 100, 2);
            reg_redo_item_durable(a.data(), 100);
            const uint64_t written = get_curr_xwpos();
            EXPECT_EQ(written, 104u);
            const int row = raised([&] { reg_redo_item_durable(b.data(), 100); });
            if (c.fatal >= 0) {
                EXPECT_TRUE(LogEnv::stopped());
            }
            EXPECT_EQ(LogEnv::stops, c.fatal < 0 ? 0 : 1);
            if (c.fatal < 0) {
                EXPECT_EQ(row, -1);
                EXPECT_EQ(get_curr_xwpos(), 208u);
            } else {
                EXPECT_EQ(row, ERR_XLOG_FAILED);
                const std::string code = "\t" + std::to_string(err_info_tab[c.fatal].code) + "\t";
                EXPECT_NE(env.read_log("ERROR.LOG").find(code), std::string::npos) << env.read_log("ERROR.LOG");
                EXPECT_EQ(get_curr_xwpos(), written);
                EXPECT_EQ(raised([&] { reg_redo_item(a.data(), 100); }), ERR_XLOG_FAILED);
                EXPECT_EQ(raised([&] { flush_redo_log(0); }), ERR_XLOG_FAILED);
                EXPECT_FALSE(xlog_running());
            }
            // A clean close after a failure records nothing.
            close_redo_log(c.fatal >= 0);
        }
        EXPECT_NE(ctl_state(), uint32_t(CTL_CLOSED));
        const std::string file = zvs::slurp(redo_dir() + "/REDO1.LOG");
        // What reached the file after the first record: nothing for a
        // failed write, its first 10 bytes for a torn one.
        const size_t reached = c.kind == FaultKind::torn_write ? 10 : c.call == FileCall::write && c.fatal >= 0 ? 0 : 104;
        EXPECT_EQ(file.substr(104 + reached, 200 - reached), std::string(200 - reached, '\0'));
        if (reached) {
            EXPECT_NE(file.substr(104, reached), std::string(reached, '\0'));
        }
    }
}

// A transaction whose first record lies in the file the log must reuse
// holds it: records wait below the limit, the throttle fails the oldest
// transaction, and once it is gone the checkpoint frees the file. While the
// transaction holds the file the throttle asks for no checkpoint: it would
// keep the file for the transaction's rollback and free nothing.
TEST_F(XlogFileTest, HeldFileThrottlesAndFailsTheOldestTransaction) {
    static std::atomic<uint64_t> held{100};
    static std::atomic<uint64_t> failed_below{0};
    static std::atomic<uint64_t> end_when_failed{0};
    static std::atomic<int> checkpoints{0};
    static std::atomic<int> checkpoints_when_failed{0};
    held = 100;
    failed_below = 0;
    checkpoints = 0;
    XlogHooks h = LogEnv::hooks();
    h.trans_min_xpos = [] { return held.load(); };
    h.fail_oldest_trans = [](uint64_t below) {
        failed_below = below;
        end_when_failed = get_x_put_pos();
        checkpoints_when_failed = checkpoints.load();
        held = XPOS_NONE;
    };
    set_xlog_hooks(h);
    set_ckpt_ops(CkptOps{[] { ++checkpoints; }, [] { return held.load(); }, nullptr, nullptr});
    open_log(SMALL);
    while (get_x_put_pos() < 3 * SMALL) {
        xlog_throttle();
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 1000, 1);
        reg_redo_item(r.data(), 1000);
    }
    EXPECT_GE(failed_below, uint64_t(SMALL));
    EXPECT_LE(end_when_failed, uint64_t(2 * SMALL));
    EXPECT_GE(ctl_repair(), uint64_t(SMALL));
    // The one the switch to the second file asks for, no more.
    EXPECT_LE(checkpoints_when_failed, 1) << "checkpoints that could free nothing";
    EXPECT_GT(checkpoints, 0);
}

// What the rollbacks may still log is room only they use: the throttle
// fails the transaction holding the file while its rollback still fits,
// and that rollback's records (placed by a thread marked undoing) then go
// in without waiting, though the transaction still holds the file.
TEST_F(XlogFileTest, RollbacksKeepTheRoomTheirDebtAsks) {
    static std::atomic<uint64_t> end_when_failed{0};
    static std::atomic<bool> failed{false};
    end_when_failed = 0;
    failed = false;
    constexpr uint64_t DEBT = SMALL / 2;
    XlogHooks h = LogEnv::hooks();
    h.trans_min_xpos = [] { return uint64_t{100}; };
    // As for the caller's own transaction, failing it raises.
    h.fail_oldest_trans = [](uint64_t) {
        if (!failed.exchange(true)) end_when_failed = get_x_put_pos();
        throw std::runtime_error("failed");
    };
    set_xlog_hooks(h);
    set_ckpt_ops(CkptOps{nullptr, [] { return uint64_t{100}; }, nullptr, nullptr});
    open_log(SMALL);
    xlog_add_rollback_debt(static_cast<int64_t>(DEBT));
    while (!failed) {
        try {
            xlog_throttle();
        } catch (const std::runtime_error&) {
            break;
        }
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 1000, 1);
        reg_redo_item(r.data(), 1000);
    }
    EXPECT_TRUE(xlog_room_short(100));
    EXPECT_LE(end_when_failed + DEBT, uint64_t(2 * SMALL));
    // The rollback: the debt's worth of records, while the file stays held.
    std::atomic<uint64_t> placed{0};
    std::thread undo([&] {
        TestThd thd;
        curr_thd()->undoing = 1;
        for (uint64_t n = 0; n + 1100 < DEBT; n += 1004) {
            std::vector<uint8_t> r = make_rec(X_SET_BLK, 1000, 2);
            reg_redo_item(r.data(), 1000);
            ++placed;
        }
    });
    for (int i = 0; i < 10000 && placed < (DEBT - 1100) / 1004; ++i) ::usleep(1000);
    EXPECT_GE(placed.load(), (DEBT - 1100) / 1004) << "the rollback waited for room it was kept";
    // Freed, the file lets the waiting rollback (if any) finish.
    h.trans_min_xpos = [] { return XPOS_NONE; };
    set_xlog_hooks(h);
    set_ckpt_ops(CkptOps{});
    xlog_add_rollback_debt(-static_cast<int64_t>(DEBT));
    undo.join();
}

// The blocks reserved for a log file are written (with zeros) a piece at a
// time just ahead of the records, never over them: records placed before a
// restart in the middle of the file still read back after the records
// placed since, and the file still reads as holding nothing past its end.
TEST_F(XlogFileTest, ReservedBlocksAreWrittenAheadOfTheRecordsNeverOverThem) {
    constexpr uint64_t MB = 1024 * 1024;
    open_log(3 * MB);
    const int fd = ::open((redo_dir() + "/REDO1.LOG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (file_next_hole(fd, 0) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system does not tell reserved blocks apart";
    }
    std::vector<uint8_t> a = make_rec(X_SET_BLK, 1000, 7);
    reg_redo_item_durable(a.data(), 1000);
    EXPECT_EQ(file_next_hole(fd, 0), int64_t(MB));
    const std::vector<Placed> before = fill_to(MB + MB / 2);
    flush_redo_log(0);
    EXPECT_EQ(file_next_hole(fd, 0), int64_t(2 * MB));
    const uint64_t end = get_x_put_pos();
    stop_ckpt_thd();
    close_redo_log(false);
    // Reopened at the end, as after a crash: the next piece is not yet
    // written, and writing it leaves the records before the end alone.
    open_redo_log(XlogOpen{paths, end, 0, 0, 0});
    const std::vector<Placed> after = fill_to(2 * MB + MB / 4, 99);
    flush_redo_log(0);
    EXPECT_EQ(file_next_hole(fd, 0), int64_t(3 * MB));
    ::close(fd);
    for (const std::vector<Placed>* list : {&before, &after})
        for (const Placed& p : *list) {
            uint64_t pos = p.pos;
            ASSERT_TRUE(same_body(read_rec(1, &pos), p.rec)) << p.pos;
        }
    uint64_t pos = get_x_put_pos();
    EXPECT_EQ(read_rec(1, &pos).rec, nullptr);
    close_redo_log(false);
}

TEST_F(XlogFileTest, CleanCloseCheckpointsAndRecordsTheEnd) {
    open_log(SMALL);
    fill_to(5000);
    const uint64_t end = get_x_put_pos();
    close_redo_log(false);
    EXPECT_NE(ctl_state(), uint32_t(CTL_CLOSED));
    open_redo_log(XlogOpen{paths, end, 0, 0, 0});
    close_redo_log(true);
    // The forced checkpoint placed its 16-byte record first, and the copy
    // on disk says so.
    init_ctl_mgr();
    load_ctl();
    EXPECT_EQ(ctl_state(), uint32_t(CTL_CLOSED));
    EXPECT_EQ(ctl_chkpt(), end + 20);
}

TEST_F(XlogFileTest, OpeningChecksTheFiles) {
    EXPECT_EQ(raised([&] { create_redo_log({"/REDO/A.LOG"}, SMALL); }), ERR_LOG_NUM);
    EXPECT_EQ(raised([&] { create_redo_log({"/REDO/A.LOG", "/NOWHERE/B.LOG"}, SMALL); }), ERR_CRE_FILE);
    EXPECT_FALSE(zvs::exists(redo_dir() + "/A.LOG"));
    create_redo_log(paths, SMALL);
    create_redo_log({"/REDO/C.LOG", "/REDO/D.LOG"}, 2 * SMALL);
    EXPECT_EQ(raised([&] { open_redo_log(XlogOpen{{paths[0], "/REDO/C.LOG"}, 0, 0, 0, 0}); }), ERR_XLOG_SIZE);
    EXPECT_EQ(raised([&] { open_redo_log(XlogOpen{{paths[0], "/REDO/NONE.LOG"}, 0, 0, 0, 0}); }), ERR_XLOG_OPEN);
    EXPECT_NE(err_text().find("/REDO/NONE.LOG"), std::string::npos);
    g_xlog_archive_mode = 3;
    g_compress_cmd_pattern = "gzip $file";
    EXPECT_EQ(raised([&] { open_redo_log(XlogOpen{paths, 0, 0, 0, 0}); }), ERR_PARAM);
}

TEST(XlogArchCmd, PatternsSplitIntoWordsAndTakeOnlyServerNames) {
    const ArchSubst s{"/arch dir/REDO7", "/arch dir/REDO7.ARH", "/arch dir"};
    struct Case {
        const char* pattern;
        bool compress;
        std::vector<std::string> argv;
    } cases[] = {
        {"tar -czPf $compf.tar.gz --transform=s,.*/,, $file", true,
         {"tar", "-czPf", "/arch dir/REDO7.tar.gz", "--transform=s,.*/,,", "/arch dir/REDO7.ARH"}},
        {"tar -xzf $compf.tar.gz -C $dir", false, {"tar", "-xzf", "/arch dir/REDO7.tar.gz", "-C", "/arch dir"}},
        {"  zstd\t-o $compf.zst   $file ", true, {"zstd", "-o", "/arch dir/REDO7.zst", "/arch dir/REDO7.ARH"}},
        // What a shell would act on is only text here.
        {"sh -c 'rm $file' ; $compf", true, {"sh", "-c", "'rm", "/arch dir/REDO7.ARH'", ";", "/arch dir/REDO7"}},
        // $dir means nothing to the compress command, nor $file to the other.
        {"x $compf $dir $file", true, {"x", "/arch dir/REDO7", "$dir", "/arch dir/REDO7.ARH"}},
        {"gzip $file", true, {}},
        {"tar -xzf $compf.tar.gz", false, {}},
        {"", true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(build_arch_cmd(c.pattern, s, c.compress), c.argv) << c.pattern;
    EXPECT_TRUE(run_arch_cmd({"true"}));
    EXPECT_FALSE(run_arch_cmd({"false"}));
    EXPECT_FALSE(run_arch_cmd({"/nonexistent/program"}));
}
