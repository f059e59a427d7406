// The task pool: every unit of work without a service thread of its own
// (client requests, scheduled jobs, plan fragments of other nodes, stream
// synchronisations) is queued here and run by task_thd_num workers, helped
// by auxiliary workers that the main loop adds under load and that retire
// when idle. Requests of sessions inside a writing transaction have a queue
// of their own that the workers prefer.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "runtime/thd.h"
#include "runtime/upcall.h"

namespace zv::exec { struct ZVParam; }

namespace zv::runtime {

using zv::exec::ZVParam;

struct DBC;

enum TaskKind : uint32_t {
    TASK_REQUEST = 1,
    TASK_EJECT = 2,
    TASK_JOB = 9,
    TASK_STREAM_SYNC = 14,
    TASK_KIND_MAX = 16,
};

// Head of every queued unit of work; the payload follows by kind. Producers
// allocate tasks from any context; the pool frees them after the run.
struct Task {
    uint32_t kind;
    Task* next;       // link in its queue
    MemCtx* own_mem;  // cleared and freed after the run, when set
    void* reserved;
};

// A client request (kind 1), from task_mem.
struct Request {
    Task head;
    DBC* session;
    uint32_t param_count;
    ZVParam* params;
};

// Where the runner of a task kind is kept: an entry of the owning layer's
// upcall table (kind 1 requests, 2 plan fragments, 9 jobs, 14 stream
// synchronisations), null for other kinds. Kind 1 runs as is (it handles
// its own errors); the other kinds run inside exec_task's error frame; a
// kind whose runner is not bound (its layer is not built) does nothing. The
// composition root fills the tables; tests set runners through this.
TaskRunFn* task_runner_slot(uint32_t kind);

// Memory of Request records: locked, 2 MB chunks.
extern BinMem* task_mem;
// Guards the queues and the counters.
extern pthread_mutex_t task_spin;

// Time base of the auxiliary workers, in milliseconds: their semaphore wait
// (ordinary workers wait until a task or the stop posts), their idle window
// and the idle time over which one retires. Tests shorten them.
struct TaskPoolTimes {
    uint32_t wait_ms;         // 1000
    uint32_t idle_window_ms;  // 100000
    uint32_t idle_limit_ms;   // 300000
};
void set_task_pool_times(const TaskPoolTimes& t);

// Counters of the pool, read under task_spin.
struct TaskPoolInfo {
    int32_t queued;
    int32_t workers;      // alive, ordinary and auxiliary
    int32_t aux_workers;
    int32_t idle;
};
TaskPoolInfo get_task_pool_info();
// Whether the idle workers outnumber the queued tasks (each queued task
// has an idle worker to take it, and one is left), read without the pool's
// mutex: a hint, which may be stale when acted on.
bool task_pool_has_room();
// A descriptor that polls readable once a task waited with no idle worker
// to take it, until the queue empties; -1 when it could not be made.
int task_pool_short_fd();

// Start-up: the semaphore, task_mem and task_thd_num ordinary workers, which
// wait until the server runs. Returns how many workers started.
int init_task_pool();
// A zeroed request of kind 1 for the session, from task_mem.
Request* make_request(DBC* session);
// Queues a task and wakes one worker; returns the result of the post.
int add_task(Task* task);
// Whether a task is queued or running (a worker is not idle): the main
// loop then keeps the clock fine-grained.
bool task_pool_busy();
// Takes the next task by the worker's turn counter (starting at 0), or null.
// Called with task_spin held.
Task* get_task(int32_t& turn);
// The loop of a worker thread (kinds 7 and 8).
void task_proc_loop(Thd* thd);
// Between two requests that one request task runs for its session (its
// worker kept the session for the next request): releases what the first
// left, as the end of a task does, and clears the thread record as for a
// new task.
void renew_task_thd(Thd* thd);
// Runs a task of any kind but 1 inside an error frame.
void exec_task(Task* task);
// The main loop's check of the pool, every 100 ms: with work queued, no
// worker idle and no task taken since the previous check, two auxiliary
// workers start, up to max_aux_task_thd (0 or less: 4 x task_thd_num).
void check_task_handle_thds();
// Shut-down: workers run what is queued, then end; returns when none is left.
void stop_task_thds();

// The main loop's pool checks, spread over a cycle of ten ticks: 0 node
// messages, 3 remote calls, 6 pipes (the cluster layer's upcalls), 9 tasks.
void check_pools(uint32_t tick);

}  // namespace zv::runtime
