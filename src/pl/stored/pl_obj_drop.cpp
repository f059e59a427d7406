/*
 * Resolves a name to a stored code object of the expected kind and removes it from the catalog,
 * taking what differs between kinds from StoredKind. The drop by name audits, resolves and checks
 * rights and dependants, then passes the object on. The drop of a resolved object makes none of
 * those checks, so its caller must have done them.
 */
#include "pl/stored/pl_obj_drop.h"

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_synonym.h"
#include "sql/ddl/ddl_frame.h"
#include "txn/lock/glock.h"

namespace zv::pl {

using namespace zv::sql;

ObjInfo named_stored(int32_t db, const char* name, int32_t obj_type, ErrRowOf<const char*> not_found) {
    const DdlName n = ddl_split_name(db, name, true);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != obj_type) rk_throw(LV_ERROR, not_found, name);
    return i;
}

void drop_stored_named(int32_t db, const char* name, bool cascade, const StoredKind& k) {
    // Auditing precedes the lookup and the checks, so a drop refused below has already passed
    // through it.
    ddl_audit(k.audit, 0, 0, name, k.auth_kind, AUTH_DROP);
    const ObjInfo i = named_stored(db, name, k.obj_type, k.not_found);
    if (i.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(k.obj_type), name);
    if (!may_drop(db, i.obj_id, i.schema_id, i.owner_id, k.auth_kind)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (!cascade && check_depend(db, i.obj_id)) rk_throw(LV_ERROR, k.in_use, name);
    drop_stored(db, i, k);
}

void drop_stored(int32_t db, const ObjInfo& info, const StoredKind& k) {
    // Its users' locks before its own (lock_for_change).
    lock_for_change(db, info.obj_id);
    k.retire(db, info.obj_id);
    if (!k.delete_row(db, info.obj_id)) rk_throw(LV_ERROR, k.not_found, info.name ? info.name : "");
    if (info.name) drop_synonym_of(db, info.schema_id, info.name);
    remove_acls(db, info.obj_id, k.auth_kind);
    remove_depend(db, info.obj_id);
    del_obj_info(db, info.obj_id);
}

}  // namespace zv::pl
