// What the current transaction holds on one id: from the table under its
// partition's mutex, and from the transaction's held-lock slots without
// it; and the count of the requests the slots answer.
#include "runtime/guard.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

namespace zv::txn {

namespace {

// The list of the counting threads' words: an entry is made on a thread's
// first count and, when the thread ends, adds its word to gone_n.
struct FastCount {
    const uint64_t* n;
    FastCount* prev = nullptr;
    FastCount* next = nullptr;
    FastCount();
    ~FastCount();
};

pthread_mutex_t fast_mutex = PTHREAD_MUTEX_INITIALIZER;
FastCount* fast_list = nullptr;
uint64_t gone_n = 0;

FastCount::FastCount() : n(&fast_req_n) {
    MutexGuard g(&fast_mutex);
    next = fast_list;
    if (next) next->prev = this;
    fast_list = this;
}

FastCount::~FastCount() {
    MutexGuard g(&fast_mutex);
    gone_n += *n;
    if (prev) prev->next = next;
    else fast_list = next;
    if (next) next->prev = prev;
}

void write_slot(HeldCache& c, int i, uint64_t id, LockType mode) {
    const uint32_t seq = c.seqs[i];
    __atomic_store_n(&c.seqs[i], seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    __atomic_store_n(&c.ids[i], id, __ATOMIC_RELAXED);
    __atomic_store_n(&c.modes[i], static_cast<uint8_t>(mode), __ATOMIC_RELAXED);
    __atomic_store_n(&c.seqs[i], seq + 2, __ATOMIC_RELEASE);
}

// Sets the slot of id to mode (LOCK_NONE: given up). Without a slot, a
// hold takes a free one, or with displace the partition's next way out.
void set_slot(TransCtl* t, const LockItem* item, LockType mode, bool displace) {
    HeldCache& c = t->held;
    const uint64_t id = item->id;
    const int first = first_slot(item->part);
    int free = -1;
    for (int i = first; i < first + HELD_WAYS; ++i) {
        if (c.modes[i] != LOCK_NONE && c.ids[i] == id) {
            write_slot(c, i, id, mode);
            return;
        }
        if (free < 0 && c.modes[i] == LOCK_NONE) free = i;
    }
    if (mode == LOCK_NONE) return;
    if (free < 0 && displace) {
        uint8_t& out = c.next_out[first / HELD_WAYS];
        free = first + out;
        out = static_cast<uint8_t>((out + 1) % HELD_WAYS);
    }
    if (free >= 0) write_slot(c, free, id, mode);
}

}  // namespace

void note_hold(TransCtl* t, const LockItem* item, LockType mode) { set_slot(t, item, mode, false); }

void note_asked_again(const LockItem* item, LockOwner* o) {
    o->slotted = true;
    set_slot(o->trans, item, o->mode, true);
}

constinit thread_local uint64_t fast_req_n = 0;
constinit thread_local bool fast_req_listed = false;

int32_t list_fast_req(int32_t r) {
    thread_local FastCount entry;
    fast_req_listed = true;
    __atomic_store_n(&fast_req_n, fast_req_n + 1, __ATOMIC_RELAXED);
    return r;
}

uint64_t fast_req_count() {
    MutexGuard g(&fast_mutex);
    uint64_t sum = gone_n;
    for (const FastCount* c = fast_list; c; c = c->next) sum += __atomic_load_n(c->n, __ATOMIC_RELAXED);
    return sum;
}

LockType held_lock_mode(uint64_t id) {
    Thd* thd = curr_thd();
    if (!thd || !thd->curr_trans) return LOCK_NONE;
    PartGuard g(part_mutex(id));
    const LockItem* item = find_item(id);
    if (item && item->quick_trans == thd->curr_trans) return static_cast<LockType>(item->quick_mode);
    const LockOwner* o = item ? find_owner(item, thd->curr_trans) : nullptr;
    return o ? o->mode : LOCK_NONE;
}

}  // namespace zv::txn
