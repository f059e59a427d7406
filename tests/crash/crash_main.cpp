// The crash test: zv_crash [cycles] [folder].
//
// The parent starts a child per cycle and kills it with SIGKILL after a
// random delay, at any point of its run: while it repairs the database,
// while it checks it, or while its workers change rows. Some children also
// tear one write of a data file (the file layer's fault injection), which
// stops them as a failed write stops the server. Each child opens and
// repairs the database, checks that every acknowledged commit is there
// with its exact values and nothing else is (crash_model.h), then runs
// workers: transactions of inserts, updates that grow into overflow
// values, in-place updates, deletes, savepoints rolled back to, and
// rollbacks, each commit acknowledged only after it returned. A last child
// checks without being killed. Exit status 0 when every check held.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "access/heap/heap.h"
#include "access/heap/heap_tup.h"
#include "access/heap/heap_vacuum.h"
#include "crash_db.h"
#include "crash_model.h"
#include "storage/file/file_fault.h"
#include "test_thd.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"
#include "txn/trans/undo.h"

namespace {

constexpr int WORKERS = 6;
constexpr int VERIFY_FAILED = 2;
constexpr int RAISED = 4;

// Runs f on a thread with a record; an error it raises ends the process:
// as a stop after a failed write when the torn write happened, else as a
// failure of the test, with its text.
template <class F>
void guarded(Thd* thd, F f) {
    try {
        f();
    } catch (const RkError&) {
        if (fault_fired()) ::_exit(1);
        std::fprintf(stderr, "crash: raised row %d: %s\n", thd->err.row, thd->err.text);
        ::_exit(RAISED);
    }
}

struct Worker {
    int id;
    std::string top;
    Store* store;
    Model* model;
    std::atomic<uint64_t>* next_key;
    KeyMap keys;  // the keys this worker owns, as committed
};

uint32_t value_len(std::mt19937_64& rng) {
    const uint32_t r = static_cast<uint32_t>(rng() % 100);
    if (r < 70) return static_cast<uint32_t>(rng() % 200);
    if (r < 90) return 1000 + static_cast<uint32_t>(rng() % 7000);
    return 9000 + static_cast<uint32_t>(rng() % 40000);
}

std::string entry(uint64_t key, const KeyState& k) {
    return std::to_string(key) + "," + std::to_string(k.pos) + "," + std::to_string(k.ver) + "," +
           std::to_string(k.vv) + "," + std::to_string(k.len) + "," + (k.live ? "1" : "0");
}

// One change to a transaction's view of the keys (changed), on the store.
void change(Worker& w, std::mt19937_64& rng, KeyMap& view, KeyMap& changed) {
    const uint32_t op = static_cast<uint32_t>(rng() % 10);
    auto it = view.end();
    if (!view.empty()) {
        it = view.lower_bound(rng() % (w.next_key->load() + 1));
        if (it == view.end()) it = view.begin();
    }
    if (op < 4 || it == view.end()) {
        const uint64_t key = w.next_key->fetch_add(1);
        KeyState k{0, 1, 1, value_len(rng), true};
        std::vector<uint8_t> row = crash_row(key, k);
        RowId id{};
        if (insert_heap_row(w.store, row.data(), 10, &id) != HEAP_OK) return;
        k.pos = id.pos;
        view[key] = changed[key] = k;
        return;
    }
    const uint64_t key = it->first;
    KeyState k = it->second;
    const int blk = static_cast<int>(row_pos_blk(k.pos)), slot = static_cast<int>(row_pos_slot(k.pos));
    if (op < 7) {
        k.ver = k.vv = k.ver + 1;
        k.len = value_len(rng);
        std::vector<uint8_t> row = crash_row(key, k);
        if (update_heap_row(w.store, blk, slot, row.data()) != HEAP_OK) return;
        view[key] = changed[key] = k;
    } else if (op < 9) {
        ++k.ver;
        const HeapField f{1, 8, reinterpret_cast<const uint8_t*>(&k.ver)};
        if (update_heap_part(w.store, blk, slot, &f, 1) != HEAP_OK) return;
        view[key] = changed[key] = k;
    } else {
        if (delete_heap_row(w.store, blk, slot) != HEAP_OK) return;
        k.live = false;
        view.erase(key);
        changed[key] = k;
    }
}

void work_loop(Worker& w, uint64_t seed, TestThd& thd) {
    take_own_trans(&thd.thd);
    std::mt19937_64 rng(seed);
    for (;;) {
        renew_trans_visibility();
        begin_command(false);
        KeyMap view = w.keys, changed;
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) change(w, rng, view, changed);
        if (rng() % 4 == 0) {
            // Changes after a savepoint, rolled back to it.
            create_savepoint("sp");
            KeyMap view2 = view, lost;
            for (int i = 0; i < 3; ++i) change(w, rng, view2, lost);
            rollback_trans_to("sp");
        }
        end_command();
        // Locks outlive the transaction until released, as a session's
        // end of transaction does.
        if (rng() % 8 == 0) {
            rollback_trans();
            free_trans_locks(0);
            continue;
        }
        const uint64_t tx = thd.thd.curr_trans->tid;
        std::string line = "I " + std::to_string(tx) + " ";
        for (const auto& [key, k] : changed) line += entry(key, k) + ";";
        crash_ack(w.top, w.model->gen, line + "\n");
        commit_trans();
        crash_ack(w.top, w.model->gen, "C " + std::to_string(tx) + "\n");
        free_trans_locks(0);
        w.keys = view;
    }
}


void work(Worker& w, uint64_t seed) {
    TestThd thd;
    guarded(&thd.thd, [&] { work_loop(w, seed, thd); });
}

// Runs a child: work 0 only checks the database, 1 also makes it and runs
// the workers for a moment, 2 runs them until killed (tearing a write in
// some runs).
[[noreturn]] void child(const std::string& top, uint64_t seed, int work_mode) {
    const bool verify_only = work_mode == 0;
    TestThd main_thd;
    crash_env(top);
    std::mt19937_64 rng(seed);
    if (work_mode == 2 && rng() % 3 == 0) {
        FaultPlan plan;
        plan.kind = FaultKind::torn_write;
        plan.nth = 20 + static_cast<uint32_t>(rng() % 400);
        plan.bytes = 512 * (1 + rng() % 15);
        plan.path_part = "/DATA/";
        fault_start(plan);
    }
    take_own_trans(&main_thd.thd);
    Store* s = nullptr;
    Model model;
    bool verified = false;
    guarded(&main_thd.thd, [&] {
        s = crash_open();
        verified = crash_verify(top, s, &model);
    });
    if (!verified) ::_exit(VERIFY_FAILED);
    if (verify_only) ::_exit(0);
    std::atomic<uint64_t> next_key{model.next_key};
    std::vector<Worker> ws(WORKERS);
    for (int i = 0; i < WORKERS; ++i) ws[i] = Worker{i, top, s, &model, &next_key, {}};
    for (const auto& [key, k] : model.keys) ws[key % WORKERS].keys[key] = k;
    std::vector<std::thread> threads;
    for (int i = 0; i < WORKERS; ++i) threads.emplace_back(work, std::ref(ws[i]), seed * 31 + i);
    // The main thread vacuums the store as the maintenance pass would, a
    // bounded run at a time. Killed long before the end; a child left
    // running ends as a crash would.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(work_mode == 1 ? 1 : 20);
    int32_t cursor = -1;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guarded(&main_thd.thd, [&] {
            begin_command(true);
            reclaim_heap_space(s, get_min_active_trans_id(), &cursor, 64, 100);
            commit_trans();
            free_trans_locks(0);
        });
    }
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string top = argc > 2 ? argv[2] : "";
    const bool own_dir = top.empty();
    if (own_dir) {
        char tmpl[] = "/tmp/zv_crash_XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) return 3;
        top = d;
    }
    std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    int killed = 0, stopped = 0;
    // The first child makes the database and the last checks it: neither is
    // killed.
    for (int c = 0; c <= cycles + 1; ++c) {
        const bool last = c == cycles + 1, uncut = c == 0 || last;
        const uint64_t seed = rng();
        const pid_t pid = ::fork();
        if (pid == 0) child(top, seed, c == 0 ? 1 : last ? 0 : 2);
        if (!uncut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 1400));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            ++killed;
            continue;
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A torn write stops the child as a failed write stops the server.
        if (code == 1 && !uncut) {
            ++stopped;
            continue;
        }
        if (code != 0) {
            std::fprintf(stderr, "crash: cycle %d ended with status %d (folder %s)\n", c, code, top.c_str());
            return 1;
        }
    }
    std::printf("crash: %d cycles, %d killed, %d stopped by a torn write, every check held\n", cycles, killed,
                stopped);
    if (own_dir) std::system(("rm -rf '" + top + "'").c_str());
    return 0;
}
