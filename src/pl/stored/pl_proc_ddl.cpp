// The statements on stored routines: CREATE [OR REPLACE] PROCEDURE and
// FUNCTION, DROP, ALTER PROCEDURE ... RECOMPILE and DISASSEMBLE. CREATE
// compiles the definition once, as its owner will run it, to refuse what
// does not compile and to learn what it uses; the row keeps the text only.
#include "pl/stored/pl_proc_ddl.h"

#include <cstring>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/schema/cata_schema.h"
#include "pl/disasm/pl_disasm.h"
#include "pl/stored/pl_obj_drop.h"
#include "pl/stored/pl_proc_load.h"
#include "pl/stored/pl_proc_row.h"
#include "pl/trigger/pl_trig.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_show_out.h"
#include "txn/lock/glock.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

// The audit action of statements on procedures.
constexpr int32_t AUDIT_PROCEDURE = 11;

// The routine a DROP or RECOMPILE names; ERR_PROC_NOT_FOUND when the name
// is no routine's.
ObjInfo named_proc(int32_t db, const char* name) { return named_stored(db, name, OBJ_PROC, ERR_PROC_NOT_FOUND); }

// Closes the cached routine and what uses it, with their locks taken
// exclusively, and marks the users invalid.
void retire_users(int32_t db, int32_t id) {
    close_depend_objs(db, id, true);
    invalidate_depend_objs(db, id);
    if (ZVDBObj* o = cache_get_obj(db, id)) close_stored_proc(o, false);
    undo_reg_open_obj(db, id);
}

constexpr StoredKind PROC_KIND{OBJ_PROC, AOBJ_PROC, AUDIT_PROCEDURE, ERR_PROC_NOT_FOUND, ERR_PROC_DEPEND,
                               retire_users, delete_proc_row};

}  // namespace

void cre_procedure(Node* node) {
    auto* s = as_a<CreProcedureStmt>(node);
    ProcDef* def = s->routine;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, def->name, true);
    const char* name = n.name.c_str();
    ddl_audit(AUDIT_PROCEDURE, n.schema, 0, name, AOBJ_PROC, AUTH_CREATE);
    const DdlObj old = ddl_schema_obj(db, n.schema, name);
    if (old.id) {
        if (old.type != OBJ_PROC) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(old.type));
        if (!(s->options & CREATE_REPLACE)) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(OBJ_PROC));
        if (old.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PROC), name);
        ddl_check_auth(old.id, old.schema, old.owner, AOBJ_PROC, AUTH_ALTER);
    } else {
        ddl_check_auth(0, n.schema, 0, AOBJ_PROC, AUTH_CREATE);
    }
    ddl_lock_name(name);
    if (old.id) {
        retire_users(db, old.id);
        remove_depend(db, old.id);
    }
    ddl_make_own_schema(db, n.schema, n.schema_name);
    const auto user = static_cast<int32_t>(curr_thd()->user_id);
    ProcRow r;
    r.id = old.id ? old.id : alloc_oid(db);
    r.schema = n.schema;
    r.owner = n.schema == user ? user : get_schema_owner(db, n.schema);
    r.name = mc_strdup(curr_mem(), name);
    r.tsql = def->language && std::strcmp(def->language, "TSQL") == 0;
    // The row keeps the statement as the user wrote it, so that positions
    // in the routine are the user's lines.
    r.define = s->source;
    const uint32_t options = s->options;
    const char* ret_type = def->return_type ? strof(reinterpret_cast<const Node*>(def->return_type)) : nullptr;
    ProcUses uses;
    const bool compiled = check_compile(db, r, def, &uses);
    if (!compiled) {
        const ErrState failed = curr_thd()->err;
        if (!(options & CREATE_FORCE)) raise_recorded(failed);
        // FORCE keeps a definition that does not compile: a notice says so.
        SetErr(LV_NOTICE, ERR_PL_COMPILE);
    }
    if (old.id) replace_proc(db, r, ret_type, def->comment);
    else register_proc(db, r, ret_type, def->comment);
    if (compiled) reg_proc_uses(db, r.owner, r.id, uses);
    undo_reg_open_obj(db, r.id);
    ddl_end(f);
}

void drop_proc_named(int32_t db, const char* name, bool cascade) { drop_stored_named(db, name, cascade, PROC_KIND); }

void drop_procedure(int32_t db, const ObjInfo& info) { drop_stored(db, info, PROC_KIND); }

void recompile_proc(int32_t db, const char* name, bool) {
    const ObjInfo i = named_proc(db, name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_PROC, AUTH_ALTER);
    close_depend_objs(db, i.obj_id, true);
    if (ZVDBObj* o = cache_get_obj(db, i.obj_id)) close_stored_proc(o, false);
    undo_reg_open_obj(db, i.obj_id);
    ProcRow r;
    if (!read_proc_row(db, i.obj_id, &r)) rk_throw(LV_ERROR, ERR_PROC_NOT_FOUND, name);
    ProcUses uses;
    StoredProc* p = build_stored_proc(db, r, &uses);
    const ErrState failed = curr_thd()->err;
    // What it used is recorded anew from this compile either way.
    remove_depend(db, r.id);
    if (!p) {
        invalidate_depend_objs(db, r.id);
        set_proc_valid(db, r.id, false);
        // The statement fails with the compile's error, and its rollback
        // puts the row back as it was.
        raise_recorded(failed);
    }
    reg_proc_uses(db, r.owner, r.id, uses);
    set_proc_valid(db, r.id, true);
    cache_add_obj(db, p->obj.schema_id, p->obj.name, &p->obj);
}

void disassemble(Node* node) {
    const auto* s = as_a<DisassembleStmt>(node);
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    const char* name = s->procedure ? s->procedure : "";
    const ObjInfo i = get_obj_info(db, 0, name);
    if (i.obj_type == zv::catalog::OBJ_TRIGGER) return disassemble_trigger(db, i);
    if (i.obj_type != OBJ_PROC) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, name);
    // The listing shows how the routine works inside: its owner's, or
    // theirs who may alter it.
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_PROC, AUTH_ALTER);
    StoredProc* p = open_stored_proc(db, i.obj_id);
    if (!p) rk_throw(LV_ERROR, ERR_PROC_NO_EXIST, name);
    send_text_value(thd->session, "DISASSEMBLE", disassemble_proc(p->unit, nullptr));
}

}  // namespace zv::pl
