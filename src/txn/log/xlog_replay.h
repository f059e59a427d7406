// Roll-forward: after a stop that did not close the log cleanly, every
// record from the roll-forward start (the checkpoint position the log was
// opened at) to the end of the log is replayed through the replay function
// its type registered (xlog_type.h), so the data files hold every logged
// change. A torn record, or a group whose tail is missing or does not match
// its head, ends the log there; the next record placed overwrites the torn
// tail.
//
// Runs on the start-up thread before any other thread logs; the system
// state is 5 (recovering) from then on, until the start-up reports the
// server running.
#pragma once

#include <cstdint>

#include "txn/ns.h"

namespace zv::storage { struct Tablespace; }

namespace zv::txn {

// Replays the log from where it was opened to its end and makes that end
// the end of the log; returns the number of records replayed. Prints
// "Repairing database..." and "Rollforward repairing...", and logs the
// event "REPAIR". The log ends at the first record that cannot be read
// whole (torn or stale: its stamp does not match) or at an incomplete
// group. A replay function's failure (0) raises ERR_REPLAY_FAILED at level
// LV_SYSTEM, so the start stops; errors it raises pass on.
uint64_t xlog_rollforward();

// A block the roll-forward reads fails its checksum: a crash tore its write.
// The block's first change since the checkpoint logged its image, but a
// record before that change may look at the block (a store's directory
// record, say). Writes the block's next image in the log, from the record
// being replayed on, over the block; that image holds what the block held
// since the checkpoint, plus at most that first change. false outside the
// roll-forward or when the log holds no later image of the block.
bool restore_torn_blk(const Tablespace* space, uint32_t blk);

}  // namespace zv::txn
