// The scheduler's two queues, both under job_spin. The schedule queue is a
// binary heap ordered by (next run, queueing number), with a map from
// (database, job) to the queued record for the operations that name a job:
// a turn, a queueing and a removal each cost log n, so ten thousand jobs
// due at the same second start in one pass without walking the others.
// Jobs due at the same second keep the order they were queued in (the
// queueing number). The queue of ended jobs is a circular list behind a
// sentinel record, served first in, first out. Next-run times are computed
// outside job_spin on a job the caller holds unlinked.
#include "services/job/job_queue.h"

#include <pthread.h>
#include <semaphore.h>

#include <unordered_map>
#include <vector>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/mem.h"
#include "runtime/mono_clock.h"
#include "sql/job/job_next.h"

namespace zv::services {

namespace {

pthread_mutex_t job_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t job_sema;
bool sema_made = false;
// Never destroyed: a thread still running at exit may reach them.
std::vector<ZVJob*>& sched_heap = *new std::vector<ZVJob*>;  // the schedule queue
// Its jobs by (database, job).
std::unordered_map<uint64_t, ZVJob*>& sched_ids = *new std::unordered_map<uint64_t, ZVJob*>;
uint64_t queue_seq = 0;
ZVJob dead_q;  // sentinel of the queue of ended jobs
int32_t dead_n = 0;
// The job a turn holds unlinked while it hands out its run and computes
// its next time: a removal meanwhile marks it, and the turn then puts it
// where a removed job goes instead of queueing it again.
ZVJob* in_hand = nullptr;
bool in_hand_removed = false;

constexpr int64_t MAX_SLEEP_MS = 10000;
constexpr int64_t SEC_US = 1000000;

uint64_t job_key(int32_t db, int32_t job) {
    return uint64_t{static_cast<uint32_t>(db)} << 32 | static_cast<uint32_t>(job);
}

void make_empty(ZVJob* q) { q->next = q->prev = q; }
bool empty(const ZVJob* q) { return q->next == q; }

void unlink(ZVJob* j) {
    j->prev->next = j->next;
    j->next->prev = j->prev;
    j->next = j->prev = nullptr;
}

void link_after(ZVJob* at, ZVJob* j) {
    j->prev = at;
    j->next = at->next;
    at->next->prev = j;
    at->next = j;
}

bool is_running(const ZVJob* j) { return __atomic_load_n(&j->running, __ATOMIC_ACQUIRE) != 0; }

void free_job(ZVJob* j) {
    clr_job_sched_info(&j->sched);
    mc_free_owned(j);
}

// --- The heap, under job_spin.

bool before(const ZVJob* a, const ZVJob* b) {
    return a->next_run != b->next_run ? a->next_run < b->next_run : a->seq < b->seq;
}

void heap_place(ZVJob* j, size_t at) {
    sched_heap[at] = j;
    j->heap_at = static_cast<uint32_t>(at);
}

void sift_up(size_t at) {
    ZVJob* j = sched_heap[at];
    while (at > 0) {
        const size_t up = (at - 1) / 2;
        if (!before(j, sched_heap[up])) break;
        heap_place(sched_heap[up], at);
        at = up;
    }
    heap_place(j, at);
}

void sift_down(size_t at) {
    ZVJob* j = sched_heap[at];
    const size_t n = sched_heap.size();
    for (;;) {
        size_t child = 2 * at + 1;
        if (child >= n) break;
        if (child + 1 < n && before(sched_heap[child + 1], sched_heap[child])) ++child;
        if (!before(sched_heap[child], j)) break;
        heap_place(sched_heap[child], at);
        at = child;
    }
    heap_place(j, at);
}

ZVJob* earliest() { return sched_heap.empty() ? nullptr : sched_heap.front(); }

// Posts the semaphore when the job became the earliest.
void insert_job_to_queue(ZVJob* j) {
    j->seq = ++queue_seq;
    sched_heap.push_back(j);
    sift_up(sched_heap.size() - 1);
    sched_ids[job_key(j->db_id, j->job_id)] = j;
    if (earliest() == j) sem_post(&job_sema);
}

// The queued job (db, job), or null.
ZVJob* find_queued(int32_t db, int32_t job) {
    const auto it = sched_ids.find(job_key(db, job));
    return it == sched_ids.end() ? nullptr : it->second;
}

// Takes j off the schedule queue.
void unqueue(ZVJob* j) {
    const size_t at = j->heap_at;
    ZVJob* last = sched_heap.back();
    sched_heap.pop_back();
    const auto it = sched_ids.find(job_key(j->db_id, j->job_id));
    if (it != sched_ids.end() && it->second == j) sched_ids.erase(it);
    if (last == j) return;
    heap_place(last, at);
    if (at > 0 && before(last, sched_heap[(at - 1) / 2])) sift_up(at);
    else sift_down(at);
}

// Takes j off the schedule queue; a running job is left on the queue of
// ended jobs and null returned, else j, for the caller to free once
// job_spin is released.
ZVJob* take_off(ZVJob* j) {
    unqueue(j);
    if (is_running(j)) {
        link_after(dead_q.prev, j);
        ++dead_n;
        return nullptr;
    }
    return j;
}

int64_t seconds(int64_t us) { return us / SEC_US; }

}  // namespace

void init_job_scheduler() {
    if (!sema_made) {
        sem_init(&job_sema, 0, 0);
        sema_made = true;
    }
    MutexGuard g(&job_spin);
    for (ZVJob* j : sched_heap) free_job(j);
    sched_heap.clear();
    sched_ids.clear();
    if (dead_q.next)
        while (!empty(&dead_q)) {
            ZVJob* j = dead_q.next;
            unlink(j);
            free_job(j);
        }
    make_empty(&dead_q);
    dead_n = 0;
}

bool sched_queue_add_job(JobType type, int32_t db, int32_t job, int64_t begin_us, int64_t end_us,
                         const char* schedule, bool auto_drop, int64_t now) {
    ZVJob* j = static_cast<ZVJob*>(mc_alloc0(as_ctx(&cata_mem), sizeof(ZVJob)));
    try {
        parse_job_sched_str(as_ctx(&cata_mem), schedule, &j->sched);
    } catch (...) {
        free_job(j);
        throw;
    }
    j->type = type;
    j->db_id = db;
    j->job_id = job;
    j->begin = seconds(begin_us);
    j->end = seconds(end_us);
    j->auto_drop = auto_drop;
    j->next_run = compute_next_runtime(j->begin, now, j->sched);
    if (j->next_run == JOB_NEVER) {
        free_job(j);
        return false;
    }
    // One record per job: a job queued again replaces its earlier record.
    ZVJob* replaced = nullptr;
    {
        MutexGuard g(&job_spin);
        if (ZVJob* old = find_queued(db, job)) replaced = take_off(old);
        else if (in_hand && in_hand->db_id == db && in_hand->job_id == job) in_hand_removed = true;
        insert_job_to_queue(j);
    }
    if (replaced) free_job(replaced);
    return true;
}

void sched_queue_remove_job(int32_t db, int32_t job) {
    ZVJob* freed = nullptr;
    {
        MutexGuard g(&job_spin);
        if (ZVJob* j = find_queued(db, job)) freed = take_off(j);
        else if (in_hand && in_hand->db_id == db && in_hand->job_id == job) in_hand_removed = true;
    }
    if (freed) free_job(freed);
}

void unreg_db_jobs(int32_t db) {
    std::vector<ZVJob*> freed;
    {
        MutexGuard g(&job_spin);
        if (in_hand && in_hand->db_id == db) in_hand_removed = true;
        std::vector<ZVJob*> of_db;
        for (ZVJob* j : sched_heap)
            if (j->db_id == db) of_db.push_back(j);
        for (ZVJob* j : of_db)
            if (ZVJob* f = take_off(j)) freed.push_back(f);
    }
    for (ZVJob* j : freed) free_job(j);
}

void sched_queue_set_job_auto_drop(int32_t db, int32_t job, bool flag) {
    MutexGuard g(&job_spin);
    if (ZVJob* j = find_queued(db, job)) j->auto_drop = flag;
}

void sched_queue_set_job_begin_t(int32_t db, int32_t job, int64_t begin_us, int64_t now) {
    ZVJob* j = nullptr;
    {
        MutexGuard g(&job_spin);
        j = find_queued(db, job);
        if (!j) return;
        unqueue(j);
    }
    j->begin = seconds(begin_us);
    j->next_run = compute_next_runtime(j->begin, now, j->sched);
    MutexGuard g(&job_spin);
    insert_job_to_queue(j);
}

void sched_queue_set_job_end_t(int32_t db, int32_t job, int64_t end_us, int64_t now) {
    ZVJob* freed = nullptr;
    {
        MutexGuard g(&job_spin);
        ZVJob* j = find_queued(db, job);
        if (!j) return;
        j->end = seconds(end_us);
        if (j->end <= now) {
            j->past_end = true;
            freed = take_off(j);
        }
    }
    if (freed) free_job(freed);
}

void sched_queue_set_job_sched_str(int32_t db, int32_t job, const char* schedule) {
    // Parsed before job_spin is taken: a failed parse leaves the job as it
    // was, and the error passes on with nothing held.
    JobSchedule fresh{};
    try {
        parse_job_sched_str(as_ctx(&cata_mem), schedule, &fresh);
    } catch (...) {
        clr_job_sched_info(&fresh);
        throw;
    }
    JobSchedule old{};
    {
        MutexGuard g(&job_spin);
        ZVJob* j = find_queued(db, job);
        if (j) {
            old = j->sched;
            j->sched = fresh;
        } else {
            old = fresh;
        }
    }
    clr_job_sched_info(&old);
}

bool sched_turn(int64_t now_us, const SchedHooks& hooks, int64_t* sleep_ms) {
    const int64_t now = now_us / SEC_US;
    ZVJob* j = nullptr;
    bool due = false;
    {
        MutexGuard g(&job_spin);
        if (earliest() && earliest()->next_run <= now) {
            j = earliest();
            unqueue(j);
            due = true;
            in_hand = j;
            in_hand_removed = false;
        } else if (!empty(&dead_q) && !is_running(dead_q.next)) {
            j = dead_q.next;
            unlink(j);
            --dead_n;
        } else {
            // Until the due second begins, counting the part of the current
            // second already gone: a sleep of whole seconds would start the
            // job up to a second late.
            int64_t ms = MAX_SLEEP_MS;
            if (const ZVJob* first = earliest()) {
                const int64_t ahead_s = first->next_run - now;  // at least 1
                if (ahead_s <= MAX_SLEEP_MS / 1000) ms = (ahead_s * SEC_US - (now_us - now * SEC_US) + 999) / 1000;
            }
            *sleep_ms = ms;
            return false;
        }
    }
    if (!due) {
        if (j->past_end) hooks.job_ended(j);
        free_job(j);
        return true;
    }
    if (j->end > 0 && j->end < j->next_run) {
        MutexGuard g(&job_spin);
        in_hand = nullptr;
        j->past_end = true;
        link_after(dead_q.prev, j);
        ++dead_n;
        return true;
    }
    // A run still under way skips this due time.
    const bool start = !is_running(j);
    if (start) __atomic_store_n(&j->running, 1u, __ATOMIC_RELEASE);
    const int64_t due_at = j->next_run;
    j->next_run = compute_next_runtime(due_at, now > due_at ? now : due_at, j->sched);
    if (start) hooks.start_run(j);
    bool never = false;
    {
        MutexGuard g(&job_spin);
        const bool removed = in_hand_removed;
        in_hand = nullptr;
        never = j->next_run == JOB_NEVER && !removed;
        if (!never || is_running(j)) {
            // Removed meanwhile, past its end, or a rule that is over while
            // its run goes on: it waits for the run on the queue of ended
            // jobs (and is freed by the next turn when it has none).
            if (removed || never || (j->end > 0 && j->next_run > j->end)) {
                j->past_end = !removed && !never;
                link_after(dead_q.prev, j);
                ++dead_n;
            } else {
                insert_job_to_queue(j);
            }
            return true;
        }
    }
    hooks.job_never(j);
    free_job(j);
    return true;
}

void job_run_done(ZVJob* job) {
    bool ended = false;
    {
        // Under job_spin: once the flag is clear, a turn may free an ended
        // job, so its link is read first.
        MutexGuard g(&job_spin);
        ended = job->next != nullptr;
        __atomic_store_n(&job->running, 0u, __ATOMIC_RELEASE);
    }
    // Only an ended job waits for its run to finish; a queued one is
    // handled at its next time. Ten thousand runs ending together then cost
    // the scheduler no wake-ups.
    if (ended) post_job_sema();
}

void post_job_sema() {
    if (sema_made) sem_post(&job_sema);
}

bool wait_job_sema(int64_t ms) { return sema_made && sem_wait_ms(&job_sema, ms); }

int32_t sched_queue_size() {
    MutexGuard g(&job_spin);
    return static_cast<int32_t>(sched_heap.size());
}

int32_t sched_dead_size() {
    MutexGuard g(&job_spin);
    return dead_n;
}

int64_t sched_job_next_run(int32_t db, int32_t job) {
    MutexGuard g(&job_spin);
    const ZVJob* j = find_queued(db, job);
    return j ? j->next_run : -1;
}

}  // namespace zv::services
