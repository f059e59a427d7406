// Helpers of the log tests: the log's surroundings (a new control file, the
// error and event logs, the fatal stop caught instead of ending the
// process, the real checkpoints over an empty buffer pool), a fixture with the log and archive
// directories mapped that opens logs of small files with a 1 MB ring,
// records to place and compare, and child processes for runs that crash.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_wb.h"
#include "storage/ctl/ctl.h"
#include "storage/space/space.h"
#include "storage/storage_util.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_read.h"
#include "txn/trans/trans.h"

using namespace zv::txn;

// The log's surroundings for a test in an installation folder: a new
// control file, ERROR.LOG and EVENT.LOG in <top>/ZVLOG, the fatal stop
// recorded instead of ending the process, the log's hooks bound as the
// server binds them (checkpoints, and the transactions that hold log files:
// one that outgrows the log fails with ERR_XLOG_HELD instead of waiting),
// and at the end the checkpoint thread stopped, the log closed and the
// system state put back.
struct LogEnv {
    static inline std::atomic<int> stops{0};
    std::string top;
    int32_t state_before = sys_state.load();  // a repair leaves the state recovering
    std::vector<std::string> paths{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};

    explicit LogEnv(const std::string& folder) : top(folder) {
        init_ctl_mgr();
        load_ctl();
        init_err_mgr((top + "/ZVLOG").c_str());
        stops = 0;
        g_fatal_stop = [](int32_t) { ++stops; };
        g_redo_buff_size = 1;
        g_xlog_archive_mode = 0;
        init_redo_mgr();
        set_xlog_hooks(hooks());
        init_checkpoint();
        set_ckpt_ops(CkptOps{});
        // Checkpoints flush the buffer pool: a new empty one, so that no
        // block an earlier test left dirty (or a failure) is flushed here.
        init_buff_mgr(4, 2);
        init_buff_io();
    }
    ~LogEnv() {
        stop_ckpt_thd();
        close_redo_log(false);
        g_fatal_stop = sys_exit;
        set_sys_state(state_before);
        close_err_mgr();
        reset_setups();
    }

    // Whether the fatal stop came, within five seconds: the writer wakes the
    // waiters of a failed write before it logs the error and stops.
    static bool stopped() {
        for (int i = 0; i < 5000 && stops.load() == 0; ++i) ::usleep(1000);
        return stops.load() > 0;
    }

    static XlogHooks hooks() {
        XlogHooks h{};
        h.request_ckpt = request_ckpt;
        h.force_ckpt = forcibly_checkpoint;
        h.trans_min_xpos = get_trans_min_xpos;
        h.fail_oldest_trans = fail_oldest_trans;
        return h;
    }

    // Creates and opens a log of two files (four with mirror) of size bytes,
    // and starts the thread of the checkpoints it asks for.
    void open(int64_t size, bool mirror = false) {
        if (mirror) paths = {"/REDO/REDO1.LOG", "/REDO/REDO2.LOG", "/REDO/REDOM1.LOG", "/REDO/REDOM2.LOG"};
        create_redo_log(paths, size);
        open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
        start_ckpt_thd();
    }

    // Reads the control file and opens the log where it says, as a start
    // after a stop or a crash does.
    void reopen() {
        load_ctl();
        XlogOpen how{paths, 0, 0, 0, 0};
        {
            CtlEdit e;
            how.start_pos = how.chkpt_pos = e->chkpt_xpos;
            how.repair_pos = e->repair_xpos;
            how.last_xfn = e->last_xfn;
        }
        open_redo_log(how);
    }

    std::string read_log(const char* name) const { return zvs::slurp(top + "/ZVLOG/" + name); }
};

// The size of the log files most tests make.
constexpr int64_t FILE_4M = 4 * 1024 * 1024;

// The control header's fields.
inline uint64_t ctl_chkpt() { return CtlEdit{}->chkpt_xpos; }
inline uint64_t ctl_repair() { return CtlEdit{}->repair_xpos; }
inline uint32_t ctl_xfn() { return CtlEdit{}->last_xfn; }
inline uint32_t ctl_state() { return CtlEdit{}->state; }

// A fixture with the log's surroundings and the archive directory mapped.
class LogTest : public StorageTest {
protected:
    LogEnv env{top};
    std::vector<std::string>& paths = env.paths;

    LogTest() {
        init_space_mgr();
        zvs::spit(top + "/SETUP/mount.ini", "/DATA " + top + "/ZHOME/DATA\n/CTLS " + top + "/ZHOME/CTLS\n/REDO " + top +
                                                "/ZHOME/REDO\n/ARCH " + top + "/ZHOME/ARCH\n");
        ::mkdir((top + "/ZHOME/ARCH").c_str(), 0700);
        std::string why;
        EXPECT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
    }

    void open_log(int64_t size, bool mirror = false) { env.open(size, mirror); }
    std::string redo_dir() const { return top + "/ZHOME/REDO"; }
    std::string arch_dir() const { return top + "/ZHOME/ARCH"; }
};

// A record of type type and length len whose body is a pattern of seed.
inline std::vector<uint8_t> make_rec(uint8_t type, uint16_t len, uint32_t seed) {
    std::vector<uint8_t> r(len);
    xlog_set_header(r.data(), type, seed & XLOG_SEQ_MASK);
    for (uint32_t i = XLOG_HDR_SIZE; i < len; ++i) r[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return r;
}

// A record placed at pos, with its bytes.
struct Placed {
    uint64_t pos;
    std::vector<uint8_t> rec;
};

// A record read back, or null.
struct Got {
    const uint8_t* rec;
    uint16_t len;
};
inline Got read_rec(int dir, uint64_t* pos) {
    Got g{nullptr, 0};
    g.rec = read_x(dir, pos, &g.len);
    return g;
}

// Whether the record read back equals the one placed, apart from the
// stamp the log wrote into its first four bytes.
inline bool same_body(const Got& got, const std::vector<uint8_t>& want) {
    return got.rec && got.len == want.size() && std::memcmp(got.rec + 4, want.data() + 4, want.size() - 4) == 0;
}

// Runs f in a child process, as a run of the server that may crash, and
// returns its exit status (-1 when killed by a signal or not ended).
template <class F>
int in_child(F f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        f();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
