// Checkpoints over the real buffer pool and log: what the forced one
// records and writes, the two phases of the periodic one, an error inside
// leaving the control header as it was, and write-ahead: a block whose
// change never reached the log is never written.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "log_util.h"
#include "storage/buff_util.h"
#include "storage/file/file_fault.h"
#include "test_thd.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_state.h"

using namespace zv::txn;

namespace {

struct Calls {
    std::vector<XTrans> active;
    uint64_t trans_min = XPOS_NONE;
    bool store_save_fails = false;
};
Calls* calls = nullptr;

CkptOps test_ops() {
    CkptOps o{};
    o.save_store_ctls = [] {
        if (calls->store_save_fails) rk_throw(LV_ERROR, ERR_WRITE_BLK, 3u, "/DATA/X.DBF", "Input/output error");
    };
    o.trans_min_xpos = [] { return calls->trans_min; };
    o.active_trans = [](XTrans* out, uint32_t max) {
        for (uint32_t i = 0; i < calls->active.size() && i < max; ++i) out[i] = calls->active[i];
        return static_cast<uint32_t>(calls->active.size());
    };
    return o;
}

// Holds every write to the log files while closed, for at most ten
// seconds, so that a failing test ends instead of hanging.
struct LogWriteGate {
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline bool open = true;
    FileOps ops = sys_file_ops;

    static bool is_log(int fd) {
        char link[64], target[512];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = '\0';
        return std::strstr(target, "/REDO/") && std::strstr(target, ".LOG");
    }
    static ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
        if (is_log(fd)) {
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, std::chrono::seconds(10), [] { return open; });
        }
        return sys_file_ops.pwrite(fd, buf, n, off);
    }
    static void set(bool o) {
        std::lock_guard<std::mutex> g(m);
        open = o;
        cv.notify_all();
    }
    LogWriteGate() {
        ops.pwrite = pwrite;
        set(false);
        g_file_ops = &ops;
    }
    ~LogWriteGate() {
        set(true);
        g_file_ops = &sys_file_ops;
    }
};

// Fails, as a crash would, every write or every sync of the data files
// from the first one on while it is in place; the log and the control file
// go on.
struct DataFileCrash {
    static inline std::atomic<bool> writes{false}, syncs{false}, crashed{false};
    FileOps ops = sys_file_ops;

    static bool is_data(int fd) {
        char link[64], target[512];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = '\0';
        return std::strstr(target, "/DATA/") != nullptr;
    }
    static bool fails(int fd, bool on) {
        if (!crashed && !(on && is_data(fd))) return false;
        crashed = true;
        errno = EIO;
        return true;
    }
    static ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
        return fails(fd, writes) ? -1 : sys_file_ops.pwrite(fd, buf, n, off);
    }
    static int datasync(int fd) { return fails(fd, syncs) ? -1 : sys_file_ops.datasync(fd); }
    static int sync(int fd) { return fails(fd, syncs) ? -1 : sys_file_ops.sync(fd); }
    explicit DataFileCrash(bool at_write) {
        writes = at_write;
        syncs = !at_write;
        crashed = false;
        ops.pwrite = pwrite;
        ops.datasync = datasync;
        ops.sync = sync;
        g_file_ops = &ops;
    }
    ~DataFileCrash() { g_file_ops = &sys_file_ops; }
};

// Fails the first sync of a data file while it is in place, as a disk
// that lost the writes the sync covered; every other call goes on.
struct DataSyncFailsOnce {
    static inline std::atomic<bool> failed{false};
    FileOps ops = sys_file_ops;

    static int datasync(int fd) {
        if (DataFileCrash::is_data(fd) && !failed.exchange(true)) {
            errno = EIO;
            return -1;
        }
        return sys_file_ops.datasync(fd);
    }
    DataSyncFailsOnce() {
        failed = false;
        ops.datasync = datasync;
        g_file_ops = &ops;
    }
    ~DataSyncFailsOnce() { g_file_ops = &sys_file_ops; }
};

}  // namespace

class CkptTest : public BuffTest {
protected:
    LogEnv env{top};
    Calls c;

    CkptTest() {
        calls = &c;
        set_ckpt_ops(test_ops());
        g_write_back_policy = 1;
        env.open(4 * 1024 * 1024);
        g_buff_log = xlog_buff_ops();
        start_thds();
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 1000, 1);
        reg_redo_item(r.data(), 1000);
    }
    // The buffer threads read settings that LogEnv resets at its end, so
    // they stop first, after the checkpoint thread that may wait for them
    // and call the operations above.
    ~CkptTest() override {
        stop_thds();
        calls = nullptr;
    }

    // Stops the checkpoint thread and then the buffer threads.
    void stop_thds() {
        stop_ckpt_thd();
        if (threads) {
            stop_buff_thds();
            stop_wb_thds();
            stop_lbuff_thds();
            threads = false;
        }
    }

    // Changes block blk to carry text, logged as a change of the buffer.
    void change(uint32_t blk, const std::string& text) {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_X);
        ASSERT_NE(b, nullptr);
        stamp(b, text);
        std::vector<uint8_t> r = make_rec(X_SET_BLK, 20, blk);
        EXPECT_GT(reg_buff_redo(b, r.data(), 20), 0u);
        unlock_buff(b, 1);
    }
    bool written(uint32_t blk, const std::string& text) { return stamp_of(on_disk(blk), text.size()) == text; }

    // The checkpoint record at pos.
    std::vector<XTrans> record_at(uint64_t pos) {
        const Got g = read_rec(1, &pos);
        const int n = xlog_ckpt_count(g.rec, g.len);
        EXPECT_GE(n, 0);
        std::vector<XTrans> out;
        for (int i = 0; i < n; ++i) out.push_back(xlog_ckpt_trans(g.rec, i));
        return out;
    }
};

// The forced checkpoint lists the active transactions, writes the blocks
// changed before it and makes its record the roll-forward start; the repair
// position is the oldest first position of a transaction, or the end of the
// log before the record when no transaction logged (a read-only one is
// listed but holds nothing).
TEST_F(CkptTest, ForcedWritesTheBlocksAndRecordsItsPosition) {
    struct Case {
        std::vector<XTrans> active;
        uint64_t trans_min;  // XPOS_NONE: the end before the record
    } cases[] = {
        {{}, XPOS_NONE},
        {{{0, 7, 7}, {3, 90, 8}}, 500},
        {{{0, 9, 9}}, XPOS_NONE},
    };
    uint32_t blk = first_page();
    for (const Case& k : cases) {
        c.active = k.active;
        c.trans_min = k.trans_min;
        const std::string text = "case " + std::to_string(blk);
        change(blk, text);
        EXPECT_FALSE(written(blk, text));
        const uint64_t before = get_x_put_pos();
        forcibly_checkpoint();
        EXPECT_TRUE(written(blk++, text));
        EXPECT_EQ(ctl_chkpt(), before);
        EXPECT_EQ(ctl_repair(), k.trans_min == XPOS_NONE ? before : k.trans_min);
        const uint64_t rec_len = xlog_ckpt_len(static_cast<uint32_t>(k.active.size()));
        EXPECT_EQ(get_x_put_pos(), before + rec_len + 4);
        EXPECT_GE(get_curr_xwpos(), before + rec_len + 4);
        const std::vector<XTrans> got = record_at(before);
        ASSERT_EQ(got.size(), k.active.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].origin_node, k.active[i].origin_node);
            EXPECT_EQ(got[i].origin_id, k.active[i].origin_id);
            EXPECT_EQ(got[i].own_id, k.active[i].own_id);
        }
    }
    EXPECT_NE(env.read_log("EVENT.LOG").find("System checkpoint ok"), std::string::npos);
}

// After a forced checkpoint the first periodic run only makes a record; the
// second writes what was dirty before that record, not what changed after,
// and makes it the roll-forward start. A forced checkpoint resets the
// cycle.
TEST_F(CkptTest, PeriodicRunsWorkInTwoPhases) {
    const uint32_t a = first_page(), b = first_page() + 1;
    forcibly_checkpoint();
    const uint64_t forced_at = ctl_chkpt(), forced_repair = ctl_repair();

    change(a, "before the first run");
    c.trans_min = 300;
    const uint64_t r1 = get_x_put_pos();
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), forced_at);
    EXPECT_EQ(ctl_repair(), forced_repair);
    EXPECT_FALSE(written(a, "before the first run"));
    EXPECT_EQ(record_at(r1).size(), 0u);

    sys_mclock += 100;
    change(b, "after the first run");
    c.trans_min = 400;
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), r1);
    EXPECT_EQ(ctl_repair(), 300u);
    EXPECT_TRUE(written(a, "before the first run"));
    EXPECT_FALSE(written(b, "after the first run"));
    EXPECT_NE(env.read_log("EVENT.LOG").find("CKPT1"), std::string::npos);

    forcibly_checkpoint();
    EXPECT_TRUE(written(b, "after the first run"));
    const uint64_t after_forced = ctl_chkpt();
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), after_forced);
}

// While the server runs, the checkpoint thread makes a periodic run every
// checkpoint_time seconds: the second run makes the first one's record the
// roll-forward start and logs CKPT1. Before the server runs it makes none.
TEST_F(CkptTest, PeriodicRunsComeOnTimeOnceTheServerRuns) {
    struct Back {
        int32_t was = sys_state.load();
        ~Back() { sys_state.store(was); }
    } back;
    sys_state.store(SYS_STARTING);
    forcibly_checkpoint();
    const uint64_t forced_at = ctl_chkpt();
    // Nothing is dirty: the buffer threads, which read the setting too, are
    // not needed.
    stop_thds();
    g_checkpoint_time = 1;
    start_ckpt_thd();
    ::usleep(1500 * 1000);
    EXPECT_EQ(ctl_chkpt(), forced_at);
    sys_state.store(SYS_RUNNING);
    for (int i = 0; i < 100 && ctl_chkpt() == forced_at; ++i) ::usleep(50 * 1000);
    EXPECT_GT(ctl_chkpt(), forced_at);
    EXPECT_NE(env.read_log("EVENT.LOG").find("CKPT1"), std::string::npos);
    stop_ckpt_thd();
}

// A checkpoint that fails keeps the previous positions, and the next one
// can run.
TEST_F(CkptTest, ErrorKeepsThePreviousPositions) {
    forcibly_checkpoint();
    const uint64_t chkpt = ctl_chkpt();
    c.store_save_fails = true;
    EXPECT_EQ(raised([] { forcibly_checkpoint(); }), ERR_WRITE_BLK);
    EXPECT_EQ(ctl_chkpt(), chkpt);
    c.store_save_fails = false;
    forcibly_checkpoint();
    EXPECT_GT(ctl_chkpt(), chkpt);
}

// The log write that carried a block's change fails: the server stops, the
// block is never written, and no checkpoint completes.
TEST_F(CkptTest, BlockWhoseChangeMissedTheLogIsNeverWritten) {
    const uint32_t blk = first_page();
    forcibly_checkpoint();
    const uint64_t chkpt = ctl_chkpt();
    FaultPlan plan;
    plan.call = FileCall::write;
    plan.nth = 1;
    FaultScope fault(plan);
    change(blk, "lost with the log");
    EXPECT_EQ(raised([] { forcibly_checkpoint(); }), ERR_XLOG_FAILED);
    EXPECT_TRUE(LogEnv::stopped());
    EXPECT_EQ(raised([] { flush_all_buffs(); }), ERR_WB_FAILED);
    EXPECT_FALSE(written(blk, "lost with the log"));
    EXPECT_EQ(ctl_chkpt(), chkpt);
}

// A sync of the data files fails once: the kernel may have dropped the
// writes it covered and still report the next sync done. The server stops,
// and no later checkpoint moves the roll-forward start past the change
// whose block may be lost: no sync counts after a failed one.
TEST_F(CkptTest, AFailedSyncOfTheDataFilesStopsTheServerAndNoCheckpointCompletesAfterIt) {
    const uint32_t blk = first_page() + 3;
    forcibly_checkpoint();
    const uint64_t chkpt = ctl_chkpt();
    change(blk, "maybe lost by the sync");
    {
        DataSyncFailsOnce fails;
        EXPECT_EQ(raised([] { forcibly_checkpoint(); }), ERR_SYNC_FILE);
        EXPECT_TRUE(DataSyncFailsOnce::failed);
    }
    EXPECT_TRUE(LogEnv::stopped());
    EXPECT_NE(env.read_log("ERROR.LOG").find("B1.DBF"), std::string::npos) << env.read_log("ERROR.LOG");
    EXPECT_EQ(raised([] { forcibly_checkpoint(); }), ERR_SYNC_FILE);
    EXPECT_EQ(ctl_chkpt(), chkpt);
}

// Write-ahead with the real log: a block whose last change is placed but
// not yet in the log file is not written, also when the log file holds
// everything up to that record's very start (the block's image came
// earlier); once the log is written, so is the block. A log write that
// fails there keeps the block off the disk for good.
TEST_F(CkptTest, AWriteBackWaitsUntilTheLogFileHoldsTheBlocksChange) {
    const uint32_t blk = first_page() + 2;
    forcibly_checkpoint();
    change(blk, "first");
    flush_redo_log(0);
    {
        LogWriteGate gate;
        const uint64_t at = get_x_put_pos();
        change(blk, "second");
        ASSERT_EQ(get_curr_xwpos(), at);
        flush_store_buffs(space, blk, 1);
        ::usleep(100 * 1000);
        EXPECT_FALSE(written(blk, "second"));
        EXPECT_EQ(get_curr_xwpos(), at);
        LogWriteGate::set(true);
        EXPECT_TRUE(wait_until([&] { return written(blk, "second"); }));
        EXPECT_GT(get_curr_xwpos(), at);
    }
    flush_redo_log(0);
    FaultPlan plan;
    plan.call = FileCall::write;
    plan.nth = 1;
    FaultScope fault(plan);
    change(blk, "third");
    EXPECT_EQ(raised([] { flush_all_buffs(); }), ERR_WB_FAILED);
    EXPECT_TRUE(LogEnv::stopped());
    EXPECT_FALSE(written(blk, "third"));
}

// A crash at a data write or at the sync of the data files during a
// checkpoint's flush: the control file still names the previous
// checkpoint, from which the roll-forward meets every change logged before
// the new checkpoint record, and the log holds them.
class CkptCrash : public CkptTest, public testing::WithParamInterface<bool> {};

TEST_P(CkptCrash, ACrashDuringTheFlushKeepsThePreviousCheckpoint) {
    const uint32_t a = first_page() + 4, b = first_page() + 5;
    forcibly_checkpoint();
    const uint64_t c0 = ctl_chkpt(), r0 = ctl_repair();
    const uint64_t first_change = get_x_put_pos();
    change(a, "change a");
    change(b, "change b");
    const uint64_t changes_end = get_x_put_pos();
    {
        DataFileCrash crash(GetParam());
        EXPECT_NE(raised([] { forcibly_checkpoint(); }), -1);
        EXPECT_TRUE(DataFileCrash::crashed.load());
    }
    EXPECT_EQ(ctl_chkpt(), c0);
    EXPECT_EQ(ctl_repair(), r0);
    EXPECT_LE(c0, first_change);
    EXPECT_GE(get_curr_xwpos(), changes_end);
}

INSTANTIATE_TEST_SUITE_P(At, CkptCrash, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DataWrite" : "DataSync"; });

// A crash at a data write or at the sync of the data files while a
// periodic run writes the blocks dirtied before its previous run's record:
// the run's position is saved only once those blocks are on disk, so the
// control file still names the checkpoint before, from which the
// roll-forward meets every change, and the log holds them.
TEST_P(CkptCrash, APeriodicRunCutDuringItsFlushKeepsThePreviousCheckpoint) {
    const uint32_t a = first_page() + 6, b = first_page() + 7;
    forcibly_checkpoint();
    const uint64_t c0 = ctl_chkpt(), r0 = ctl_repair();
    const uint64_t first_change = get_x_put_pos();
    change(a, "before the first run");
    smoothly_checkpoint();
    EXPECT_EQ(ctl_chkpt(), c0);
    sys_mclock += 100;
    change(b, "after the first run");
    const uint64_t changes_end = get_x_put_pos();
    {
        DataFileCrash crash(GetParam());
        EXPECT_NE(raised([] { smoothly_checkpoint(); }), -1);
        EXPECT_TRUE(DataFileCrash::crashed.load());
    }
    EXPECT_EQ(ctl_chkpt(), c0) << "the position was saved before its blocks were on disk";
    EXPECT_EQ(ctl_repair(), r0);
    EXPECT_LE(c0, first_change);
    EXPECT_GE(get_curr_xwpos(), changes_end);
}

namespace {

// Only a hang takes this long, on a loaded machine too.
constexpr int HANG_MS = 60000;

// The end of the log once the placer that waits for room (the filler) is
// at the limit: two of its waits begin after the call, so the second one
// found no room after anything done before the call, and whatever it
// counted before it had placed is counted.
uint64_t settled_end() {
    const uint64_t from = xl.reuse_waits.load();
    EXPECT_TRUE(wait_until([from] { return xl.reuse_waits.load() >= from + 2; }, HANG_MS));
    return get_x_put_pos();
}

// A thread that places records r of len bytes until stop, counting them.
std::thread start_filler(const std::vector<uint8_t>& r, uint16_t len, std::atomic<bool>& stop,
                         std::atomic<int>& fills) {
    return std::thread([&r, len, &stop, &fills] {
        TestThd me;
        while (!stop.load()) {
            reg_redo_item(r.data(), len);
            ++fills;
        }
    });
}

}  // namespace

// Log room promised to a change that will hold blocks a checkpoint waits
// for. With no checkpoint to free a file and a filler waiting at the log's
// limit, the holder still places what it was promised, and the filler never
// takes it; what the holder leaves unused goes back to the filler.
TEST_F(CkptTest, PromisedLogRoomStaysTheHoldersWhileTheLogIsFull) {
    stop_ckpt_thd();
    constexpr uint16_t LEN = 4000;
    constexpr uint64_t EACH = LEN + XFRAME_EXTRA;
    const std::vector<uint8_t> r = make_rec(X_SET_BLK, LEN, 7);
    std::atomic<bool> holding{false}, placing{false}, release{false};
    // The holder takes room for eight records with the log still empty,
    // and places four of them once the filler waits.
    auto holder = std::async(std::launch::async, [&] {
        TestThd me;
        XlogRoom room(8 * EACH);
        holding = true;
        while (!placing.load()) ::usleep(1000);
        for (int i = 0; i < 4; ++i) reg_redo_item(r.data(), LEN);
        while (!release.load()) ::usleep(1000);
    });
    while (!holding.load()) ::usleep(1000);
    std::atomic<bool> stop{false};
    std::atomic<int> fills{0};
    std::thread filler = start_filler(r, LEN, stop, fills);
    const uint64_t full = settled_end();
    const int waited_at = fills.load();
    placing = true;
    wait_until([&] { return get_x_put_pos() >= full + 4 * EACH; }, HANG_MS);
    const bool placed = get_x_put_pos() == full + 4 * EACH;
    EXPECT_TRUE(placed);
    EXPECT_EQ(fills.load(), waited_at);
    if (!placed) {
        // The holder waits for the log too: a checkpoint lets both end.
        stop = release = true;
        start_ckpt_thd();
        request_ckpt();
        holder.get();
        filler.join();
        return;
    }
    // The four records left over go to the filler, and no more.
    release = true;
    holder.get();
    const uint64_t after = settled_end();
    EXPECT_EQ(after, full + 8 * EACH);
    EXPECT_EQ(fills.load(), waited_at + 4);
    // A checkpoint frees a file and lets the filler end.
    stop = true;
    start_ckpt_thd();
    request_ckpt();
    filler.join();
}

// Room kept between changes (a promise with keep): after its first change
// the keeper still places its next one while the log is full, without
// waiting for a checkpoint; its room goes back to the others when the
// thread ends.
TEST_F(CkptTest, KeptLogRoomStaysTheKeepersUntilItsThreadEnds) {
    stop_ckpt_thd();
    constexpr uint16_t LEN = 4000;
    constexpr uint64_t EACH = LEN + XFRAME_EXTRA;
    const std::vector<uint8_t> r = make_rec(X_SET_BLK, LEN, 7);
    std::atomic<bool> kept{false}, placing{false}, placed{false}, release{false};
    std::thread keeper([&] {
        TestThd me;
        { XlogRoom first(EACH, true); }
        kept = true;
        while (!placing.load()) ::usleep(1000);
        {
            XlogRoom next(EACH, true);
            reg_redo_item(r.data(), LEN);
        }
        placed = true;
        while (!release.load()) ::usleep(1000);
    });
    while (!kept.load()) ::usleep(1000);
    std::atomic<bool> stop{false};
    std::atomic<int> fills{0};
    std::thread filler = start_filler(r, LEN, stop, fills);
    const uint64_t full = settled_end();
    const int waited_at = fills.load();
    placing = true;
    // A keeper that waited for the log would wait for good: no checkpoint.
    EXPECT_TRUE(wait_until([&] { return placed.load(); }, HANG_MS));
    EXPECT_EQ(settled_end(), full + EACH);
    EXPECT_EQ(fills.load(), waited_at);
    release = true;
    if (!placed.load()) {
        stop = true;
        start_ckpt_thd();
        request_ckpt();
        keeper.join();
        filler.join();
        return;
    }
    keeper.join();
    // What the keeper kept and did not place goes to the filler.
    const uint64_t after = settled_end();
    EXPECT_EQ(fills.load(), waited_at + static_cast<int>((xl.keep - EACH) / EACH));
    EXPECT_EQ(after, full + EACH + (xl.keep - EACH) / EACH * EACH);
    stop = true;
    start_ckpt_thd();
    request_ckpt();
    filler.join();
}
