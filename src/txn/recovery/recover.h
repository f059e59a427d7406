// Recovery: after a stop that did not close the log cleanly, the start-up
// repairs the database in two passes over the log. Roll-forward (the log's
// xlog_rollforward) replays every record from the checkpoint to the end of
// the log through the replay functions their owners registered, and
// meanwhile collects the transactions that never ended (the start and end
// records, and the list of the checkpoint record). Roll-back then walks the
// log backwards from its end and undoes those transactions through the
// registered undo functions, closing each with an end record.
//
// Soundness: a replay that raises stops the start (the caller ends the
// process with status 3 and the error): the server never opens a database
// half recovered. The backward walk reads every record back to the oldest
// position a rollback may need (REPAIR_XPOS); one that cannot be read while
// transactions remain to be undone stops the start the same way. A crash at
// any point of recovery is safe: the records roll-back wrote (undo
// functions log their changes, end records close what is undone) are
// replayed by the next start, which then undoes what is left.
//
// Runs on the start-up thread before other threads work; set_mtrans_commit
// and chk_mtrans_commit may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "txn/log/xlog_rec.h"

namespace zv::txn {

// Registers the replay (and undo) functions of the transaction records:
// start, end, checkpoint, row count and the undo marks. Start-up, before
// roll-forward.
void init_trans_xlog();

// Repairs the database at start-up: roll-forward from where the log was
// opened, then roll-back of the unfinished transactions. The log and the
// tablespaces must be open and the next transaction id loaded; the forced
// checkpoint that follows at start-up puts the repair into the data files
// (until then a crash repairs again from the same start). Prints "Repairing database...",
// "Rollforward repairing..." and "Rollback repairing..." and logs the event
// REPAIR. Raises ERR_REPAIR_LOG (level 29) when the log cannot be read back
// far enough, and passes on what replay or undo functions raise. The
// system state is SYS_RECOVERING during the passes and back to what it was
// when the repair returns or raises.
void repair_database();

// Called between roll-forward and roll-back, once the replayed store
// directory is complete and before undo may store values through the
// layers above (the server rebuilds the overflow area's table there).
// Null: nothing is called.
extern void (*g_repair_between_passes)();

// The roll-back pass alone (repair_database runs it after roll-forward).
void xlog_rollback();

// Adds an unfinished transaction unless its own id is listed.
void add_act_trans(const XTrans& t);
// The transactions roll-forward found unfinished (what roll-back undoes).
std::vector<XTrans> unfinished_trans();

// The ids (at their origin) of transactions spanning nodes known to have
// committed, for the other nodes' recovery: the last 2048 are kept.
void set_mtrans_commit(uint64_t id);
bool chk_mtrans_commit(uint64_t id);

}  // namespace zv::txn
