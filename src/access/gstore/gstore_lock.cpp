// The global store lock: a transaction lock of the lock manager on the
// global store's id, taken by the calling thread's transaction without a
// time limit. Deadlock and abort errors of the lock manager unwind.
#include "access/gstore/gstore_int.h"
#include "txn/lock/lock.h"

GStoreLock::GStoreLock(uint32_t gsto_no, LockType m) : id(gstore_lock_id(gsto_no)), mode(m) { lock(id, mode, -1); }

GStoreLock::~GStoreLock() { unlock(id, mode); }
