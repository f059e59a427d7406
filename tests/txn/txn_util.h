// Helpers of the transaction and lock tests: the managers started once per
// test program, a thread record with its own transaction block, a worker
// thread that runs steps of another transaction on request, and small
// probes of the lock table.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "test_thd.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

using namespace zv::txn;

namespace zvt {

inline void start_txn_mgrs() {
    static std::once_flag once;
    std::call_once(once, [] {
        start_mem_mgr_once();
        init_lock_mgr(64, 8);
        init_glock_mgr(64, 8);
        init_trans_mgr(0);
        set_next_trans_id(1);
    });
}

// A thread record attached to a transaction block of its own.
struct TxnThd {
    TestThd t;
    TxnThd() {
        start_txn_mgrs();
        take_own_trans(&t.thd);
    }
    ~TxnThd() { give_back_own_trans(&t.thd); }
    TransCtl* trans() { return t.thd.curr_trans; }
};

// A thread with a TxnThd that runs the steps given to it, in order.
class Worker {
public:
    Worker() : th_([this] { loop(); }) {
        while (!thd_.load()) std::this_thread::yield();
    }
    ~Worker() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        th_.join();
    }
    template <class F>
    auto run(F f) -> std::future<decltype(f())> {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto fut = task->get_future();
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back([task] { (*task)(); });
        }
        cv_.notify_all();
        return fut;
    }
    // Runs f there and waits for it.
    template <class F>
    auto now(F f) -> decltype(f()) {
        return run(std::move(f)).get();
    }
    Thd* thd() { return thd_.load(); }
    TransCtl* trans() { return thd()->curr_trans; }

private:
    void loop() {
        TxnThd me;
        thd_.store(&me.t.thd);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return stop_ || !q_.empty(); });
                if (q_.empty()) return;
                job = std::move(q_.front());
                q_.pop_front();
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool stop_ = false;
    std::atomic<Thd*> thd_{nullptr};
    std::thread th_;  // last: starts once the rest is set up
};

// Polls cond for up to five seconds.
template <class C>
bool eventually(C cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// Whether the future is still waiting after a short while.
template <class T>
bool still_waiting(std::future<T>& f) {
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

inline bool queued(Worker& w) { return __atomic_load_n(&w.thd()->wait_obj, __ATOMIC_RELAXED) != 0; }

// Takes id in mode on the worker's transaction; the test fails if it would wait.
inline void lock_at_once(Worker& w, uint64_t id, LockType mode) {
    ASSERT_NE(w.now([=] { return lock(id, mode, 0); }), 0);
}

// Asks for id and, granted or not, then releases everything the worker's
// transaction holds (as the request layer does after a deadlock error): the
// raised row, or -1 when granted. Returns once the request waits.
inline std::future<int> ask_then_release(Worker& w, uint64_t id, LockType mode) {
    auto f = w.run([=] {
        const int r = raised_row([=] { lock(id, mode, -1); });
        free_trans_locks(0);
        return r;
    });
    EXPECT_TRUE(eventually([&] { return queued(w); }));
    return f;
}

// The holds t has: on its lists, over every partition of the table and
// savepoint level, and its quick holds.
inline int trans_holds(const TransCtl* t) {
    int n = 0;
    AllPartsGuard all;
    for (const auto& part : t->lock_lists)
        for (const LockLink& l : part)
            for (const LockLink* e = l.next; e != &l; e = e->next) ++n;
    for (const LockPart& p : lock_parts)
        for (const LockItem* it = p.quick; it; it = it->quick_next) n += it->quick_trans == t;
    return n;
}

// The hold counts of id as SYS_LOCKS shows them (empty when no item).
// The rows are made in a context of their own, freed at once: a test may
// ask after every step of a long run.
inline std::string lock_ref(uint64_t id) {
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    LockRow* rows;
    const uint32_t n = sys_locks_rows(m, &rows);
    std::string ref;
    for (uint32_t i = 0; i < n; ++i)
        if (rows[i].lock_type == lock_class_of(id) && static_cast<uint64_t>(rows[i].lock_id) == (id & LOCK_OBJ_MASK)) {
            ref = rows[i].ref;
            break;
        }
    destroy_mem(m);
    return ref;
}

// t1, holding a, and t2, holding b, ask X for each other's id: the
// deadlock check breaks the circle, the older waiter (t1) its victim, and
// both ids end free.
inline void expect_circle_broken(Worker& t1, Worker& t2, uint64_t a, uint64_t b) {
    auto f1 = ask_then_release(t1, b, LOCK_X);
    auto f2 = ask_then_release(t2, a, LOCK_X);
    EXPECT_EQ(dead_lock_check(lock_clock_seconds() + 5, 0), 1);
    EXPECT_EQ(f1.get(), ERR_DEADLOCK) << "the older waiter";
    EXPECT_EQ(f2.get(), -1);
    EXPECT_EQ(lock_ref(a), "");
    EXPECT_EQ(lock_ref(b), "");
}

inline const LockRow* lock_row(uint64_t id) {
    LockRow* rows;
    const uint32_t n = sys_locks_rows(curr_mem(), &rows);
    for (uint32_t i = 0; i < n; ++i)
        if (rows[i].lock_type == lock_class_of(id) && static_cast<uint64_t>(rows[i].lock_id) == (id & LOCK_OBJ_MASK))
            return &rows[i];
    return nullptr;
}

// The REF text of one holder in mode m (1-5).
inline std::string ref_of(std::initializer_list<std::pair<LockType, int>> holds) {
    int n[LOCK_MODES] = {};
    for (auto [m, k] : holds) n[m - 1] += k;
    char buf[64];
    std::snprintf(buf, sizeof buf, "[0]%d,[1]%d,[2]%d,[3]%d,[4]%d", n[0], n[1], n[2], n[3], n[4]);
    return buf;
}

}  // namespace zvt
