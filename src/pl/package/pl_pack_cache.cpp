// Opening packages: the cache probe, the load under the code load mutex
// (compile the stored texts as the owner, note what the code uses), the
// repair of a package marked invalid, and the close, which also puts
// every session's instance of the package out of date.
#include <mutex>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "pl/package/pl_pack.h"
#include "pl/package/pl_pack_load.h"
#include "pl/package/pl_pack_state.h"
#include "pl/pl_routine.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"

namespace zv::pl {

namespace {

StoredPack* cached(int32_t db, int32_t id) {
    ZVDBObj* o = cache_get_obj(db, id);
    return o && o->obj_type == zv::catalog::OBJ_PACKAGE ? reinterpret_cast<StoredPack*>(o) : nullptr;
}

StoredPack* load(int32_t db, int32_t id) {
    CodeLoadGuard g(db);
    if (StoredPack* p = cached(db, id)) return p;
    PackRow r;
    if (!read_pack_row(db, id, &r)) return nullptr;
    ProcUses uses;
    StoredPack* p = build_pack(db, r, &uses, nullptr);
    if (!p) rk_throw(LV_ERROR, ERR_PACK_INVALID, r.name);
    if (!r.valid || r.all_ok != p->body_ok) {
        // It compiles again: what it uses now is recorded, and its row says
        // so from this transaction on.
        struct Drop {
            StoredPack* p;
            ~Drop() {
                if (p) free_pack(p);
            }
        } drop{p};
        remove_depend(db, id);
        reg_proc_uses(db, r.owner, id, uses);
        set_pack_valid(db, id, true, p->body_ok);
        undo_reg_open_obj(db, id);
        drop.p = nullptr;
    }
    cache_add_obj(db, p->obj.schema_id, p->obj.name, &p->obj);
    return p;
}

}  // namespace

StoredPack* open_package(int32_t db, int32_t id) {
    if (StoredPack* p = cached(db, id)) {
        glock(obj_lock_id(db, id), LOCK_S, -1);
        // A DDL that held the lock may have closed it meanwhile.
        if (cached(db, id) == p) return p;
    } else {
        glock(obj_lock_id(db, id), LOCK_S, -1);
    }
    return load(db, id);
}

StoredPack* open_package(int32_t db, int32_t schema, const char* name) {
    const ObjInfo i = get_obj_info(db, schema, name);
    if (i.obj_type != zv::catalog::OBJ_PACKAGE) return nullptr;
    return open_package(db, i.obj_id);
}

void close_package(ZVDBObj* obj, bool with_dependants) {
    if (with_dependants) close_depend_objs(obj->db_id, obj->obj_id, false);
    retire_pack_instances(obj->db_id, obj->obj_id);
    if (cache_remove_obj(obj->db_id, obj->obj_id) == obj) free_pack(reinterpret_cast<StoredPack*>(obj));
}

bool may_execute_pack(const StoredPack* p) {
    StoredProc probe{};
    probe.obj = p->obj;
    return may_execute(&probe);
}

const PackMember* find_pack_function(const StoredPack* p, const char* name, int32_t argc,
                                     const TType* const* arg_types) {
    const PackMember* best = nullptr;
    int32_t best_score = 0;
    for (const PackMember* m : p->members) {
        if (m->is_private || !m->proc.ret_type || m->proc.arg_count != argc) continue;
        if (!cata_name_eq(m->proc.obj.name, name)) continue;
        bool all_in = true;
        for (int32_t i = 0; i < argc; ++i) all_in = all_in && m->proc.args[i].mode == zv::sql::nodes::ARG_IN;
        if (!all_in) continue;
        if (!arg_types) return m;
        int32_t score = 1;
        for (int32_t i = 0; i < argc && score > 0; ++i) {
            const int32_t s = arg_match_score(m->proc.args[i].type, false, arg_types[i]);
            score = s > 0 ? score + s : -1;
        }
        if (score > best_score) {
            best = m;
            best_score = score;
        }
    }
    return best;
}

}  // namespace zv::pl
