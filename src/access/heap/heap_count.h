// Row counts of heap stores: the committed count each store record keeps
// (ROW_NUM, DEL_NUM), folded in at commit from the transaction's per-store
// deltas (trans.h), and the count a transaction sees of one store.
#pragma once

#include <cstdint>

#include "txn/trans/trans.h"

struct Store;

// The store's committed rows; with own, plus the current transaction's own
// inserts less its deletes at every savepoint level up to the current one
// and in the running command.
int32_t get_store_rownum(Store* s, bool own);

// What the transaction manager calls at commit, rollback, replay and undo
// of a row-count record; the server installs it (g_trans_store_ops).
TransStoreOps heap_store_ops();
