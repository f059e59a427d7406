// Deferred removals of R-tree entries, by the rule of the B-tree's: a row
// keeps its position and its older versions stay readable, so the entry of
// a box a row no longer holds is still the way a snapshot taken before the
// change finds the row. A commit queues the removal under its transaction
// id; it is due once every active snapshot sees that commit. Due removals
// run in id order: a few at each commit that queues one, the rest in the
// store-maintenance thread's rounds. A crash loses the queue; its entries
// stay behind, pointing at rows whose versions no longer hold their box,
// which every reader tests again.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

constexpr uint32_t MAX_TRIES = 3;
constexpr int AT_COMMIT = 4;

struct Pending {
    BtIndex* idx;
    int32_t parti;
    uint32_t tries;
    RtLRow e;
};

std::mutex mu;
std::condition_variable idle;
std::multimap<uint64_t, Pending> queue;           // by the committing transaction's id
std::unordered_map<const BtIndex*, int> running;  // removals under way, per index

bool take_due(uint64_t limit, uint64_t* tid, Pending* p) {
    std::lock_guard<std::mutex> g(mu);
    const auto it = queue.begin();
    if (it == queue.end() || it->first >= limit) return false;
    *tid = it->first;
    *p = it->second;
    queue.erase(it);
    ++running[p->idx];
    return true;
}

void done_running(const BtIndex* idx) {
    std::lock_guard<std::mutex> g(mu);
    const auto it = running.find(idx);
    if (--it->second == 0) {
        running.erase(it);
        idle.notify_all();
    }
}

}  // namespace

bool rtidx_deletes_due() {
    const uint64_t limit = get_min_snapshot_low();
    std::lock_guard<std::mutex> g(mu);
    return !queue.empty() && queue.begin()->first < limit;
}

int run_rtidx_deletes(int max) {
    const uint64_t limit = get_min_snapshot_low();
    int ran = 0;
    uint64_t tid;
    Pending p;
    while ((max < 0 || ran < max) && take_due(limit, &tid, &p)) {
        struct Running {
            const BtIndex* idx;
            ~Running() { done_running(idx); }
        } counted{p.idx};
        try {
            check_log_held();
            delete_rtlet_row(p.idx, p.parti, p.e);
        } catch (const RkError&) {
            if (++p.tries < MAX_TRIES) {
                std::lock_guard<std::mutex> g(mu);
                queue.emplace(tid, p);
            } else {
                reg_sys_trace("RTIDX_DEL", "an entry of index %u of table %u kept after %u failed removals",
                              p.idx->index_id, p.idx->table_id, MAX_TRIES);
            }
            throw;
        }
        ++ran;
    }
    return ran;
}

void forget_rtidx_deletes(const BtIndex* idx) {
    std::unique_lock<std::mutex> g(mu);
    idle.wait(g, [&] {
        for (auto it = queue.begin(); it != queue.end();) it = it->second.idx == idx ? queue.erase(it) : std::next(it);
        return running.find(idx) == running.end();
    });
}

void forget_all_rtidx_deletes() {
    std::unique_lock<std::mutex> g(mu);
    idle.wait(g, [&] {
        queue.clear();
        return running.empty();
    });
}

void delay_del_rtidx(void* rec) {
    const auto* d = static_cast<const RtDelayDel*>(rec);
    {
        std::lock_guard<std::mutex> g(mu);
        queue.emplace(curr_trans()->tid, Pending{d->idx, d->parti, 0, d->e});
    }
    run_rtidx_deletes(AT_COMMIT);
}

}  // namespace zv::access
