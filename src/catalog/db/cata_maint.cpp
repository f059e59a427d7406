#include "catalog/db/cata_maint.h"

#include <iterator>

#include "access/store/store.h"
#include "access/store/store_maint.h"
#include "catalog/table/cata_stat.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "txn/trans/trans_auto.h"

namespace zv::catalog {

namespace {

void free_dropped() { free_droped_stores(false); }

// Closing dead sessions every 30 rounds (clear_dead_dbc) joins with the
// session layer.
const MaintTask sys_tasks[] = {
    {3, clear_corpse_trans},
    {60, free_dropped},
    {600, recompute_tables_statis},
};

void sys_round(Thd* thd, uint32_t n) {
    run_sys_tasks(thd, n);
    // What the round left in the thread's own memory goes with it.
    clear_parse_errors(thd);
    MemCtx* own = as_ctx(&thd->own_mem);
    own->reset(own);
}

}  // namespace

int run_maint_round(Thd* thd, uint32_t n, const MaintTask* tasks, int count) {
    return ex_run([&] {
        for (int i = 0; i < count; ++i) {
            if (n % tasks[i].every != 0) continue;
            thd_set_state(thd, THD_RUNNING);
            ++thd->loop_count;
            tasks[i].run();
        }
    });
}

int run_sys_tasks(Thd* thd, uint32_t n) {
    return run_maint_round(thd, n, sys_tasks, static_cast<int>(std::size(sys_tasks)));
}

void system_maint_daem(Thd* thd) { run_sys_maint(thd, 1000, sys_round); }

}  // namespace zv::catalog
