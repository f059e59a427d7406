// The queue of one index kind's deferred removals (bitmap clears,
// full-text and R-tree postings): each waits under the id of the
// transaction whose commit queued it until every active snapshot sees that
// commit, and they run in id order. Removals under way are counted per
// index, so that forgetting an index's removals waits for them to end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "access/ns.h"

namespace zv::access {

struct BtIndex;

// P is a removal naming its index as `idx`.
template <class P>
struct DelayQueue {
    std::mutex mu;
    std::condition_variable idle;
    std::multimap<uint64_t, P> queue;                 // by the committing transaction's id
    std::unordered_map<const BtIndex*, int> running;  // removals under way, per index

    void push(uint64_t tid, P p) {
        std::lock_guard<std::mutex> g(mu);
        queue.emplace(tid, std::move(p));
    }
    // Whether a removal queued below limit waits.
    bool due(uint64_t limit) {
        std::lock_guard<std::mutex> g(mu);
        return !queue.empty() && queue.begin()->first < limit;
    }
    // Takes the oldest removal queued below limit into *p, its id into *tid,
    // and counts it running until done(p->idx); false when none is due.
    bool take_due(uint64_t limit, uint64_t* tid, P* p) {
        std::lock_guard<std::mutex> g(mu);
        const auto it = queue.begin();
        if (it == queue.end() || it->first >= limit) return false;
        *tid = it->first;
        *p = std::move(it->second);
        queue.erase(it);
        ++running[p->idx];
        return true;
    }
    void done(const BtIndex* idx) {
        std::lock_guard<std::mutex> g(mu);
        const auto it = running.find(idx);
        if (--it->second == 0) {
            running.erase(it);
            idle.notify_all();
        }
    }
    // Drops idx's queued removals and waits for its running ones.
    void forget(const BtIndex* idx) {
        std::unique_lock<std::mutex> g(mu);
        idle.wait(g, [&] {
            for (auto it = queue.begin(); it != queue.end();) it = it->second.idx == idx ? queue.erase(it) : std::next(it);
            return running.find(idx) == running.end();
        });
    }
    void forget_all() {
        std::unique_lock<std::mutex> g(mu);
        idle.wait(g, [&] {
            queue.clear();
            return running.empty();
        });
    }
};

}  // namespace zv::access
