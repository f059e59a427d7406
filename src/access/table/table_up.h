// What the table-level row operations need of the layers above them and of
// other nodes: triggers, constraint checks, index maintenance,
// record ids of index-organized rows, partition lookups, label policies
// and the remote twins of the heap calls. The composition root fills g_table_up; an entry
// left empty makes the operation that needs it fail with ERR_NO_SUPPORT,
// never pass as done.
#pragma once

#include <cstdint>

#include "access/heap/heap_read.h"
#include "access/row/row_fmt.h"
#include "runtime/error.h"

namespace zv::access {

struct Constraint;
struct Index;
struct Store;
struct Table;
struct Trigger;

// A constraint check: (constraint, table, new, old, 'i' 'u' or 'd'); false
// when the row violates it.
using ConsCheckFn = bool (*)(const Constraint* c, const Table* t, Record* rec, Record* old, char op);
// An index entry of the row at pos, inserted or deleted.
using IndexFn = void (*)(const Index* idx, const Record* rec, RowPos pos);

struct TableUpcalls {
    // Triggers: runs one (non-zero from an INSTEAD OF trigger that took the
    // row); tests whether it applies to the row (its condition).
    int (*run_trigger)(const Trigger* trig, Record* rec, Record* old, int event, int time);
    bool (*check_trig_cond)(const Trigger* trig, Record* rec, Record* old);
    // Constraint checks by kind, and the check run later with a DelayCheck.
    ConsCheckFn check_ukey;
    ConsCheckFn check_fkey;
    ConsCheckFn on_fk_chged;
    ConsCheckFn check_val;
    void (*delay_chk_cons)(void* check);
    // Index entries by index kind (IDX_BTREE .. IDX_BITMAP).
    IndexFn insert_idx[4];
    IndexFn delete_idx[4];
    // Evaluates a function key's compiled expression (Index::exprs) on a
    // table row into out (zeroed by the caller, released by it).
    void (*eval_idx_key)(const void* expr, const Record* rec, ZVVar* out);
    // Partition and subpartition of a row (negative: none).
    int (*get_parti_no)(const Table* t, const Record* rec);
    int (*get_subparti_no)(const Table* t, const Record* rec);
    // Partition and subpartition of a row in an index cut by a key of its
    // own (BtIndex::own_partis; negative: none; subpartition 0 when the
    // index has no subpartitions).
    int (*get_idx_parti_no)(const void* own_partis, const Record* rec);
    int (*get_idx_subparti_no)(const void* own_partis, const Record* rec);
    // The current user's label for a policy on a database.
    uint64_t (*get_user_policy)(uint32_t db_id, uint32_t policy_id);
    // The current session's connection, for large-object bytes still at
    // the client: sends n bytes; receives exactly n bytes or raises.
    void (*session_send)(const void* bytes, uint32_t n);
    void (*session_recv)(void* buf, uint32_t n);
    // The heap and index-organized calls on the node of the primary copy;
    // each returns the answer the local call would.
    int (*rfc_insert_heap_row)(uint16_t node, uint32_t store, const uint8_t* row, int pctfree, RowId* id);
    int (*rfc_update_heap_row)(uint16_t node, uint32_t store, int blk, int slot, const Record* rec, bool part);
    int (*rfc_copy_delete_heap_row)(uint16_t node, uint32_t store, int blk, int slot, RowImage& out);
    int (*rfc_delete_heap_row)(uint16_t node, uint32_t store, int blk, int slot);
    void (*rfc_copy_heap_vi)(uint16_t node, uint32_t store, int blk, int slot, RowImage& out);
    // A new record id, unique on the node for its life: the second word
    // of an index-organized row's ROWID.
    int64_t (*alloc_rec_id)();
};

extern TableUpcalls g_table_up;

// The entry, or ERR_NO_SUPPORT when the composition root left it empty.
template <class F>
F table_up(F fn) {
    if (!fn) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return fn;
}

// A check registered for later (commit or end of statement), in the
// transaction's memory.
struct DelayCheck {
    const Constraint* cons;
    const Table* table;
    uint64_t pos;
    uint64_t extra;
};
static_assert(sizeof(DelayCheck) == 32);

}  // namespace zv::access
