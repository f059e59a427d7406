// Placing records in the ring and waiting for the writer.
//
// A placement holds put_mutex from start to end (Placing), so records stand
// in the log in the order their writers took it: it first waits until the
// records may be placed without overwriting a log file still needed and
// until the ring has room (read without spin when there is enough: only
// the writer adds to it), then copies them into the ring outside the
// counter lock (the writer never reads past the published end), and last
// publishes the new end (under spin only when it queues a waiter or may
// take the turn to write) and wakes the writer. Waiting threads
// sit on one list with their targets; the writer wakes those whose target
// the files now hold (xlog_writer.cpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <vector>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/mono_clock.h"
#include "runtime/trace.h"
#include "storage/page/blk.h"
#include "txn/log/xlog_place.h"
#include "txn/log/xlog_stats.h"

namespace zv::txn {

XLog xl;

namespace {

// Room kept below the reuse limit for a checkpoint record, so that the
// checkpoint that frees a log file can always be placed.
constexpr uint64_t CKPT_RESERVE = XLOG_REC_MAX + XFRAME_EXTRA;

// Copies n bytes into the ring at offset at, wrapping; the offset after.
uint64_t ring_copy(uint64_t at, const void* src, uint64_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const uint64_t first = std::min(n, xl.size - at);
    std::memcpy(xl.buff + at, s, first);
    std::memcpy(xl.buff, s + first, n - first);
    at += n;
    return at >= xl.size ? at - xl.size : at;
}

void enqueue(XWaiter* w) {
    ZV_ASSERT(mutex_held(&xl.spin));
    w->next = nullptr;
    w->round = xl.rounds + 1;
    if (xl.wait_tail)
        xl.wait_tail->next = w;
    else
        xl.wait_head = w;
    xl.wait_tail = w;
}

// The oldest first position of the active transactions (XPOS_NONE when
// none has logged).
uint64_t trans_min_pos() { return xl.hooks.trans_min_xpos ? xl.hooks.trans_min_xpos() : XPOS_NONE; }

// The oldest position something still needs: the saved checkpoint and
// repair positions and, with trans, that first position.
uint64_t needed_pos(uint64_t trans) {
    return std::min({xl.kept_chkpt.load(), xl.kept_repair.load(), trans});
}

// The end of what may be placed while the file holding needed is kept:
// that file and the next one are in the two slots.
uint64_t reuse_limit(uint64_t needed) { return (needed / xl.file_size + 2) * xl.file_size; }

// Moves the reuse limit up to what the needed positions allow, trans the
// oldest first position of the active transactions; under put_mutex.
void raise_limit(uint64_t trans) {
    xl.limit_cache.store(std::max(xl.limit_cache.load(), reuse_limit(needed_pos(trans))));
}

// Asks for the checkpoint that lets the log reach end, when one can: when
// the saved positions hold the file end needs back and no active
// transaction (trans, its oldest first position) holds it too. A
// checkpoint keeps that transaction's records for its rollback: it would
// free nothing, and asking again after each would run one after another.
void ask_ckpt_for(uint64_t end, uint64_t trans) {
    if (end > reuse_limit(needed_pos(XPOS_NONE)) && end <= reuse_limit(trans)) xlog_ask_ckpt();
}

// The room this thread was promised (XlogRoom) and has not placed yet, for
// the log opening it was promised in (xl.opening); whether a promise scope
// is open (a nested XlogRoom adds none); and whether the thread keeps up to
// xl.keep of it between scopes. Kept room goes back when the thread ends
// (OwnRoomEnd): this part has no destructor, so that reaching it is a plain
// thread-local access on every placement.
struct OwnRoom {
    uint64_t left = 0;
    uint32_t opening = 0;
    bool in_scope = false;
    bool kept = false;
};
thread_local OwnRoom own;

// Hands the thread's room back when the thread ends. The first promise
// that may give the thread room (XlogRoom's granting path) touches it,
// which constructs it and so registers its destructor for the thread.
struct OwnRoomEnd {
    bool armed = false;
    ~OwnRoomEnd();
};
thread_local OwnRoomEnd own_end;

// The calling thread's unplaced promise, under put_mutex: none when it was
// made before the log was last opened (the count of promises starts anew).
uint64_t& own_left() {
    if (own.opening != xl.opening.load(std::memory_order_relaxed)) {
        own.opening = xl.opening.load(std::memory_order_relaxed);
        own.left = 0;
        own.kept = false;
    }
    return own.left;
}

// Moves the promised room by delta, under put_mutex: every change of it
// is made under the mutex, so a plain store does.
void add_promised(uint64_t delta) {
    xl.promised.store(xl.promised.load(std::memory_order_relaxed) + delta, std::memory_order_release);
}

// Hands back n bytes of the calling thread's promise, under put_mutex.
void give_back(uint64_t n) {
    own_left() -= n;
    add_promised(-n);
    // Room handed back may be what a placement waits for.
    pthread_cond_broadcast(&xl.reuse_cv);
}

OwnRoomEnd::~OwnRoomEnd() {
    if (own.left == 0 && !own.kept) return;
    MutexGuard m(&xl.put_mutex);
    if (own.opening != xl.opening.load(std::memory_order_relaxed)) return;
    if (own.kept) --xl.keepers;
    own.kept = false;
    give_back(own.left);
}

// The checkpoint's room (its record and the records it places after it)
// and, but for a rollback's placement, the rollbacks'. Apart from
// kept_room_with: a placement the thread's promise covers (the common
// case) keeps neither.
__attribute__((noinline)) uint64_t kept_beyond_promises() {
    const Thd* thd = curr_thd();
    const bool undoing = thd && thd->undoing;
    return CKPT_RESERVE + xl.ckpt_tail.load() + (undoing || !xl.hooks.trans_min_xpos ? 0 : xl.rollback_debt.load());
}

// The room a placement of need bytes must leave free besides its own: what
// other threads were promised; and, unless the promise of this thread
// covers the placement, kept_beyond_promises (the promise was granted with
// it kept). A checkpoint record keeps only the promises: their holders
// never wait for the log, so they finish and hand back what they did not
// use (or keep it, a slice each).
inline uint64_t kept_room_with(uint64_t mine, bool ckpt_rec, uint64_t need) {
    const uint64_t others = xl.promised.load() - mine;
    if (ckpt_rec || (need != 0 && need <= mine)) return others;
    return others + kept_beyond_promises();
}
uint64_t kept_room(bool ckpt_rec, uint64_t need = 0) { return kept_room_with(own_left(), ckpt_rec, need); }

// Waits up to 10 ms on reuse_cv, holding put_mutex, in the thread state of
// a wait for the log.
void wait_reuse() {
    const timespec t = mono_deadline(10);
    Thd* thd = curr_thd();
    if (thd) thd_set_state(thd, THD_WAIT_LOG);
    ++xl.reuse_waits;
    pthread_cond_clockwait(&xl.reuse_cv, &xl.put_mutex, CLOCK_MONOTONIC, &t);
    if (thd) thd_set_state(thd, THD_RUNNING);
}

constexpr auto FAIL_AFTER = std::chrono::seconds(1);

// When a wait for room that ends at end began and when it last failed a
// transaction.
struct RoomWait {
    std::chrono::steady_clock::time_point since{};
    std::chrono::steady_clock::time_point last_fail{};
};

// One round of a wait for room up to end, under put_mutex, trans the oldest
// first position of the active transactions: asks for the checkpoint that
// frees the file end needs, and either sets *fail_below for the failing of
// the oldest transaction (done by the caller without the mutex), when an
// active transaction holds that file past FAIL_AFTER, or waits a little.
// *since is set by the first round: a wait that finds room reads no clock.
void wait_or_fail(RoomWait* w, uint64_t end, uint64_t trans, uint64_t* fail_below) {
    *fail_below = XPOS_NONE;
    // The saved positions hold the file: a checkpoint moves them. An
    // active transaction holds it: after a while the oldest one fails,
    // and the next checkpoint moves the repair position past it.
    ask_ckpt_for(end, trans);
    const auto now = std::chrono::steady_clock::now();
    if (w->since == std::chrono::steady_clock::time_point{}) {
        w->since = now;
        w->last_fail = now - FAIL_AFTER;
    }
    if (trans != XPOS_NONE && end > reuse_limit(trans) && now - w->since >= FAIL_AFTER &&
        now - w->last_fail >= FAIL_AFTER && xl.hooks.fail_oldest_trans) {
        const uint64_t files = (end + xl.file_size - 1) / xl.file_size;
        w->last_fail = now;
        *fail_below = files >= 2 ? (files - 2) * xl.file_size : 0;
        return;
    }
    wait_reuse();
}

// Waits, holding nothing but put_mutex (in m, released while a
// transaction is failed), until the end that end_of gives fits below the
// reuse limit. Returns with m held; false while the log is not open.
// Raises ERR_XLOG_FAILED after a failed write, and what failing the
// caller's own transaction raises.
template <class F>
bool await_room(std::optional<MutexGuard>& m, F end_of) {
    RoomWait w;
    for (;;) {
        m.emplace(&xl.put_mutex);
        raise_if_failed();
        if (!(xl.state.load() & XS_RUNNING)) return false;
        const uint64_t trans = trans_min_pos();
        raise_limit(trans);
        const uint64_t end = end_of();
        if (end <= xl.limit_cache) return true;
        uint64_t fail_below;
        wait_or_fail(&w, end, trans, &fail_below);
        if (fail_below == XPOS_NONE) continue;
        m.reset();
        xl.hooks.fail_oldest_trans(fail_below);
    }
}

}  // namespace

void xlog_ask_ckpt() {
    if (!xl.ckpt_asked.exchange(true) && xl.hooks.request_ckpt) xl.hooks.request_ckpt();
}

void raise_if_failed() {
    if (xl.state.load() & XS_FAILED) rk_throw(LV_SYSTEM, ERR_XLOG_FAILED);
}

bool xlog_sleep(XWaiter* w, int16_t thd_state) {
    Thd* thd = curr_thd();
    if (thd) thd_set_state(thd, thd_state);
    uint32_t state;
    // A committer handed the turn runs the round that takes it too.
    while ((state = xlog_await(w)) == XW_LEAD) xlog_lead(w);
    if (thd) thd_set_state(thd, THD_RUNNING);
    return state == XW_DONE;
}

void xlog_wait(XWaiter* w, int16_t thd_state) {
    if (!xlog_sleep(w, thd_state)) rk_throw(LV_SYSTEM, ERR_XLOG_FAILED);
}

void xlog_wake_all_failed() {
    ZV_ASSERT(mutex_held(&xl.spin));
    // Every waiter on the list belongs to the next round.
    XWaiter* list = xl.wait_head;
    xl.wait_head = xl.wait_tail = nullptr;
    xlog_release(list, xl.rounds + 1, XW_FAILED);
}

bool Placing::fits(uint64_t need) {
    raise_limit(trans_min_pos());
    return xl.put_pos + need + kept_room(false) <= xl.limit_cache;
}

namespace {

// Placing::reserve's wait until need bytes fit below the reuse limit; the
// thread's own promise, looked up again after a wait (the log may have
// been reopened meanwhile). Apart, as is the wait for ring room, so that
// reserve's common path saves no registers for them.
__attribute__((noinline)) uint64_t* await_limit(uint64_t need, bool ckpt_rec) {
    // The promises change while this waits: what to keep is read each time.
    uint64_t* m = &own_left();
    while (xl.put_pos + need + kept_room_with(*m, ckpt_rec, need) > xl.limit_cache) {
        const uint64_t trans = trans_min_pos();
        raise_limit(trans);
        const uint64_t end = xl.put_pos + need + kept_room(ckpt_rec, need);
        if (end <= xl.limit_cache) break;
        ask_ckpt_for(end, trans);
        wait_reuse();
        raise_if_failed();
        m = &own_left();
    }
    return m;
}

// Waits until the ring has need bytes free.
__attribute__((noinline)) void await_ring(uint64_t need) {
    for (;;) {
        XWaiter w;
        {
            MutexGuard s(&xl.spin);
            if (xl.free_size >= need) return;
            enqueue(&w);
        }
        sem_post(&xl.sema);
        xlog_wait(&w, THD_WAIT_LOG);
    }
}

}  // namespace

void Placing::reserve(uint64_t need, bool ckpt_rec) {
    // The thread's own promise is kept for publish.
    uint64_t* m = &own_left();
    if (xl.put_pos + need + kept_room_with(*m, ckpt_rec, need) > xl.limit_cache) m = await_limit(need, ckpt_rec);
    mine = m;
    // put_pos and w_off change only under put_mutex, held here, and the
    // room read cannot shrink before publish: no spin when it suffices.
    // The acquire pairs with the writer's release of the bytes it wrote.
    if (xl.free_size.load(std::memory_order_acquire) < need) await_ring(need);
    pos = xl.put_pos;
    off = xl.w_off;
    end = pos + need;
}

uint64_t Placing::put_other(const uint8_t* rec, uint16_t len) {
    const uint64_t at = pos;
    if (xlog_rec_type(rec) == X_CHKPT) xl.image_pos = at;
    const uint32_t stamp = xlog_stamp_at(at, rec, len);
    off = ring_copy(off, &len, 2);
    off = ring_copy(off, &stamp, 4);
    off = ring_copy(off, rec + 4, len - 4u);
    off = ring_copy(off, &len, 2);
    pos += len + XFRAME_EXTRA;
    return at;
}

namespace {

// What the calling thread was promised pays for the placed bytes first;
// mine: its promise as reserve found it (null: not looked up).
void pay_placed(uint64_t* mine, uint64_t placed) {
    uint64_t& left = mine ? *mine : own_left();
    if (left != 0) {
        const uint64_t paid = std::min(placed, left);
        left -= paid;
        add_promised(-paid);
    }
}

}  // namespace

void Placing::publish() {
    const uint64_t placed = pos - xl.put_pos.load(std::memory_order_relaxed);
    pay_placed(mine, placed);
    // Nothing to queue and no turn to take: no spin. The ring's room is
    // taken atomically (the holder of the turn gives back concurrently) and
    // the end is stored last, after the bytes it covers and their ring
    // offset: a writer that reads the end finds them in the ring. Whether
    // to wake the writer is read against the written position without
    // spin: a stale one only overstates what waits.
    xl.free_size.fetch_sub(placed);
    xl.w_off = off;
    // Sequentially consistent: stored before writer_idle is read (the
    // writer stores that before it reads put_pos). An idle writer is woken
    // once, by the first placement that finds it so.
    xl.put_pos.store(pos);
    const bool wake = xlog_worth_a_round() || (xl.writer_idle.load() && xl.writer_idle.exchange(false));
    lock.unlock();
    if (wake) sem_post(&xl.sema);
}

bool Placing::publish(XWaiter* waiter, XRound* own) {
    if (!waiter && !own) {
        publish();
        return false;
    }
    bool lone = false, busy = false, wake = true;
    const uint64_t placed = pos - xl.put_pos.load(std::memory_order_relaxed);
    pay_placed(mine, placed);
    {
        MutexGuard s(&xl.spin);
        xl.free_size.fetch_sub(placed);
        xl.w_off = off;
        xl.put_pos = pos;
        if (waiter) {
            waiter->target = pos;
            enqueue(waiter);
        }
        if (own) {
            lone = xlog_lone_ok();
            if (lone) *own = xlog_begin_round(true);
            // The holder of the turn wakes the writer when it hands it back.
            busy = xl.writing && !lone;
        }
        // Records nobody waits for are written in bulk: on the writer's
        // own time, or once they fill a good part of the ring; an idle
        // writer (which decided so under spin) is woken for them.
        wake = waiter || xlog_worth_a_round() || xl.writer_idle.load();
    }
    lock.unlock();
    if (!lone && !busy && wake) sem_post(&xl.sema);
    return lone;
}

bool xlog_running() { return (xl.state.load() & (XS_RUNNING | XS_FAILED)) == XS_RUNNING; }

uint64_t xlog_place_one(const void* rec, uint16_t len) {
    Placing p;
    if (!p.open()) return 0;
    p.reserve(len + XFRAME_EXTRA, xlog_rec_type(static_cast<const uint8_t*>(rec)) == X_CHKPT);
    const uint64_t at = p.put(static_cast<const uint8_t*>(rec), len);
    p.publish();
    return at;
}

uint64_t reg_redo_item_durable(const void* rec, uint16_t len) {
    return reg_redo_item_then(rec, len, true, [](void*, uint64_t) {}, nullptr);
}

uint64_t reg_redo_item_then(const void* rec, uint16_t len, bool durable, void (*then)(void* ctx, uint64_t at),
                            void* ctx, void (*placed)(void* ctx)) {
    const uint64_t start = xstat_commit_start();
    XWaiter w;
    w.can_lead = true;
    XRound own;
    uint64_t at;
    bool lone;
    {
        Placing p;
        if (!p.open()) return 0;
        p.reserve(len + XFRAME_EXTRA, false);
        at = p.put(static_cast<const uint8_t*>(rec), len);
        then(ctx, at);
        lone = p.publish(durable ? &w : nullptr, durable ? &own : nullptr);
    }
    xstat_commit_placed(start);
    if (placed) placed(ctx);
    // With the turn free, this thread writes and syncs the round itself:
    // no hand-off to the writer and back. Its own waiter is in the round;
    // the commits queued meanwhile get the turn after it.
    if (lone) {
        xstat_lone();
        Thd* thd = curr_thd();
        if (thd) thd_set_state(thd, THD_WAIT_STRICT_COMMIT);
        own.hand_off = true;
        xlog_run_round(own);
        if (thd) thd_set_state(thd, THD_RUNNING);
    }
    if (durable) {
        xlog_wait(&w, THD_WAIT_STRICT_COMMIT);
        xstat_commit_woken(w.round);
    }
    return at;
}

namespace {

// Whether a checkpoint record of need bytes placed now is to be left out,
// under put_mutex: when the positions it would save free no log file (an
// active transaction holds the oldest one back) and the record would take
// room that every other placement keeps. That room is for the checkpoint
// that frees a file once the transaction ended, and the transaction's end
// record keeps it too: taken by a record that frees nothing, neither could
// ever be placed.
bool ckpt_frees_nothing_short(uint64_t need) {
    const uint64_t trans = trans_min_pos();
    raise_limit(trans);
    if (reuse_limit(std::min<uint64_t>(xl.put_pos, trans)) > xl.limit_cache) return false;
    return xl.put_pos + need + kept_room(false) > xl.limit_cache;
}

}  // namespace

uint64_t reg_ckpt_item(uint16_t max, uint16_t (*build)(void* ctx, uint8_t* rec, uint64_t at), void* ctx,
                       XlogTail* tail) {
    std::vector<uint8_t> rec(max);
    Placing p;
    if (!p.open()) return 0;
    // Every other placement left the tail's room free: no waiting for it.
    const uint64_t room = tail ? xl.ckpt_tail.load() : 0;
    if (ckpt_frees_nothing_short(max + XFRAME_EXTRA + room)) {
        // Asked for again once a checkpoint would free a file.
        xl.ckpt_asked.store(false);
        return 0;
    }
    if (tail) {
        tail->room = room;
        tail->recs.clear();
    }
    p.reserve(max + XFRAME_EXTRA + room, true);
    const uint16_t len = build(ctx, rec.data(), p.pos);
    ZV_ASSERT(len <= max && xlog_rec_type(rec.data()) == X_CHKPT);
    const uint64_t at = p.put(rec.data(), len);
    if (tail) {
        uint64_t used = 0;
        for (const std::vector<uint8_t>& r : tail->recs) {
            used += r.size() + XFRAME_EXTRA;
            ZV_ASSERT(used <= room && r.size() <= XLOG_REC_MAX);
            p.put(r.data(), static_cast<uint16_t>(r.size()));
        }
    }
    p.publish();
    return at;
}

void xlog_add_ckpt_tail(int64_t delta) {
    if (delta <= 0) {
        MutexGuard m(&xl.put_mutex);
        xl.ckpt_tail.fetch_sub(static_cast<uint64_t>(-delta));
        pthread_cond_broadcast(&xl.reuse_cv);
        return;
    }
    // Granted as a promise is, the thread's own promise kept too: the
    // checkpoint then always finds the room.
    std::optional<MutexGuard> m;
    await_room(m, [&] { return xl.put_pos + own_left() + static_cast<uint64_t>(delta) + kept_room(false); });
    if (!m) m.emplace(&xl.put_mutex);
    xl.ckpt_tail.fetch_add(static_cast<uint64_t>(delta));
}

uint64_t reg_xgroup(const uint8_t* const* recs, int n) {
    uint64_t body = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t len = get_xsize(recs[i]);
        if (len == 0) {
            const int type = xlog_rec_type(recs[i]);
            reg_sys_event("XGRP", "", "", "reg_xgroup未处理类型号为%d的x日志项", type);
            rk_throw(LV_SYSTEM, ERR_XLOG_GRP_TYPE, type);
        }
        body += len + XFRAME_EXTRA;
    }
    uint8_t head[XGRP_REC_SIZE], tail[XGRP_REC_SIZE];
    Placing p;
    if (!p.open()) return 0;
    const uint32_t grp_id = xl.grp_id_gen++;
    xlog_make_grp_rec(head, X_GRP_HEAD, grp_id, static_cast<uint32_t>(body));
    xlog_make_grp_rec(tail, X_GRP_TAIL, grp_id, static_cast<uint32_t>(body));
    p.reserve(body + 2 * (XGRP_REC_SIZE + XFRAME_EXTRA), false);
    const uint64_t at = p.put(head, XGRP_REC_SIZE);
    for (int i = 0; i < n; ++i) p.put(recs[i], static_cast<uint16_t>(get_xsize(recs[i])));
    p.put(tail, XGRP_REC_SIZE);
    p.publish();
    return at;
}

namespace {

// Waits until the files hold the log up to pos (0: its current end); false
// when the log failed first. At once while the writer does not run.
bool wait_written(uint64_t pos) {
    XWaiter w;
    {
        MutexGuard s(&xl.spin);
        if (xl.state.load() & XS_FAILED) return false;
        if (!(xl.state.load() & XS_WRITER)) return true;
        // The written position stops only at the ends of records, so being
        // past a record's position means holding all of it.
        const uint64_t target = pos == 0 ? xl.put_pos.load() : std::min(pos, xl.put_pos.load());
        if (target < xl.syn_pos || xl.syn_pos == xl.put_pos) return true;
        w.target = target;
        enqueue(&w);
    }
    sem_post(&xl.sema);
    return xlog_sleep(&w, THD_WAIT_LOG_FLUSH);
}

}  // namespace

void flush_redo_log(uint64_t pos) {
    if (!wait_written(pos)) rk_throw(LV_SYSTEM, ERR_XLOG_FAILED);
}

uint64_t xlog_flush_to(uint64_t pos) {
    const bool written = wait_written(pos);
    MutexGuard s(&xl.spin);
    // pos is where a record starts: a log that failed holds it only when it
    // was written past it, not when it stopped right there.
    if (!written && xl.syn_pos <= pos) return pos > 0 ? std::min(xl.syn_pos, pos - 1) : 0;
    return xl.syn_pos;
}

uint64_t get_x_put_pos() {
    MutexGuard s(&xl.spin);
    return xl.put_pos;
}

uint64_t get_curr_xwpos() {
    MutexGuard s(&xl.spin);
    return xl.state.load() & XS_WRITER ? xl.syn_pos : 1;
}

uint64_t get_x_min_pos() {
    MutexGuard s(&xl.spin);
    return xl.min_put_pos;
}

void set_xlog_end(uint64_t pos) {
    MutexGuard m(&xl.put_mutex);
    MutexGuard s(&xl.spin);
    xl.put_pos = xl.wrt_pos = xl.syn_pos = xl.min_put_pos = pos;
    xl.w_off = xl.r_off = 0;
    xl.free_size = xl.size;
}

void set_xlog_kept_pos(uint64_t chkpt_pos, uint64_t repair_pos) {
    xl.kept_chkpt.store(chkpt_pos);
    xl.kept_repair.store(repair_pos);
    xl.ckpt_asked.store(false);
    MutexGuard m(&xl.put_mutex);
    pthread_cond_broadcast(&xl.reuse_cv);
}

void set_xlog_hooks(const XlogHooks& hooks) { xl.hooks = hooks; }

bool xlog_room_short(uint64_t first) {
    // Without the hook, transactions hold no log file (reuse_limit).
    if (first == XPOS_NONE || !xl.hooks.trans_min_xpos) return false;
    // Read without spin: an estimate that only steers, as is the end a
    // lock would show, moving on as soon as it is released.
    if (!(xl.state.load() & XS_RUNNING) || xl.file_size == 0 || xl.put_pos < first) return false;
    // Besides the debts, the promised room and the checkpoint's tail, room
    // for one more change with its block image (a placement reserves that
    // much before it knows whether the image is due), the transaction's end
    // record, and a margin that lets this test fail the transaction before a
    // placement has to wait.
    const uint64_t slack = CKPT_RESERVE + BLK_MAX_SIZE + XLOG_REC_MAX + xl.file_size / 16;
    return xl.put_pos + xl.rollback_debt.load() + xl.promised.load() + xl.ckpt_tail.load() + slack >
           reuse_limit(first);
}

namespace {

// XlogRoom's granting path: apart, so that the constructor's common path
// (room kept from earlier changes) saves no registers for it. False while
// the log is not open.
__attribute__((noinline)) bool grant_room(uint64_t bytes, bool keep) {
    own_end.armed = true;
    const Thd* thd = curr_thd();
    const bool undoing = thd && thd->undoing;
    uint64_t add = 0;
    // Granted only with everything placements keep still free after it:
    // the holder's placements then find their room without waiting.
    std::optional<MutexGuard> m;
    const bool running = await_room(m, [&] {
        uint64_t& mine = own_left();
        if (keep && !own.kept && xl.keepers < xl.keepers_max) {
            own.kept = true;
            ++xl.keepers;
        }
        // A keeper tops its room up to what it keeps, so that its next
        // changes find it there; not from a rollback's room (kept_room
        // leaves the rollbacks' to a rollback), which is for the rollbacks
        // alone.
        const uint64_t want = std::max(bytes, own.kept && !undoing ? xl.keep : 0);
        add = want > mine ? want - mine : 0;
        return xl.put_pos + mine + add + kept_room(false);
    });
    if (!running) return false;
    add_promised(add);
    own_left() += add;
    return true;
}

}  // namespace

XlogRoom::XlogRoom(uint64_t bytes, bool keep) {
    if (own.in_scope) return;
    // Room kept from earlier changes: no lock. (The opening is read without
    // one: the log is not reopened while a change runs.)
    if ((own.left >= bytes && own.opening == xl.opening.load(std::memory_order_relaxed)) || grant_room(bytes, keep))
        own.in_scope = owner = true;
}

XlogRoom::~XlogRoom() {
    if (!owner) return;
    own.in_scope = false;
    if (own.kept && own.left <= xl.keep) return;
    MutexGuard m(&xl.put_mutex);
    const uint64_t mine = own_left();
    const uint64_t keep = own.kept ? xl.keep : 0;
    if (mine > keep) give_back(mine - keep);
}

void xlog_add_rollback_debt(int64_t delta) {
    xl.rollback_debt.fetch_add(static_cast<uint64_t>(delta));
}

namespace {

// Slow down once the end is within a quarter file of the limit.
uint64_t throttle_goal() { return xl.put_pos + xl.file_size / 4 + kept_room(false); }

// One round of xlog_throttle, under put_mutex: false when the end of the
// log is far enough from a needed file; otherwise a round of the wait for
// that room (wait_or_fail).
bool throttle_round(RoomWait* w, uint64_t* fail_below) {
    *fail_below = XPOS_NONE;
    raise_if_failed();
    if (!(xl.state.load() & XS_RUNNING)) return false;
    const uint64_t goal = throttle_goal();
    if (goal <= xl.limit_cache) return false;
    const uint64_t trans = trans_min_pos();
    raise_limit(trans);
    if (goal <= xl.limit_cache) return false;
    wait_or_fail(w, goal, trans, fail_below);
    return true;
}

// The throttle's wait, once the end is near the limit.
void throttle_wait() {
    RoomWait w;
    for (;;) {
        uint64_t fail_below = 0;
        {
            MutexGuard m(&xl.put_mutex);
            if (!throttle_round(&w, &fail_below)) return;
        }
        if (fail_below != XPOS_NONE) xl.hooks.fail_oldest_trans(fail_below);
    }
}

// The throttle once the end may be near the limit, seen with every promise
// kept: apart, so that the throttle's common path saves no registers for it.
__attribute__((noinline)) void throttle_near() {
    if (throttle_goal() <= xl.limit_cache) return;
    throttle_wait();
}

}  // namespace

void xlog_throttle() {
    // Mostly far from the limit, seen without put_mutex: the end and the
    // limit only grow while the log runs, and a placement checks its room.
    const uint32_t state = xl.state.load();
    if (state & XS_FAILED) rk_throw(LV_SYSTEM, ERR_XLOG_FAILED);
    if (!(state & XS_RUNNING)) return;
    // Far enough even keeping all that kept_room may keep (every promise,
    // this thread's among them, and the rollback debt): the thread's own
    // share is not looked up.
    const uint64_t most = xl.promised.load() + CKPT_RESERVE + xl.ckpt_tail.load() + xl.rollback_debt.load();
    if (xl.put_pos + xl.file_size / 4 + most <= xl.limit_cache) return;
    throttle_near();
}

}  // namespace zv::txn
