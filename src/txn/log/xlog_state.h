// The state the log's files share: the ring buffer and its counters, the
// waiters, the log files and the archiver. Internal to src/txn/log.
//
// Locks, in this order: put_mutex serialises placing records and reading
// them back (a reader never sees a half-placed record); spin guards the
// counters and the waiter list, and is the only lock the writer takes, so
// it keeps writing while a record is copied into the ring. Nobody waits or
// does I/O under spin.
//
// Writing to the files is a turn (XLog::writing) that one thread holds at a
// time: the writer thread, or a committing thread that found the turn free
// or was handed it by the committer before it, and writes and syncs its own
// record with those of the waiters queued meanwhile. Only the holder moves
// the written position, so the files are written in log order.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <thread>

#include "txn/log/xlog.h"

namespace zv::txn {

// A thread waiting for the writer: until the files hold target, or, with
// target 0, until the ring has room. It lives on the waiting thread's stack.
// The round that takes it is the next one to begin after it is queued (a
// round takes every waiter its bytes cover, and a waiter's target is never
// past the end placed when it queued). Its state is its own futex word: the
// holder of the turn sets the end state and wakes it alone, with no system
// call when it has not gone to sleep yet.
//
// A committing waiter (can_lead) may instead be handed the turn (XW_LEAD)
// by a committer that ends its own round while others wait: it then runs
// the next round itself, which takes it too, instead of the writer thread
// being woken to run it and then waking it in turn.
constexpr uint32_t XW_WAITING = 0;
constexpr uint32_t XW_DONE = 1;
constexpr uint32_t XW_FAILED = 2;  // woken because the log failed, not because it was written
constexpr uint32_t XW_LEAD = 3;    // handed the turn to write: runs the next round
constexpr uint32_t XW_ASLEEP = 4;  // still waiting, asleep on the word: the setter wakes it
struct XWaiter {
    XWaiter* next = nullptr;
    uint64_t target = 0;
    uint32_t round = 0;  // the number of the round that takes it (set when queued)
    bool can_lead = false;  // a committer, which may run the next round
    std::atomic<uint32_t> state{XW_WAITING};

    XWaiter() = default;
    XWaiter(const XWaiter&) = delete;
    XWaiter& operator=(const XWaiter&) = delete;
};

// Bits of XLog::state.
constexpr uint32_t XS_RUNNING = 0x01;  // records can be placed
constexpr uint32_t XS_FAILED = 0x02;   // a write failed: nothing more is placed or written
constexpr uint32_t XS_WRITER = 0x04;   // the writer runs: threads may wait for it
constexpr uint32_t XS_STOP = 0x80;     // the writer is asked to stop

constexpr uint32_t XARCH_NONE = 0xFFFFFFFFu;

struct XLog {
    pthread_mutex_t put_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t spin = PTHREAD_MUTEX_INITIALIZER;
    // Placers wait here, with put_mutex, while their record would overwrite
    // a log file still needed; a saved checkpoint wakes them.
    pthread_cond_t reuse_cv = PTHREAD_COND_INITIALIZER;
    sem_t sema;  // wakes the writer

    // The ring: buff[0, size); bytes [r_off, w_off) (wrapping) are placed but
    // not yet written, free_size bytes are free. Only placers, holding
    // put_mutex, take from free_size and only the writer gives back: a
    // placer that reads enough of it has that room until it publishes.
    uint8_t* buff = nullptr;
    uint64_t size = 0;
    uint64_t w_off = 0;
    uint64_t r_off = 0;
    std::atomic<uint64_t> free_size{0};
    // Log positions: the end of the log, how far the files hold it (written,
    // maybe not yet synced), how far they hold it synced, and where the log
    // was opened (the ring holds nothing older). put_pos changes under
    // put_mutex, and under spin too when the placement queues a waiter or
    // takes the turn to write; it is stored (release) after the bytes it
    // covers are in the ring. wrt_pos changes under spin. The tests that
    // only steer (throttling, a transaction holding the log, waking the
    // writer) read them with neither.
    std::atomic<uint64_t> put_pos{0};
    std::atomic<uint64_t> wrt_pos{0};
    uint64_t syn_pos = 0;
    uint64_t min_put_pos = 0;
    // Which of the two slots was written since its last sync, and when the
    // oldest such write was (monotonic ms, 0: none); only the holder of the
    // turn reads or changes them.
    bool unsynced[2] = {false, false};
    int64_t unsynced_ms = 0;
    // How far each slot's file is known to hold written blocks ahead of
    // the written position (byte offsets in the file); only the holder of
    // the turn reads or changes them (xlog_writer.cpp, write_ring).
    uint64_t prepared[2] = {0, 0};
    XWaiter* wait_head = nullptr;
    XWaiter* wait_tail = nullptr;
    bool writing = false;  // a thread holds the turn to write (under spin)
    // The writer sleeps with everything placed synced, without a time
    // limit: the next placement wakes it. Set under spin; a placement that
    // publishes without spin reads it after storing put_pos.
    std::atomic<bool> writer_idle{false};
    // The writer sleeps without a time limit while a committer holds the
    // turn; the committer that hands the turn back (to nobody) wakes it.
    // Under spin.
    bool writer_parked = false;
    uint32_t rounds = 0;   // rounds begun (under spin)
    std::atomic<uint32_t> state{0};
    uint32_t grp_id_gen = 0;  // under put_mutex
    // Position of the last checkpoint record placed (under put_mutex): a
    // block changed after it logs its full image once.
    uint64_t image_pos = 0;

    // Positions the saved control header keeps, and whether a checkpoint
    // was asked for since the last one saved.
    std::atomic<uint64_t> kept_chkpt{0};
    std::atomic<uint64_t> kept_repair{0};
    std::atomic<bool> ckpt_asked{false};
    // The reuse limit last computed (changed under put_mutex). It never
    // falls, as every needed position only grows, so a record that fits
    // below it needs no new computation.
    std::atomic<uint64_t> limit_cache{0};
    // What the rollbacks of the active transactions may still log (their
    // undo debt): room below the reuse limit that only a rollback's own
    // placements use, so that a transaction failed for holding the log
    // back can always be undone.
    std::atomic<uint64_t> rollback_debt{0};
    // Room promised to changes that hold blocks a checkpoint waits for
    // (XlogRoom) and not yet used by them; changed under put_mutex, read
    // without it only to steer.
    std::atomic<uint64_t> promised{0};
    // Room kept for the records each checkpoint places right after its own
    // (xlog_add_ckpt_tail).
    std::atomic<uint64_t> ckpt_tail{0};
    // Waits for room below the reuse limit begun so far (each timed wait on
    // reuse_cv counts): tests read it to know a placer stands at the limit.
    std::atomic<uint64_t> reuse_waits{0};
    // Promises count anew at each opening of the log (its number). Threads
    // that make many small changes keep up to keep bytes of promised room
    // between them (XlogRoom with keep); at most keepers_max threads, so
    // that what they keep stays an eighth of a file. keepers counts them
    // (under put_mutex).
    std::atomic<uint32_t> opening{0};
    uint64_t keep = 0;
    uint32_t keepers_max = 0;
    uint32_t keepers = 0;
    XlogHooks hooks{};

    // The files: grp_num groups of two, file n of the log in slot n % 2.
    int grp_num = 0;
    uint64_t file_size = 0;
    std::string path[2][2];     // database paths
    std::string os_path[2][2];  // as opened
    int fd[2][2] = {{-1, -1}, {-1, -1}};
    std::atomic<uint32_t> last_xfn{0};  // number of the file being written
    int32_t arch_mode = 0;               // xlog_archive_mode as the log was opened

    // The archiver: the number of the file it copies (XARCH_NONE when idle)
    // and the one archive kept open for readers (under put_mutex).
    std::thread arch;
    std::atomic<uint32_t> archiving_fn{XARCH_NONE};
    uint32_t curr_arch_fn = XARCH_NONE;
    int curr_arch_fd = -1;

    std::thread writer;
};

extern XLog xl;

// The writer thread's body (xlog_writer.cpp).
void redo_logd();

// One round of writing: what the holder of the turn took, under spin.
struct XRound {
    uint64_t at = 0;       // log position of the first byte to write
    uint64_t from = 0;     // its ring offset
    uint64_t pending = 0;  // bytes to write
    XWaiter* taken = nullptr;  // the waiters the round covers
    uint32_t round = 0;    // its number (0: no round was taken)
    bool sync = false;     // the round ends with a sync: something durable waits
    bool hand_off = false;  // run by a committer: the turn goes to a waiting committer next
};
// Under spin: whether the next round may be run by a committing thread:
// the log runs, is not stopping, and everything placed lies in the file
// being written (switching files is the writer thread's).
bool xlog_lone_round_ok();
// Under spin: whether a committing thread may take the turn and write
// itself: the turn is free and xlog_lone_round_ok.
inline bool xlog_lone_ok() { return !xl.writing && xlog_lone_round_ok(); }
// Under spin, with the turn free: takes it, everything placed so far and
// the waiters that covers. The round syncs when one of them waits for a
// position (not only for ring room), or when sync is given.
XRound xlog_begin_round(bool sync);
// Writes what the round took, syncs it when the round says so, advances
// the written (and then the synced) position and wakes the waiters. The
// turn then goes, for a round with hand_off, to the first waiting
// committer while a committer may run the next round (xlog_lead); else it
// is handed back, and when more waits for another round the writer
// thread is woken. False after a failure (the waiters then woken as
// failed).
bool xlog_run_round(const XRound& r);
// A waiter handed the turn (XW_LEAD) runs the next round, which takes
// it too (its state is then XW_DONE or XW_FAILED); when the log no longer
// lets a committer run it (the round would switch files, the log stops),
// hands the turn back to the writer thread and waits again (XW_WAITING).
void xlog_lead(XWaiter* w);
// Whether the bytes placed and not yet written are enough to wake the
// writer for them alone (without anyone waiting); read without spin by a
// placement that publishes without it, a reading that only steers. Inline:
// every placement asks.
inline bool xlog_worth_a_round() { return xl.put_pos.load() - xl.wrt_pos.load() >= xl.size / 8; }
// Takes every waiter off the list and wakes it as failed; under spin.
void xlog_wake_all_failed();
// Gives each waiter of the list, all taken by round, its end state (XW_DONE
// or XW_FAILED) and wakes each one that sleeps. A waiter may be gone as
// soon as its state is set.
void xlog_release(XWaiter* list, uint32_t round, uint32_t state);
// Sets a waiter's state and wakes it when it sleeps; it may be gone as
// soon as the state is set.
void xlog_set_waiter(XWaiter* w, uint32_t state);
// Sleeps until the waiter's state is set; returns it.
uint32_t xlog_await(XWaiter* w);
// Marks the log failed, wakes every waiter as failed, logs the row (naming
// the path and the system error) and stops the server (status 1).
void xlog_fail(int row, const std::string& path, int err);
// The same for an error the calling thread raised, caught and so logged.
void xlog_fail_raised();
// Asks for a forced checkpoint once until the next one is saved.
void xlog_ask_ckpt();
// The descriptor from which file number n can be read, or -1; under
// put_mutex (xlog_file.cpp).
int get_xfh(uint32_t n);
// Closes every log file and the open archive.
void close_xlog_files();
// Starts the archiver of the filled file xfn; the previous one has ended
// (xlog_arch.cpp).
void start_archive(uint32_t xfn);
// Waits until no archive runs.
void wait_archive();

}  // namespace zv::txn
