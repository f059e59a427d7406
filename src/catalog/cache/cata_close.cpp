// Closing cached objects by kind, and the rollback callback of DDL.
#include "catalog/cache/cata_close.h"

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_rec.h"
#include "runtime/mem.h"
#include "txn/trans/trans.h"

ObjCloseOps g_obj_close_ops;

namespace {

struct OpenObj {
    int32_t db;
    int32_t id;
};

void close_on_abort(void* arg) {
    const auto* o = static_cast<const OpenObj*>(arg);
    close_cached_obj(o->db, o->id);
}

}  // namespace

void close_obj(ZVDBObj* obj, bool with_dependants) {
    if (!obj || obj->obj_type < 0 || obj->obj_type > 30) return;
    if (auto* close = g_obj_close_ops.close[obj->obj_type]) close(obj, with_dependants);
}

void close_cached_obj(int32_t db, int32_t id) {
    if (ZVDBObj* obj = cache_get_obj(db, id)) close_obj(obj, false);
}

void undo_reg_open_obj(int32_t db, int32_t id) {
    auto* o = static_cast<OpenObj*>(mc_alloc(as_ctx(curr_trans()->mem), sizeof(OpenObj)));
    *o = OpenObj{db, id};
    on_trans_abort2(close_on_abort, o);
}
