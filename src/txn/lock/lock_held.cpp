// What the current transaction holds on one id: from the table under its
// partition's mutex, and from the transaction's held-lock slots without
// it; and the count of the requests the slots answer.
#include "runtime/guard.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

namespace {

// Each thread's count of the requests answered from the slots: written by
// its thread alone, read by anyone. A thread that ends adds its count to
// gone_n.
struct FastCount {
    uint64_t n = 0;
    FastCount* prev = nullptr;
    FastCount* next = nullptr;
    FastCount();
    ~FastCount();
};

pthread_mutex_t fast_mutex = PTHREAD_MUTEX_INITIALIZER;
FastCount* fast_list = nullptr;
uint64_t gone_n = 0;

FastCount::FastCount() {
    MutexGuard g(&fast_mutex);
    next = fast_list;
    if (next) next->prev = this;
    fast_list = this;
}

FastCount::~FastCount() {
    MutexGuard g(&fast_mutex);
    gone_n += n;
    if (prev) prev->next = next;
    else fast_list = next;
    if (next) next->prev = prev;
}

thread_local FastCount my_fast;

// A slot per partition: each has one writer at a time.
int slot_of(uint64_t id) { return part_index(id); }

}  // namespace

LockType slot_hold(const TransCtl* t, uint64_t id) {
    const HeldCache& c = t->held;
    const int i = slot_of(id);
    const uint32_t before = __atomic_load_n(&c.seqs[i], __ATOMIC_ACQUIRE);
    if (before & 1) return LOCK_NONE;
    const uint64_t held_id = __atomic_load_n(&c.ids[i], __ATOMIC_RELAXED);
    const uint8_t mode = __atomic_load_n(&c.modes[i], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&c.seqs[i], __ATOMIC_RELAXED) != before || held_id != id) return LOCK_NONE;
    return static_cast<LockType>(mode);
}

void note_hold(TransCtl* t, uint64_t id, LockType mode) {
    if (is_global_id(id)) return;
    HeldCache& c = t->held;
    const int i = slot_of(id);
    // A hold given up clears only its own slot; a new one takes the slot
    // from whatever hold had it (that one is then asked of the table).
    if (mode == LOCK_NONE && (c.modes[i] == LOCK_NONE || c.ids[i] != id)) return;
    const uint32_t seq = c.seqs[i];
    __atomic_store_n(&c.seqs[i], seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    __atomic_store_n(&c.ids[i], id, __ATOMIC_RELAXED);
    __atomic_store_n(&c.modes[i], static_cast<uint8_t>(mode), __ATOMIC_RELAXED);
    __atomic_store_n(&c.seqs[i], seq + 2, __ATOMIC_RELEASE);
}

void count_fast_req() { __atomic_store_n(&my_fast.n, my_fast.n + 1, __ATOMIC_RELAXED); }

uint64_t fast_req_count() {
    MutexGuard g(&fast_mutex);
    uint64_t sum = gone_n;
    for (const FastCount* c = fast_list; c; c = c->next) sum += __atomic_load_n(&c->n, __ATOMIC_RELAXED);
    return sum;
}

LockType held_lock_mode(uint64_t id) {
    Thd* thd = curr_thd();
    if (!thd || !thd->curr_trans) return LOCK_NONE;
    MutexGuard g(part_mutex(id));
    const LockItem* item = find_item(id);
    const LockOwner* o = item ? find_owner(item, thd->curr_trans) : nullptr;
    return o ? o->mode : LOCK_NONE;
}
