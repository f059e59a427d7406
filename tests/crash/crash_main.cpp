// The crash test: zv_crash [cycles] [folder] [big object megabytes], or
// zv_crash check folder to repair and check a kept folder once.
//
// The parent starts a child per cycle and kills it with SIGKILL after a
// random delay, at any point of its run: while it repairs the database,
// while it checks it, or while its workers change rows (and a periodic
// checkpoint runs every second). Some children also tear one write of a
// data, log or control file (the file layer's fault
// injection: a prefix written, or the first and last sectors written and
// the middle left old), which stops them as a failed write stops the
// server. Each
// child opens and repairs the database, checks that every acknowledged
// commit is there with its exact values and nothing else is
// (crash_model.h), then runs workers: transactions of inserts, updates
// that grow into overflow values, in-place updates, deletes, savepoints
// rolled back to, and rollbacks, each commit acknowledged only after it
// returned. Most keys belong to one worker; the shared keys (every tenth)
// are changed by all, each under a lock held to the end of the changing
// transaction, and are also changed and undone again by failed commands
// and savepoint rollbacks that let the lock go, so that other transactions
// change and commit the same rows while the first is still open. Rows carry large objects that are made, appended to, truncated
// and replaced; given a size in megabytes, one cycle in four also fills
// one object of up to that size, and is killed later. A last child checks
// without being killed. Exit status 0 when every check held.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "access/heap/heap.h"
#include "access/heap/heap_tup.h"
#include "access/heap/heap_vacuum.h"
#include "access/lob/lob.h"
#include "crash_db.h"
#include "crash_index.h"
#include "crash_model.h"
#include "storage/file/file_fault.h"
#include "test_files.h"
#include "test_thd.h"
#include "txn/lock/lock.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"
#include "txn/trans/undo.h"

using namespace zv::access;

namespace {

constexpr int WORKERS = 6;
constexpr int VERIFY_FAILED = 2;
constexpr int RAISED = 4;

// The size limit of big objects given on the command line (0: none).
uint32_t g_big_mb = 0;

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

// The shared keys as committed, for every worker. A worker reads a key's
// state once it holds the key's lock, and writes it after its commit,
// before it lets the lock go.
struct SharedKeys {
    std::mutex mutex;
    KeyMap keys;
};

bool is_shared(uint64_t key) { return key % 10 == 0; }
uint64_t shared_lock_id(uint64_t key) { return make_lock_id(LCLS_NAME, key); }

struct Worker {
    int id;
    SharedKeys* shared;
    std::string top;
    Store* store;
    Model* model;
    std::atomic<uint64_t>* next_key;
    KeyMap keys;  // the keys this worker owns, as committed
    uint32_t lob_gstore;
    uint32_t big_mb;  // one object of up to this size to fill, 0 none
    // Objects the running transaction made (their records: a rollback
    // takes a new object's control record back) and replaced.
    std::vector<LobCtl> made;
    std::vector<LobId> replaced;
};

uint32_t value_len(std::mt19937_64& rng) {
    const uint32_t r = static_cast<uint32_t>(rng() % 100);
    if (r < 70) return static_cast<uint32_t>(rng() % 200);
    if (r < 90) return 1000 + static_cast<uint32_t>(rng() % 7000);
    return 9000 + static_cast<uint32_t>(rng() % 40000);
}

std::string entry(uint64_t key, const KeyState& k) {
    return std::to_string(key) + "," + std::to_string(k.pos) + "," + std::to_string(k.ver) + "," +
           std::to_string(k.vv) + "," + std::to_string(k.len) + "," + (k.live ? "1" : "0") + "," +
           std::to_string(k.lob);
}

uint32_t lob_len(std::mt19937_64& rng) {
    const uint32_t r = static_cast<uint32_t>(rng() % 100);
    if (r < 70) return 1 + static_cast<uint32_t>(rng() % 4000);
    if (r < 95) return 4000 + static_cast<uint32_t>(rng() % 60000);
    return 64000 + static_cast<uint32_t>(rng() % 200000);
}

// Appends the bytes of key's object from its length to len, in pieces as
// the table layer streams a value.
void fill_lob(LobCtl& ctl, uint64_t key, uint32_t len) {
    std::vector<char> buf;
    while (ctl.length < len) {
        const uint32_t n = std::min<uint32_t>(len - ctl.length, 1 << 20);
        buf.resize(n);
        for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<char>(crash_lob_byte(key, ctl.length + i));
        append_write_lob(ctl, buf.data(), static_cast<int>(n));
    }
}

// Gives a key state a new object of len bytes; the old one goes at commit.
void new_lob(Worker& w, uint64_t key, KeyState& k, uint32_t len) {
    if (k.lob_id) w.replaced.push_back(k.lob_id);
    w.made.emplace_back();
    LobCtl& ctl = w.made.back();
    create_lob(ctl, w.lob_gstore, nullptr, 0);
    fill_lob(ctl, key, len);
    k.lob_id = ctl.pieces[0];
    k.lob = len;
}

// Takes back new_lob when the row change it was made for failed: the new
// object goes at once, the old one stays.
void undo_new_lob(Worker& w, const KeyState& before, const KeyState& after) {
    if (after.lob_id == before.lob_id) return;
    delete_lob(w.made.back());
    w.made.pop_back();
    if (before.lob_id) w.replaced.pop_back();
}

// Appends to or truncates the object of a key state.
void change_lob(uint64_t key, KeyState& k, std::mt19937_64& rng) {
    LobCtl ctl;
    open_lob(ctl, k.lob_id, true);
    if (rng() % 2 == 0 && ctl.length > 1) {
        trunc_lob(ctl, static_cast<uint32_t>(rng() % ctl.length));
    } else {
        fill_lob(ctl, key, ctl.length + lob_len(rng));
    }
    k.lob = ctl.length;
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
        if (w.big_mb) {
            new_lob(w, key, k, 1 + static_cast<uint32_t>(rng() % (uint64_t{w.big_mb} << 20)));
            w.big_mb = 0;
        } else if (rng() % 4 == 0) {
            new_lob(w, key, k, lob_len(rng));
        }
        std::vector<uint8_t> row = crash_row(key, k);
        RowId id{};
        if (insert_heap_row(w.store, row.data(), 10, &id) != HEAP_OK) {
            undo_new_lob(w, KeyState{}, k);
            return;
        }
        k.pos = id.pos;
        crash_index_insert(key, k);
        view[key] = changed[key] = k;
        return;
    }
    const uint64_t key = it->first;
    KeyState k = it->second;
    const int blk = static_cast<int>(row_pos_blk(k.pos)), slot = static_cast<int>(row_pos_slot(k.pos));
    if (op < 7) {
        const KeyState before = k;
        k.ver = k.vv = k.ver + 1;
        k.len = value_len(rng);
        if (rng() % 3 == 0) new_lob(w, key, k, lob_len(rng));
        std::vector<uint8_t> row = crash_row(key, k);
        if (update_heap_row(w.store, blk, slot, row.data()) != HEAP_OK) {
            undo_new_lob(w, before, k);
            return;
        }
        crash_index_update(key, before, k);
        view[key] = changed[key] = k;
    } else if (op < 9) {
        ++k.ver;
        const HeapField f{1, 8, reinterpret_cast<const uint8_t*>(&k.ver)};
        if (update_heap_part(w.store, blk, slot, &f, 1) != HEAP_OK) return;
        if (k.lob_id && rng() % 2 == 0) change_lob(key, k, rng);
        view[key] = changed[key] = k;
    } else {
        if (delete_heap_row(w.store, blk, slot) != HEAP_OK) return;
        crash_index_delete(key, k);
        if (k.lob_id) w.replaced.push_back(k.lob_id);
        k.live = false;
        view.erase(key);
        changed[key] = k;
    }
}

// Takes the lock of a shared key without waiting (no deadlock between
// workers that each hold one) and reads its committed state; false when
// the lock is held elsewhere or the key is gone.
bool take_shared(Worker& w, std::mt19937_64& rng, uint64_t* key, KeyState* k) {
    {
        std::lock_guard<std::mutex> g(w.shared->mutex);
        // A few hot keys, so that workers meet on them often.
        const size_t hot = std::min<size_t>(4, w.shared->keys.size());
        if (hot == 0) return false;
        *key = std::next(w.shared->keys.begin(), static_cast<long>(rng() % hot))->first;
    }
    if (lock(shared_lock_id(*key), LOCK_X, 0) == 0) return false;
    std::lock_guard<std::mutex> g(w.shared->mutex);
    auto it = w.shared->keys.find(*key);
    if (it == w.shared->keys.end()) {
        unlock(shared_lock_id(*key), LOCK_X);
        return false;
    }
    *k = it->second;
    return true;
}

// Updates (whole or in place) or deletes the row of a shared key, and its
// index entries, as change does; its new state in *k. False when the store
// refused.
bool change_shared_row(Worker& w, std::mt19937_64& rng, uint64_t key, KeyState* k) {
    const int blk = static_cast<int>(row_pos_blk(k->pos)), slot = static_cast<int>(row_pos_slot(k->pos));
    const uint32_t op = static_cast<uint32_t>(rng() % 3);
    if (op == 0) {
        if (delete_heap_row(w.store, blk, slot) != HEAP_OK) return false;
        crash_index_delete(key, *k);
        k->live = false;
        return true;
    }
    if (op == 1) {
        ++k->ver;
        const HeapField f{1, 8, reinterpret_cast<const uint8_t*>(&k->ver)};
        return update_heap_part(w.store, blk, slot, &f, 1) == HEAP_OK;
    }
    const KeyState before = *k;
    k->ver = k->vv = k->ver + 1;
    k->len = value_len(rng);
    std::vector<uint8_t> row = crash_row(key, *k);
    if (update_heap_row(w.store, blk, slot, row.data()) != HEAP_OK) return false;
    crash_index_update(key, before, *k);
    return true;
}

// Changes a shared key and takes the change back at once, by a failed
// command or by a rollback to a savepoint, and lets its lock go: other
// transactions may change the row while this one goes on.
// Keys this transaction changed for good are left alone (their locks stay).
void undone_shared_change(Worker& w, std::mt19937_64& rng, int step, const KeyMap& shared_done) {
    uint64_t key;
    KeyState k;
    const bool savepoint = rng() % 2 == 0;
    const std::string sp = "shared" + std::to_string(step);
    if (savepoint) create_savepoint(sp.c_str());
    if (!take_shared(w, rng, &key, &k)) return;
    if (shared_done.count(key)) return;
    if (savepoint) {
        change_shared_row(w, rng, key, &k);
        rollback_trans_to(sp.c_str());  // lets the lock taken since go
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    end_command();
    begin_command(false);
    change_shared_row(w, rng, key, &k);
    rollback_cmd();
    unlock(shared_lock_id(key), LOCK_X);
    begin_command(false);
    // Stays open a moment: others change and commit the row meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Changes a shared key for good: the lock is kept to the transaction's end.
void shared_change(Worker& w, std::mt19937_64& rng, KeyMap& changed, KeyMap& shared_done) {
    uint64_t key;
    KeyState k;
    if (!take_shared(w, rng, &key, &k) || shared_done.count(key)) return;
    if (!change_shared_row(w, rng, key, &k)) return;
    if (!k.live && k.lob_id) w.replaced.push_back(k.lob_id);
    changed[key] = shared_done[key] = k;
}

// Frees the objects a committed transaction replaced (and empties the
// list), as the table layer does. Objects made by changes that are rolled
// back need nothing: the rollback gives back their slots.
void drop_lobs(std::vector<LobId>& lobs) {
    for (LobId x : lobs) delete_lob(x);
    lobs.clear();
}

void work_loop(Worker& w, uint64_t seed, TestThd& thd) {
    take_own_trans(&thd.thd);
    std::mt19937_64 rng(seed);
    std::vector<LobId> unused;  // objects the last commit left unused
    for (;;) {
        renew_trans_visibility();
        KeyMap view = w.keys, changed, shared_done;
        const std::vector<LobId> dropping = unused;
        try {
            begin_command(false);
            drop_lobs(unused);
            const int n = 1 + static_cast<int>(rng() % 5);
            for (int i = 0; i < n; ++i) {
                const uint32_t r = static_cast<uint32_t>(rng() % 8);
                if (r == 0) undone_shared_change(w, rng, i, shared_done);
                else if (r <= 2) shared_change(w, rng, changed, shared_done);
                else change(w, rng, view, changed);
            }
            if (rng() % 4 == 0) {
                // Changes after a savepoint, rolled back to it: the objects
                // they made go with the rollback, those they replaced stay.
                create_savepoint("sp");
                const size_t made = w.made.size(), replaced = w.replaced.size();
                KeyMap view2 = view, lost;
                for (int i = 0; i < 3; ++i) change(w, rng, view2, lost);
                rollback_trans_to("sp");
                w.made.resize(made);
                w.replaced.resize(replaced);
            }
            end_command();
        } catch (const RkError&) {
            // A transaction that held the log back too long is failed, as
            // a session's would be, and rolled back.
            if (thd.thd.err.row != ERR_XLOG_HELD) throw;
            rollback_trans();
            free_trans_locks(0);
            w.made.clear();
            w.replaced.clear();
            unused = dropping;
            continue;
        }
        // Locks outlive the transaction until released, as a session's
        // end of transaction does.
        if (rng() % 8 == 0) {
            rollback_trans();
            free_trans_locks(0);
            w.made.clear();
            w.replaced.clear();
            continue;
        }
        const uint64_t tx = thd.thd.curr_trans->tid;
        std::string line = "I " + std::to_string(tx) + " ";
        for (const auto& [key, k] : changed) line += entry(key, k) + ";";
        crash_ack(w.top, w.model->gen, line + "\n");
        commit_trans();
        crash_ack(w.top, w.model->gen, "C " + std::to_string(tx) + "\n");
        {
            std::lock_guard<std::mutex> g(w.shared->mutex);
            for (const auto& [key, k] : shared_done) {
                if (k.live) w.shared->keys[key] = k;
                else w.shared->keys.erase(key);
            }
        }
        free_trans_locks(0);
        w.keys = view;
        w.made.clear();
        unused.swap(w.replaced);
    }
}


void work(Worker& w, uint64_t seed) {
    TestThd thd;
    guarded(&thd.thd, [&] { work_loop(w, seed, thd); });
}

// Runs a child: work 0 only checks the database, 1 also makes it and runs
// the workers for a moment, 2 runs them until killed (tearing a write in
// some runs). big_mb: one worker fills an object of up to that size.
[[noreturn]] void child(const std::string& top, uint64_t seed, int work_mode, uint32_t big_mb) {
    const bool verify_only = work_mode == 0;
    TestThd main_thd;
    crash_env(top);
    crash_index_env();
    std::mt19937_64 rng(seed);
    if (work_mode == 2 && rng() % 3 == 0) {
        FaultPlan plan;
        plan.kind = rng() % 2 ? FaultKind::torn_write : FaultKind::torn_ends;
        plan.nth = 20 + static_cast<uint32_t>(rng() % 400);
        plan.bytes = 512 * (1 + rng() % 15);
        // Data files mostly; the log and the control files too.
        static const char* const parts[] = {"/DATA/", "/DATA/", "/REDO/", "/CTLS/"};
        plan.path_part = parts[rng() % 4];
        fault_start(plan);
    }
    take_own_trans(&main_thd.thd);
    Store* s = nullptr;
    uint32_t lob_gstore = 0;
    Model model;
    bool verified = false;
    guarded(&main_thd.thd, [&] {
        // A big object is written in one transaction, which the log files
        // must hold whole.
        s = crash_open(g_big_mb ? 64 + 3 * int64_t{g_big_mb} : 16);
        lob_gstore = crash_lob_gstore();
        crash_index_open();
        verified = crash_verify(top, s, &model) && crash_index_verify(model.keys);
    });
    if (!verified) ::_exit(VERIFY_FAILED);
    if (verify_only) ::_exit(0);
    std::atomic<uint64_t> next_key{model.next_key};
    std::vector<Worker> ws(WORKERS);
    SharedKeys shared;
    for (int i = 0; i < WORKERS; ++i)
        ws[i] = Worker{i, &shared, top, s, &model, &next_key, {}, lob_gstore, i == 0 ? big_mb : 0, {}, {}};
    for (const auto& [key, k] : model.keys) {
        if (is_shared(key)) shared.keys[key] = k;
        else ws[key % WORKERS].keys[key] = k;
    }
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
    // zv_crash check FOLDER: only checks a kept folder (best on a copy: the
    // repair changes it).
    if (argc == 3 && std::string(argv[1]) == "check") child(argv[2], 0, 0, 0);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string top = argc > 2 ? argv[2] : "";
    const uint32_t big_mb = argc > 3 ? static_cast<uint32_t>(std::clamp(std::atoi(argv[3]), 0, 1000)) : 0;
    g_big_mb = big_mb;
    const bool own_dir = top.empty();
    if (own_dir) {
        std::string tmpl = zvt::temp_root() + "/zv_crash_XXXXXX";
        const char* d = ::mkdtemp(tmpl.data());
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
        // Filling a big object takes seconds: such a cycle runs longer.
        const bool big = big_mb && !uncut && rng() % 4 == 0;
        const pid_t pid = ::fork();
        if (pid == 0) child(top, seed, c == 0 ? 1 : last ? 0 : 2, big ? big_mb : 0);
        if (!uncut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % (big ? 8000 : 1400)));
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
