// Row counts of heap stores: the committed count each store record keeps
// (ROW_NUM, DEL_NUM), folded in at commit from the transaction's per-store
// deltas (trans.h), and the count a transaction sees of one store.
#pragma once

#include <cstdint>
#include <vector>

#include "txn/trans/trans.h"

struct Store;

// The store's committed rows; with own, plus the current transaction's own
// inserts less its deletes at every savepoint level up to the current one
// and in the running command.
int32_t get_store_rownum(Store* s, bool own);

// A store on another node: its node and local store number.
struct Tablet {
    uint16_t node;
    uint32_t store;
};

// The rows of the global stores of the chain that begins at first (a heap
// table's partition): the sum of get_store_rownum over the primary copies
// on this node; the primary copies on other nodes are appended to remote,
// for the caller to count there. A member without a primary copy on a live
// node is passed by; first 0 counts 0.
uint64_t count_gstore_chain_rows(uint32_t first, bool own, std::vector<Tablet>* remote);

// What the transaction manager calls at commit, rollback, replay and undo
// of a row-count record; the server installs it (g_trans_store_ops).
TransStoreOps heap_store_ops();
