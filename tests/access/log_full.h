// Changes run against a log kept at its limit: a filler places records as
// fast as the log takes them, so every placement of the changes may have to
// wait for the checkpoint that frees a log file. A change that waits while
// it holds a block that checkpoint flushes hangs both: the run fails the
// test process after three minutes instead of blocking (a loaded machine
// running the sanitizer build takes over a minute for some of them; the
// thread sanitizer's, over two alone, so it waits eight).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

#include "runtime/error.h"
#include "sanitizer.h"
#include "test_thd.h"
#include "txn/trans/trans.h"
#include "txn/txn_util.h"
#include "txn/log/xlog.h"
#include "txn/log_util.h"

using namespace zv::txn;

constexpr uint16_t LOG_FULL_FILL = 4000;  // bytes of a filler record

// Runs change(round) on a thread of its own (set up by on_thread, which
// returns what keeps that set-up alive) while the filler runs, placing
// records of fill bytes, until the filler placed laps bytes, and at least
// rounds rounds.
template <class Setup>
void run_against_full_log(int64_t laps, Setup on_thread, const std::function<void(int)>& change,
                          uint16_t fill = LOG_FULL_FILL, int rounds = 20) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> filled{0};
    std::thread filler([&] {
        TestThd me;
        const std::vector<uint8_t> f = make_rec(X_SET_BLK, fill, 1);
        while (!stop.load()) {
            reg_redo_item(f.data(), fill);
            filled.fetch_add(fill);
        }
    });
    auto work = std::async(std::launch::async, [&] {
        auto keep = on_thread();
        for (int i = 0; i < rounds || filled.load() < laps; ++i) change(i);
    });
    if (work.wait_for(std::chrono::minutes(under_thread_sanitizer ? 8 : 3)) != std::future_status::ready) {
        // The changes and the checkpoint wait for each other: no unwinding
        // can stop them.
        std::fprintf(stderr, "changes hung on the full log after %lld bytes of filler\n",
                     static_cast<long long>(filled.load()));
        std::fflush(stderr);
        _exit(1);
    }
    stop = true;
    filler.join();
    work.get();
}

// Runs change in a writing command of a transaction that commits and
// releases its locks, once a round, on a thread attached to a transaction
// of its own, as run_against_full_log does. A transaction the log fails for holding it
// back (the filler never yields) is rolled back, as a session's would be,
// and undo takes its round back from the test's model.
inline void run_trans_against_full_log(int64_t laps, const std::function<void(int)>& change,
                                       const std::function<void()>& undo) {
    run_against_full_log(laps, [] { return std::make_unique<zvt::TxnThd>(); }, [&](int i) {
        try {
            begin_command(false);
            change(i);
            commit_trans();
            free_trans_locks(0);
        } catch (const RkError&) {
            if (curr_thd()->err.row != ERR_XLOG_HELD) throw;
            rollback_trans();
            free_trans_locks(0);
            undo();
        }
    });
}
