// Opening and creating the crash test's database, in the order of the
// server's start-up.
#include "crash_db.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_xlog.h"
#include "access/heap/heap.h"
#include "access/heap/heap_count.h"
#include "access/lob/lob.h"
#include "access/ov/ov.h"
#include "access/space/space_change.h"
#include "access/space/space_xlog.h"
#include "access/store/store.h"
#include "access/store/store_xlog.h"
#include "runtime/error.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/lbuff.h"
#include "storage/ctl/ctl.h"
#include "storage/file/mount.h"
#include "storage/space/space.h"
#include "test_files.h"
#include "txn/ckpt/ckpt.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/recovery/recover.h"
#include "txn/trans/trans.h"

using namespace zv::access;

namespace {

void open_or_create(int64_t log_size) {
    if (load_ctl()) {
        load_trans_id();
        uint64_t size = 0;
        XlogOpen how{load_xlog_info(&size), 0, 0, 0, 0};
        {
            CtlEdit e;
            how.start_pos = how.chkpt_pos = e->chkpt_xpos;
            how.repair_pos = e->repair_xpos;
            how.last_xfn = e->last_xfn;
        }
        open_redo_log(how);
        open_all_tablespace(true);
        if (CtlEdit{}->state != CTL_CLOSED) repair_database();
        mark_db_open();
        clr_repaired_flags();
    } else {
        load_trans_id();
        const std::vector<std::string> paths{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};
        create_redo_log(paths, log_size);
        set_xlog_info(paths, static_cast<uint64_t>(log_size));
        open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
        TFile sys{"/DATA/SYSTEM.DBF", -1, 64 * MB, 64 * MB};
        TFile data{"/DATA/MAIN.DBF", -1, 160 * MB, 64 * MB};
        TFile master{"/DATA/GSYS1.DBF", -1, 64 * MB, 64 * MB};
        if (!create_tablespace("SYSTEM", &sys, 1, SPACE_SYSTEM, SYS_SPACE_ID) ||
            !create_tablespace("MAIN", &data, 1, SPACE_DATA, DATA_SPACE_ID) ||
            !create_tablespace("GSYS1", &master, 1, SPACE_MASTER, 1))
            rk_throw(LV_SYSTEM, ERR_STORE_CREATE);
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
    }
    clean_trans();
    advance_trans_id(1000);
    save_ctl();
    start_ckpt_thd();
    start_gstores();
    forcibly_checkpoint();
    // Running, as the server once it started: the repair's leniency ends,
    // a page of zeros where a store holds data is damage from here on.
    set_sys_state(SYS_RUNNING);
}

}  // namespace

void crash_env(const std::string& top) {
    for (const char* sub : {"", "/bin", "/SETUP", "/ZVLOG", "/ZHOME", "/ZHOME/DATA", "/ZHOME/CTLS", "/ZHOME/REDO"})
        ::mkdir((top + sub).c_str(), 0700);
    zvt::spit(top + "/SETUP/mount.ini",
              "/DATA " + top + "/ZHOME/DATA\n/CTLS " + top + "/ZHOME/CTLS\n/REDO " + top + "/ZHOME/REDO\n");
    std::string why;
    if (!load_mount_info((top + "/bin").c_str(), &why)) {
        std::fprintf(stderr, "mount table: %s\n", why.c_str());
        ::_exit(3);
    }
    g_data_block_size = 8192;
    g_redo_buff_size = 4;
    // A periodic checkpoint every second, so that kills meet its two phases
    // too: a run cut between saving its position and writing its blocks.
    g_checkpoint_time = 1;
    init_err_mgr((top + "/ZVLOG").c_str());
    init_ctl_mgr();
    init_space_mgr();
    init_store_mgr();
    init_redo_mgr();
    init_checkpoint();
    init_buff_mgr(96, 4);
    init_lbuff_mgr(4);
    init_buff_io();
    g_buff_log = xlog_buff_ops();
    // The maintainers and writers put dirty blocks on disk while the
    // workers run, so that kills and torn writes meet blocks in flight.
    set_buff_loops(g_storage_up);
    g_storage_up.each_store_run = each_store_run;
    start_buff_thds();
    init_lock_mgr(1024, 8);
    init_glock_mgr(1024, 8);
    init_trans_mgr(0);
    init_space_xlog();
    init_store_xlog();
    init_xlog_image();
    init_trans_xlog();
    init_heap_xlog();
    init_ov_xlog();
    init_gstore_mgr();
    init_gstore_xlog();
    init_lob();
    set_row_count_ups(g_access_up);
    g_repair_between_passes = init_ov_mgr;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    set_ckpt_ops(CkptOps{save_store_ctls, get_trans_min_xpos, list_active_trans, nullptr});
}

Store* crash_open(int64_t log_mb) {
    open_or_create(log_mb * MB);
    init_ov_mgr();
    create_ov_area();
    // The heap store is the first store after the overflow area. A crash
    // before its creation was logged leaves no store 4: it is made again.
    if (Store* s = get_store(STO_FIRST + 1)) return s;
    Store* s = create_store(0, 64 * MB, STO_DATA, STA_PRIMARY);
    if (s->store_no != STO_FIRST + 1) rk_throw(LV_SYSTEM, ERR_STORE_CREATE);
    return s;
}

uint32_t crash_lob_gstore() {
    // With one master group the first global store handed out is 2; a
    // crash before its creation was logged leaves none: it is made again.
    constexpr uint32_t FIRST = 2;
    GStore rec{};
    if (get_gstore(FIRST, &rec)) return FIRST;
    const uint32_t g = create_gstore(60, 1, 64 * MB, STO_LOB);
    if (g != FIRST) rk_throw(LV_SYSTEM, ERR_STORE_CREATE);
    return g;
}
