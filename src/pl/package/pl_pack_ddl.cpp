// The statements on packages: CREATE [OR REPLACE] PACKAGE and PACKAGE
// BODY, DROP PACKAGE [BODY], ALTER PACKAGE ... COMPILE or RECOMPILE. Each
// compiles the texts the row will hold once, as the owner will run them,
// to refuse what does not compile and to learn what the code uses; the
// row keeps the texts only. Whatever changes a package closes the cached
// copy and its users (marked invalid) and puts every session's instance of
// it out of date.
#include "pl/package/pl_pack_ddl.h"

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/schema/cata_schema.h"
#include "pl/package/pl_pack_load.h"
#include "pl/package/pl_pack_state.h"
#include "pl/stored/pl_obj_drop.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"

namespace zv::pl {

using namespace zv::sql;
using zv::catalog::OBJ_PACKAGE;

namespace {

// The audit action of statements on packages.
constexpr int32_t AUDIT_PACKAGE = 28;

// The package a DROP, a body or a recompile names; PACK_NOT_EXIST when the
// name is no package's.
ObjInfo named_pack(int32_t db, const char* name) { return named_stored(db, name, OBJ_PACKAGE, PACK_NOT_EXIST); }

// Closes the cached package and what uses it, with their locks taken
// exclusively, marks the users invalid and puts the sessions' instances
// out of date.
void retire_pack_users(int32_t db, int32_t id) {
    close_depend_objs(db, id, true);
    invalidate_depend_objs(db, id);
    if (ZVDBObj* o = cache_get_obj(db, id)) close_package(o, false);
    retire_pack_instances(db, id);
    undo_reg_open_obj(db, id);
}

// Compiles the texts of r; raises the header's error, else says
// whether the body (if any) compiled. The package is not kept.
bool check_compile(int32_t db, const PackRow& r, ProcUses* uses) {
    ErrState body_err{};
    StoredPack* p = build_pack(db, r, uses, &body_err);
    if (!p) raise_recorded(curr_thd()->err);
    const bool ok = p->body_ok || !r.body;
    free_pack(p);
    // A member's error was recorded while the others compiled on: the
    // statement reports it its own way.
    ErrState& e = curr_thd()->err;
    e.level = e.row = e.code = 0;
    e.text[0] = '\0';
    return ok;
}

constexpr StoredKind PACKAGE_KIND{OBJ_PACKAGE, AOBJ_PACKAGE, AUDIT_PACKAGE, PACK_NOT_EXIST, DEPEND_PACKAGE,
                                  retire_pack_users, delete_pack_row};

}  // namespace

void cre_package(Node* node) {
    auto* s = as_a<PackDecl>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, s->name, true);
    const char* name = n.name.c_str();
    ddl_audit(AUDIT_PACKAGE, n.schema, 0, name, AOBJ_PACKAGE, AUTH_CREATE);
    const DdlObj old = ddl_schema_obj(db, n.schema, name);
    if (old.id) {
        if (old.type != OBJ_PACKAGE) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(old.type));
        if (old.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), name);
        if (!(s->options & CREATE_REPLACE)) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(OBJ_PACKAGE));
        ddl_check_auth(old.id, old.schema, old.owner, AOBJ_PACKAGE, AUTH_ALTER);
    } else {
        ddl_check_auth(0, n.schema, 0, AOBJ_PACKAGE, AUTH_CREATE);
    }
    ddl_lock_name(name);
    if (old.id) {
        lock_for_change(db, old.id);
        retire_pack_users(db, old.id);
        remove_depend(db, old.id);
    }
    ddl_make_own_schema(db, n.schema, n.schema_name);
    const auto user = static_cast<int32_t>(curr_thd()->user_id);
    PackRow r;
    r.id = old.id ? old.id : alloc_pack_id(db);
    r.schema = n.schema;
    r.owner = n.schema == user ? user : get_schema_owner(db, n.schema);
    r.name = mc_strdup(curr_mem(), name);
    r.spec = s->source;
    r.is_sys = user < 0;
    ProcUses uses;
    check_compile(db, r, &uses);
    if (old.id) replace_pack_spec(db, r.id, r.spec, s->comment);
    else register_pack(db, r, s->comment);
    reg_proc_uses(db, r.owner, r.id, uses);
    undo_reg_open_obj(db, r.id);
    ddl_end(f);
}

void cre_package_body(Node* node) {
    auto* b = as_a<PackBody>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(AUDIT_PACKAGE, 0, 0, b->name, AOBJ_PACKAGE, AUTH_CREATE);
    const DdlName n = ddl_split_name(db, b->name, true);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != OBJ_PACKAGE) rk_throw(LV_ERROR, ERR_PACK_NO_SPEC, b->name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_PACKAGE, AUTH_ALTER);
    lock_for_change(db, i.obj_id);
    PackRow r;
    if (!read_pack_row(db, i.obj_id, &r)) rk_throw(LV_ERROR, ERR_PACK_NO_SPEC, b->name);
    if (r.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), r.name);
    if (r.body && !(b->options & CREATE_REPLACE)) rk_throw(LV_ERROR, ERR_PACK_BODY_EXISTS, r.name);
    retire_pack_users(db, r.id);
    remove_depend(db, r.id);
    r.body = b->source;
    ProcUses uses;
    const bool ok = check_compile(db, r, &uses);
    if (!ok && !(b->options & CREATE_FORCE)) rk_throw(LV_ERROR, ERR_PACK_BODY_FAIL, r.name);
    reg_proc_uses(db, r.owner, r.id, uses);
    set_pack_body(db, r.id, r.body, ok);
    // FORCE keeps a body that does not compile: a notice says so.
    if (!ok) SetErr(LV_NOTICE, ERR_PACK_BODY_FAIL, r.name);
    ddl_end(f);
}

void drop_package_named(int32_t db, const char* name, bool cascade) {
    drop_stored_named(db, name, cascade, PACKAGE_KIND);
}

void drop_package(int32_t db, const ObjInfo& info) { drop_stored(db, info, PACKAGE_KIND); }

void drop_package_body(int32_t db, const char* name, bool) {
    ddl_audit(AUDIT_PACKAGE, 0, 0, name, AOBJ_PACKAGE, AUTH_DROP);
    const ObjInfo i = named_pack(db, name);
    if (i.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_PACKAGE, AUTH_ALTER);
    lock_for_change(db, i.obj_id);
    PackRow r;
    if (!read_pack_row(db, i.obj_id, &r)) rk_throw(LV_ERROR, PACK_NOT_EXIST, name);
    retire_pack_users(db, r.id);
    remove_depend(db, r.id);
    // What the header alone uses stays recorded.
    r.body = nullptr;
    ProcUses uses;
    check_compile(db, r, &uses);
    reg_proc_uses(db, r.owner, r.id, uses);
    set_pack_body(db, r.id, nullptr, false);
}

void recompile_package(int32_t db, const char* name, bool) {
    const ObjInfo i = named_pack(db, name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_PACKAGE, AUTH_ALTER);
    lock_for_change(db, i.obj_id);
    retire_pack_users(db, i.obj_id);
    PackRow r;
    if (!read_pack_row(db, i.obj_id, &r)) rk_throw(LV_ERROR, PACK_NOT_EXIST, name);
    ProcUses uses;
    ErrState body_err{};
    StoredPack* p = build_pack(db, r, &uses, &body_err);
    // What it used is recorded anew from this compile either way.
    remove_depend(db, r.id);
    if (!p) {
        set_pack_valid(db, r.id, false, false);
        // The statement fails, and its rollback puts the row back.
        rk_throw(LV_ERROR, ERR_PACK_INVALID, r.name);
    }
    const bool ok = p->body_ok || !r.body;
    reg_proc_uses(db, r.owner, r.id, uses);
    set_pack_valid(db, r.id, true, ok && r.body);
    cache_add_obj(db, p->obj.schema_id, p->obj.name, &p->obj);
    ErrState& e = curr_thd()->err;
    e.level = e.row = e.code = 0;
    e.text[0] = '\0';
    // A body that does not compile: the header stays usable, and a
    // notice says so.
    if (!ok) SetErr(LV_NOTICE, ERR_PL_COMPILE);
}

}  // namespace zv::pl
