// The registry of transaction blocks: the pool, the ring of blocks in use,
// the id hash, transaction ids and the bitmap of active ids, and the
// queries other layers make on them.
#include <cstring>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"
#include "storage/ctl/ctl.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_reader.h"
#include "txn/trans/trans_xlog.h"

namespace zv::txn {

TransReg trans_reg;
// Guards trans_reg: the ring, the hash, the counters and the bitmap change only while it is held.
// bump_gen depends on that too, since its separate load and store would lose a count if two
// threads ran it at once.
pthread_mutex_t trans_tab_spin = PTHREAD_MUTEX_INITIALIZER;
uint16_t g_my_nid = 1;

namespace {

// Upper bound on the parked blocks: a block is still parked when 256 are there, and destroyed when
// 257 are.
constexpr uint32_t POOL_KEEP = 257;
constexpr int HASH_SIZE = 4096;

// Guards free_ctls and free_ctl_num. It is never held together with trans_tab_spin here, so the
// two have no order to keep.
pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t op_spins[256];
TransCtl* free_ctls = nullptr;  // linked through q_prev
uint32_t free_ctl_num = 0;

// The bitmap is circular: ids ACT_MASK_BYTES * 8 apart share a bit, so the active ids must stay
// within a bounded span, which take_trans_id checks.
uint32_t mask_byte(uint64_t tid) { return static_cast<uint32_t>((tid >> 3) % ACT_MASK_BYTES); }

void set_bit(uint64_t tid) {
    __atomic_fetch_or(&trans_reg.masks[mask_byte(tid)], static_cast<uint8_t>(1u << (tid & 7)), __ATOMIC_RELAXED);
}

// The registry changed what a snapshot would hold (trans_tab_spin held).
void bump_gen() { trans_reg.gen.store(trans_reg.gen.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

// Returns whether the bit was set, so that drop_trans_id lowers act_num only for an id that was
// counted.
bool clear_bit(uint64_t tid) {
    const uint8_t bit = static_cast<uint8_t>(1u << (tid & 7));
    const bool was = __atomic_fetch_and(&trans_reg.masks[mask_byte(tid)], static_cast<uint8_t>(~bit), __ATOMIC_RELAXED) & bit;
    bump_gen();
    return was;
}

bool bit_set(uint64_t tid) { return load_mask(mask_byte(tid)) & (1u << (tid & 7)); }

// After the oldest active id ended: the next set bit from its byte on,
// wrapping at the end of the bitmap, within the ids handed out.
void next_min_act(uint64_t ended) {
    if (trans_reg.act_num == 0) {
        trans_reg.min_act = trans_reg.next_id;
        return;
    }
    // Starting at a multiple of 8 makes a bit's index within its byte add up directly to an id.
    // With ended 1003 and next_id 1030, base is 1000 and span is 30 / 8 + 1 = 4 bytes; if the
    // first set bit is bit 1 of the third byte (d = 2), the new minimum is 1000 + 16 + 1 = 1017.
    const uint64_t base = ended & ~uint64_t{7};
    const uint64_t span = (trans_reg.next_id - base) / 8 + 1;
    const uint32_t first = mask_byte(base);
    for (uint64_t d = 0; d < span; ++d) {
        const uint8_t b = load_mask(static_cast<uint32_t>((first + d) % ACT_MASK_BYTES));
        if (b) {
            trans_reg.min_act = base + d * 8 + static_cast<uint64_t>(__builtin_ctz(b));
            return;
        }
    }
    trans_reg.min_act = trans_reg.next_id;
}

void hash_link(TransCtl* t) {
    TransCtl*& head = trans_reg.hash[t->tid % HASH_SIZE];
    t->h_prev = nullptr;
    t->h_next = head;
    if (head) head->h_prev = t;
    head = t;
    t->hashed = 1;
}

// Does nothing for a block that is not linked. The bucket is computed again from tid when the
// block is its head, so tid must not change between hash_link and this call.
void hash_unlink(TransCtl* t) {
    if (!t->hashed) return;
    if (t->h_prev) t->h_prev->h_next = t->h_next;
    else trans_reg.hash[t->tid % HASH_SIZE] = t->h_next;
    if (t->h_next) t->h_next->h_prev = t->h_prev;
    t->h_prev = t->h_next = nullptr;
    t->hashed = 0;
}

}  // namespace

TransCtl* find_active_trans(uint64_t tid) {
    ZV_ASSERT(mutex_held(&trans_tab_spin));
    for (TransCtl* t = trans_reg.hash[tid % HASH_SIZE]; t; t = t->h_next)
        if (t->tid == tid && t->active) return t;
    return nullptr;
}

// Ids with the same low 8 bits share a mutex, as 5 and 261 do. A thread that holds one must not
// lock another id's without checking that they differ.
pthread_mutex_t* trans_op_spin(uint64_t tid) { return &op_spins[tid & 255]; }

// Must run before the first take_trans_ctl, which links blocks next to the ring's head. An empty
// ring is the head pointing at itself; min_act 0 means no oldest id is known yet. next_id is left
// to set_next_trans_id.
void init_trans_mgr(int32_t) {
    MutexGuard g(&trans_tab_spin);
    for (pthread_mutex_t& m : op_spins) pthread_mutex_init(&m, nullptr);
    TransCtl& q = trans_reg.queue;
    q.q_next = q.q_prev = &q;
    std::memset(trans_reg.hash, 0, sizeof trans_reg.hash);
    std::memset(trans_reg.masks, 0, sizeof trans_reg.masks);
    trans_reg.act_num = 0;
    trans_reg.min_act = 0;
    bump_gen();
}

void publish_trans_id() {
    ZV_ASSERT(mutex_held(&trans_tab_spin));
    bump_gen();
    CtlEdit e;
    e->trans_id = trans_reg.next_id;
}

// The edit is closed before set_next_trans_id runs, because that takes trans_tab_spin and then
// opens an edit of its own; the order stays mutex first, edit second.
void load_trans_id() {
    uint64_t id;
    {
        CtlEdit e;
        id = e->trans_id;
    }
    set_next_trans_id(id);
}

void set_next_trans_id(uint64_t id) {
    MutexGuard g(&trans_tab_spin);
    trans_reg.next_id = id;
    publish_trans_id();
}

void advance_trans_id(uint64_t n) {
    MutexGuard g(&trans_tab_spin);
    trans_reg.next_id += n;
    publish_trans_id();
}

TransCtl* take_trans_ctl() {
    TransCtl* t = nullptr;
    {
        MutexGuard g(&trans_pool_spin);
        if (free_ctls) {
            t = free_ctls;
            free_ctls = t->q_prev;
            --free_ctl_num;
        }
    }
    LinkMem* mem;
    if (t) {
        mem = t->mem;
    } else {
        t = static_cast<TransCtl*>(mc_alloc(as_ctx(&tran_mem), sizeof(TransCtl)));
        mem = create_link_mem(as_ctx(&tran_mem), false);
    }
    // The block is not in the ring yet, so it can be cleared without trans_tab_spin. The clearing
    // also wipes mem, which a reused block keeps from its earlier life, hence the saved copy.
    std::memset(static_cast<void*>(t), 0, sizeof(TransCtl));
    t->mem = mem;
    t->org_node = g_my_nid;
    t->iso_level = ISO_READ_COMMITTED;
    t->first_xpos = t->last_undo = t->undo_at = t->undo_prev = XPOS_NONE;
    t->undone_due = 0;
    t->cmd_mark_due = 0;
    t->start_placed = 0;
    init_lock_lists(t->lock_lists[0]);
    MutexGuard g(&trans_tab_spin);
    TransCtl& q = trans_reg.queue;
    t->q_next = q.q_next;
    t->q_prev = &q;
    q.q_next->q_prev = t;
    q.q_next = t;
    return t;
}

void give_back_trans_ctl(TransCtl* t) {
    ZV_ASSERT(!t->active && !t->thds);
    // A rolled-back transaction keeps its locks until someone frees them; a
    // block handed back with holds would leave them in the lock table for
    // good (its lists are emptied when it is taken again), blocking every
    // later request on those ids and passing them to the block's next owner.
    free_level_locks(t, 0);
    {
        MutexGuard g(&trans_tab_spin);
        t->q_prev->q_next = t->q_next;
        t->q_next->q_prev = t->q_prev;
    }
    as_ctx(t->mem)->reset(as_ctx(t->mem));
    MutexGuard g(&trans_pool_spin);
    // q_prev now links the free list, which is possible only because the block has already left
    // the ring.
    if (free_ctl_num <= POOL_KEEP - 1) {
        t->q_prev = free_ctls;
        free_ctls = t;
        ++free_ctl_num;
        return;
    }
    destroy_mem(as_ctx(t->mem));
    mc_free(as_ctx(&tran_mem), t);
}

bool take_trans_id(TransCtl* t) {
    MutexGuard g(&trans_tab_spin);
    const uint64_t tid = trans_reg.next_id++;
    publish_trans_id();
    // With nothing active the oldest active id is the new one, also when
    // TRANS_ID moved on without a begin (start-up, recovery).
    if (trans_reg.min_act == 0 || trans_reg.act_num == 0) trans_reg.min_act = tid;
    // The id is already used up and published here, but has no bit and is not counted, so a
    // refusal leaves only a gap in the ids. With nothing active min_act equals tid, and the check
    // cannot fail.
    if (tid - trans_reg.min_act > MAX_TRANS_SPAN) {
        g.unlock();
        rk_throw(LV_ERROR, ERR_OLD_TRANS);
    }
    ++trans_reg.act_num;
    set_bit(tid);
    t->snap_low = trans_reg.min_act;
    t->snap_high = tid;
    __atomic_store_n(&t->tid, tid, __ATOMIC_RELAXED);  // the thread reports read it without the mutex
    // For a transaction that came from another node, org_tid stays as it was set.
    if (t->org_node == g_my_nid) t->org_tid = tid;
    t->first_xpos = t->last_undo = t->undo_at = t->undo_prev = XPOS_NONE;
    t->undone_due = 0;
    t->cmd_mark_due = 0;
    t->start_placed = 0;
    t->cmd_id = 0;
    t->active = 1;
    t->start_time = t->cmd_start_time = static_cast<uint32_t>(sys_time.load(std::memory_order_relaxed));
    if (!t->hashed) hash_link(t);
    // Still under the mutex, so no other id begins or ends between taking this one and this call.
    return snapshot_inline_locked(t);
}

void drop_trans_id(TransCtl* t) {
    MutexGuard g(&trans_tab_spin);
    if (!t->active) return;
    hash_unlink(t);
    // The bit and the count go before next_min_act, which reads both: with the bit still set, its
    // scan would find the ended id again.
    if (clear_bit(t->tid)) --trans_reg.act_num;
    if (t->tid == trans_reg.min_act) next_min_act(t->tid);
    t->active = 0;
}

void show_trans(TransCtl* t) {
    TransShown& v = t->shown;
    __atomic_store_n(&v.tid, t->tid, __ATOMIC_RELAXED);
    __atomic_store_n(&v.cmd_id, t->cmd_id, __ATOMIC_RELAXED);
    __atomic_store_n(&v.start_time, t->start_time, __ATOMIC_RELAXED);
    __atomic_store_n(&v.cmd_start_time, t->cmd_start_time, __ATOMIC_RELAXED);
    __atomic_store_n(&v.iso_level, t->iso_level, __ATOMIC_RELAXED);
    __atomic_store_n(&v.active, t->active, __ATOMIC_RELAXED);
    __atomic_store_n(&v.cmd_running, t->cmd_running, __ATOMIC_RELAXED);
}

// Each field is loaded on its own, so a copy made during show_trans can mix old and new values.
TransShown shown_trans(const TransCtl* t) {
    const TransShown& v = t->shown;
    TransShown out;
    out.tid = __atomic_load_n(&v.tid, __ATOMIC_RELAXED);
    out.cmd_id = __atomic_load_n(&v.cmd_id, __ATOMIC_RELAXED);
    out.start_time = __atomic_load_n(&v.start_time, __ATOMIC_RELAXED);
    out.cmd_start_time = __atomic_load_n(&v.cmd_start_time, __ATOMIC_RELAXED);
    out.iso_level = __atomic_load_n(&v.iso_level, __ATOMIC_RELAXED);
    out.active = __atomic_load_n(&v.active, __ATOMIC_RELAXED);
    out.cmd_running = __atomic_load_n(&v.cmd_running, __ATOMIC_RELAXED);
    return out;
}

// Drops a bit that has no active block behind it, but only that of the oldest id, the one that
// holds min_act back. True means min_act has moved on.
bool repair_trans_bit(uint64_t tid) {
    MutexGuard g(&trans_tab_spin);
    if (find_active_trans(tid) || tid != trans_reg.min_act || !bit_set(tid)) return false;
    clear_bit(tid);
    --trans_reg.act_num;
    next_min_act(tid);
    return true;
}

TransCtl* get_trans_ctl(uint64_t tid) {
    MutexGuard g(&trans_tab_spin);
    return find_active_trans(tid);
}

// tid goes in as the local id and comes back as the origin's id if the transaction began on
// another node. When the id is not active the result is 0 and the outputs are untouched.
uint16_t get_org_trans_info(uint64_t* tid, int32_t* level, uint32_t* cmd_id, int32_t* iso_level) {
    MutexGuard g(&trans_tab_spin);
    TransCtl* t = find_active_trans(*tid);
    if (!t) return 0;
    *level = t->sp_level;
    *cmd_id = t->cmd_id;
    *iso_level = t->iso_level;
    if (t->org_node != g_my_nid) *tid = t->org_tid;
    return t->org_node;
}

uint64_t get_min_active_trans_id() {
    MutexGuard g(&trans_tab_spin);
    return trans_reg.act_num ? trans_reg.min_act : trans_reg.next_id;
}

// Can be lower than the oldest active id: if 1030 began while 1003 was active and 1003 has ended,
// the oldest active id is 1030 but 1030's snapshot still starts at 1003. For readers, with next_id
// 200000 a snap_low of 68928 (131072 behind) counts and 68927 does not.
uint64_t get_min_snapshot_low() {
    MutexGuard g(&trans_tab_spin);
    uint64_t m = trans_reg.next_id;
    const TransCtl* q = &trans_reg.queue;
    for (const TransCtl* t = q->q_next; t != q; t = t->q_next)
        if ((t->active || (t->reader && trans_reg.next_id - t->snap_low < READER_SPAN)) && t->snap_low < m)
            m = t->snap_low;
    return m;
}

uint64_t get_max_trans_id() {
    MutexGuard g(&trans_tab_spin);
    return trans_reg.next_id + 1;
}

uint32_t get_active_trans_num() {
    MutexGuard g(&trans_tab_spin);
    return trans_reg.act_num;
}

// Returns how many there are, which can exceed max; only the first max are written, so the caller
// can tell that its array was too small. A transaction whose end record is placed has start_placed
// 0 and is left out even while still active.
uint32_t list_active_trans(XTrans* out, uint32_t max) {
    MutexGuard g(&trans_tab_spin);
    uint32_t n = 0;
    const TransCtl* q = &trans_reg.queue;
    for (const TransCtl* t = q->q_next; t != q; t = t->q_next) {
        if (!t->active || !t->start_placed) continue;
        if (n < max) out[n] = xtrans_of(t);
        ++n;
    }
    return n;
}

// XPOS_NONE when no active transaction has a lower first_xpos.
uint64_t get_trans_min_xpos() {
    MutexGuard g(&trans_tab_spin);
    uint64_t m = XPOS_NONE;
    const TransCtl* q = &trans_reg.queue;
    // Before init_trans_mgr the ring is not made: no transaction exists.
    if (!q->q_next) return m;
    for (const TransCtl* t = q->q_next; t != q; t = t->q_next)
        if (t->active && t->first_xpos < m) m = t->first_xpos;
    return m;
}

}  // namespace zv::txn
