// Freeing the global stores of catalog objects in step with the
// transaction that creates or drops them. The stores themselves are not
// transactional, so a drop frees them only once the catalog rows are gone
// for good (after the commit), and a creation frees the ones it made when
// it is rolled back. Each chain is freed only while its head still belongs
// to the object, so a chain is never freed twice, nor one that was handed
// to another object since.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::txn { struct XlogTail; }

namespace zv::catalog {

// A store chain (its head) and the object it belongs to.
struct OwnedStore {
    uint32_t gstore;
    int32_t obj_id;
};

// Frees the chains (objects of db) after the current transaction commits;
// nothing on a rollback.
void free_stores_at_commit(int32_t db, const std::vector<OwnedStore>& stores);
// Frees the chain when the current transaction (or the savepoint level now
// open) rolls back, after its undo.
void free_store_on_abort(int32_t db, uint32_t gstore, int32_t obj_id);
// Frees the chain now if its head still belongs to obj_id; whether it did.
bool free_owned_store(uint32_t gstore, int32_t obj_id);

// Chains filled outside any transaction and installed by a short one
// afterwards (a complete snapshot refresh). hold_new_stores logs them at
// once: until the install commits no row names them, so a crash in between
// frees them at start-up; each checkpoint logs them again meanwhile.
// free_held_stores frees them now (the fill failed). install_held_stores,
// in the transaction whose rows come to name them, releases them when it
// commits and frees them when it rolls back.
void hold_new_stores(int32_t db, const std::vector<OwnedStore>& stores);
void free_held_stores(int32_t db, const std::vector<OwnedStore>& stores);
void install_held_stores(int32_t db, const std::vector<OwnedStore>& stores);

// A crash can stop a transaction's callbacks from running: both calls
// above also log the chains, and the start-up frees those that no row of
// the repaired catalog names. init_store_free_xlog registers the
// replay that collects them (before the repair); free_unowned_stores frees
// them once the system tables are open, in a transaction of its own, and
// returns how many chains it freed.
void init_store_free_xlog();
int free_unowned_stores();
// For the checkpoint, while it places its record: writes into tail the
// records that log again every chain logged for freeing and not freed yet,
// placed right after the checkpoint record, so that the roll-forward from
// that record still meets it (the room is kept as chains are logged).
void relog_pending_stores(XlogTail* tail);

// Test tooling: called at the numbered steps of a table drop (1 to
// DROP_STEP_LAST within drop_table, DROP_STEP_FREE in the commit callback
// before the stores go); a hook that raises stops the drop there. Null:
// none.
constexpr int DROP_STEP_LAST = 8;
constexpr int DROP_STEP_FREE = 9;
extern void (*g_drop_step_hook)(int step);

}  // namespace zv::catalog
