// Helpers of the log tests: a fixture that lays out an installation with
// the log and archive directories mapped and a new control file, opens a
// log of small files with a 1 MB ring, runs the real checkpoints, and
// catches the fatal stop instead of ending the process.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "runtime/fatal_stop.h"
#include "storage/ctl/ctl.h"
#include "storage/space/space.h"
#include "storage/storage_util.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_read.h"

class LogTest : public StorageTest {
protected:
    static inline std::atomic<int> fatal_row{-1};
    static inline std::atomic<int> fatal_count{0};
    std::vector<std::string> paths{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};

    LogTest() {
        zvs::spit(top + "/SETUP/mount.ini", "/DATA " + top + "/ZHOME/DATA\n/CTLS " + top + "/ZHOME/CTLS\n/REDO " + top +
                                                "/ZHOME/REDO\n/ARCH " + top + "/ZHOME/ARCH\n");
        ::mkdir((top + "/ZHOME/ARCH").c_str(), 0700);
        std::string why;
        EXPECT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
        init_space_mgr();
        init_ctl_mgr();
        load_ctl();
        fatal_row = -1;
        fatal_count = 0;
        set_fatal_stop_fn([](int row, const char*) {
            fatal_row = row;
            ++fatal_count;
        });
        g_redo_buff_size = 1;
        g_xlog_archive_mode = 0;
        init_redo_mgr();
        set_xlog_hooks(log_hooks());
        init_checkpoint();
        set_ckpt_ops(CkptOps{});
    }

    ~LogTest() override {
        stop_ckpt_thd();
        close_redo_log(false);
        set_fatal_stop_fn(nullptr);
        reset_setups();
    }

    static XlogHooks log_hooks() {
        XlogHooks h{};
        h.request_ckpt = request_ckpt;
        h.force_ckpt = forcibly_checkpoint;
        return h;
    }

    // The control header's fields.
    static uint64_t ctl_chkpt() { return CtlEdit{}->chkpt_xpos; }
    static uint64_t ctl_repair() { return CtlEdit{}->repair_xpos; }
    static uint32_t ctl_xfn() { return CtlEdit{}->last_xfn; }
    static uint32_t ctl_state() { return CtlEdit{}->state; }

protected:
    // Creates and opens a log of two files (four with mirror) of size bytes,
    // and starts the thread of the checkpoints it asks for.
    void open_log(int64_t size, bool mirror = false) {
        if (mirror) paths = {"/REDO/REDO1.LOG", "/REDO/REDO2.LOG", "/REDO/REDOM1.LOG", "/REDO/REDOM2.LOG"};
        create_redo_log(paths, size);
        open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
        start_ckpt_thd();
    }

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
