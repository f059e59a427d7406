// Internals of the write-back queue shared by the writer threads and the
// maintainers: taking queued buffers, completing them, the write-ahead
// check and the stop flags. Not for other layers.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/ns.h"

namespace zv::runtime { struct Thd; }
namespace zv::runtime { struct WordGuard; }

namespace zv::storage {

struct Buffer;
struct BuffGroup;

// Moves up to max buffers from the head of the waiting queue to the
// in-flight queue and counts them as being written. With budget, a buffer
// is taken only while reads and writes in progress leave room in
// max_aio_queue_length. Returns how many were taken.
int take_writes(Buffer** out, int max, bool budget);
// The end of a write that reached its file.
void complete_write(Buffer* b);
// The end of a write that did not (or was not tried because an earlier one
// failed): the buffer stays dirty, waiters learn of the failure, and the
// first failure stops the server. The error is already in ERROR.LOG.
void fail_write(Buffer* b);
// Waits until the log is on disk up to the highest redo_pos of the
// buffers; raises ERR_WB_LOG_BEHIND when it cannot get there.
void write_ahead(Buffer* const* bufs, int n);
// Sleeps on the writers' semaphore, which every buffer queued and the stop
// post, for at most ms milliseconds (ms < 0: until posted); true when the
// writers are to stop.
bool sleep_writers(int ms);
// Whether buffers wait on queue 1 for a writer.
bool writes_waiting();
// The writer wake-ups of the buffers a scope queues, posted at its end, one
// per WB_POSTS_PER buffers, or before the queueing thread waits for room in
// the queue: a pass of idle writes wakes a writer, which drains the queue,
// instead of every buffer waking one that writes it and sleeps again. Only
// around queueing that waits for nothing else (a wait for a buffer's holder
// could wait for writes the scope has not asked for yet).
constexpr int WB_POSTS_PER = 8;
struct WbPostsLater {
    WbPostsLater();
    ~WbPostsLater();
    WbPostsLater(const WbPostsLater&) = delete;
    WbPostsLater& operator=(const WbPostsLater&) = delete;
    int due = 0;  // buffers queued and not yet posted for
    WbPostsLater* outer;
};
// Writer threads running.
extern std::atomic<int> wbd_num;

// Prepares and queues every dirty buffer of a group of the shared pool,
// without waiting for lock holders.
void queue_all_dirty(BuffGroup* g);
// Queues a dirty buffer of the shared pool for writing: one held X once
// its holder let go (the thread waits as an S waiter, and queues it only
// when it is still dirty then), any other at once. The group's mutex is
// held on entry and on return.
void queue_dirty(BuffGroup* g, WordGuard& gl, Buffer* b);
// Queues every buffer of a group that became dirty at or before upto
// (sys_mclock); whether it queued any.
bool queue_dirty_upto(BuffGroup* g, int64_t upto);

// sys_mclock at the end of the last block read: the dirty-buffer
// maintainer writes idle blocks only while the disk has been idle.
extern std::atomic<int64_t> last_rbt;

// The writer thread body: the list-I/O writer when datafile_use_aio is on,
// else the synchronous one.
void wb_daem(Thd* thd);

// Stop requests of the two maintainers and how many of each run.
extern std::atomic<bool> kill_buffd;
extern std::atomic<bool> kill_maintd;
extern std::atomic<int> buffd_running;
extern std::atomic<int> maintd_running;

}  // namespace zv::storage
