// Opening stored routines: the cache probe, the load under the load mutex
// (parse the stored text, compile it as its owner in its schema, note what
// it uses), the repair of a routine marked invalid, and the close.
#include <memory>
#include <mutex>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "pl/compile/pl_compile.h"
#include "pl/stored/pl_proc_load.h"
#include "pl/stored/pl_proc_row.h"
#include "pl/stored/pl_stored.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "txn/lock/glock.h"

namespace zv::pl {

namespace {


StoredProc* cached(int32_t db, int32_t id) {
    ZVDBObj* o = cache_get_obj(db, id);
    return o && o->obj_type == OBJ_PROC ? reinterpret_cast<StoredProc*>(o) : nullptr;
}

// Loads the routine of id into the cache; null when it has no row.
StoredProc* load(int32_t db, int32_t id) {
    CodeLoadGuard g(db);
    if (StoredProc* p = cached(db, id)) return p;
    ProcRow r;
    if (!read_proc_row(db, id, &r)) return nullptr;
    ProcUses uses;
    StoredProc* p = build_stored_proc(db, r, &uses);
    if (!p) rk_throw(LV_ERROR, ERR_PROC_MARKED_INVALID, r.name);
    if (!r.valid) {
        // It compiles again: what it uses now is recorded, and it is valid
        // from this transaction on.
        struct Drop {
            StoredProc* p;
            ~Drop() {
                if (p) free_stored_proc(p);
            }
        } drop{p};
        reg_proc_uses(db, r.owner, id, uses);
        set_proc_valid(db, id, true);
        undo_reg_open_obj(db, id);
        drop.p = nullptr;
    }
    cache_add_obj(db, p->obj.schema_id, p->obj.name, &p->obj);
    return p;
}

}  // namespace

namespace {

std::recursive_mutex& code_load_mutex() {
    static std::recursive_mutex m;
    return m;
}

// The load lock of a database's stored code.
uint64_t code_load_lock_id(int32_t db) { return make_lock_id(LCLS_PROC, static_cast<uint32_t>(db)); }

}  // namespace

CodeLoadGuard::CodeLoadGuard(int32_t db) : lock(code_load_lock_id(db), LOCK_X, -1, true), mutex(code_load_mutex()) {}

StoredProc* open_stored_proc(int32_t db, int32_t id) {
    if (StoredProc* p = cached(db, id)) {
        glock(obj_lock_id(db, id), LOCK_S, -1);
        // A DDL that held the lock may have closed it meanwhile.
        if (cached(db, id) == p) return p;
    } else {
        glock(obj_lock_id(db, id), LOCK_S, -1);
    }
    return load(db, id);
}

StoredProc* open_stored_proc(int32_t db, int32_t schema, const char* name) {
    const ObjInfo i = get_obj_info(db, schema, name);
    if (i.obj_type != OBJ_PROC) return nullptr;
    return open_stored_proc(db, i.obj_id);
}

void close_stored_proc(ZVDBObj* obj, bool with_dependants) {
    if (with_dependants) close_depend_objs(obj->db_id, obj->obj_id, false);
    if (cache_remove_obj(obj->db_id, obj->obj_id) == obj) free_stored_proc(reinterpret_cast<StoredProc*>(obj));
}

bool may_execute(const StoredProc* p) {
    Thd* thd = curr_thd();
    DBC* s = thd->session;
    // A package's member is run under the package's right.
    const auto kind = static_cast<int8_t>(p->obj.obj_type == zv::catalog::OBJ_PACKAGE ? AOBJ_PACKAGE : AOBJ_PROC);
    if (!s) return sys_check_auth(p->obj.db_id, s, p->obj.obj_id, p->obj.schema_id, p->obj.owner_id, kind,
                                  AUTH_EXECUTE);
    // The rights of whom the code runs as: inside a routine with its
    // definer's rights, the definer's.
    struct AsRunning {
        DBC* s;
        uint32_t user, schema;
        AsRunning(DBC* session, const Thd* t) : s(session), user(session->user_id), schema(session->schema_id) {
            s->user_id = t->user_id;
            s->schema_id = t->schema_id;
        }
        ~AsRunning() {
            s->user_id = user;
            s->schema_id = schema;
        }
        AsRunning(const AsRunning&) = delete;
        AsRunning& operator=(const AsRunning&) = delete;
    } as(s, thd);
    return sys_check_auth(p->obj.db_id, s, p->obj.obj_id, p->obj.schema_id, p->obj.owner_id, kind, AUTH_EXECUTE);
}

void check_execute(const StoredProc* p) {
    if (!may_execute(p)) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

}  // namespace zv::pl
