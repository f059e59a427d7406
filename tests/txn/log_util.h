// Helpers of the log tests: a fixture that lays out an installation with
// the log and archive directories mapped, opens a log of small files with a
// 1 MB ring, stands in for the control header (the log's hooks record what
// it saves), runs the real checkpoints, and catches the fatal stop instead
// of ending the process.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "runtime/fatal_stop.h"
#include "storage/storage_util.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_read.h"

// The control header as the log and the checkpoints save it.
struct FakeCtl {
    std::atomic<uint32_t> last_xfn{0};
    std::atomic<uint64_t> chkpt{0};
    std::atomic<uint64_t> repair{0};
    std::atomic<bool> clean{false};
    std::atomic<int> saves{0};
    // Switches that would have overwritten a log file the saved header
    // still needed.
    std::atomic<int> unsafe_switches{0};
    std::atomic<uint64_t> file_size{0};
};

class LogTest : public StorageTest {
protected:
    static inline FakeCtl* ctl = nullptr;
    static inline std::atomic<int> fatal_row{-1};
    static inline std::atomic<int> fatal_count{0};
    FakeCtl fake;
    std::vector<std::string> paths{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};

    LogTest() {
        zvs::spit(top + "/SETUP/mount.ini", "/DATA " + top + "/ZHOME/DATA\n/CTLS " + top + "/ZHOME/CTLS\n/REDO " + top +
                                                "/ZHOME/REDO\n/ARCH " + top + "/ZHOME/ARCH\n");
        ::mkdir((top + "/ZHOME/ARCH").c_str(), 0700);
        std::string why;
        EXPECT_TRUE(load_mount_info((top + "/bin").c_str(), &why)) << why;
        ctl = &fake;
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
        set_ckpt_ops(CkptOps{nullptr, nullptr, nullptr, nullptr, save_ctl_pos});
    }

    ~LogTest() override {
        stop_ckpt_thd();
        close_redo_log(false);
        set_fatal_stop_fn(nullptr);
        reset_setups();
        ctl = nullptr;
    }

    static XlogHooks log_hooks() {
        XlogHooks h{};
        h.request_ckpt = request_ckpt;
        h.force_ckpt = forcibly_checkpoint;
        h.save_xfn = [](uint32_t xfn) {
            // The file about to be overwritten is xfn - 2: nothing saved may
            // still need it.
            const uint64_t first_kept = xfn >= 1 ? (xfn - 1) * ctl->file_size : 0;
            if (ctl->chkpt < first_kept || ctl->repair < first_kept) ++ctl->unsafe_switches;
            ctl->last_xfn = xfn;
            ++ctl->saves;
        };
        h.save_clean = [](uint64_t end) {
            ctl->chkpt = end;
            ctl->clean = true;
        };
        return h;
    }

public:
    static void save_ctl_pos(uint64_t chkpt, uint64_t repair) {
        ctl->chkpt = chkpt;
        ctl->repair = repair;
        ++ctl->saves;
    }

protected:
    // Creates and opens a log of two files (four with mirror) of size bytes,
    // and starts the thread of the checkpoints it asks for.
    void open_log(int64_t size, bool mirror = false) {
        if (mirror) paths = {"/REDO/REDO1.LOG", "/REDO/REDO2.LOG", "/REDO/REDOM1.LOG", "/REDO/REDOM2.LOG"};
        create_redo_log(paths, size);
        fake.file_size = static_cast<uint64_t>(size);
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
