// What the current transaction holds on one id: from the table under its
// mutex, and from the transaction's held-lock slots without it.
#include "runtime/guard.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

uint64_t fast_req_n = 0;

namespace {

int slot_of(uint64_t id) {
    const uint64_t h = (id ^ (id >> 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<int>(h >> 60) % HELD_SLOTS;
}

}  // namespace

LockType slot_hold(const TransCtl* t, uint64_t id) {
    const HeldCache& c = t->held;
    const int i = slot_of(id);
    const uint32_t before = __atomic_load_n(&c.seq, __ATOMIC_ACQUIRE);
    if (before & 1) return LOCK_NONE;
    const uint64_t held_id = __atomic_load_n(&c.ids[i], __ATOMIC_RELAXED);
    const uint8_t mode = __atomic_load_n(&c.modes[i], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&c.seq, __ATOMIC_RELAXED) != before || held_id != id) return LOCK_NONE;
    return static_cast<LockType>(mode);
}

void note_hold(TransCtl* t, uint64_t id, LockType mode) {
    if (is_global_id(id)) return;
    HeldCache& c = t->held;
    const int i = slot_of(id);
    // A hold given up clears only its own slot; a new one takes the slot
    // from whatever hold had it (that one is then asked of the table).
    if (mode == LOCK_NONE && (c.modes[i] == LOCK_NONE || c.ids[i] != id)) return;
    const uint32_t seq = c.seq;
    __atomic_store_n(&c.seq, seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    __atomic_store_n(&c.ids[i], id, __ATOMIC_RELAXED);
    __atomic_store_n(&c.modes[i], static_cast<uint8_t>(mode), __ATOMIC_RELAXED);
    __atomic_store_n(&c.seq, seq + 2, __ATOMIC_RELEASE);
}

LockType held_lock_mode(uint64_t id) {
    Thd* thd = curr_thd();
    if (!thd || !thd->curr_trans) return LOCK_NONE;
    MutexGuard g(&lock_tab_spin);
    const LockItem* item = find_item(id);
    const LockOwner* o = item ? find_owner(item, thd->curr_trans) : nullptr;
    return o ? o->mode : LOCK_NONE;
}
