// Fixture of the store tests: the tablespace-change fixture with a real log
// open (directory changes are logged with their block images), a system
// space (the store directory, one 64 MB file), a new shared buffer pool
// whose log is always written, and the store log records registered.
// Records are put into and read from the directory through the pool;
// fixtures that free stores start the buffer threads (checkpoints need
// the writers), which stop before the log closes;
// records_of reads back what was logged since the fixture was set up.
#pragma once

#include <cstring>
#include <unistd.h>

#include "access/heap/heap_count.h"
#include "access/store/store.h"
#include "access/store/store_xlog.h"
#include "access_util.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_guard.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/buffer/lbuff.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_read.h"
#include "txn/log_util.h"
#include "txn/recovery/recover.h"
#include "types_once.h"

using namespace zv::access;

class StoreTest : public AccessTest {
public:
    // Benchmarks on this fixture set it for the log a new server makes (its
    // file size and ring); the tests keep small files and a 1 MB ring.
    static inline bool server_log = false;

protected:
    TypesStarted types_started;  // before env: its checkpoint thread reads them
    LogEnv env{top};
    uint64_t log_start = 0;

    StoreTest() {
        set_xlog_put(nullptr);
        g_password_hash_cost = 1;  // the cheapest hashes: a database made here hashes its users' passwords
        if (server_log) g_redo_buff_size = static_cast<int32_t>(find_setup("redo_buff_size")->def_num);
        env.open(server_log ? static_cast<int64_t>(find_setup("default_xlog_size")->def_num) * MB : 4 * MB);
        // Room for every block of the directory: no maintainer evicts here.
        init_buff_mgr(80, 2);
        init_lbuff_mgr(4);
        init_buff_io();
        g_buff_log.flush_to = [](uint64_t) { return UINT64_MAX; };
        TFile f{"/DATA/SYSTEM.DBF", -1, 64 * MB, 64 * MB};
        EXPECT_NE(create_tablespace("SYSTEM", &f, 1, SPACE_SYSTEM, SYS_SPACE_ID), nullptr);
        init_store_mgr();
        init_store_xlog();
        log_start = get_x_put_pos();
    }

    // The records of one type logged since the set-up.
    std::vector<XRecord> records_of(uint8_t type) const {
        std::vector<XRecord> out;
        uint64_t pos = log_start;
        uint16_t len = 0;
        while (const uint8_t* r = read_x(1, &pos, &len))
            if (xlog_rec_type(r) == type) out.emplace_back(r, r + len);
        return out;
    }
    ~StoreTest() override {
        if (threads) {
            stop_ckpt_thd();
            stop_buff_thds();
            stop_wb_thds();
            stop_lbuff_thds();
        }
        init_store_mgr();
    }

    // The start-up after a crash, as far as the files go: memory forgotten
    // (buffer pool, tablespaces, store cache, control file), then the
    // control file read, its tablespaces opened and the log opened at its
    // roll-forward start. The caller stopped the threads and closed the log.
    void reopen_files() {
        init_buff_mgr(80, 2);
        init_lbuff_mgr(4);
        init_buff_io();
        close_all_space();
        init_space_mgr();
        init_store_mgr();
        init_ctl_mgr();
        ASSERT_TRUE(load_ctl());
        open_all_tablespace(true);
        open_redo_log(XlogOpen{env.paths, ctl_chkpt(), ctl_chkpt(), ctl_repair(), ctl_xfn()});
    }

    // Stops the buffer threads, which write what is dirty.
    void stop_buff_threads() {
        stop_buff_thds();
        stop_wb_thds();
        stop_lbuff_thds();
        threads = false;
    }
    // Starts the buffer threads: a checkpoint has the writers write.
    bool threads = false;
    void start_buff_threads() {
        g_write_back_thd_num = 2;
        set_buff_loops(g_storage_up);
        start_buff_thds();
        threads = true;
        for (int i = 0; i < 5000 && wbd_num.load() < g_write_back_thd_num; ++i) ::usleep(1000);
        ASSERT_EQ(wbd_num.load(), g_write_back_thd_num);
    }

    // A record in use: store no of gsto in state sta, 1 unit of space 261.
    static Store rec(uint32_t no, uint32_t gsto = 0, int sta = STA_PRIMARY) {
        Store s{};
        s.store_no = no;
        s.gsto_no = gsto;
        s.chunk_no = 1;
        s.blk_num = static_cast<uint16_t>(blks_per_unit());
        s.space_id = DATA_SPACE_ID;
        s.hot_blk_no = s.root_blk_no = -1;
        s.lsn = 1;
        put_store_state(&s, sta);
        return s;
    }
    // Writes a record straight into its directory block.
    static void put_dir(const Store& s) {
        BuffGuard b(sys_space, store_rec_blk(s.store_no), BUF_LOCK_X);
        ASSERT_NE(b.b, nullptr);
        std::memcpy(b.page() + store_rec_off(s.store_no), &s, sizeof s);
    }
    // The record as its directory block holds it.
    static Store dir(uint32_t no) {
        Store s{};
        BuffGuard b(sys_space, store_rec_blk(no), BUF_LOCK_S);
        EXPECT_NE(b.b, nullptr);
        if (b.b) std::memcpy(&s, b.page() + store_rec_off(no), sizeof s);
        return s;
    }
    static bool same(const Store& a, const Store& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// The store fixture with a data space (id 261, one 64 MB file that grows
// by 64 MB, without limit unless told) and a temporary space (259, 64 MB)
// to take stores from, and the buffer threads running.
class StoreSpaceTest : public StoreTest {
protected:
    Tablespace* data = nullptr;
    Tablespace* temp = nullptr;

    // data_max: the data file's largest size (-1 no limit).
    explicit StoreSpaceTest(int64_t data_max = -1) {
        TFile d{"/DATA/D1.DBF", data_max, 64 * MB, 64 * MB};
        data = create_tablespace("D1", &d, 1, SPACE_DATA, DATA_SPACE_ID);
        TFile t{"/TEMP/T1.DBF", 64 * MB, 64 * MB, 64 * MB};
        temp = create_tablespace("T1", &t, 1, SPACE_TEMP, TEMP_SPACE_ID);
        EXPECT_NE(data, nullptr);
        EXPECT_NE(temp, nullptr);
        log_start = get_x_put_pos();
        start_buff_threads();
    }
    // Store changes logged as a running server logs them: the records a
    // roll-forward meets, blocks written after their records, on an open
    // log of two 4 MB files.
    void log_like_a_server() {
        init_xlog_image();
        init_trans_xlog();
        set_row_count_ups(g_access_up);
        g_buff_log = xlog_buff_ops();
        CtlEdit{}->state = CTL_OPEN;
        set_xlog_info(env.paths, 4 * MB);
        save_ctl_all();
    }
    // Whether unit u of a space is taken in its bitmap.
    static bool unit_taken(const Tablespace* s, uint32_t u) {
        std::vector<uint8_t> b = block(s, u / units_per_bmp_blk());
        const uint32_t bit = u % units_per_bmp_blk();
        return b[16 + bit / 8] & (1u << (bit % 8));
    }
};
