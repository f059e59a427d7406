// Task dispatch: handing a unit of work to a worker and learning that it ran,
// through the task pool, against a new std::thread per task and against a
// plain queue under one mutex and condition variable with the same number
// of workers. Single: one task at a time (latency of the round trip).
// Batch: 64 tasks queued at once, then waiting for all (throughput).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_schedule.h"

using namespace zv::runtime;

namespace {

constexpr int WORKERS = 4;
constexpr int BATCH = 64;

sem_t g_done;
std::atomic<uint64_t> g_work{0};

// The task body of every variant: a little work, then the signal back.
inline void body() {
    g_work.fetch_add(1, std::memory_order_relaxed);
    sem_post(&g_done);
}

void wait_done(int n) {
    for (int i = 0; i < n; ++i) sem_wait(&g_done);
}

// The task pool, started once for the whole program.
void pool_run(Task*) { body(); }

void start_pool() {
    static bool started = [] {
        init_mem_mgr();
        static Thd main_thd;
        init_thd(&main_thd, THD_MAIN, MAIN_THD_CHUNK);
        set_curr_thd(&main_thd);
        init_thd_mgr();
        sem_init(&g_done, 0, 0);
        g_task_thd_num = WORKERS;
        *task_runner_slot(TASK_JOB) = pool_run;
        init_task_pool();
        set_sys_state(SYS_RUNNING);
        return true;
    }();
    (void)started;
}

Task* pool_task() {
    Task* t = static_cast<Task*>(mc_alloc0(&g_mem, sizeof(Task)));
    t->kind = TASK_JOB;
    return t;
}

void BM_PoolSingle(benchmark::State& state) {
    start_pool();
    for (auto _ : state) {
        add_task(pool_task());
        wait_done(1);
    }
}
BENCHMARK(BM_PoolSingle)->UseRealTime();

void BM_PoolBatch(benchmark::State& state) {
    start_pool();
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) add_task(pool_task());
        wait_done(BATCH);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_PoolBatch)->UseRealTime();

// A new thread per task.
void BM_ThreadSingle(benchmark::State& state) {
    start_pool();
    for (auto _ : state) {
        std::thread t(body);
        t.join();
        wait_done(1);
    }
}
BENCHMARK(BM_ThreadSingle)->UseRealTime();

void BM_ThreadBatch(benchmark::State& state) {
    start_pool();
    std::vector<std::thread> ts;
    ts.reserve(BATCH);
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) ts.emplace_back(body);
        for (std::thread& t : ts) t.join();
        ts.clear();
        wait_done(BATCH);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_ThreadBatch)->UseRealTime();

// One queue under one mutex and condition variable.
struct CvQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<int*> q;
    bool stop = false;
    std::vector<std::thread> workers;

    CvQueue() {
        for (int i = 0; i < WORKERS; ++i) workers.emplace_back([this] { loop(); });
    }
    ~CvQueue() {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : workers) t.join();
    }
    void push(int* task) {
        {
            std::lock_guard<std::mutex> g(m);
            q.push_back(task);
        }
        cv.notify_one();
    }
    void loop() {
        for (;;) {
            int* task;
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [this] { return stop || !q.empty(); });
                if (q.empty()) return;
                task = q.front();
                q.pop_front();
            }
            delete task;
            body();
        }
    }
};

void BM_CvQueueSingle(benchmark::State& state) {
    start_pool();
    CvQueue cq;
    for (auto _ : state) {
        cq.push(new int(0));
        wait_done(1);
    }
}
BENCHMARK(BM_CvQueueSingle)->UseRealTime();

void BM_CvQueueBatch(benchmark::State& state) {
    start_pool();
    CvQueue cq;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) cq.push(new int(0));
        wait_done(BATCH);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_CvQueueBatch)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, nullptr); }
