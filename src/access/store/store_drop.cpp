// Dropping and freeing stores. A store is given back in two stages:
// dropping moves its record to the chain of dropped stores, at once or
// after delay_drop_time minutes in the delayed-drop queue; freeing, done
// only after a full checkpoint, returns its units to its tablespace and its
// record to the free chain. A temporary file's store is freed as it is
// dropped.
//
// Every change of the chains holds the system space's mutex and directory
// block 0 (which holds the three chain heads) for its whole length; the
// other blocks it changes are taken after block 0 in block order, all held
// before the change is logged over every one of them.
//
// Due times of queued stores live only in memory, in queue order. A store
// at the head of the queue that this run did not queue was queued before a
// restart: nobody can still address it, so it is due at once.
#include <deque>

#include "access/space/space_xlog.h"
#include "access/store/store.h"
#include "access/store/store_int.h"
#include "access/store/store_xlog.h"
#include "runtime/guard.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/lbuff.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"
#include "txn/ckpt/ckpt.h"
#include "txn/log/xlog.h"

namespace zv::access {

namespace {

// Dropped stores accumulated before a freeing that is not forced.
constexpr uint32_t FREE_BATCH = 32;

struct Delayed {
    uint32_t store_no;
    int64_t due_min;  // minute (seconds since the epoch div 60) it falls due
};
// Under the system space's mutex: stores this run queued, oldest first, and
// the stores dropped at once since the last freeing.
std::deque<Delayed> delayed;
uint32_t droped_store_num = 0;

Store head_rec(const BuffGuard& b0, uint32_t head) {
    Store h;
    read_dir_rec(b0.b, head, &h);
    return h;
}

bool droppable(const Store& s) {
    return s.blk_num != 0 && store_state(&s) != STA_DROPPED && !(s.flags2 & STO_DELAY_DROP);
}

// A temporary store's cached blocks are thrown away unwritten.
void discard_buffs(const Store& s) {
    Tablespace* sp = get_tablespace(s.space_id);
    if (!sp) return;
    const uint32_t first = s.chunk_no * blks_per_unit();
    if (store_type(&s) == STO_TEMP_FILE)
        yield_store_lbuffs(sp, first, s.blk_num);
    else
        yield_store_buffs(sp, first, s.blk_num);
}

// Drops the head of the delayed-drop queue (b0 held X); false, changing
// nothing, when the head is not a queued store (a damaged queue is left
// for the start-up check).
bool drop_queue_head(BuffGuard& b0, uint32_t head) {
    if (head < STO_FIRST) return false;
    DirBlks d(b0.b, {head});
    Buffer* rb = d.of(head);
    if (!rb) return false;
    Store rec;
    read_dir_rec(rb, head, &rec);
    if (rec.store_no != head || rec.blk_num == 0 || store_state(&rec) != STA_MIRROR || !(rec.flags2 & STO_DELAY_DROP))
        return false;
    debug_printf("drop_delay_stores", "STONO=%u", head);
    const uint32_t next = rec.next_no;
    const uint32_t old_head = dir_next(b0.b, STO_DROPPED_HEAD);
    xlog_reg_drop_store1(d.bufs(), head, next, old_head);
    Store q = head_rec(b0, STO_DELAY_HEAD);
    q.next_no = next;
    if (next == 0) q.prev_no = 0;
    write_dir_rec(b0.b, &q);
    set_dir_next(b0.b, STO_DROPPED_HEAD, head);
    count_store_state(rec.gsto_no, STA_MIRROR, -1);
    mark_dropped(&rec, old_head);
    rec.gsto_no = 0;
    write_dir_rec(rb, &rec);
    cache_clear_store(head);
    return true;
}

// Whether the queued store head is due: the due time this run gave it, or
// at once when this run did not queue it. A due store leaves the list.
bool queue_head_due(uint32_t head, int64_t now_min) {
    for (auto it = delayed.begin(); it != delayed.end(); ++it) {
        if (it->store_no != head) continue;
        if (it->due_min > now_min) return false;
        delayed.erase(it);
        return true;
    }
    return true;
}

// Block 0, the store's and the bitmap blocks of its units.
uint64_t free_store_room() { return dir_change_room(4); }

// Frees the head of the dropped chain (b0 held X, under the system space's
// mutex): its units go back to its tablespace, its record to the free
// chain. False, changing nothing, when there is none: a member not in state
// 3 ends the freeing; freed members are in state 0, so a looping chain ends
// there too.
bool free_dropped_head(BuffGuard& b0) {
    const uint32_t head = dir_next(b0.b, STO_DROPPED_HEAD);
    if (head < STO_FIRST) return false;
    DirBlks blks(b0.b, {head});
    Buffer* rb = blks.of(head);
    if (!rb) return false;
    Store rec;
    read_dir_rec(rb, head, &rec);
    if (rec.store_no != head || store_state(&rec) < STA_DROPPED) return false;
    debug_printf("free_droped_stores", "STONO=%u", head);
    const uint32_t units = static_cast<uint32_t>(static_cast<uint64_t>(rec.blk_num) * blk_size() / UNIT_BYTES);
    const uint32_t free_head = dir_next(b0.b, STO_FREE_HEAD);
    xlog_reg_free_store(blks.bufs(), head, free_head, rec.next_no, rec.space_id, rec.chunk_no, units);
    Store d = head_rec(b0, STO_DROPPED_HEAD);
    d.next_no = rec.next_no;
    if (d.next_no == 0) d.prev_no = 0;
    write_dir_rec(b0.b, &d);
    Store freed = rec;
    mark_freed(&freed, free_head);
    write_dir_rec(rb, &freed);
    set_dir_next(b0.b, STO_FREE_HEAD, head);
    give_store_units(rec.space_id, rec.chunk_no, units, &space_bmp_log);
    cache_clear_store(head);
    return true;
}

}  // namespace

void mark_dropped(Store* s, uint32_t old_head) {
    s->prev_no = 0;
    s->next_no = old_head;
    clear_store_flags(s, STO_TYPE_MASK | STO_REPAIRED);
    s->flags2 = static_cast<uint8_t>(s->flags2 & ~STO_DELAY_DROP);
    put_store_state(s, STA_DROPPED);
}

void mark_freed(Store* s, uint32_t old_free_head) {
    const uint32_t no = s->store_no;
    *s = Store{};
    s->store_no = no;
    s->next_no = old_free_head;
}

void mark_delayed(Store* s) {
    s->prev_no = s->next_no = 0;
    clear_store_flags(s, STO_REPAIRED);
    s->flags2 |= STO_DELAY_DROP;
    put_store_state(s, STA_MIRROR);
}

bool give_store_units(uint32_t space_id, uint32_t unit, uint32_t units, const BmpLog* log) {
    Tablespace* sp = space_id < MAX_SPACES ? get_tablespace(space_id) : nullptr;
    if (!sp) return true;
    if (sp->kind != SPACE_DATA && sp->kind != SPACE_TEMP) return false;
    MutexGuard m(&sp->mutex);
    const uint32_t per = units_per_bmp_blk();
    if (units < 1 || units > 8 || unit < 1 || unit % per + units > per || unit + units > sp->unit_num) return false;
    free_space_units(sp, unit, units, log);
    return true;
}

void init_store_drop() {
    delayed.clear();
    droped_store_num = 0;
}

// Directory block 0 and the store's record block.
uint64_t drop_store_room() { return dir_change_room(2); }

void drop_store(uint32_t store_no) {
    Store s;
    get_store(store_no, s);
    if (!droppable(s)) return;
    if (store_type(&s) & 1) discard_buffs(s);
    // A temporary file's store is freed with its drop: nothing of its blocks
    // is ever logged, so no replay reaches its units once another store
    // holds them, and the spill's space is free for the next one at once.
    const bool free_now = store_type(&s) == STO_TEMP_FILE;
    XlogRoom room(drop_store_room() + (free_now ? free_store_room() : 0));
    MutexGuard sys(&sys_space->mutex);
    BuffGuard b0(sys_space, 0, BUF_LOCK_X);
    {
        DirBlks d(b0.b, {store_no});
        Buffer* rb = d.of(store_no);
        ZV_ASSERT(rb != nullptr);
        Store rec;
        read_dir_rec(rb, store_no, &rec);
        // Dropped or queued by another thread meanwhile.
        if (!droppable(rec)) return;
        const uint32_t old_head = dir_next(b0.b, STO_DROPPED_HEAD);
        xlog_reg_drop_store(d.bufs(), store_no, old_head);
        set_dir_next(b0.b, STO_DROPPED_HEAD, store_no);
        count_store_state(rec.gsto_no, store_state(&rec), -1);
        mark_dropped(&rec, old_head);
        write_dir_rec(rb, &rec);
        cache_clear_store(store_no);
    }
    refund_table_store(store_no);
    // The store heads the dropped chain now, its record block let go.
    if (free_now) free_dropped_head(b0);
    else ++droped_store_num;
}

void drop_stores(uint32_t first) {
    // A chain is never longer than the directory: a longer walk is a loop.
    uint64_t steps = sys_space ? static_cast<uint64_t>(sys_space->unit_num) * blks_per_unit() * store_recs_per_blk() : 0;
    for (uint32_t no = first; no != 0 && steps-- > 0;) {
        Store s;
        get_store(no, s);
        if (s.blk_num == 0 || store_state(&s) == STA_DROPPED) return;
        drop_store(no);
        no = s.next_no;
    }
}

void delay_drop_store(uint32_t store_no) {
    Store s;
    get_store(store_no, s);
    if (!droppable(s)) return;
    const int64_t due = sys_time.load() / 60 + g_delay_drop_time;
    XlogRoom room(dir_change_room(3));
    MutexGuard sys(&sys_space->mutex);
    BuffGuard b0(sys_space, 0, BUF_LOCK_X);
    Store q = head_rec(b0, STO_DELAY_HEAD);
    const uint32_t old_tail = q.prev_no;
    DirBlks d(b0.b, {store_no, old_tail});
    Buffer* rb = d.of(store_no);
    ZV_ASSERT(rb != nullptr);
    read_dir_rec(rb, store_no, &s);
    if (!droppable(s)) return;
    Buffer* tb = old_tail != 0 ? d.of(old_tail) : nullptr;
    xlog_reg_delay_drop_store(d.bufs(), store_no, old_tail);
    q.prev_no = store_no;
    if (old_tail == 0) q.next_no = store_no;
    write_dir_rec(b0.b, &q);
    // The cached records change in place, links, flags and state alone:
    // their counters, counts and changed flags may be ahead of the
    // directory's, and searches read their other fields meanwhile.
    if (tb) {
        Store t;
        read_dir_rec(tb, old_tail, &t);
        t.next_no = store_no;
        write_dir_rec(tb, &t);
        change_cached_links(old_tail, [&](Store& c) { c.next_no = store_no; });
    }
    // Read again: the old tail's record may be this block's too.
    read_dir_rec(rb, store_no, &s);
    const int old_state = store_state(&s);
    mark_delayed(&s);
    write_dir_rec(rb, &s);
    change_cached_links(store_no, [](Store& c) { mark_delayed(&c); });
    // A queued copy counts as a mirror until it is dropped.
    count_store_state(s.gsto_no, old_state, -1);
    count_store_state(s.gsto_no, STA_MIRROR, +1);
    debug_printf("delay_drop_store", "store_no=%u", store_no);
    delayed.push_back({store_no, due});
}

void drop_delay_stores() {
    if (!sys_space) return;
    const int64_t now_min = sys_time.load() / 60;
    MutexGuard sys(&sys_space->mutex);
    // Each pass takes one store off the queue: a queue longer than the
    // directory is a loop, left for the start-up check.
    uint64_t steps = static_cast<uint64_t>(sys_space->unit_num) * blks_per_unit() * store_recs_per_blk();
    while (steps-- > 0) {
        // Taken under the mutex: the queue may not change between passes.
        XlogRoom room(dir_change_room(3));
        BuffGuard b0(sys_space, 0, BUF_LOCK_X);
        const uint32_t head = dir_next(b0.b, STO_DELAY_HEAD);
        if (head == 0 || !queue_head_due(head, now_min) || !drop_queue_head(b0, head)) return;
    }
}

void free_droped_stores(bool force) {
    // Without writers the checkpoint could never end: the stores wait for a
    // process that runs them.
    if (!sys_space || !wb_writers_running()) return;
    {
        MutexGuard sys(&sys_space->mutex);
        if (!force && droped_store_num < FREE_BATCH) return;
        // Nothing dropped: no checkpoint either.
        BuffGuard b0(sys_space, 0, BUF_LOCK_S);
        if (dir_next(b0.b, STO_DROPPED_HEAD) == 0) return;
    }
    // Nothing logged before the drops may be replayed onto units that are
    // handed out again.
    forcibly_checkpoint();
    MutexGuard sys(&sys_space->mutex);
    for (;;) {
        // Under the mutex, which keeps out drops made after the checkpoint.
        XlogRoom room(free_store_room());
        BuffGuard b0(sys_space, 0, BUF_LOCK_X);
        if (!free_dropped_head(b0)) break;
    }
    droped_store_num = 0;
}

}  // namespace zv::access
