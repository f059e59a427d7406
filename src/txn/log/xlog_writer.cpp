// The log writer: one plain thread that moves the bytes placed in the ring
// into the log files, syncs them, wakes the threads waiting for them and
// switches to the next file when one is full.
//
// Each round takes everything placed since the last one: the waiters whose
// targets it covers come off the list first, then the bytes are written
// file by file (the ring's two pieces as two writes), and only when every
// write succeeded does the written position advance and the waiters wake.
// A round syncs (every group's file written since its last sync) only when
// something durable waits: a commit or a wait for a position, the writer
// finding nothing new after a whole wait (the log is quiet), bytes left
// unsynced for UNSYNCED_MAX_MS, or the stop; a round that only frees ring
// room or catches up with records nobody waits for writes. Once everything
// placed is synced the writer sleeps until the next placement wakes it. The synced position, which every waiter and
// reader of get_curr_xwpos sees, advances only after a sync; a filled
// file is synced before the next one is taken. A failure stops the server
// instead (xlog_fail): nothing advances and every waiter raises.
//
// A round is run by whoever holds the turn (xlog_state.h): the writer
// thread, or committing threads. A committer that finds the turn free runs
// its own round within one file; committers that come meanwhile queue, and
// at the end of its round it hands the turn to the first of them (the
// leader), which runs the next round for all of them: the writer thread
// sleeps through a stream of commits and skips its wake-ups until a
// committer hands the turn back (a round would switch files, or nobody
// waits).
//
// Each waiter sleeps on its own word and is woken alone once its round is
// synced: a wake-up reaches only a thread whose record is on disk or which
// is to lead, and the next leader is woken first, so that the next sync
// starts while the others come back.
//
// Whoever writes a round first writes zeros over the blocks of the file
// that were only reserved, a megabyte ahead of the round's end
// (prepare_ahead), so that the round's sync does not also commit the file
// system's change of those blocks' mapping.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/word_mutex.h"
#include "storage/ctl/ctl.h"
#include "storage/file/file_io.h"
#include "txn/log/xlog_place.h"
#include "txn/log/xlog_stats.h"
#include "runtime/mono_clock.h"

namespace zv::txn {

namespace {

// The longest a written byte stays unsynced while records keep coming
// without anyone waiting (a commit that does not wait is durable by then).
constexpr int64_t UNSYNCED_MAX_MS = 200;

// The blocks of a log file are reserved when it is made, but never
// written: the first write into such a block changes how the file system
// maps it, and the sync after it must then also commit that change, which
// made each commit's sync a third to a half slower than one that overwrites
// written blocks. So the holder of the turn writes zeros over the reserved
// blocks ahead of the log's end, a piece of PREPARE_PIECE at a time: the
// change of mapping is then committed once a piece, not once a sync.
// Zeros read as the reserved blocks do (the end of the log), and a file
// written through once (each file after its slot's first) has no such
// blocks left to write.
constexpr uint64_t PREPARE_PIECE = 1024 * 1024;
uint8_t prepare_zeros[PREPARE_PIECE];

// Makes sure the file of slot holds written blocks from off, where the next
// write goes (at or past the written position), up to at least end, and on
// to the next piece's boundary; false after a failure (the server stops).
bool prepare_ahead(int slot, uint64_t off, uint64_t end) {
    const uint64_t from = std::max(xl.prepared[slot], off);
    const uint64_t to = std::min(xl.file_size, (end / PREPARE_PIECE + 1) * PREPARE_PIECE);
    bool holes = false;
    for (int g = 0; g < xl.grp_num && !holes; ++g) {
        const int64_t hole = file_next_hole(xl.fd[g][slot], static_cast<int64_t>(from));
        holes = hole >= 0 && static_cast<uint64_t>(hole) < to;
    }
    // Every group gets the same bytes, so that their files stay alike.
    for (int g = 0; g < xl.grp_num && holes; ++g)
        for (uint64_t at = from; at < to; at += PREPARE_PIECE)
            if (file_write_at(xl.fd[g][slot], prepare_zeros, std::min(PREPARE_PIECE, to - at), static_cast<off_t>(at)) !=
                0) {
                xlog_fail(ERR_XLOG_WRITE, xl.os_path[g][slot], errno);
                return false;
            }
    xl.prepared[slot] = to;
    return true;
}

// Writes n log bytes starting at ring offset from into slot at offset off
// of every group: as one or two writes where the ring wraps. The slot is
// then unsynced.
bool write_ring(int slot, uint64_t from, uint64_t n, uint64_t off) {
    if (off + n > xl.prepared[slot] && !prepare_ahead(slot, off, off + n)) return false;
    const uint64_t first = std::min(n, xl.size - from);
    xl.unsynced[slot] = true;
    if (xl.unsynced_ms == 0) xl.unsynced_ms = mono_ms();
    for (int g = 0; g < xl.grp_num; ++g) {
        const int fd = xl.fd[g][slot];
        if (file_write_at(fd, xl.buff + from, first, static_cast<off_t>(off)) != 0 ||
            (n > first && file_write_at(fd, xl.buff, n - first, static_cast<off_t>(off + first)) != 0)) {
            xlog_fail(ERR_XLOG_WRITE, xl.os_path[g][slot], errno);
            return false;
        }
    }
    return true;
}

// Syncs every group's file of each slot written since its last sync.
bool sync_slots() {
    for (int slot = 0; slot < 2; ++slot) {
        if (!xl.unsynced[slot]) continue;
        for (int g = 0; g < xl.grp_num; ++g) {
            if (file_datasync(xl.fd[g][slot]) != 0) {
                xlog_fail(ERR_XLOG_SYNC, xl.os_path[g][slot], errno);
                return false;
            }
        }
        xl.unsynced[slot] = false;
    }
    xl.unsynced_ms = 0;
    return true;
}

// Makes file xfn the one written: the filled file is synced, the archive
// of it starts
// (the previous archive finished first, as its file is about to be
// overwritten), the control header records the new file, and a checkpoint
// is asked for so that the filled file is free before it is needed again.
bool switch_to(uint32_t xfn) {
    if (!sync_slots()) return false;
    xl.prepared[xfn % 2] = 0;
    wait_archive();
    if (xfn > 0 && xl.arch_mode != 0) start_archive(xfn - 1);
    xl.last_xfn.store(xfn);
    ExFrame fr;
    try {
        CtlEdit{}->last_xfn = xfn;
        save_ctl();
    } catch (const RkError& e) {
        fr.caught(e);
        xlog_fail_raised();
        return false;
    }
    xlog_ask_ckpt();
    return true;
}

// Writes n bytes of the log from position at (ring offset from), file by
// file; a write that ends exactly at the end of a file switches files.
bool write_x(uint64_t at, uint64_t from, uint64_t n) {
    while (n > 0) {
        const uint32_t xfn = static_cast<uint32_t>(at / xl.file_size);
        if (xfn != xl.last_xfn.load() && !switch_to(xfn)) return false;
        const uint64_t off = at % xl.file_size;
        const uint64_t part = std::min(n, xl.file_size - off);
        if (!write_ring(static_cast<int>(xfn % 2), from, part, off)) return false;
        at += part;
        n -= part;
        from = (from + part) % xl.size;
        if (at % xl.file_size == 0 && !switch_to(xfn + 1)) return false;
    }
    return true;
}

// Takes off the list every waiter whose target is at most end (waiters for
// ring space always); under spin.
XWaiter* take_waiters(uint64_t end) {
    ZV_ASSERT(mutex_held(&xl.spin));
    XWaiter* taken = nullptr;
    XWaiter** tail = &taken;
    XWaiter** link = &xl.wait_head;
    xl.wait_tail = nullptr;
    while (XWaiter* w = *link) {
        if (w->target <= end) {
            *link = w->next;
            w->next = nullptr;
            *tail = w;
            tail = &w->next;
        } else {
            xl.wait_tail = w;
            link = &w->next;
        }
    }
    return taken;
}

// Waits until woken, or 10 ms passed while placed bytes wait to be written
// or synced; with everything synced it waits until the next placement
// wakes it, so that an idle log keeps its writer asleep, and while a
// committer holds the turn until it hands the turn back (the committers'
// rounds take every byte placed meanwhile). True when nobody woke the
// writer.
bool wait_round() {
    bool idle, parked;
    {
        MutexGuard s(&xl.spin);
        // Stored before put_pos is read, as a placement stores put_pos
        // before it reads this: one of the two sees the other.
        xl.writer_idle.store(true);
        // A stop that was posted already is acted on without a wake-up.
        idle = !xl.writing && xl.put_pos.load() == xl.syn_pos && !(xl.state.load() & XS_STOP);
        if (!idle) xl.writer_idle.store(false);
        parked = xl.writing && !(xl.state.load() & XS_STOP);
        xl.writer_parked = parked;
    }
    if (!idle && !parked) return !sem_wait_ms(&xl.sema, 10);
    while (sem_wait(&xl.sema) != 0 && errno == EINTR) {
    }
    xl.writer_idle.store(false);
    return false;
}

// The rounds of the writer; returns when asked to stop and nothing is
// left, or after a failure.
void write_rounds() {
    for (;;) {
        // A quiet log is synced: what was placed without a wait becomes
        // durable soon, not only at the next commit.
        const bool timed_out = wait_round();
        XRound r;
        bool stop;
        {
            MutexGuard s(&xl.spin);
            // A committer's round failed: the log is done.
            if (xl.state.load() & XS_FAILED) return;
            // A committer writes: it wakes this thread when it is done.
            if (xl.writing) continue;
            stop = xl.state.load() & XS_STOP;
            const bool stale = xl.unsynced_ms != 0 && mono_ms() - xl.unsynced_ms >= UNSYNCED_MAX_MS;
            r = xlog_begin_round(stop || stale || (timed_out && xl.put_pos == xl.wrt_pos));
        }
        if (!xlog_run_round(r)) return;
        if (stop && r.pending == 0) return;
    }
}

void mark_failed() {
    {
        MutexGuard s(&xl.spin);
        xl.state.fetch_or(XS_FAILED);
        xlog_wake_all_failed();
    }
    pthread_cond_broadcast(&xl.reuse_cv);
    // A writer parked behind a committer's turn learns of it and ends.
    sem_post(&xl.sema);
}

}  // namespace

bool xlog_lone_round_ok() {
    ZV_ASSERT(mutex_held(&xl.spin));
    if ((xl.state.load() & (XS_RUNNING | XS_WRITER | XS_FAILED | XS_STOP)) != (XS_RUNNING | XS_WRITER)) return false;
    // A round ending at the end of a file would switch files.
    const uint64_t xfn = xl.last_xfn.load();
    return xl.wrt_pos / xl.file_size == xfn && xl.put_pos / xl.file_size == xfn;
}

namespace {

// Under spin, the turn held: takes everything placed so far and the
// waiters that covers into a round.
XRound take_round(bool sync) {
    XRound r;
    r.at = xl.wrt_pos;
    r.from = xl.r_off;
    r.pending = xl.put_pos - xl.wrt_pos;
    r.taken = take_waiters(r.at + r.pending);
    r.round = ++xl.rounds;
    r.sync = sync;
    // A waiter for ring room (target 0) needs the bytes written, not synced.
    for (const XWaiter* w = r.taken; w && !r.sync; w = w->next) r.sync = w->target != 0;
    return r;
}

// Under spin, at the end of a committer's round: the first queued waiter
// that may lead, when a committer may run the next round; null otherwise.
XWaiter* next_leader() {
    if (!xlog_lone_round_ok()) return nullptr;
    for (XWaiter* w = xl.wait_head; w; w = w->next)
        if (w->can_lead) return w;
    return nullptr;
}

}  // namespace

XRound xlog_begin_round(bool sync) {
    ZV_ASSERT(mutex_held(&xl.spin) && !xl.writing);
    xl.writing = true;
    return take_round(sync);
}

bool xlog_run_round(const XRound& r) {
    const uint64_t t0 = xstat_now();
    const bool ok = r.pending == 0 || write_x(r.at, r.from, r.pending);
    const uint64_t t1 = xstat_now();
    if (!ok || (r.sync && !sync_slots())) {
        xlog_release(r.taken, r.round, XW_FAILED);
        return false;
    }
    const uint64_t t2 = xstat_now();
    const uint64_t commits = xstat_commits(r.taken);
    bool more;
    XWaiter* lead = nullptr;
    {
        MutexGuard s(&xl.spin);
        xl.r_off = (r.from + r.pending) % xl.size;
        xl.free_size += r.pending;
        xl.wrt_pos.store(xl.wrt_pos.load(std::memory_order_relaxed) + r.pending, std::memory_order_release);
        if (r.sync) xl.syn_pos = xl.wrt_pos;
        // The turn passes to the leader as it stands: nobody else can
        // take it meanwhile, and the leader's round takes what was placed
        // until it wakes.
        if (r.hand_off) lead = next_leader();
        if (!lead) xl.writing = false;
        // A writer parked behind the turn takes over what is left.
        more = !lead && (xl.wait_head || xlog_worth_a_round() || xl.writer_parked);
        if (!lead) xl.writer_parked = false;
    }
    if (lead) xlog_set_waiter(lead, XW_LEAD);
    xlog_release(r.taken, r.round, XW_DONE);
    xstat_round(r.sync, commits, t0, t1, t2);
    // Whoever came while the turn was held left the writer asleep.
    if (more) sem_post(&xl.sema);
    return true;
}

void xlog_lead(XWaiter* w) {
    XRound r;
    {
        MutexGuard s(&xl.spin);
        ZV_ASSERT(xl.writing && w->state.load() == XW_LEAD);
        if (xlog_lone_round_ok()) {
            r = take_round(true);
            r.hand_off = true;
        } else {
            // Still queued: the writer's next round takes it.
            w->state.store(XW_WAITING);
            xl.writing = false;
            xl.writer_parked = false;
        }
    }
    if (r.round == 0) {
        sem_post(&xl.sema);
        return;
    }
    xstat_lone();
    xlog_run_round(r);
}

void xlog_set_waiter(XWaiter* w, uint32_t state) {
    if (w->state.exchange(state) == XW_ASLEEP) futex_wake(&w->state, 1);
}

void xlog_release(XWaiter* list, uint32_t round, uint32_t state) {
    if (!list) return;
    xstat_release(round);
    while (list) {
        // Read first: the waiter may be gone once its state is set.
        XWaiter* next = list->next;
        xlog_set_waiter(list, state);
        list = next;
    }
}

// A sleeper marks itself asleep before it sleeps, and a setter that finds
// the mark wakes it (both exchanges on the one word): either the setter
// sees the sleeper, or the sleeper sees the state set. A wake-up that
// reaches the word after its waiter is gone is harmless: futex sleepers
// look again.
uint32_t xlog_await(XWaiter* w) {
    uint32_t state = w->state.load();
    while (state == XW_WAITING || state == XW_ASLEEP) {
        if (state == XW_WAITING && !w->state.compare_exchange_strong(state, XW_ASLEEP)) continue;
        futex_wait(&w->state, XW_ASLEEP);
        state = w->state.load();
    }
    return state;
}

// The writer has a thread record of its own only so that errors raised by
// what it calls (the control-file save) can be caught and turned into a
// stop; it is not a service thread.
void redo_logd() {
    Thd thd;
    init_thd(&thd, THD_LOG_WRITER, 16 * 1024);
    set_curr_thd(&thd);
    {
        ExFrame frame;
        write_rounds();
    }
    set_curr_thd(nullptr);
    destroy_thd(&thd);
}

void xlog_fail(int row, const std::string& path, int err) {
    mark_failed();
    char text[ERR_MSG_MAX + 1];
    const ErrArg args[] = {err_arg(path.c_str()), err_arg(std::strerror(err))};
    format_err_args(text, sizeof text, err_info_tab[row].msg, args, 2);
    reg_err_log(LV_SYSTEM, row, err_info_tab[row].code, text);
    fatal_stop(1, text);
}

void xlog_fail_raised() {
    mark_failed();
    fatal_stop(1, curr_thd()->err.text);
}

}  // namespace zv::txn
