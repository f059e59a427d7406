// Helpers of the buffer-pool tests: a fixture with a data tablespace over one
// new 64 MB file and freshly built pools; a log whose "written up to"
// position the test holds back; a stop routine that records the server's
// fatal stop instead of ending the process; a read gate that holds block
// reads in the file layer until the test opens it; and test threads with
// their own thread records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/error.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/buffer/lbuff.h"
#include "storage/file/file_io.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "runtime/svc_util.h"
#include "storage_util.h"

using namespace zv::storage;

namespace zvb {

using ::wait_until;

// The log, as far as the pool sees it: written up to `written`, which only
// the test moves. A writer asking for more waits until the test moves it
// there, or gets the short answer once the test gives up.
struct FakeLog {
    std::mutex m;
    std::condition_variable cv;
    uint64_t written = UINT64_MAX;  // caught up unless a test holds it back
    uint64_t asked = 0;             // highest position asked for
    bool give_up = false;

    static FakeLog& the() {
        static FakeLog log;
        return log;
    }
    static uint64_t flush_to(uint64_t pos) {
        FakeLog& l = the();
        std::unique_lock<std::mutex> g(l.m);
        l.asked = std::max(l.asked, pos);
        l.cv.notify_all();
        l.cv.wait(g, [&] { return l.written >= pos || l.give_up; });
        return l.written;
    }
    void hold_at(uint64_t pos) {
        std::lock_guard<std::mutex> g(m);
        written = pos;
        asked = 0;
        give_up = false;
    }
    void move_to(uint64_t pos) {
        std::lock_guard<std::mutex> g(m);
        written = pos;
        cv.notify_all();
    }
    void stop_waiting() {
        std::lock_guard<std::mutex> g(m);
        give_up = true;
        cv.notify_all();
    }
    bool was_asked(uint64_t pos) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return asked >= pos; });
    }
};

// The fatal stop, recorded: how many times and with which status.
inline std::atomic<int> stops{0};
inline std::atomic<int> stop_status{0};
inline void record_stop(int32_t status) {
    stop_status = status;
    ++stops;
}

// Holds every read of data blocks in the file layer while closed, for at
// most ten seconds, so that a failing test ends instead of hanging.
struct ReadGate {
    static std::mutex& m() {
        static std::mutex mm;
        return mm;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static bool& open() {
        static bool o = true;
        return o;
    }
    static std::atomic<int>& waiting() {
        static std::atomic<int> w{0};
        return w;
    }
    static ssize_t pread(int fd, void* buf, size_t n, off_t off) {
        {
            std::unique_lock<std::mutex> g(m());
            ++waiting();
            cv().wait_for(g, std::chrono::seconds(10), [] { return open(); });
            --waiting();
        }
        return sys_file_ops.pread(fd, buf, n, off);
    }
    FileOps ops;
    explicit ReadGate() : ops(sys_file_ops) {
        ops.pread = pread;
        set(false);
        g_file_ops = &ops;
    }
    ~ReadGate() {
        set(true);
        g_file_ops = &sys_file_ops;
    }
    static void set(bool o) {
        std::lock_guard<std::mutex> g(m());
        open() = o;
        cv().notify_all();
    }
};

// A thread with its own thread record and outermost error frame, running f.
struct TestThread {
    std::atomic<Thd*> thd{nullptr};  // before t: the thread sets it
    std::thread t;

    template <class F>
    explicit TestThread(F f)
        : t([this, f] {
              TestThd tt;
              thd = &tt.thd;
              f();
              thd = nullptr;
          }) {}
    ~TestThread() {
        if (t.joinable()) t.join();
    }
    void join() { t.join(); }
    // Whether the thread sleeps waiting for a buffer lock.
    bool waiting_for_buffer() {
        Thd* x = thd.load();
        return x && __atomic_load_n(&x->state, __ATOMIC_RELAXED) == THD_WAIT_BUFF_LOCK;
    }
};

}  // namespace zvb

// A data tablespace (id DATA_SPACE_ID) over one new 64 MB file
// "/DATA/B1.DBF", the pools built small, and the fake log and stop routine
// in place. Blocks from first_page() on are slotted pages; threads started
// with start_thds() are stopped at the end.
class BuffTest : public StorageTest {
protected:
    Tablespace* space = nullptr;
    bool threads = false;

    BuffTest() {
        init_space_mgr();
        DataFile* f = create_data_file("/DATA/B1.DBF", 64 * MB, 64 * MB, 64 * MB);
        EXPECT_NE(f, nullptr);
        space = new_tablespace(SPACE_DATA, DATA_SPACE_ID, nullptr);
        add_space_file_rec(space, f);
        register_tablespace(space);
        g_write_back_thd_num = 3;
        g_write_back_policy = 2;
        g_datafile_use_aio = false;
        g_max_aio_queue_length = 32;
        g_checkpoint_time = 900;
        g_delay_write_time = 3000;
        sys_mclock = 1000000;
        zvb::FakeLog::the().hold_at(UINT64_MAX);
        g_buff_log.flush_to = zvb::FakeLog::flush_to;
        zvb::stops = 0;
        g_fatal_stop = zvb::record_stop;
        build(4, 2, 4);
    }

    ~BuffTest() override {
        zvb::FakeLog::the().stop_waiting();
        if (threads) {
            stop_buff_thds();
            stop_wb_thds();
            stop_lbuff_thds();
        }
        g_fatal_stop = sys_exit;
        close_all_space();
    }

    // Rebuilds both pools (no thread may be running).
    void build(uint32_t mb, int groups, uint32_t swap_mb) {
        init_buff_mgr(mb, groups);
        init_lbuff_mgr(swap_mb);
        init_buff_io();
    }

    // Starts the maintainers, the swap-pool maintainer and the writers, and
    // waits until they run.
    void start_thds() {
        set_buff_loops(g_storage_up);
        start_buff_thds();
        threads = true;
        ASSERT_TRUE(zvb::wait_until([] {
            return wbd_num.load() == g_write_back_thd_num && buffd_running.load() == 1 && maintd_running.load() == 1;
        }));
    }

    uint32_t first_page() const { return blks_per_unit(); }

    // The bytes of block blk as they are in the file.
    std::string on_disk(uint32_t blk) {
        std::string s(blk_size(), '\0');
        int64_t off = 0;
        int fd = get_file_off_of_blk(space, blk, &off);
        EXPECT_EQ(file_read_at(fd, s.data(), s.size(), off), static_cast<ssize_t>(s.size()));
        return s;
    }
    // A page image carrying text after its header.
    static void stamp(Buffer* b, const std::string& text) { std::memcpy(b->frame + 32, text.data(), text.size()); }
    static std::string stamp_of(const std::string& page, size_t n) { return page.substr(32, n); }
    static std::string stamp_of(const Buffer* b, size_t n) {
        return std::string(reinterpret_cast<const char*>(b->frame) + 32, n);
    }

    // Locks X, writes text and unlocks: a dirty block logged at redo.
    void dirty(uint32_t blk, const std::string& text, uint64_t redo = 0) {
        Buffer* b = lock_space_buff(space, blk, BUF_LOCK_X);
        ASSERT_NE(b, nullptr);
        stamp(b, text);
        b->redo_pos = redo;
        unlock_buff(b, 1);
    }

    static int dirty_count() {
        int frames, free_frames, dirty, aged;
        get_buffer_info(frames, free_frames, dirty, aged);
        return dirty;
    }
};
