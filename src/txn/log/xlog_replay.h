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

// Replays the log from where it was opened to its end and makes that end
// the end of the log; returns the number of records replayed. Prints
// "Repairing database..." and "Rollforward repairing...", and logs the
// event "REPAIR". A replay function's failure (0) is not looked at; errors
// it raises pass on.
uint64_t xlog_rollforward();
