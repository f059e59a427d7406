// The maintenance threads of stores. The store-maintenance thread (kind 16)
// drops the stores whose delayed drop is due every 10 seconds and, every
// second, runs a bounded vacuum over the heap stores that had deletes and
// the due removals of B-tree entries (btidx.h). The system-maintenance
// thread (kind 15) sleeps here between its rounds; the catalog gives it its
// tasks.
#pragma once

#include <cstdint>

#include "access/ns.h"
#include "runtime/thd.h"

namespace zv::access {

// Start-up, before the threads are made: a new run may be stopped again.
void init_maint_thds();
// The loops of the two thread kinds.
void store_maint_daem(Thd* thd);
// Calls round(thd, n) with n = 1, 2, ... every tick_ms (idle in between)
// until stop_maint_thds is called.
void run_sys_maint(Thd* thd, int32_t tick_ms, void (*round)(Thd*, uint32_t));
// The store-maintenance loop with a tick of tick_ms (the thread's is 1000):
// a vacuum round and the due entry removals every tick, the due delayed
// drops every tenth. Returns
// once stop_maint_thds is called. The calling thread must have a
// transaction block of its own.
void run_store_maint(Thd* thd, int32_t tick_ms);
// One vacuum round: every primary heap store with deletes not yet vacuumed
// gets one bounded run (at most 64 pages from where its last run stopped,
// the store lock waited for at most 100 ms, limit the lowest bound of the
// active snapshots). A store's deletes count as vacuumed once a pass over
// all its pages ran with a limit above every transaction that had ended
// when the pass began. Returns the rows removed.
int vacuum_stores_round();
// Wakes the maintenance loops and waits until every one has returned.
void stop_maint_thds();

}  // namespace zv::access
