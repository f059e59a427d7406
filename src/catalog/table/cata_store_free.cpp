// The commit and rollback callbacks that free object stores, guarded by
// the owner recorded in each chain's head.
#include "catalog/table/cata_store_free.h"

#include <cstring>

#include "access/gstore/gstore.h"
#include "runtime/mem.h"
#include "txn/trans/trans.h"

void (*g_drop_step_hook)(int step) = nullptr;

namespace {

struct StoreList {
    uint32_t count;
    OwnedStore stores[1];
};

void free_list(void* arg) {
    const auto* l = static_cast<const StoreList*>(arg);
    for (uint32_t i = 0; i < l->count; ++i) free_owned_store(l->stores[i].gstore, l->stores[i].obj_id);
}

// The last step of a drop, after its commit.
void free_committed(void* arg) {
    if (g_drop_step_hook) g_drop_step_hook(DROP_STEP_FREE);
    free_list(arg);
}

StoreList* trans_list(const OwnedStore* s, uint32_t n) {
    const uint32_t size = static_cast<uint32_t>(sizeof(StoreList) + n * sizeof(OwnedStore));
    auto* l = static_cast<StoreList*>(mc_alloc0(as_ctx(curr_trans()->mem), size));
    l->count = n;
    if (n) std::memcpy(l->stores, s, n * sizeof(OwnedStore));
    return l;
}

}  // namespace

bool free_owned_store(uint32_t gstore, int32_t obj_id) {
    GStore rec{};
    if (gstore == 0 || !get_gstore(gstore, &rec)) return false;
    if (!gsto_is_head(rec) || rec.obj_id != static_cast<uint32_t>(obj_id)) return false;
    drop_gstores(gstore);
    return true;
}

void free_stores_at_commit(const std::vector<OwnedStore>& stores) {
    if (stores.empty()) return;
    on_trans_committed(free_committed, trans_list(stores.data(), static_cast<uint32_t>(stores.size())));
}

void free_store_on_abort(uint32_t gstore, int32_t obj_id) {
    const OwnedStore s{gstore, obj_id};
    on_trans_abort2(free_list, trans_list(&s, 1));
}
