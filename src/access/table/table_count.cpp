/*
 * Sums the row counts of a heap table's store chains once its checks on table, transaction, lock
 * and partitions have passed. A failed check, or a chain with stores on another node, returns
 * false and leaves *n untouched.
 */
#include "access/table/table_count.h"

#include <vector>

#include "access/heap/heap_count.h"
#include "access/table/table.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

bool keeps_writers_out(LockType held) { return held == LOCK_S || held == LOCK_SIX || held == LOCK_X; }

// A null bitmap counts as all online; otherwise partition 10, say, is bit 2 of byte 1.
bool all_online(const Table* t, int32_t pieces) {
    if (!t->parti_online) return true;
    for (int32_t p = 0; p < t->parti_num; ++p)
        if (!(t->parti_online[p / 8] & (1u << (p % 8)))) return false;
    return pieces > 0;
}

}  // namespace

bool exact_table_rows(const Table* t, int64_t* n) {
    if (!t || t->kind != TAB_HEAP || t->has_policy || !t->first_gstores) return false;
    const TransCtl* tr = curr_trans();
    if (!tr || !tr->active || tr->iso_level != ISO_READ_COMMITTED) return false;
    // Table locks are taken cluster-wide (txn/lock/glock.h).
    const uint64_t id = make_lock_id(LCLS_OBJECT, uint64_t{t->db_id} << 32 | t->id) | LOCK_GLOBAL_BIT;
    if (!keeps_writers_out(held_lock_mode(id))) return false;
    // Chains are numbered as in row_chain_slot: 4 partitions of 3 subpartitions give 12, 4 without
    // subpartitions give 4, an unpartitioned table 1.
    const int32_t pieces = t->parti_num < 1 ? 1 : t->parti_num * (t->subparti_num < 1 ? 1 : t->subparti_num);
    if (!all_online(t, pieces)) return false;
    std::vector<Tablet> remote;
    uint64_t rows = 0;
    for (int32_t p = 0; p < pieces; ++p)
        if (t->first_gstores[p]) rows += count_gstore_chain_rows(t->first_gstores[p], true, &remote);
    // Copies on other nodes are counted there: not from here.
    if (!remote.empty()) return false;
    *n = static_cast<int64_t>(rows);
    return true;
}

}  // namespace zv::access
