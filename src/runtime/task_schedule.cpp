// The task pool: queues, workers, auxiliary workers and the pool check.
#include "runtime/task_schedule.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"
#include "runtime/mono_clock.h"

namespace zv::runtime {

BinMem* task_mem = nullptr;
pthread_mutex_t task_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr uint32_t TASK_MEM_CHUNK = 2 * 1024 * 1024;

struct TaskQueue {
    Task* head;
    Task* tail;
};

// Pool state; everything but the atomics changes only under task_spin. The
// atomics are also read without it (end of a worker's round, shut-down, the
// room check of a worker keeping its session).
struct TaskPool {
    TaskQueue trans_q;
    TaskQueue normal_q;
    std::atomic<int32_t> queued;
    std::atomic<int32_t> workers;
    int32_t aux_workers;
    std::atomic<int32_t> idle;
    std::atomic<bool> kill;
    int64_t last_take;       // monotonic ms of the last take
    int64_t last_seen_take;  // last_take as the previous check saw it
    int64_t idle_account;    // ms the auxiliaries waited in the current window
    int64_t window_start;    // 0 before the first window
    TaskPoolTimes times;
};

TaskPool g_pool = {};
sem_t task_sema;

// Readable once a task waited with no idle worker to take it, until the
// queue empties (both under task_spin): a worker that keeps its session
// for the next request watches it and gives the session back. The flag
// spares the descriptor's calls while the pool keeps up.
int short_fd = -1;
bool short_set = false;

void mark_short() {
    ZV_ASSERT(mutex_held(&task_spin));
    if (short_fd < 0 || short_set) return;
    short_set = true;
    const uint64_t one = 1;
    // A full counter is readable already: nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(short_fd, &one, sizeof one);
}

void clear_short() {
    ZV_ASSERT(mutex_held(&task_spin));
    if (!short_set) return;
    short_set = false;
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(short_fd, &count, sizeof count);
}

// Waits on task_sema for at most ms milliseconds of the monotonic clock.
void wait_task_sema(uint32_t ms) { sem_wait_ms(&task_sema, ms); }

void push_task(TaskQueue& q, Task* t) {
    if (q.tail) q.tail->next = t;
    else q.head = t;
    q.tail = t;
}

Task* pop_task(TaskQueue& q) {
    Task* t = q.head;
    if (!t) return nullptr;
    q.head = t->next;
    if (!q.head) q.tail = nullptr;
    t->next = nullptr;
    return t;
}

int32_t aux_limit() {
    if (g_max_aux_task_thd > 0) return g_max_aux_task_thd;
    int64_t n = 4 * static_cast<int64_t>(g_task_thd_num);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// An idle auxiliary worker's look at the shared idle window, under
// task_spin. True when the auxiliaries together idled more than the limit
// over the window that just ended: the caller retires.
bool aux_should_retire(int64_t now) {
    ZV_ASSERT(mutex_held(&task_spin));
    TaskPool& p = g_pool;
    if (p.window_start == 0 || p.window_start > now) {
        p.window_start = now;
        p.idle_account = 0;
        return false;
    }
    if (now - p.window_start <= p.times.idle_window_ms) return false;
    p.window_start = now;
    bool retire = p.idle_account > static_cast<int64_t>(p.times.idle_limit_ms);
    p.idle_account = 0;
    return retire;
}

// Clears what the previous task left in the record and resets the own
// context.
void prepare_for_task(Thd* thd) {
    __atomic_store_n(&thd->loop_count, thd->loop_count + 1, __ATOMIC_RELAXED);
    thd_set_state(thd, THD_RUNNING);
    thd->waiter.next = nullptr;
    thd->waiter.mode = 0;
    thd->waiter.item = nullptr;
    thd->waiter.wait_start = 0;
    thd->wake_reason = WAKE_NONE;
    thd->lock_granted = 0;
    thd->call_top = 0;
    thd->eval_depth = 0;
    for (uint32_t& w : thd->pos) w = 0;
    thd->comp_mode = 0;
    thd->comp_ctx = nullptr;
    thd->in_parse = thd->in_func = thd->plan_flags = 0;
    thd->plan = nullptr;
    thd->plan_state_size = 0;
    thd->new_row = thd->old_row = thd->check_row = nullptr;
    thd->exec_ctx = thd->plan_ctx = nullptr;
    thd->cursor = nullptr;
    if (thd->session) thd_set_session(thd, nullptr);
    thd->charset = thd_default_charset();
    thd->interrupt = 0;
    thd->err.level = thd->err.row = thd->err.code = 0;
    thd->err.text[0] = 0;
    thd->err.parse_errors = nullptr;
    thd->trig_depth = 0;
    thd->own_mem.head.reset(as_ctx(&thd->own_mem));
    thd->mem = as_ctx(&thd->own_mem);
}

void free_task(Task* task) {
    MemCtx* own = task->own_mem;
    mc_free_owned(task);
    if (own) destroy_mem(own);
}

// What a run left: held mutexes and buffer locks, the resource list and
// emergency memory mode. A task that ran the heap dry leaves emergency mode
// here, so that the other threads waiting for the pool go on.
void release_run(Thd* thd) {
    PopSomeSysRs(thd, 0);
    thd_release_res_items(thd);
    stop_ex_mode();
}

// Runs one task and releases everything it left, its context and the task
// itself.
void run_task(Thd* thd, Task* task) {
    {
        // The worker's own frame: whatever a task passes on ends the task,
        // never the worker.
        ExFrame fr;
        try {
            if (task->kind == TASK_REQUEST) {
                if (g_net_up.run_request) g_net_up.run_request(task);
            } else {
                exec_task(task);
            }
        } catch (const RkError& e) {
            fr.caught(e);
        }
    }
    release_run(thd);
    free_task(task);
    // The session may be closed once its request ended: the thread reports
    // must not reach it through this record.
    if (thd->session) thd_set_session(thd, nullptr);
}

}  // namespace

void renew_task_thd(Thd* thd) {
    release_run(thd);
    prepare_for_task(thd);
}

TaskRunFn* task_runner_slot(uint32_t kind) {
    switch (kind) {
        case TASK_REQUEST: return &g_net_up.run_request;
        case TASK_EJECT: return &g_cluster_up.run_eject;
        case TASK_JOB: return &g_services_up.run_job;
        case TASK_STREAM_SYNC: return &g_cluster_up.run_stream_sync;
        default: return nullptr;
    }
}

void set_task_pool_times(const TaskPoolTimes& t) {
    MutexGuard g(&task_spin);
    g_pool.times = t;
}

TaskPoolInfo get_task_pool_info() {
    MutexGuard g(&task_spin);
    return TaskPoolInfo{g_pool.queued.load(), g_pool.workers.load(), g_pool.aux_workers, g_pool.idle.load()};
}

// A task queued a moment ago already has its worker on the way: counting
// it as room taken would send every finished request of a busy server
// through the listener, which queues more tasks in turn.
bool task_pool_has_room() {
    return g_pool.queued.load(std::memory_order_relaxed) < g_pool.idle.load(std::memory_order_relaxed);
}

int task_pool_short_fd() { return short_fd; }

int init_task_pool() {
    sem_init(&task_sema, 0, 0);
    if (short_fd < 0) short_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!task_mem) {
        task_mem = create_bin_mem(nullptr, TASK_MEM_CHUNK, true);
        mem_set_name(as_ctx(task_mem), "task_mem");
    }
    *thd_loop_slot(THD_TASK) = task_proc_loop;
    *thd_loop_slot(THD_AUX_TASK) = task_proc_loop;
    int32_t n = g_task_thd_num > 0 ? g_task_thd_num : 0;
    TaskPool& p = g_pool;
    {
        MutexGuard g(&task_spin);
        p.trans_q = p.normal_q = TaskQueue{};
        p.queued = 0;
        p.aux_workers = 0;
        p.kill = false;
        p.last_take = p.last_seen_take = p.idle_account = p.window_start = 0;
        clear_short();
        if (p.times.wait_ms == 0) p.times = TaskPoolTimes{1000, 100000, 300000};
        // Counted before they start, so that a new worker never finds itself
        // missing from the counters; corrected below for those that failed.
        p.workers = n;
        p.idle = n;
    }
    int started = make_task_thds(n);
    MutexGuard g(&task_spin);
    p.workers -= n - started;
    p.idle -= n - started;
    return started;
}

Request* make_request(DBC* session) {
    Request* r = static_cast<Request*>(mc_alloc0(as_ctx(task_mem), sizeof(Request)));
    r->head.kind = TASK_REQUEST;
    r->session = session;
    return r;
}

int add_task(Task* task) {
    task->next = nullptr;
    bool writing = false;
    // Without the transaction layer every request goes to the normal queue.
    if (task->kind == TASK_REQUEST && g_txn_up.session_writing) {
        DBC* s = reinterpret_cast<Request*>(task)->session;
        writing = s && g_txn_up.session_writing(s);
    }
    {
        MutexGuard g(&task_spin);
        push_task(writing ? g_pool.trans_q : g_pool.normal_q, task);
        if (g_pool.queued.fetch_add(1, std::memory_order_relaxed) + 1 > g_pool.idle.load()) mark_short();
    }
    // The task reads the clock as a busy server's: refreshed once it is
    // queued (what the main loop's busy check reads), before it can run.
    wake_sys_clock();
    return sem_post(&task_sema);
}

bool task_pool_busy() {
    const TaskPool& p = g_pool;
    return p.queued.load() > 0 || p.idle.load() < p.workers.load();
}

Task* get_task(int32_t& turn) {
    ZV_ASSERT(mutex_held(&task_spin));
    int64_t p = g_trans_req_privilege;
    turn = turn + 1;
    if (turn > p + 1) turn = 0;
    TaskQueue& first = turn <= p ? g_pool.trans_q : g_pool.normal_q;
    TaskQueue& second = turn <= p ? g_pool.normal_q : g_pool.trans_q;
    Task* t = pop_task(first);
    return t ? t : pop_task(second);
}

void task_proc_loop(Thd* thd) {
    TaskPool& p = g_pool;
    const bool aux = thd->kind == THD_AUX_TASK;
    int32_t turn = 0;
    bool retired = false;
    wait_sys_running();
    thd_set_state(thd, THD_IDLE);
    while (!p.kill.load(std::memory_order_relaxed) || p.queued.load(std::memory_order_relaxed) > 0) {
        int64_t before = mono_ms();
        // Only an auxiliary has a reason to wake without a task: to account
        // its idle time and retire. An ordinary worker sleeps until a task
        // or the stop posts the semaphore.
        if (aux) {
            uint32_t wait_ms;
            {
                MutexGuard g(&task_spin);
                wait_ms = p.times.wait_ms;
            }
            wait_task_sema(wait_ms);
        } else {
            while (sem_wait(&task_sema) != 0 && errno == EINTR) {
            }
        }
        int64_t now = mono_ms();
        Task* task;
        {
            MutexGuard g(&task_spin);
            if (aux) p.idle_account += now - before;
            task = get_task(turn);
            if (!task) {
                if (aux && aux_should_retire(now)) {
                    // Leaves the counters in one step: they always add up.
                    p.idle -= 1;
                    p.aux_workers -= 1;
                    p.workers.fetch_sub(1);
                    retired = true;
                    break;
                }
                continue;
            }
            p.idle -= 1;
            if (p.queued.fetch_sub(1, std::memory_order_relaxed) == 1) clear_short();
            p.last_take = now;
        }

        prepare_for_task(thd);
        run_task(thd, task);

        MutexGuard g(&task_spin);
        p.idle += 1;
        thd_set_state(thd, THD_IDLE);
    }
    if (!retired) {
        // Ending at shut-down, counted idle.
        MutexGuard g(&task_spin);
        p.idle -= 1;
        if (aux) p.aux_workers -= 1;
        p.workers.fetch_sub(1);
    }
    std::printf("task thd %u exit\r\n", thd->tid);
}

void exec_task(Task* task) {
    Thd* thd = curr_thd();
    TaskRunFn* slot = task->kind != TASK_REQUEST ? task_runner_slot(task->kind) : nullptr;
    TaskRunFn run = slot ? *slot : nullptr;
    // Without the transaction layer a task runs without attaching and
    // aborting a transaction.
    auto attach = [thd] {
        if (g_txn_up.attach_own) g_txn_up.attach_own(thd);
    };
    const int level = ex_run(
        [&] {
            attach();
            if (run) run(task);
        },
        [&](int) {
            if (g_txn_up.abort_failed) g_txn_up.abort_failed(thd);
            attach();
        });
    if (level == 0) attach();
}

void check_task_handle_thds() {
    TaskPool& p = g_pool;
    MutexGuard g(&task_spin);
    int32_t want = 0;
    if (p.queued.load(std::memory_order_relaxed) > 0 && p.idle == 0 && p.last_take == p.last_seen_take) {
        int32_t room = aux_limit() - p.aux_workers;
        want = room < 2 ? (room > 0 ? room : 0) : 2;
        // Counted before they start, corrected for those that failed.
        p.aux_workers += want;
        p.workers.fetch_add(want);
        p.idle += want;
    }
    p.last_seen_take = p.last_take;
    g.unlock();
    if (want == 0) return;
    int started = make_aux_task_thds(want);
    MutexGuard again(&task_spin);
    p.aux_workers -= want - started;
    p.workers.fetch_sub(want - started);
    p.idle -= want - started;
}

void stop_task_thds() {
    g_pool.kill.store(true);
    // One post for each worker: each looks at the stop before it sleeps
    // again.
    for (int32_t n = g_pool.workers.load(); n > 0; --n) sem_post(&task_sema);
    while (g_pool.workers.load() > 0) usleep(10000);
}

void check_pools(uint32_t tick) {
    switch (tick % 10) {
        case 0: if (g_cluster_up.check_msg_pool) g_cluster_up.check_msg_pool(); break;
        case 3: if (g_cluster_up.check_rfc_pool) g_cluster_up.check_rfc_pool(); break;
        case 6: if (g_cluster_up.check_rpc_pool) g_cluster_up.check_rpc_pool(); break;
        case 9: check_task_handle_thds(); break;
        default: break;
    }
}

}  // namespace zv::runtime
