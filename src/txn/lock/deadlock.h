// Local deadlock detection. Threads waiting in the lock table can wait for
// each other in a circle; a service thread (kind 27) looks at the waiters
// every dead_lock_chk_delay milliseconds (none runs when the setting is 0),
// builds the graph of who waits for whom, and wakes victims until no circle
// is left. A victim's lock call raises ERR_DEADLOCK and its request rolls
// the transaction back.
//
// A waiter W waits for a waiting thread U when U works for a transaction
// that holds W's id in a mode W's request cannot be granted beside (every
// other holder, for an id wait), or when U queues ahead of W on the same
// id. A request for a cluster-wide id that the node's grant does not cover
// waits for the master, not for the node's compatible holders. Victims are chosen
// only among threads on a circle of this graph: the one that began waiting
// first, never one that began in the current second; a thread that waits
// for a circle without being on it is left alone.
#pragma once

#include <cstdint>

#include "txn/ns.h"

namespace zv::runtime { struct Thd; }

namespace zv::txn {

// The clock of wait starts: monotonic seconds.
int64_t lock_clock_seconds();

// One check at time now: when the oldest waiter has waited at least
// delay_ms / 1000 seconds, wakes victims until no circle is left. Returns
// how many it woke. Takes the lock table's mutex.
int dead_lock_check(int64_t now, int32_t delay_ms);

// The loop of the deadlock-check thread: waits until the server runs, then
// checks every dead_lock_chk_delay milliseconds.
void dead_lock_check_daem(Thd* thd);

}  // namespace zv::txn
