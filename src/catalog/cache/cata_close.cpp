// Closing cached objects by kind, and the rollback callback of DDL.
#include "catalog/cache/cata_close.h"

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_rec.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_temp.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

// Names the object by its ids, not by pointer, since it may be closed or loaded anew before the
// rollback runs.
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
    if (!obj) return;
    // The table and sequence hooks are called untested and must be bound by now; an unbound
    // procedure or package hook leaves the object cached.
    if (obj->obj_type == OBJ_TABLE) g_catalog_up.close_table(obj, with_dependants);
    else if (obj->obj_type == OBJ_SEQUENCE) g_catalog_up.close_sequence(obj, with_dependants);
    else if (obj->obj_type == OBJ_PROC && g_pl_up.close_procedure) g_pl_up.close_procedure(obj, with_dependants);
    else if (obj->obj_type == OBJ_PACKAGE && g_pl_up.close_package) g_pl_up.close_package(obj, with_dependants);
}

// The session's copy is closed even when the shared object is not cached.
void close_cached_obj(int32_t db, int32_t id) {
    if (ZVDBObj* obj = cache_get_obj(db, id)) close_obj(obj, false);
    // The session's copy of a global temporary table reads the old
    // definition too.
    close_temp_copy(db, id);
}

void undo_reg_open_obj(int32_t db, int32_t id) {
    // Lives in the transaction's memory, so it outlasts this call until the callback reads it. A
    // current transaction is required.
    auto* o = static_cast<OpenObj*>(mc_alloc(as_ctx(curr_trans()->mem), sizeof(OpenObj)));
    *o = OpenObj{db, id};
    on_trans_abort2(close_on_abort, o);
}

}  // namespace zv::catalog
