// The store- and system-maintenance loops: their rounds, the vacuum's
// progress per store, and the stop that wakes them at shut-down.
#include "access/store/store_maint.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "access/bitmap/bmpidx.h"
#include "access/btree/btidx.h"
#include "access/fulltext/ftidx.h"
#include "access/rtree/rtidx.h"
#include "access/heap/heap_vacuum.h"
#include "access/store/store.h"
#include "access/store/store_int.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

constexpr int VACUUM_PAGES = 64;
constexpr int32_t VACUUM_LOCK_WAIT_MS = 100;

std::mutex stop_mutex;
std::condition_variable stop_cv;
bool stopping = false;
int running = 0;

// Counts a running loop for the stop to wait for.
struct Running {
    Running() {
        std::lock_guard<std::mutex> g(stop_mutex);
        ++running;
    }
    ~Running() {
        std::lock_guard<std::mutex> g(stop_mutex);
        --running;
        stop_cv.notify_all();
    }
};

// Sleeps ms, idle, unless a stop is requested; false then.
bool nap(Thd* thd, int32_t ms) {
    thd_set_state(thd, THD_IDLE);
    std::unique_lock<std::mutex> g(stop_mutex);
    const bool stop = stop_cv.wait_for(g, std::chrono::milliseconds(ms), [] { return stopping; });
    g.unlock();
    thd_set_state(thd, THD_RUNNING);
    return !stop;
}

bool stop_requested() {
    std::lock_guard<std::mutex> g(stop_mutex);
    return stopping;
}

// How far the vacuum got with one store. A pass walks the store's pages
// from the top down in bounded runs; it settles the deletes counted when
// it began only when every run's limit lay above the transactions that had
// ended by then.
struct VacuumPass {
    uint32_t del_settled = 0;  // deletes a finished pass removed
    uint32_t del_at_start = 0;
    uint64_t need_limit = 0;  // the next transaction id when the pass began
    bool limit_ok = true;
    int32_t cursor = -1;  // next page; -1: no pass under way
};
std::map<uint32_t, VacuumPass> passes;  // the store-maintenance thread's own

bool vacuumable(const Store& s) {
    const int type = store_type(&s);
    return s.store_no >= STO_FIRST && (type == STO_DATA || type == STO_TEMP_TABLE) &&
           store_state(&s) == STA_PRIMARY && s.hot_blk_no > 0 && s.del_num > 0;
}

// One bounded run; -1 when the store lock was not granted in time.
int vacuum_run(Store* s, VacuumPass& p) {
    int removed = -1;
    ex_run([&] {
        begin_command(true);
        // A snapshot taken while an older transaction was active does not see
        // that transaction's deletes even after it ends.
        const uint64_t limit = get_min_snapshot_low();
        p.limit_ok = p.limit_ok && limit >= p.need_limit;
        removed = reclaim_heap_space(s, limit, &p.cursor, VACUUM_PAGES, VACUUM_LOCK_WAIT_MS);
        commit_trans();
    });
    if (curr_trans() && curr_trans()->active) ex_run([] { rollback_trans(); });
    free_trans_locks(0);
    return removed;
}

}  // namespace

void init_maint_thds() {
    std::lock_guard<std::mutex> g(stop_mutex);
    stopping = false;
    passes.clear();
}

int vacuum_stores_round() {
    int removed = 0;
    for (const Store& rec : cached_stores()) {
        if (stop_requested()) break;
        if (!vacuumable(rec)) {
            passes.erase(rec.store_no);  // dropped, or no longer a primary copy
            continue;
        }
        VacuumPass& p = passes[rec.store_no];
        const bool new_pass = p.cursor < 0;
        if (new_pass) {
            if (rec.del_num == p.del_settled) continue;
            p.del_at_start = rec.del_num;
            p.need_limit = get_max_trans_id();
            p.limit_ok = true;
        }
        Store* s = get_store(rec.store_no);
        if (!s) continue;
        // A run that did not get the store lock leaves the cursor where it
        // was: a pass not yet begun begins again next round.
        const int n = vacuum_run(s, p);
        if (n < 0) continue;
        removed += n;
        if (p.cursor < 0 && p.limit_ok) p.del_settled = p.del_at_start;
    }
    return removed;
}

void run_store_maint(Thd* thd, int32_t tick_ms) {
    Running counted;
    for (uint32_t tick = 1; nap(thd, tick_ms); ++tick) {
        if (tick % 10 == 0) ex_run([] { drop_delay_stores(); });
        vacuum_stores_round();
        // The entries an earlier run of the server left behind, one index
        // a round.
        if (btidx_sweep_due()) {
            ex_run([] {
                begin_command(true);
                run_btidx_sweep();
                commit_trans();
            });
            if (curr_trans() && curr_trans()->active) ex_run([] { rollback_trans(); });
            free_trans_locks(0);
        }
        // A transaction only when there is work: each takes an id.
        const bool bt_due = btidx_deletes_due(), bmp_due = bmpidx_clears_due(), rt_due = rtidx_deletes_due();
        const bool ft_due = ftidx_deletes_due();
        if (!bt_due && !bmp_due && !rt_due && !ft_due) continue;
        ex_run([&] {
            begin_command(true);
            if (bt_due) run_btidx_deletes(-1);
            if (bmp_due) run_bmpidx_clears(-1);
            if (rt_due) run_rtidx_deletes(-1);
            if (ft_due) run_ftidx_deletes(-1);
            commit_trans();
        });
        if (curr_trans() && curr_trans()->active) ex_run([] { rollback_trans(); });
        free_trans_locks(0);
    }
}

void store_maint_daem(Thd* thd) { run_store_maint(thd, 1000); }

void run_sys_maint(Thd* thd, int32_t tick_ms, void (*round)(Thd*, uint32_t)) {
    Running counted;
    for (uint32_t tick = 1; nap(thd, tick_ms); ++tick) round(thd, tick);
}

void stop_maint_thds() {
    std::unique_lock<std::mutex> g(stop_mutex);
    stopping = true;
    stop_cv.notify_all();
    stop_cv.wait(g, [] { return running == 0; });
}

}  // namespace zv::access
