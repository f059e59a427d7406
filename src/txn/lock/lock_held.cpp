// What the current transaction holds on one id, read under the lock
// table's mutex.
#include "runtime/guard.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"

LockType held_lock_mode(uint64_t id) {
    Thd* thd = curr_thd();
    if (!thd || !thd->curr_trans) return LOCK_NONE;
    MutexGuard g(&lock_tab_spin);
    const LockItem* item = find_item(id);
    const LockOwner* o = item ? find_owner(item, thd->curr_trans) : nullptr;
    return o ? o->mode : LOCK_NONE;
}
