// Deferred removals of B-tree entries. A row keeps its position for life and
// its older versions stay readable, so the entry of a key a row no longer
// holds (after a delete or a key change) is still the way a snapshot taken
// before that change finds the row. A commit therefore only queues the
// removal, under the committing transaction's id; a removal is due once
// every active snapshot sees that commit, the rule the heap's vacuum follows
// for the row itself (the id lies below the lowest snapshot bound, which
// only rises). Due removals run in id order: a few at each commit that
// queues one, the rest in the store-maintenance thread's rounds.
//
// Entries are counted, not named: a queued removal takes one entry with the
// row's key and position, and each one follows the insert of the entry it
// stands for, so a row that takes the same key back (or a slot the vacuum
// freed and a new row took) keeps its own entry. A crash loses the queue;
// its entries stay behind, pointing at rows whose versions no longer hold
// their key, which every reader tests again.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

// A removal that raised this often is given up (its entry stays).
constexpr uint32_t MAX_TRIES = 3;
// Due removals one queuing commit runs besides queuing its own.
constexpr int AT_COMMIT = 4;

struct Pending {
    BtIndex* idx;
    int32_t parti;
    uint32_t tries;
    std::vector<uint8_t> row;
};

std::mutex mu;
std::condition_variable idle;
std::multimap<uint64_t, Pending> queue;               // by the committing transaction's id
std::unordered_map<const BtIndex*, int> running;      // removals under way, per index
std::vector<const Pending*> under_way;                // and those removals themselves

// Takes the oldest due removal off the queue into p (counted as running);
// false when none is due below limit.
bool take_due(uint64_t limit, uint64_t* tid, Pending* p) {
    std::lock_guard<std::mutex> g(mu);
    const auto it = queue.begin();
    if (it == queue.end() || it->first >= limit) return false;
    *tid = it->first;
    *p = std::move(it->second);
    queue.erase(it);
    ++running[p->idx];
    under_way.push_back(p);
    return true;
}

void done_running(const Pending* p, const BtIndex* idx) {
    std::lock_guard<std::mutex> g(mu);
    under_way.erase(std::find(under_way.begin(), under_way.end(), p));
    const auto it = running.find(idx);
    if (--it->second == 0) {
        running.erase(it);
        idle.notify_all();
    }
}

}  // namespace

void queue_btidx_delete(BtIndex* idx, int32_t parti, const uint8_t* row, uint32_t len, uint64_t tid) {
    std::lock_guard<std::mutex> g(mu);
    queue.emplace(tid, Pending{idx, parti, 0, std::vector<uint8_t>(row, row + len)});
}

bool btidx_delete_pending(const BtIndex* idx, const uint8_t* row) {
    // The queued row was made from the row's values, the entry perhaps
    // from its stored image: equal keys need not have equal bytes.
    const KeyCmp kc(idx->key_types, idx->key_num);
    const auto same = [&](const Pending& p) {
        return p.idx == idx && bt_tup_rowpos(p.row.data()) == bt_tup_rowpos(row) &&
               bt_cmp_row(kc, p.row.data(), row, BT_LROW_HDR) == 0;
    };
    std::lock_guard<std::mutex> g(mu);
    for (const auto& [tid, p] : queue)
        if (same(p)) return true;
    for (const Pending* p : under_way)
        if (same(*p)) return true;
    return false;
}

bool btidx_deletes_due() {
    const uint64_t limit = get_min_snapshot_low();
    std::lock_guard<std::mutex> g(mu);
    return !queue.empty() && queue.begin()->first < limit;
}

int run_btidx_deletes(int max) {
    const uint64_t limit = get_min_snapshot_low();
    int ran = 0;
    uint64_t tid;
    Pending p;
    while ((max < 0 || ran < max) && take_due(limit, &tid, &p)) {
        struct Running {
            const Pending* p;
            const BtIndex* idx;
            ~Running() { done_running(p, idx); }
        } counted{&p, p.idx};
        try {
            // As every entry change: not while this transaction holds the
            // log back.
            check_log_held();
            delete_btlet_row(p.idx, p.parti, p.row.data());
        } catch (const RkError&) {
            // Back on the queue before the index counts it as done, so a
            // forget that waits for it finds it.
            if (++p.tries < MAX_TRIES) {
                std::lock_guard<std::mutex> g(mu);
                queue.emplace(tid, std::move(p));
            } else {
                reg_sys_trace("BTIDX_DEL", "an entry of index %u of table %u kept after %u failed removals",
                              p.idx->index_id, p.idx->table_id, MAX_TRIES);
            }
            throw;
        }
        ++ran;
    }
    return ran;
}

void forget_btidx_deletes(const BtIndex* idx) {
    forget_btidx_sweep(idx);
    std::unique_lock<std::mutex> g(mu);
    idle.wait(g, [&] {
        for (auto it = queue.begin(); it != queue.end();) it = it->second.idx == idx ? queue.erase(it) : std::next(it);
        return running.find(idx) == running.end();
    });
}

void forget_all_btidx_deletes() {
    std::unique_lock<std::mutex> g(mu);
    idle.wait(g, [&] {
        queue.clear();
        return running.empty();
    });
}

void delay_del_btidx(void* rec) {
    const auto* d = static_cast<const BtDelayDel*>(rec);
    queue_btidx_delete(d->idx, d->parti, reinterpret_cast<const uint8_t*>(d + 1), d->len, curr_trans()->tid);
    run_btidx_deletes(AT_COMMIT);
}

}  // namespace zv::access
