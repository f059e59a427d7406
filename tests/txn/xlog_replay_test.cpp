// Roll-forward: a block torn by a crash in the middle of its write is
// restored from the image its first change after the checkpoint logged; a
// group without its tail ends the log before the group.
#include <gtest/gtest.h>

#include "log_util.h"
#include "runtime/sys_state.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_guard.h"
#include "storage/buffer/lbuff.h"
#include "storage/file/file_fault.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_replay.h"
#include "txn/recovery/recover.h"

using namespace zv::txn;

namespace {

constexpr uint8_t X_TEST = 99;  // a type no owner uses, replayed by counting

std::vector<uint8_t>* replayed = nullptr;

int count_replay(const uint8_t* rec, uint32_t) {
    replayed->push_back(rec[XLOG_HDR_SIZE]);
    return 1;
}

}  // namespace

class XlogReplayTest : public LogTest {
protected:
    std::vector<uint8_t> seen;
    XlogReplayTest() {
        replayed = &seen;
        init_xlog_image();
        init_trans_xlog();  // the checkpoint records
        register_xlog_type(X_TEST, "test", count_replay);
    }
    ~XlogReplayTest() override {
        sys_state = SYS_STARTING;
        register_xlog_type(X_TEST, nullptr, nullptr);
        close_all_space();
        replayed = nullptr;
    }

    // Stops as a crash would (no clean close) and opens the log again at
    // the roll-forward start the control header keeps.
    void crash_and_reopen() {
        stop_ckpt_thd();
        close_redo_log(false);
        open_redo_log(XlogOpen{paths, ctl_chkpt(), ctl_chkpt(), ctl_repair(), ctl_xfn()});
    }

    // Opens a log and tablespace 300 (*s), checkpoints, then logs the first
    // change of block blk after the checkpoint: the image of a page holding
    // one tuple of text, and a test record tagged tag; waits until the log
    // holds both. The page.
    std::vector<uint8_t> log_image(Tablespace** s, uint32_t blk, const std::string& text, uint8_t tag) {
        open_log(FILE_4M);
        *s = new_tablespace(SPACE_DATA, 300, "T");
        add_space_file_rec(*s, create_data_file("/DATA/T1.DBF", 64 * MB, -1, 64 * MB));
        register_tablespace(*s);
        count_space_units(*s);
        forcibly_checkpoint();
        std::vector<uint8_t> page(blk_size());
        blk_init(page.data(), 1);
        blk_insert_tup(page.data(), text.data(), static_cast<int>(text.size()));
        uint64_t image_end = 0;
        std::vector<uint8_t> change = test_rec(tag);
        reg_blk_redo(&image_end, XImageRef{300, blk, blk_size(), page.data()}, change.data(), 12);
        flush_redo_log(0);
        return page;
    }

    std::vector<uint8_t> test_rec(uint8_t tag) {
        std::vector<uint8_t> r = make_rec(X_TEST, 12, tag);
        r[XLOG_HDR_SIZE] = tag;
        return r;
    }
};

TEST_F(XlogReplayTest, TornBlockIsRestoredFromItsImage) {
    Tablespace* s = nullptr;
    const uint32_t blk = blks_per_unit() + 5;
    const std::vector<uint8_t> page = log_image(&s, blk, "a row that must survive", 1);

    // Its write is torn: 100 bytes reach the file, then the process dies.
    std::vector<uint8_t> copy = page;
    FaultPlan torn;
    torn.kind = FaultKind::torn_write;
    torn.bytes = 100;
    {
        FaultScope fault(torn);
        EXPECT_EQ(raised([&] { write_blk(s, blk, copy.data(), blk_size()); }), ERR_WRITE_BLK);
    }
    std::vector<uint8_t> got(blk_size());
    EXPECT_EQ(raised([&] { read_blk(s, blk, got.data(), blk_size()); }), ERR_BLK_CHECKSUM);

    crash_and_reopen();
    xlog_rollforward();
    EXPECT_EQ(seen, std::vector<uint8_t>{1});
    ASSERT_EQ(raised([&] { read_blk(s, blk, got.data(), blk_size()); }), -1) << err_text();
    uint32_t len = 0;
    const uint8_t* tup = blk_tup(got.data(), 0, &len);
    ASSERT_NE(tup, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tup), len), "a row that must survive");
}

TEST_F(XlogReplayTest, ImageReplacesTheCopyAnEarlierRecordCached) {
    init_buff_mgr(8, 2);
    init_lbuff_mgr(4);
    init_buff_io();
    Tablespace* s = nullptr;
    const uint32_t blk = blks_per_unit() + 7;
    log_image(&s, blk, "written whole", 2);
    crash_and_reopen();
    // Replay of a record before the image cleared the block in the pool,
    // as the replay of a store's creation does with its first block.
    { BuffGuard cleared(s, blk, BUF_LOCK_X, KEEP_LONGEST, true); }
    xlog_rollforward();
    BuffGuard got(s, blk, BUF_LOCK_S);
    ASSERT_NE(got.b, nullptr);
    uint32_t len = 0;
    const uint8_t* tup = blk_tup(got.page(), 0, &len);
    ASSERT_NE(tup, nullptr) << "the pool kept the block the image replaced";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tup), len), "written whole");
}

// A change of two blocks logs, after a checkpoint, the image of each before
// the change, so that a crash tearing either block loses nothing; both
// blocks then wait for the change to be on disk.
TEST_F(XlogReplayTest, ChangeOfTwoBlocksLogsAnImageOfEach) {
    init_buff_mgr(8, 2);
    init_lbuff_mgr(4);
    init_buff_io();
    open_log(FILE_4M);
    Tablespace* s = new_tablespace(SPACE_DATA, 300, "T");
    add_space_file_rec(s, create_data_file("/DATA/T1.DBF", 64 * MB, -1, 64 * MB));
    register_tablespace(s);
    count_space_units(s);
    const uint32_t blks[2] = {blks_per_unit() + 1, blks_per_unit() + 2};
    for (const bool checkpoint : {true, false}) {
        SCOPED_TRACE(checkpoint);
        if (checkpoint) forcibly_checkpoint();
        BuffGuard a(s, blks[0], BUF_LOCK_X, KEEP_LONGEST, true);
        BuffGuard b(s, blks[1], BUF_LOCK_X, KEEP_LONGEST, true);
        ASSERT_TRUE(a.b && b.b);
        for (BuffGuard* g : {&a, &b}) {
            blk_init(g->page(), 1);
            blk_insert_tup(g->page(), "second block", 12);
        }
        const uint64_t from = get_x_put_pos();
        Buffer* const bs[2] = {a.b, b.b};
        const std::vector<uint8_t> change = test_rec(3);
        const uint64_t at = reg_buffs_redo(bs, change.data(), 12);
        std::vector<uint32_t> imaged;
        uint64_t pos = from, last = 0;
        uint16_t len = 0;
        for (uint64_t p = pos; const uint8_t* rec = read_x(1, &pos, &len); p = pos) {
            XImageRef img;
            if (xlog_rec_type(rec) == X_PAGE_IMAGE && xlog_read_image_rec(rec, len, &img)) imaged.push_back(img.blk);
            last = p;
        }
        const std::vector<uint32_t> want = checkpoint ? std::vector<uint32_t>{blks[0], blks[1]} : std::vector<uint32_t>{};
        EXPECT_EQ(imaged, want);
        EXPECT_EQ(last, at) << "the change follows the images";
        EXPECT_EQ(a.b->redo_pos, at);
        EXPECT_EQ(b.b->redo_pos, at);
    }
}

// A group whose tail never reached the log (the crash came first) is not
// replayed, and the log continues where its head stood.
TEST_F(XlogReplayTest, GroupWithoutItsTailEndsTheLog) {
    open_log(FILE_4M);
    forcibly_checkpoint();
    std::vector<uint8_t> before = test_rec(1), inside = test_rec(2);
    reg_redo_item(before.data(), 12);
    // A head announcing a record that is there but no tail after it.
    uint8_t head[XGRP_REC_SIZE];
    xlog_make_grp_rec(head, X_GRP_HEAD, 7, 16);
    const uint64_t head_at = reg_redo_item(head, XGRP_REC_SIZE);
    reg_redo_item(inside.data(), 12);
    flush_redo_log(0);

    crash_and_reopen();
    xlog_rollforward();
    EXPECT_EQ(seen, std::vector<uint8_t>{1});
    EXPECT_EQ(get_x_put_pos(), head_at);
    std::vector<uint8_t> next = test_rec(3);
    EXPECT_EQ(reg_redo_item(next.data(), 12), head_at);

    // A whole group is replayed, record by record (its types counted here).
    const XTypeDef t13 = get_xlog_type(13), t19 = get_xlog_type(19);
    register_xlog_type(13, "test 13", count_replay);
    register_xlog_type(19, "test 19", count_replay);
    uint8_t a[60] = {}, b[12] = {};
    xlog_set_header(a, 13, 0);
    xlog_set_header(b, 19, 0);
    a[XLOG_HDR_SIZE] = 13;
    b[XLOG_HDR_SIZE] = 19;
    const uint8_t* recs[] = {a, b};
    reg_xgroup(recs, 2);
    const std::vector<uint8_t> after = test_rec(4);
    reg_redo_item(after.data(), 12);
    flush_redo_log(0);
    seen.clear();
    crash_and_reopen();
    xlog_rollforward();
    register_xlog_type(13, t13.name, t13.redo, t13.undo);
    register_xlog_type(19, t19.name, t19.redo, t19.undo);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 3, 13, 19, 4}));
}

// A write of the log torn out of order: its first and last sectors reach
// the file, the middle keeps what it held. The record across the old middle
// has its lengths and stamp in place; its checksum tells it torn, and the
// log ends before it.
TEST_F(XlogReplayTest, LogWriteTornInTheMiddleEndsTheLogBeforeIt) {
    open_log(FILE_4M);
    forcibly_checkpoint();
    const std::vector<uint8_t> whole = test_rec(1);
    reg_redo_item(whole.data(), 12);
    flush_redo_log(0);
    std::vector<uint8_t> torn_rec = make_rec(X_TEST, 3000, 5);
    torn_rec[XLOG_HDR_SIZE] = 2;
    const std::vector<uint8_t> last = test_rec(3);
    FaultPlan torn;
    torn.kind = FaultKind::torn_ends;  // the next write: the log writer's
    torn.bytes = 512;
    uint64_t torn_at = 0;
    {
        FaultScope fault(torn);
        // The writer may take the first record alone: the log has failed
        // when the second comes.
        EXPECT_EQ(raised([&] {
                      torn_at = reg_redo_item(torn_rec.data(), 3000);
                      reg_redo_item(last.data(), 12);
                      flush_redo_log(0);
                  }),
                  ERR_XLOG_FAILED);
        EXPECT_TRUE(fault_fired());
    }
    crash_and_reopen();
    xlog_rollforward();
    EXPECT_EQ(seen, std::vector<uint8_t>{1});
    EXPECT_EQ(get_x_put_pos(), torn_at);
}

// A record that its replay function cannot apply stops the roll-forward
// with an error instead of being passed over.
TEST_F(XlogReplayTest, ARecordThatCannotBeReplayedStopsTheRollForward) {
    open_log(FILE_4M);
    forcibly_checkpoint();
    const std::vector<uint8_t> r = test_rec(1), unknown = make_rec(98, 12, 1);
    reg_redo_item(r.data(), 12);
    reg_redo_item(unknown.data(), 12);
    flush_redo_log(0);
    crash_and_reopen();
    EXPECT_EQ(raised([&] { xlog_rollforward(); }), ERR_REPLAY_FAILED);
    EXPECT_EQ(seen, std::vector<uint8_t>{1});
}

// The log of another database: the same files read with another identity
// (its seed of the records' sums). The start's check names the file, after
// a crash (the checkpoint record the roll-forward starts from) as after a
// clean stop (the record that ends the log), and a roll-forward takes none
// of its records.
TEST_F(XlogReplayTest, ALogOfAnotherDatabaseIsRefusedAndNeverReplayed) {
    open_log(FILE_4M);
    forcibly_checkpoint();
    const std::vector<uint8_t> r = test_rec(1);
    reg_redo_item(r.data(), 12);
    flush_redo_log(0);
    const uint32_t own = blk_sum_seed();
    struct SeedBack {
        uint32_t seed;
        ~SeedBack() { set_blk_sum_seed(seed); }
    } back{own};
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean stop" : "crash");
        if (clean) {
            close_redo_log(true);
            open_redo_log(XlogOpen{paths, ctl_chkpt(), ctl_chkpt(), ctl_repair(), ctl_xfn()});
        } else {
            crash_and_reopen();
        }
        EXPECT_EQ(raised([&] { check_xlog_files(ctl_chkpt(), clean); }), -1) << "its own log";
        set_blk_sum_seed(own ^ 0x5EED);
        const int row = raised([&] { check_xlog_files(ctl_chkpt(), clean); });
        EXPECT_EQ(row, ERR_DB_FILE);
        EXPECT_NE(err_text().find("REDO1.LOG"), std::string::npos) << err_text();
        if (!clean) {
            seen.clear();
            xlog_rollforward();
            EXPECT_EQ(seen, std::vector<uint8_t>{}) << "a record of another database replayed";
            EXPECT_EQ(get_x_put_pos(), ctl_chkpt());
            crash_and_reopen();
        }
        set_blk_sum_seed(own);
    }
}
