// The write-back queue: buffers prepared for writing wait on queue 1, move
// to queue 2 while a writer writes them, and leave it through completion,
// which also counts them off for the threads waiting for writes. A counting
// semaphore bounds the queues at max_aio_queue_length buffers; a buffer
// whose thread waits for a slot is already on the handing list, entered
// before its group's mutex was let go, so that a flush never misses a
// buffer that left the dirty lists but has no slot yet. Also the
// block read of the pools, the write-ahead check, and what the end of a
// write does to the buffer in its pool.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>
#include <vector>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/lbuff.h"
#include "storage/buffer/buff_wb_int.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "runtime/mono_clock.h"

namespace zv::storage {

BuffLogOps g_buff_log = {};
std::atomic<int> wbd_num{0};
std::atomic<int64_t> last_rbt{0};

namespace {

// One thread waiting for the buffers queued when it asked.
struct WbWaiter {
    WbWaiter* next;
    WbWaiter* prev;
    Thd* thd;
    uint32_t total;
    uint32_t done;
    bool failed;
    std::vector<Buffer*> bufs;
};

struct WbState {
    pthread_mutex_t spin = PTHREAD_MUTEX_INITIALIZER;
    DirtyList handing;   // off the dirty lists, waiting for a queue slot
    DirtyList waiting;   // queue 1
    DirtyList writing;   // queue 2
    uint32_t pool_num = 0;     // on either queue
    uint32_t writing_num = 0;  // being written
    WbWaiter* waiters = nullptr;
    sem_t pool_sema;
    sem_t run_sema;
    bool sems = false;
};

WbState wb;
std::atomic<int> reading_num{0};
std::atomic<bool> kill_wbd{false};
std::atomic<bool> failed{false};
std::atomic<bool> stop_told{false};
std::atomic<uint64_t> r_n{0}, r_bytes{0}, w_n{0}, w_bytes{0};

// wb.spin for a scope.
struct WbGuard {
    WbGuard() { pthread_mutex_lock(&wb.spin); }
    ~WbGuard() { pthread_mutex_unlock(&wb.spin); }
    WbGuard(const WbGuard&) = delete;
    WbGuard& operator=(const WbGuard&) = delete;
};

int queue_limit() { return g_max_aio_queue_length > 0 ? g_max_aio_queue_length : 1; }

void sem_wait_all(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

// Counts a block read in progress for the write budget, and stamps the end
// of the read, also when it raises.
struct ReadCount {
    ReadCount() { reading_num.fetch_add(1); }
    ~ReadCount() {
        last_rbt.store(buff_now());
        reading_num.fetch_sub(1);
    }
    ReadCount(const ReadCount&) = delete;
    ReadCount& operator=(const ReadCount&) = delete;
};

// Off queue 2 and no longer counted as queued or being written; each
// thread waiting for this write counts it done here, under the same lock
// that took the buffer off the queue. Once the write releases the buffer
// it can be changed and queued again at once, and a waiter that listed that
// later write must not take this one for it. Returns the waiters whose last
// write this was, to be woken by wake_done.
std::vector<Thd*> off_queue(Buffer* b, bool written) {
    std::vector<Thd*> ready;
    WbGuard g;
    wb.writing.unlink(b);
    --wb.pool_num;
    --wb.writing_num;
    for (WbWaiter* w = wb.waiters; w; w = w->next) {
        for (Buffer*& x : w->bufs) {
            if (x != b) continue;
            x = nullptr;
            if (!written) w->failed = true;
            if (++w->done == w->total) ready.push_back(w->thd);
        }
    }
    return ready;
}

// Wakes the waiters off_queue found done. This comes last, so that a
// waiter woken finds the buffer's pool (and, after a failure, the stop) in
// its final state.
void wake_done(const std::vector<Thd*>& ready) {
    for (Thd* t : ready) sem_post(&t->sem);
}

}  // namespace

void init_buff_io() {
    WbGuard g;
    if (wb.sems) {
        sem_destroy(&wb.pool_sema);
        sem_destroy(&wb.run_sema);
    }
    sem_init(&wb.pool_sema, 0, static_cast<unsigned>(queue_limit()));
    sem_init(&wb.run_sema, 0, 0);
    wb.sems = true;
    wb.handing = DirtyList{};
    wb.waiting = DirtyList{};
    wb.writing = DirtyList{};
    wb.pool_num = wb.writing_num = 0;
    wb.waiters = nullptr;
    kill_wbd = false;
    kill_buffd = false;
    kill_maintd = false;
    failed = false;
    stop_told = false;
    last_rbt = buff_now();
}

namespace {

// Reads the block of b into its frame; a block failing its checksum is read
// again after the log was asked to restore it from a later image.
bool read_frame(Buffer* b, BlkIo io) {
    const uint32_t size = static_cast<uint32_t>(b->size);
    bool torn = false;
    {
        ExFrame fr;
        try {
            return read_blk(b->space, b->blk_no, b->frame, size, io);
        } catch (const RkError& e) {
            fr.caught(e);
            if (fr.thd->err.row != ERR_BLK_CHECKSUM || !g_buff_log.restore_torn) throw;
            torn = true;
        }
    }
    // Unless restored, the read raises the checksum failure again.
    if (torn) g_buff_log.restore_torn(b->space, b->blk_no);
    return read_blk(b->space, b->blk_no, b->frame, size, io);
}

}  // namespace

bool read_buff(Buffer* b, bool raw) {
    ReadCount counting;
    if (b->blk_no == NO_BLK) return true;
    const bool swap = b->pool->swap;
    if (!read_frame(b, swap ? BlkIo::raw : BlkIo::checked)) return false;
    if (swap && !lblk_sum_ok(b)) {
        // A temporary file's bytes: the work that spilled them fails, the
        // database is whole.
        uint32_t rel = 0;
        const DataFile* f = get_datafile_of_blk(b->space, b->blk_no, &rel);
        rk_throw(LV_ERROR, ERR_BLK_CHECKSUM, rel, f ? f->path.load() : "");
    }
    // Only slotted pages carry a page key id in their header.
    if (!raw && !swap && space_blk_sum(b->space, b->blk_no) == BlkSum::page && blk_get16(b->frame, BLK_KEY_ID) != 0)
        decrypt_blk(b->frame);
    r_n.fetch_add(1, std::memory_order_relaxed);
    r_bytes.fetch_add(static_cast<uint64_t>(b->size), std::memory_order_relaxed);
    return true;
}

namespace {

constinit thread_local WbPostsLater* wb_later = nullptr;

// Posts the writers for due queued buffers, one per WB_POSTS_PER.
void post_writers(int due) {
    for (int n = (due + WB_POSTS_PER - 1) / WB_POSTS_PER; n > 0; --n) sem_post(&wb.run_sema);
}

}  // namespace

WbPostsLater::WbPostsLater() : outer(wb_later) { wb_later = this; }

WbPostsLater::~WbPostsLater() {
    wb_later = outer;
    post_writers(due);
}

void write_buff(Buffer* b, WordGuard& gl) {
    // Once queued the buffer may be written, freed and reused at any time.
    const uint64_t bytes = static_cast<uint64_t>(b->size);
    {
        WbGuard g;
        wb.handing.push_tail(b);
    }
    gl.unlock();
    if (sem_trywait(&wb.pool_sema) != 0) {
        // The room comes from writes: those owed a post are asked for first.
        if (wb_later && wb_later->due > 0) {
            post_writers(wb_later->due);
            wb_later->due = 0;
        }
        sem_wait_all(&wb.pool_sema);
    }
    {
        WbGuard g;
        wb.handing.unlink(b);
        wb.waiting.push_tail(b);
        ++wb.pool_num;
    }
    if (wb_later) ++wb_later->due;
    else sem_post(&wb.run_sema);
    w_n.fetch_add(1, std::memory_order_relaxed);
    w_bytes.fetch_add(bytes, std::memory_order_relaxed);
    gl.lock();
}

int take_writes(Buffer** out, int max, bool budget) {
    WbGuard g;
    int n = 0;
    while (n < max && wb.waiting.head) {
        if (budget && queue_limit() - reading_num.load() - static_cast<int>(wb.writing_num) <= 0) break;
        Buffer* b = wb.waiting.head;
        wb.waiting.unlink(b);
        wb.writing.push_tail(b);
        ++wb.writing_num;
        out[n++] = b;
    }
    return n;
}

void complete_write(Buffer* b) {
    const std::vector<Thd*> ready = off_queue(b, true);
    end_buff_write(b, true);
    wake_done(ready);
    sem_post(&wb.pool_sema);
}

void fail_write(Buffer* b) {
    failed.store(true);
    const std::vector<Thd*> ready = off_queue(b, false);
    end_buff_write(b, false);
    if (!stop_told.exchange(true)) fatal_stop(1, "A data block could not be written back");
    wake_done(ready);
    sem_post(&wb.pool_sema);
}

void write_ahead(Buffer* const* bufs, int n) {
    uint64_t need = 0;
    const Buffer* last = nullptr;
    for (int i = 0; i < n; ++i) {
        if (bufs[i]->redo_pos > need) {
            need = bufs[i]->redo_pos;
            last = bufs[i];
        }
    }
    // Position 1 stands for "nothing logged" (swap blocks): no log wait.
    if (need <= 1) return;
    uint64_t on_disk = g_buff_log.flush_to ? g_buff_log.flush_to(need) : 0;
    if (on_disk >= need) return;
    rk_throw(LV_SYSTEM, ERR_WB_LOG_BEHIND, last->blk_no, last->space->id, static_cast<int64_t>(on_disk),
             static_cast<int64_t>(need));
}

bool sleep_writers(int ms) {
    if (ms < 0) sem_wait_all(&wb.run_sema);
    else sem_wait_ms(&wb.run_sema, ms);
    return kill_wbd.load();
}

bool writes_waiting() {
    WbGuard g;
    return wb.waiting.head != nullptr;
}

bool wait_wb_finish() {
    Thd* t = buff_thd();
    WbWaiter w{};
    {
        WbGuard g;
        if (wb.pool_num == 0 && !wb.handing.head) return !failed.load();
        w.thd = t;
        for (Buffer* b = wb.handing.head; b; b = b->dirty_next) w.bufs.push_back(b);
        for (Buffer* b = wb.waiting.head; b; b = b->dirty_next) w.bufs.push_back(b);
        for (Buffer* b = wb.writing.head; b; b = b->dirty_next) w.bufs.push_back(b);
        w.total = static_cast<uint32_t>(w.bufs.size());
        w.next = wb.waiters;
        if (wb.waiters) wb.waiters->prev = &w;
        wb.waiters = &w;
        while (sem_trywait(&t->sem) == 0) {
        }
    }
    sem_wait_all(&t->sem);
    WbGuard g;
    if (w.prev) w.prev->next = w.next;
    else wb.waiters = w.next;
    if (w.next) w.next->prev = w.prev;
    return !w.failed && !failed.load();
}

int get_wb_allow_num() {
    if (reading_num.load() != 0) return 0;
    WbGuard g;
    int room = queue_limit() - static_cast<int>(wb.pool_num);
    return room < 1 ? 0 : room / 3;
}

void stop_wb_thds() {
    kill_wbd.store(true);
    sem_post(&wb.run_sema);
    while (wbd_num.load() > 0) {
        sem_post(&wb.run_sema);
        ::usleep(10000);
    }
}

bool wb_failed() { return failed.load(); }

bool wb_writers_running() { return wbd_num.load() > 0; }

WbStats get_wb_stats() { return {r_n.load(), r_bytes.load(), w_n.load(), w_bytes.load()}; }

void end_buff_write(Buffer* b, bool written) {
    BuffPool* p = b->pool;
    BuffGroup* g = group_of(p, b->blk_no);
    WordGuard gl(&g->mutex);
    const bool free_it = (b->flags & BUF_WB_FREE) && written;
    b->flags &= static_cast<uint8_t>(~(BUF_WB_FREE | BUF_WB_KEEP));
    if (written) {
        b->dirty_time = buff_now();
    } else {
        // The block did not reach its file: it stays cached and dirty since
        // the time it first became so, first in line for the next flush.
        b->flags |= BUF_DIRTY;
        g->dirty_list.push_head(b);
        if (!p->swap) g->fdirty_list.push_head(b);
        ++g->dirty;
    }
    drop_hold(p, g, b, false);
    // Eviction chose it: freed unless somebody took it meanwhile.
    if (free_it && claim_buff(b)) {
        free_buffer(p, g, b);
        return;
    }
    park_buff(p, g, b);
}

}  // namespace zv::storage
