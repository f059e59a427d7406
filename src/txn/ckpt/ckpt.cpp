// The forced and periodic checkpoints, and the thread that runs forced
// checkpoints on request and periodic ones on time.
#include "txn/ckpt/ckpt.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "storage/buffer/buff_wb.h"
#include "storage/ctl/ctl.h"
#include "txn/log/xlog.h"

namespace zv::txn {

namespace {

CkptOps ops{};

// At most one checkpoint at a time; guards the periodic cycle below.
pthread_mutex_t chkpt_op_lock = PTHREAD_MUTEX_INITIALIZER;
// The previous periodic run's record, the oldest position it kept and the
// clock when it was made, waiting for the next run's second phase.
bool phase2_pending = false;
uint64_t last_chk_pos = 0;
uint64_t last_min_pos = 0;
int64_t last_chk_time = 0;

// The request thread.
pthread_mutex_t req_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t req_cv = PTHREAD_COND_INITIALIZER;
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

// Places the checkpoint record listing the active transactions, and right
// after it, in the same placement, what must be logged again; its
// position, and in *min_pos the oldest position roll-back may need. Both
// are taken while no other record can be placed: a transaction whose start
// record comes before the checkpoint record is listed, one whose end record
// does is not, and the roll-back reaches back to every listed start.
uint64_t make_ckpt_record(uint64_t* min_pos) {
    struct Ctx {
        uint64_t* min_pos;
        std::vector<XTrans> trans;
        XlogTail tail;
    } ctx{min_pos, std::vector<XTrans>(XCKPT_MAX_TRANS), {}};
    auto build = [](void* c, uint8_t* rec, uint64_t) -> uint16_t {
        Ctx* x = static_cast<Ctx*>(c);
        const uint32_t n = ops.active_trans ? ops.active_trans(x->trans.data(), XCKPT_MAX_TRANS) : 0;
        if (n > XCKPT_MAX_TRANS) rk_throw(LV_ERROR, ERR_CKPT_TRANS, n, XCKPT_MAX_TRANS);
        *x->min_pos = oldest_needed();
        if (ops.relog) ops.relog(&x->tail);
        xlog_make_ckpt_rec(rec, x->trans.data(), n);
        return static_cast<uint16_t>(xlog_ckpt_len(n));
    };
    return reg_ckpt_item(static_cast<uint16_t>(xlog_ckpt_len(XCKPT_MAX_TRANS)), build, &ctx,
                         ops.relog ? &ctx.tail : nullptr);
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

// Runs forced checkpoints on request and, while the server runs, a
// periodic one every checkpoint_time seconds (read at each wait, so a change
// of the setting takes effect with the next run).
void ckpt_loop() {
    Thd thd;
    init_thd(&thd, THD_CKPT, 16 * 1024);
    set_curr_thd(&thd);
    timespec last_run;
    clock_gettime(CLOCK_MONOTONIC, &last_run);
    for (;;) {
        bool forced = false;
        {
            MutexGuard l(&req_mutex);
            const timespec due{last_run.tv_sec + (g_checkpoint_time < 1 ? 1 : g_checkpoint_time), last_run.tv_nsec};
            // Ends on a request, a stop, or the periodic run being due.
            bool due_now = false;
            while (!req_pending && !req_stop && !due_now)
                due_now = pthread_cond_clockwait(&req_cv, &req_mutex, CLOCK_MONOTONIC, &due) == ETIMEDOUT;
            if (req_stop) break;
            forced = req_pending;
            req_pending = false;
        }
        if (!forced) clock_gettime(CLOCK_MONOTONIC, &last_run);
        ExFrame fr;
        try {
            if (!xlog_running()) continue;
            if (forced) forcibly_checkpoint();
            else if (sys_state.load() == SYS_RUNNING) smoothly_checkpoint();
        } catch (const RkError& e) {
            fr.caught(e);
            if (e.level >= LV_SYSTEM) fatal_stop(1, thd.err.text);
        }
    }
    set_curr_thd(nullptr);
    destroy_thd(&thd);
}

}  // namespace

void set_ckpt_ops(const CkptOps& o) { ops = o; }

void init_checkpoint() {
    MutexGuard g(&chkpt_op_lock);
    phase2_pending = false;
    last_chk_pos = last_min_pos = 0;
    last_chk_time = 0;
}

void forcibly_checkpoint() {
    MutexGuard g(&chkpt_op_lock);
    event("CKPT", "System checkpoint start");
    save_store_ctls();
    uint64_t m = 0;
    const uint64_t c = make_ckpt_record(&m);
    flush_redo_log(0);
    flush_buffs(sys_mclock.load());
    // No record on an open log (held back, and short of room): the
    // positions stay.
    if (c == 0 && xlog_running()) return;
    save_positions(c, m);
    last_min_pos = m;
    last_chk_pos = c;
    phase2_pending = false;
    event("CKPT", "System checkpoint ok");
}

void mark_db_open() {
    // No transaction is active yet to hold the log back: the checkpoint
    // places its record.
    if (CtlEdit{}->state == CTL_CLOSED) forcibly_checkpoint();
    CtlEdit{}->state = CTL_OPEN;
    save_ctl();
}

void smoothly_checkpoint() {
    MutexGuard g(&chkpt_op_lock);
    save_store_ctls();
    if (phase2_pending) {
        event("CKPT1", "System checkpoint start");
        flush_buffs(last_chk_time);
        // The start checks that the record it names is there, and must meet
        // what was logged again after it.
        flush_redo_log(ops.relog ? 0 : last_chk_pos);
        save_positions(last_chk_pos, last_min_pos);
        event("CKPT1", "System checkpoint ok");
    }
    last_chk_pos = make_ckpt_record(&last_min_pos);
    last_chk_time = sys_mclock.load();
    phase2_pending = last_chk_pos != 0;
}

void start_ckpt_thd() {
    {
        MutexGuard l(&req_mutex);
        req_pending = req_stop = false;
    }
    req_thd = std::thread(ckpt_loop);
}

void stop_ckpt_thd() {
    if (!req_thd.joinable()) return;
    {
        MutexGuard l(&req_mutex);
        req_stop = true;
    }
    pthread_cond_signal(&req_cv);
    req_thd.join();
}

void request_ckpt() {
    {
        MutexGuard l(&req_mutex);
        req_pending = true;
    }
    pthread_cond_signal(&req_cv);
}

}  // namespace zv::txn
