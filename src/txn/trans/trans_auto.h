// Services on top of the transaction manager: autonomous transactions
// stacked over the thread's current one, the removal of left-over
// transactions by the system-maintenance thread, and the rows of the
// SYS_TRANS view.
#pragma once

#include <cstdint>

#include "runtime/mem.h"
#include "txn/trans/trans.h"

namespace zv::txn {

// Stacks a new block over the current transaction, attaches the calling
// thread to it and begins it logged, at level 1 whatever the outer level.
void begin_autonomous_trans();
// When the current transaction is autonomous: commits it, releases its
// locks, returns to the outer one (1). Otherwise 0.
int pop_autonomous_trans();

// One round of the cleanup (every 3 seconds): the oldest active
// transaction, begun here more than 30 seconds ago while 0x20001 or more
// ids were handed out since, is rolled back and marked killed; the bit of
// an id whose block is gone is cleared.
void clear_corpse_trans();
// Ends the active transaction with that id: threads of it that wait for a
// lock are woken with the abort reason; a transaction no thread works for
// is rolled back by the calling thread. Prints and logs the event
// KILL_TRANS.
void kill_corpse_trans(uint64_t tid);

// One row of SYS_TRANS.
struct TransRow {
    int64_t tranid;
    uint32_t start_t;   // server seconds
    char rstubs[250];   // stub nodes, newest first, "%d," pieces and "%d" last
    bool is_proxy;
    int32_t r_node;
    int64_t r_transid;
};
// The rows of the active transactions in registry order, in ctx; their count.
uint32_t sys_trans_rows(MemCtx* ctx, TransRow** rows);

}  // namespace zv::txn
