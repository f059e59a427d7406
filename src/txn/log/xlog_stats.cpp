// The group-commit counters of xlog_stats.h; compiled to nothing unless
// the build asks for them.
#include "txn/log/xlog_stats.h"

#ifdef ZV_XLOG_STATS

#include <atomic>
#include <ctime>

#include "txn/log/xlog_state.h"

namespace zv::txn {

namespace {

struct Counters {
    std::atomic<uint64_t> rounds{0}, lone{0}, synced{0}, commits{0}, write_ns{0}, sync_ns{0}, release_ns{0},
        woken{0}, wake_ns{0}, back{0}, back_ns{0}, place_ns{0}, since{0};
    // Bumped by each take: a thread's return from before it does not count.
    std::atomic<uint64_t> take_no{0};
    // When the waiters of a round of each parity were released.
    std::atomic<uint64_t> released_at[2] = {0, 0};
};
Counters g_c;

// When this thread's last commit came back from its wait (0: none since
// the take numbered t_take_no).
thread_local uint64_t t_back = 0;
thread_local uint64_t t_take_no = 0;

void add(std::atomic<uint64_t>& c, uint64_t n) { c.fetch_add(n, std::memory_order_relaxed); }

uint64_t take(std::atomic<uint64_t>& c) { return c.exchange(0, std::memory_order_relaxed); }

}  // namespace

uint64_t xstat_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t xstat_commits(const XWaiter* list) {
    uint64_t n = 0;
    for (; list; list = list->next) n += list->target != 0;
    return n;
}

void xstat_round(bool synced, uint64_t commits, uint64_t t0, uint64_t t1, uint64_t t2) {
    add(g_c.rounds, 1);
    add(g_c.write_ns, t1 - t0);
    if (synced) {
        add(g_c.synced, 1);
        add(g_c.commits, commits);
        add(g_c.sync_ns, t2 - t1);
    }
    add(g_c.release_ns, xstat_now() - t2);
}

void xstat_lone() { add(g_c.lone, 1); }

void xstat_release(uint32_t round) { g_c.released_at[round & 1].store(xstat_now(), std::memory_order_relaxed); }

uint64_t xstat_commit_start() {
    const uint64_t now = xstat_now();
    if (t_take_no != g_c.take_no.load(std::memory_order_relaxed)) {
        t_take_no = g_c.take_no.load(std::memory_order_relaxed);
        t_back = 0;
    }
    if (t_back != 0) {
        add(g_c.back, 1);
        add(g_c.back_ns, now - t_back);
    }
    return now;
}

void xstat_commit_placed(uint64_t start) { add(g_c.place_ns, xstat_now() - start); }

void xstat_commit_woken(uint32_t round) {
    t_back = xstat_now();
    // A later round of the same parity may have been released meanwhile:
    // this return is then left out.
    const uint64_t at = g_c.released_at[round & 1].load(std::memory_order_relaxed);
    if (at > t_back) return;
    add(g_c.woken, 1);
    add(g_c.wake_ns, t_back - at);
}

XlogStats xlog_stats_take() {
    XlogStats s;
    s.rounds = take(g_c.rounds);
    s.lone = take(g_c.lone);
    s.synced = take(g_c.synced);
    s.commits = take(g_c.commits);
    s.write_ns = take(g_c.write_ns);
    s.sync_ns = take(g_c.sync_ns);
    s.release_ns = take(g_c.release_ns);
    s.woken = take(g_c.woken);
    s.wake_ns = take(g_c.wake_ns);
    s.back = take(g_c.back);
    s.back_ns = take(g_c.back_ns);
    s.place_ns = take(g_c.place_ns);
    const uint64_t now = xstat_now(), since = g_c.since.exchange(now);
    s.elapsed_ns = since ? now - since : 0;
    g_c.take_no.fetch_add(1, std::memory_order_relaxed);
    return s;
}

}  // namespace zv::txn

#endif
