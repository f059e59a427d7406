// Autonomous transactions, the removal of left-over transactions and the
// rows of SYS_TRANS.
#include "txn/trans/trans_auto.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/upcall.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans_int.h"

namespace zv::txn {

namespace {

constexpr int64_t CORPSE_AGE = 30;          // seconds
// That is 131073, about a quarter of MAX_TRANS_SPAN, so a left-over transaction can be removed
// well before new ids run too far ahead of it.
constexpr uint64_t CORPSE_SPAN = 0x20001;  // ids handed out since

enum class Corpse { NONE, KILL, PROXY };

// What the cleanup round does about the oldest active id.
Corpse judge_oldest(uint64_t id0, int64_t now) {
    MutexGuard g(&trans_tab_spin);
    const TransCtl* t = find_active_trans(id0);
    // NONE makes clear_corpse_trans try the bit repair, which leaves the bit alone while a block
    // still carries the id.
    if (!t) return Corpse::NONE;
    const int64_t start = t->start_time;
    // With start 1000, a now of 1030 ends here and 1031 goes on. So does 990: after the clock is
    // set back the age means nothing, and the later tests decide.
    if (now - start <= CORPSE_AGE && now >= start) return Corpse::NONE;
    if (t->org_node != g_my_nid) return Corpse::PROXY;
    // The condition is the whole "span && id0", so id 0 gives NONE. For id0 100, KILL begins at
    // next_id 131173.
    return trans_reg.next_id - id0 >= CORPSE_SPAN && id0 ? Corpse::KILL : Corpse::NONE;
}

// The stub nodes as RSTUBS shows them.
void format_stubs(const TransCtl* t, char* out, size_t cap) {
    size_t len = 0;
    out[0] = 0;
    for (const TransStub* s = t->stubs; s; s = s->next) {
        char piece[16];
        const int n = std::snprintf(piece, sizeof piece, s->next ? "%d," : "%d", s->node);
        // A piece that does not fit is left out whole, and a shorter one after it may still go in.
        // The bound keeps a byte for the terminator, which the copy below includes.
        if (len + static_cast<size_t>(n) > cap - 1) continue;
        std::memcpy(out + len, piece, static_cast<size_t>(n) + 1);
        len += static_cast<size_t>(n);
    }
}

}  // namespace

void begin_autonomous_trans() {
    Thd* thd = curr_thd();
    TransCtl* t = take_trans_ctl();
    // Saved before the attach replaces curr_trans; start_trans then works on the new block because
    // it is the current one.
    t->outer = thd->curr_trans;
    attach_trans(thd, t);
    start_trans();
}

int pop_autonomous_trans() {
    Thd* thd = curr_thd();
    TransCtl* t = thd->curr_trans;
    if (!t || !t->outer) return 0;
    // Commit and lock release act on the current transaction, so both precede the return to the
    // outer one. After the rollback in abort_trans the block is inactive, and the commit merely
    // empties its callback lists.
    commit_trans();
    free_trans_locks(0);
    attach_trans(thd, t->outer);
    give_back_trans_ctl(t);
    return 1;
}

void clear_corpse_trans() {
    const uint64_t id0 = get_min_active_trans_id();
    const Corpse c = judge_oldest(id0, sys_time.load(std::memory_order_relaxed));
    if (c == Corpse::KILL) kill_corpse_trans(id0);
    else if (c == Corpse::NONE) repair_trans_bit(id0);
}

void kill_corpse_trans(uint64_t tid) {
    TransCtl* t = get_trans_ctl(tid);
    // The caller no longer holds trans_tab_spin, so the transaction may have ended since it was
    // chosen.
    if (!t) return;
    Thd* thd = curr_thd();
    TransCtl* own = thd->curr_trans;
    if (attach_trans_if_free(thd, t)) {
        ex_run([] {
            abort_trans();
            stop_trans();
        });
        t->killed = 1;
        attach_trans(thd, own);
    } else if (abort_trans_waiters(t) == 0) {
        // Reached when the block could not be attached and abort_trans_waiters returned 0. The op
        // mutex keeps the stub list steady during the walk.
        MutexGuard g(trans_op_spin(tid));
        for (TransStub* s = t->stubs; s; s = s->next)
            if (s->node != g_my_nid) up_or_unsupported(g_cluster_up.kill_proxy_trans)(s->node, tid);
    }
    std::printf("kill corpse trans %" PRIu64 "\r\n", tid);
    std::fflush(stdout);
    reg_sys_event("KILL_TRANS", "SYSYTEM", "CORPSE_TRANS", "Kill corpse transaction %" PRIu64, tid);
}

void fail_oldest_trans(uint64_t pos) {
    uint64_t victim = 0;
    {
        // Released before the kill, whose rollback takes this mutex again in drop_trans_id.
        MutexGuard g(&trans_tab_spin);
        uint64_t oldest = pos;
        const TransCtl* q = &trans_reg.queue;
        for (const TransCtl* t = q->q_next; t && t != q; t = t->q_next) {
            // With pos 900 and starts at 950, 700 and 400, oldest goes from 900 to 700 to 400, and
            // the last one is the victim.
            if (t->active && t->first_xpos < oldest) {
                oldest = t->first_xpos;
                victim = t->tid;
            }
        }
    }
    if (!victim) return;
    const TransCtl* mine = curr_trans();
    // The caller's own transaction is failed by an error raised on its thread, not through
    // kill_corpse_trans.
    if (mine && mine->active && mine->tid == victim) {
        char id[24];
        std::snprintf(id, sizeof id, "%" PRIu64, victim);
        rk_throw(LV_ABORT, ERR_XLOG_HELD, static_cast<const char*>(id));
    }
    kill_corpse_trans(victim);
}

void check_log_held() { check_log_held(curr_trans()); }

void check_log_held(const TransCtl* t) {
    // A rollback is never failed; recovery's roll-back runs alone.
    if (!t || !t->active || t->undo_at != XPOS_NONE || sys_state.load() == SYS_RECOVERING) return;
    if (!xlog_room_short(t->first_xpos)) return;
    char id[24];
    std::snprintf(id, sizeof id, "%" PRIu64, t->tid);
    rk_throw(LV_ABORT, ERR_XLOG_HELD, static_cast<const char*>(id));
}

uint32_t sys_trans_rows(MemCtx* ctx, TransRow** rows) {
    MutexGuard g(&trans_tab_spin);
    const TransCtl* q = &trans_reg.queue;
    uint32_t n = 0;
    // Counted and filled under one hold, so the second walk cannot find more active blocks than
    // the array has room for.
    for (const TransCtl* t = q->q_next; t != q; t = t->q_next) n += t->active;
    TransRow* out = static_cast<TransRow*>(mc_alloc0(ctx, (n ? n : 1) * sizeof(TransRow)));
    uint32_t i = 0;
    for (const TransCtl* t = q->q_next; t != q; t = t->q_next) {
        if (!t->active) continue;
        TransRow& r = out[i++];
        r.tranid = static_cast<int64_t>(t->tid);
        r.start_t = t->start_time;
        r.is_proxy = t->org_node != g_my_nid;
        r.r_node = t->org_node;
        r.r_transid = static_cast<int64_t>(t->org_tid);
        // Taken inside trans_tab_spin: code holding an op mutex must not then wait for
        // trans_tab_spin, or the two could deadlock.
        MutexGuard s(trans_op_spin(t->tid));
        format_stubs(t, r.rstubs, sizeof r.rstubs);
    }
    *rows = out;
    return n;
}

}  // namespace zv::txn
