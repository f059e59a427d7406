// The system-maintenance thread (kind 15): once a second a round, and in
// each round the periodic tasks whose period divides the round's number,
// in table order. A task that raises skips the rest of its round only.
#pragma once

#include <cstdint>

#include "catalog/ns.h"
#include "runtime/thd.h"

namespace zv::catalog {

struct MaintTask {
    uint32_t every;  // rounds between runs
    void (*run)();
};

// Runs round n of tasks on thd: before each due task the thread is marked
// busy and its task count (loop_count) raised. In an error frame: an error
// below level 19 ends the round and is swallowed, one of 19 or above goes
// on to the thread's outer frame. Returns the level caught, 0 when none.
int run_maint_round(Thd* thd, uint32_t n, const MaintTask* tasks, int count);

// Round n of the system's own tasks (dead transactions every 3 rounds,
// dropped stores every 60, table statistics every 600).
int run_sys_tasks(Thd* thd, uint32_t n);

// The thread's body; returns at shut-down (stop_maint_thds).
void system_maint_daem(Thd* thd);

}  // namespace zv::catalog
