// Checkpoints bound the work of recovery. A checkpoint places a record
// listing the active transactions, makes sure every change logged before it
// is in the data files, and then records in the control header where
// roll-forward starts (CHKPT_XPOS, the record's position) and the oldest
// position roll-back may need (REPAIR_XPOS). Log files before both are free
// to be reused.
//
// Two kinds: the forced checkpoint does everything at once (start-up,
// shut-down, operations that change files, and whenever the log asks for
// one because it is about to need a file again); the periodic one, run
// every checkpoint_time seconds by the checkpoint thread, spreads the work over
// two runs, so that it never waits for blocks dirtied after its previous
// run. Each logs the event "CKPT" (forced) or "CKPT1" (the second phase of a
// periodic one) with "System checkpoint start" and "System checkpoint ok".
//
// The data files: a checkpoint has the buffer pool write every buffer that
// became dirty before its record (flush_buffs by the pool's clock), which
// also syncs the data files.
//
// Concurrency: at most one checkpoint runs at a time; transactions keep
// running meanwhile. An error raised inside leaves the control header with
// its previous positions.
#pragma once

#include <cstdint>

#include "txn/log/xlog_rec.h"

namespace zv::txn {

struct XlogTail;

// What a checkpoint needs of other layers, registered at start-up; an unset
// entry is skipped (its layer has nothing to do yet).
struct CkptOps {
    // Writes every changed store record back to its block, without logging.
    void (*save_store_ctls)();
    // The oldest first log position of the active transactions; XPOS_NONE
    // (or 0) when none has logged.
    uint64_t (*trans_min_xpos)();
    // Writes up to max active transactions into out; returns how many are
    // active (possibly more than max).
    uint32_t (*active_trans)(XTrans* out, uint32_t max);
    // Writes into tail, within its room, the records of work logged before
    // each checkpoint's record that a crash could leave undone and that the
    // roll-forward from the record must still meet: they are placed right
    // after it. Called while no record can be placed: it must not place
    // records or wait for the log.
    void (*relog)(XlogTail* tail);
};
void set_ckpt_ops(const CkptOps& ops);

// Start-up: resets the periodic cycle.
void init_checkpoint();

// The forced checkpoint; returns when complete. The log must be open.
// While an active transaction holds the oldest needed log file back and
// the log is short of room, it places no record (reg_ckpt_item): the
// buffers are written, the positions stay.
void forcibly_checkpoint();

// Start-up, once the log and the tablespaces are open and, when the last
// stop was not clean, the repair ended: records in the control header that
// the database is open, so that a start after a crash from here on repairs
// it. After a clean stop the header's roll-forward start is the end of the
// log, where no record lies: a forced checkpoint first places one there
// (saved while the header still says clean, which a crash then finds at
// the checkpoint's place), so that the header never says open without a
// record to start from. The log must be open; nothing else may have been
// logged since it was opened. ERR_CTL_WRITE.
void mark_db_open();

// One periodic run: the second phase of the previous run (its buffers
// written, its record made the roll-forward start), then a new record (none
// as above, and then the next run has no second phase). A forced checkpoint
// in between resets the cycle: the next run has no second phase.
void smoothly_checkpoint();

// Starts and stops the thread that runs forced checkpoints on request and,
// while the server runs, smoothly_checkpoint every checkpoint_time seconds.
// A checkpoint failing there with a level of 29 or above stops the server,
// as the log waiting for it could not go on.
void start_ckpt_thd();
void stop_ckpt_thd();
// Asks that thread for a forced checkpoint and returns at once (the log's
// request when it is about to need a file again).
void request_ckpt();

}  // namespace zv::txn
