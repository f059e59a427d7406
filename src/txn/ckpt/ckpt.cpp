// The forced and periodic checkpoints, and the thread that runs forced
// checkpoints on request.
#include "txn/ckpt/ckpt.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "runtime/fatal_stop.h"
#include "runtime/trace.h"
#include "storage/ctl/ctl.h"
#include "storage/space/space.h"
#include "txn/log/xlog.h"

namespace {

CkptOps ops{};

// At most one checkpoint at a time; guards the periodic cycle below.
std::mutex chkpt_op_lock;
// The previous periodic run's record and the oldest position it kept,
// waiting for the next run's second phase.
bool phase2_pending = false;
uint64_t last_chk_pos = 0;
uint64_t last_min_pos = 0;

// The request thread.
std::mutex req_mutex;
std::condition_variable req_cv;
bool req_pending = false;
bool req_stop = false;
std::thread req_thd;

void event(const char* name, const char* text) { reg_sys_event(name, "SYSTEM", "", "%s", text); }

// The oldest position roll-back may need: the oldest first position of the
// active transactions, or the end of the log when none has logged.
uint64_t oldest_needed() {
    const uint64_t m = ops.trans_min_xpos ? ops.trans_min_xpos() : XPOS_NONE;
    return m == XPOS_NONE || m == 0 ? get_x_put_pos() : m;
}

// Places the checkpoint record listing the active transactions; its
// position.
uint64_t make_ckpt_record() {
    std::vector<XTrans> trans;
    uint32_t n = 0;
    if (ops.active_trans) {
        trans.resize(XCKPT_MAX_TRANS);
        n = ops.active_trans(trans.data(), XCKPT_MAX_TRANS);
        if (n > XCKPT_MAX_TRANS) rk_throw(LV_ERROR, ERR_CKPT_TRANS, n, XCKPT_MAX_TRANS);
    }
    std::vector<uint8_t> rec(xlog_ckpt_len(n));
    xlog_make_ckpt_rec(rec.data(), trans.data(), n);
    return reg_redo_item(rec.data(), static_cast<uint16_t>(rec.size()));
}

// Writes what changed below pos to the data files and forces them to disk.
void flush_buffs(uint64_t pos) {
    if (ops.flush_buffs) ops.flush_buffs(pos);
    flush_all_spaces();
}

// Makes c the roll-forward start and m the repair position, in the control
// header and then for the log's file reuse.
void save_positions(uint64_t c, uint64_t m) {
    {
        CtlEdit e;
        e->chkpt_xpos = c;
        e->repair_xpos = m;
    }
    save_ctl();
    set_xlog_kept_pos(c, m);
}

void save_store_ctls() {
    if (ops.save_store_ctls) ops.save_store_ctls();
}

void ckpt_loop() {
    Thd thd;
    init_thd(&thd, THD_CKPT, 16 * 1024);
    set_curr_thd(&thd);
    for (;;) {
        {
            std::unique_lock<std::mutex> l(req_mutex);
            req_cv.wait(l, [] { return req_pending || req_stop; });
            if (req_stop) break;
            req_pending = false;
        }
        ExFrame fr;
        try {
            if (xlog_running()) forcibly_checkpoint();
        } catch (const RkError& e) {
            fr.caught(e);
            if (e.level >= LV_SYSTEM) fatal_stop_logged(thd.err.row, thd.err.text);
        }
    }
    set_curr_thd(nullptr);
    destroy_thd(&thd);
}

}  // namespace

void set_ckpt_ops(const CkptOps& o) { ops = o; }

void init_checkpoint() {
    std::lock_guard<std::mutex> g(chkpt_op_lock);
    phase2_pending = false;
    last_chk_pos = last_min_pos = 0;
}

void forcibly_checkpoint() {
    std::lock_guard<std::mutex> g(chkpt_op_lock);
    event("CKPT", "System checkpoint start");
    save_store_ctls();
    const uint64_t m = oldest_needed();
    const uint64_t c = make_ckpt_record();
    flush_redo_log(0);
    flush_buffs(get_x_put_pos());
    save_positions(c, m);
    last_min_pos = m;
    last_chk_pos = c;
    phase2_pending = false;
    event("CKPT", "System checkpoint ok");
}

void smoothly_checkpoint() {
    std::lock_guard<std::mutex> g(chkpt_op_lock);
    save_store_ctls();
    if (phase2_pending) {
        event("CKPT1", "System checkpoint start");
        flush_buffs(last_chk_pos);
        save_positions(last_chk_pos, last_min_pos);
        event("CKPT1", "System checkpoint ok");
    }
    last_min_pos = oldest_needed();
    last_chk_pos = make_ckpt_record();
    phase2_pending = true;
}

void start_ckpt_thd() {
    {
        std::lock_guard<std::mutex> l(req_mutex);
        req_pending = req_stop = false;
    }
    req_thd = std::thread(ckpt_loop);
}

void stop_ckpt_thd() {
    if (!req_thd.joinable()) return;
    {
        std::lock_guard<std::mutex> l(req_mutex);
        req_stop = true;
    }
    req_cv.notify_one();
    req_thd.join();
}

void request_ckpt() {
    {
        std::lock_guard<std::mutex> l(req_mutex);
        req_pending = true;
    }
    req_cv.notify_one();
}
