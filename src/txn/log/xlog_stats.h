// Counters of group commit, for bench_xlog: how many rounds, how many
// commits each releases, and where a round's time goes (writing, syncing,
// waking the waiters) and a waiter's (waking up, coming back to commit
// again, placing its record). Kept only in a build made with
// -DZV_XLOG_STATS=ON; elsewhere every hook below is empty and nothing is
// counted. The counters are shared by all threads (relaxed atomics).
#pragma once

#include <cstdint>

#include "txn/ns.h"

namespace zv::txn {

struct XWaiter;

// What was counted since the last xlog_stats_take.
struct XlogStats {
    uint64_t rounds = 0;      // rounds run
    uint64_t lone = 0;        // of them, run by the committing thread itself
    uint64_t synced = 0;      // of them, ending with a sync
    uint64_t commits = 0;     // durable waiters released by the synced rounds
    uint64_t write_ns = 0;    // writing, over all rounds
    uint64_t sync_ns = 0;     // syncing
    uint64_t release_ns = 0;  // from the end of the sync to the waiters woken
    uint64_t woken = 0;       // commits back from their wait
    uint64_t wake_ns = 0;     // from the release of their round to that return
    uint64_t back = 0;        // commits that followed another one on the same thread
    uint64_t back_ns = 0;     // from the previous commit's return to this one's start
    uint64_t place_ns = 0;    // from a commit's start to its record placed and queued
    uint64_t elapsed_ns = 0;  // since the last take
};

#ifdef ZV_XLOG_STATS
uint64_t xstat_now();
// The number of waiters of the list that wait for a position (commits).
uint64_t xstat_commits(const XWaiter* list);
// A round ran: t0 its start, t1 its bytes written, t2 synced.
void xstat_round(bool synced, uint64_t commits, uint64_t t0, uint64_t t1, uint64_t t2);
void xstat_lone();
// The waiters of round number round are being released.
void xstat_release(uint32_t round);
// A commit starts (returns its start), has placed and queued its record,
// and is back from the wait of round number round.
uint64_t xstat_commit_start();
void xstat_commit_placed(uint64_t start);
void xstat_commit_woken(uint32_t round);
// The counters since the last call; they start again from zero.
XlogStats xlog_stats_take();
#else
inline uint64_t xstat_now() { return 0; }
inline uint64_t xstat_commits(const XWaiter*) { return 0; }
inline void xstat_round(bool, uint64_t, uint64_t, uint64_t, uint64_t) {}
inline void xstat_lone() {}
inline void xstat_release(uint32_t) {}
inline uint64_t xstat_commit_start() { return 0; }
inline void xstat_commit_placed(uint64_t) {}
inline void xstat_commit_woken(uint32_t) {}
#endif

}  // namespace zv::txn
