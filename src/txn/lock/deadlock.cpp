// The deadlock check: the wait-for graph of the waiting threads, its
// circles (strongly connected components of more than one thread), and the
// choice of victims. The graph is rebuilt after every victim, because
// cancelling a wait runs the wake step, which may grant other waiters.
#include "txn/lock/deadlock.h"

#include <ctime>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

namespace zv::txn {

namespace {

struct Graph {
    std::vector<Thd*> nodes;  // ring order, oldest waiter first
    std::unordered_map<const Thd*, int> index;
    std::vector<std::vector<int>> out;
};

// Edges from node w to the waiting threads of transaction t.
void add_trans_edges(Graph& g, int w, const TransCtl* t) {
    for (Thd* u = t->thds; u; u = u->trans_next) {
        auto it = g.index.find(u);
        if (it != g.index.end() && it->second != w) g.out[w].push_back(it->second);
    }
}

// Who the waiter at node w waits for: the holders its request cannot be
// granted beside, and the entries queued ahead of it.
void add_edges(Graph& g, int w) {
    Thd* thd = g.nodes[w];
    const LockItem* item = static_cast<const LockItem*>(thd->waiter.item);
    ZV_ASSERT(!item->quick_trans);  // made an ordinary hold before anyone queued
    LockType own;
    const LockType target = waiter_target(item, thd, &own);
    // A cluster-wide id the node must first obtain is asked of the master
    // beside the node's compatible holders (glock_hand_over): only an id
    // wait waits for every holder.
    const bool all_holders = thd->state == THD_WAIT_UNLOCK;
    bool behind_release = false;
    for (const Waiter* q = item->q_head; q && q != &thd->waiter; q = q->next) {
        if (q->kind != WAITER_THD) {
            behind_release = true;  // the node gives the lock back once every holder is done
            continue;
        }
        auto it = g.index.find(reinterpret_cast<const Thd*>(q));
        if (it != g.index.end()) g.out[w].push_back(it->second);
    }
    for (const LockOwner* o = item->owners; o; o = o->next) {
        if (o->trans == thd->curr_trans) continue;
        if (all_holders || behind_release || !lock_compatible(o->mode, target)) add_trans_edges(g, w, o->trans);
    }
}

void build_graph(Graph& g) {
    for (Thd* t = lock_waiters.head; t; t = t->ring_next) {
        g.index[t] = static_cast<int>(g.nodes.size());
        g.nodes.push_back(t);
    }
    g.out.assign(g.nodes.size(), {});
    for (size_t w = 0; w < g.nodes.size(); ++w) add_edges(g, static_cast<int>(w));
}

// Marks the nodes that lie on a circle: Tarjan's strongly connected
// components, iterative, so a long chain of waiters cannot exhaust the stack.
std::vector<bool> on_circle(const Graph& g) {
    const int n = static_cast<int>(g.nodes.size());
    std::vector<int> idx(n, -1), low(n, 0), stack;
    std::vector<bool> in_stack(n, false), circle(n, false);
    std::vector<std::pair<int, size_t>> calls;
    int next = 0;
    for (int root = 0; root < n; ++root) {
        if (idx[root] >= 0) continue;
        calls.push_back({root, 0});
        while (!calls.empty()) {
            auto& [v, e] = calls.back();
            if (e == 0) {
                idx[v] = low[v] = next++;
                stack.push_back(v);
                in_stack[v] = true;
            }
            if (e < g.out[v].size()) {
                const int u = g.out[v][e++];
                if (idx[u] < 0) calls.push_back({u, 0});
                else if (in_stack[u]) low[v] = std::min(low[v], idx[u]);
                continue;
            }
            const int done = v;
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            if (low[done] != idx[done]) continue;
            std::vector<int> comp;
            int x;
            do {
                x = stack.back();
                stack.pop_back();
                in_stack[x] = false;
                comp.push_back(x);
            } while (x != done);
            if (comp.size() > 1)
                for (int c : comp) circle[c] = true;
        }
    }
    return circle;
}

// The next victim: the thread on a circle that began waiting first, before
// the current second; the earlier in the ring on equal starts.
Thd* choose_victim(int64_t now) {
    Graph g;
    build_graph(g);
    const std::vector<bool> circle = on_circle(g);
    Thd* victim = nullptr;
    for (size_t i = 0; i < g.nodes.size(); ++i) {
        Thd* t = g.nodes[i];
        if (!circle[i] || t->waiter.wait_start >= now) continue;
        if (!victim || t->waiter.wait_start < victim->waiter.wait_start) victim = t;
    }
    return victim;
}

}  // namespace

int64_t lock_clock_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

namespace {

bool oldest_due(int64_t now, int32_t delay_ms) {
    const Thd* oldest = lock_waiters.head;
    return oldest && now - oldest->waiter.wait_start >= delay_ms / 1000;
}

}  // namespace

int dead_lock_check(int64_t now, int32_t delay_ms) {
    {
        // Most checks find nobody waiting long enough: they take no partition.
        MutexGuard ring(&lock_ring_mutex);
        if (!oldest_due(now, delay_ms)) return 0;
    }
    // The graph spans every partition; with all of them taken, the ring and
    // the queues stand still.
    AllPartsGuard all;
    MutexGuard attach(&lock_attach_mutex);
    if (!oldest_due(now, delay_ms)) return 0;
    int victims = 0;
    while (Thd* v = choose_victim(now)) {
        ++item_part(static_cast<LockItem*>(v->waiter.item))->cnt.dead_lock_n;
        cancel_waiter(v, WAKE_DEADLOCK);
        ++victims;
    }
    return victims;
}

void dead_lock_check_daem(Thd* thd) {
    wait_sys_running();
    for (;;) {
        const int32_t delay = g_dead_lock_chk_delay;
        thd_set_state(thd, THD_IDLE);
        usleep(static_cast<useconds_t>(delay > 0 ? delay : 1000) * 1000);
        thd_set_state(thd, THD_RUNNING);
        __atomic_store_n(&thd->loop_count, thd->loop_count + 1, __ATOMIC_RELAXED);
        if (delay > 0) dead_lock_check(lock_clock_seconds(), delay);
    }
}

}  // namespace zv::txn
