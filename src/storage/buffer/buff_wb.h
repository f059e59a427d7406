// Write-back of both buffer pools: one queue of buffers to write, served by
// writer threads (synchronous, or one on POSIX list I/O when
// datafile_use_aio is on), the block read and write of the pools, the
// flushes used by checkpoints, recovery and shut-down, and the maintenance
// threads of the shared pool (memory maintainer: keeps free frames by
// evicting from the oldest age bucket; dirty-buffer maintainer: writes
// blocks dirty for nearly a checkpoint period, or idle while the disk is).
//
// Write-ahead: a block is written only once the log is on disk up to its
// buffer's redo_pos. The log registers how the pool learns that (BuffLogOps).
//
// A write that fails never counts as done: the buffer stays dirty, the
// error goes to ERROR.LOG and the server stops (fatal_stop, status 1).
// From then on nothing more is written and every flush raises
// ERR_WB_FAILED, so no checkpoint completes after a lost write.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/ns.h"

namespace zv::runtime { struct StorageUpcalls; }
namespace zv::runtime { struct Thd; }

namespace zv::storage {

struct Buffer;
struct Tablespace;

// What the pool needs of the log, filled by the log at start-up.
struct BuffLogOps {
    // Writes the log up to pos when it is not there yet and waits until it
    // is; returns the position up to which the log is then on disk. A
    // result below pos means the log could not get there: the block is not
    // written. Called by writer threads without any pool lock held.
    uint64_t (*flush_to)(uint64_t pos);
    // Called when a block read from disk fails its checksum. During the
    // roll-forward the log may hold an image of the block further on (a
    // crash tore the block's write after its first change since the
    // checkpoint logged it), which a replayed record that only looks at the
    // block needs before the roll-forward reaches it: writes that image over
    // the block and returns true. false when there is none.
    bool (*restore_torn)(const Tablespace* space, uint32_t blk);
};
extern BuffLogOps g_buff_log;

// Sets up the write-back queue (start-up, after init_buff_mgr and before
// the threads start); also clears a stop or failure of an earlier run in
// the same process.
void init_buff_io();
// Fills the loops of the buffer thread kinds (memory maintainer,
// dirty-buffer maintainer, writers, swap-pool maintainer) into the storage
// layer's upcall table; start_buff_thds then starts them.
void set_buff_loops(StorageUpcalls& up);

// Reads the block of b into its frame: 1, or 0 when the block lies outside
// its tablespace's files. raw: do not decipher (the swap pool never
// deciphers and reads without checksums). Raises on an I/O or checksum
// failure.
bool read_buff(Buffer* b, bool raw);
// Queues a buffer prepared for writing. The mutex of its group is held on
// entry and on return: the buffer counts as queued for wait_wb_finish from
// the call on, also while the thread waits with the mutex released for one
// of the max_aio_queue_length slots of buffers queued or in flight.
struct GroupGuard;
void write_buff(Buffer* b, GroupGuard& gl);
// Waits until the buffers queued or in flight at the call, or waiting for a
// slot, are written.
// false when any of them failed.
bool wait_wb_finish();
// How many idle-time writes may be queued now.
int get_wb_allow_num();

// Writes every dirty buffer of the shared pool, waits for the writes and
// syncs the data files. It does not wait for lock holders: it serves
// recovery and the closing of the tablespaces, when no other thread changes
// blocks. Raises ERR_WB_FAILED when a write failed (now or earlier) and the
// sync errors of the data files.
void flush_all_buffs();
// Checkpoints: writes every buffer that became dirty at or before clock
// (sys_mclock), waiting for X holders, then waits for the writes and syncs
// the data files. Raises like flush_all_buffs.
void flush_buffs(int64_t clock);

// Stop the dirty-buffer maintainer (which writes every dirty buffer first)
// and then the memory maintainer; stop the writers. Shut-down calls them in
// this order, after the log is closed.
void stop_buff_thds();
void stop_wb_thds();

// Whether a write-back failed in this process.
bool wb_failed();
// Whether writer threads run: a flush (and so a checkpoint) waits for them.
bool wb_writers_running();

// Counters: blocks and bytes read (counted when a read ends) and written
// (counted when a buffer is queued).
struct WbStats {
    uint64_t reads;
    uint64_t read_bytes;
    uint64_t writes;
    uint64_t write_bytes;
};
WbStats get_wb_stats();

}  // namespace zv::storage
