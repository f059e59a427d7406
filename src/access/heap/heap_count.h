// Row counts of heap stores: the committed count each store record keeps
// (ROW_NUM, DEL_NUM), folded in at commit from the transaction's per-store
// deltas (trans.h), and the count a transaction sees of one store.
#pragma once

#include <cstdint>
#include <vector>

#include "access/ns.h"
#include "runtime/upcall.h"

namespace zv::access {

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

// Binds what the transaction manager calls for the row counts (up's
// commit_rows, add_deleted, redo_row_num and undo_row_num):
// - commit_rows, under the store's operation mutex: ROW_NUM += net,
//   DEL_NUM += deleted, the store record saved without a save record (its
//   block's image logged when none was since the checkpoint) and the
//   row-count record written (xlog_row_num) for transaction tid;
// - add_deleted: DEL_NUM += deleted, no log record (rollback);
// - redo_row_num and undo_row_num, the replay and undo of a row-count
//   record: when the store exists, ROW_NUM set to the logged value / the
//   net change taken back; replay keeps it in the cached record for the
//   next checkpoint to write back, undo saves the record as commit_rows
//   does. 1 either way, 0 for a record that does not fit.
void set_row_count_ups(AccessUpcalls& up);

}  // namespace zv::access
