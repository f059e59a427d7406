// The statements on triggers. CREATE TRIGGER opens its table (or a view's
// trigger shell) exclusively, checks the rights, compiles the definition
// as the trigger's owner to refuse what does not compile and to learn what
// it uses, and writes the row; every statement then closes the cached
// table or shell, whose next load brings the new trigger list.
#include <cstring>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/trig/cata_trig.h"
#include "catalog/view/cata_view.h"
#include "pl/disasm/pl_disasm.h"
#include "pl/stored/pl_proc_load.h"
#include "pl/trigger/pl_trig.h"
#include "pl/trigger/pl_trig_unit.h"
#include "pl/trigger/pl_trig_view.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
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

// The audit action of statements on triggers.
constexpr int32_t AUDIT_TRIGGER = 12;

const int32_t KIND_TRIGGER = zv::catalog::OBJ_TRIGGER;

bool may(const ObjInfo& o, int8_t kind, int32_t code) {
    const Thd* thd = curr_thd();
    return sys_check_auth(static_cast<int32_t>(thd->db_id), thd->session, o.obj_id, o.schema_id, o.owner_id, kind, code);
}

bool is_view(const CataTable* t) { return t->tab.kind == zv::access::TAB_VIEW; }

ObjInfo table_info(const CataTable* t) {
    ObjInfo i{};
    i.obj_id = t->obj.obj_id;
    i.schema_id = t->obj.schema_id;
    i.owner_id = t->obj.owner_id;
    i.obj_type = is_view(t) ? zv::catalog::OBJ_VIEW : zv::catalog::OBJ_TABLE;
    return i;
}

// The right kind of a trigger's table or view.
int8_t auth_kind(const ObjInfo& target) { return target.obj_type == zv::catalog::OBJ_VIEW ? AOBJ_VIEW : AOBJ_TABLE; }

// The table or view of a trigger opened exclusively (its shell for a
// view); null when it is gone.
CataTable* open_target(int32_t db, int32_t id) {
    if (get_obj_info(db, id).obj_type == zv::catalog::OBJ_VIEW) return open_view_shell(db, id, LOCK_X);
    return open_table(db, id, LOCK_X);
}

// The view a trigger is created on, opened exclusively as its shell:
// refused when it is a system view (ERR_TRIG_SYS_VIEW), read only or
// checked (ERR_TRIG_VIEW_OPTION), or the trigger is not INSTEAD OF
// (ERR_TRIG_VIEW_TIME). Null when no view has the name.
CataTable* open_trigger_view(int32_t db, const CreateTrigStmt* s) {
    const ObjInfo v = get_obj_info(db, -1, s->table);
    if (v.obj_type != zv::catalog::OBJ_VIEW) return nullptr;
    glock(obj_lock_id(db, v.obj_id), LOCK_X, -1);
    ViewRow row;
    if (!find_view_row(db, v.obj_id, &row) || row.deleted) return nullptr;
    if (v.is_sys) rk_throw(LV_ERROR, ERR_TRIG_SYS_VIEW, s->table);
    if (row.option) rk_throw(LV_ERROR, ERR_TRIG_VIEW_OPTION, s->table);
    if (s->timing != zv::access::TRIG_INSTEAD) rk_throw(LV_ERROR, ERR_TRIG_VIEW_TIME);
    return open_view_shell(db, v.obj_id, LOCK_X);
}

// The trigger a statement names: ERR_TRIG_NO_EXIST when the name is none.
ObjInfo named_trigger(int32_t db, const char* name) {
    const DdlName n = ddl_split_name(db, name, false);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != KIND_TRIGGER) rk_throw(LV_ERROR, ERR_TRIG_NO_EXIST, name);
    return i;
}

// The statement's rights: the create right in the trigger's schema and
// the trigger right on the table, always; replacing a trigger also needs
// the alter right on it, or the right to change the triggers of its table.
void check_create_rights(int32_t db, int32_t schema, const ObjInfo& table, const ObjInfo* old) {
    ddl_check_auth(0, schema, 0, AOBJ_TRIGGER, AUTH_CREATE);
    ddl_check_auth(table.obj_id, table.schema_id, table.owner_id, auth_kind(table), AUTH_CREATE_TRIGGER);
    if (!old || may(*old, AOBJ_TRIGGER, AUTH_ALTER)) return;
    const int32_t old_table = trig_table_id(db, old->obj_id);
    if (old_table == table.obj_id) {
        if (!may(table, auth_kind(table), AUTH_ALTER_TRIGGER)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        return;
    }
    const ObjInfo from = get_obj_info(db, old_table);
    if (!may(from, auth_kind(from), AUTH_DROP_TRIGGER)) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

// Closes the cached table of a trigger so that its next use loads the
// trigger list anew; a rollback closes it again.
void reload_table(int32_t db, int32_t table_id) {
    if (!table_id) return;
    undo_reg_open_obj(db, table_id);
    close_cached_obj(db, table_id);
}

}  // namespace

void cre_trigger(Node* node) {
    auto* s = as_a<CreateTrigStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const char* written = s->name ? s->name : "";
    if (const char* dot = std::strchr(written, '.'); dot && std::strchr(dot + 1, '.'))
        rk_throw(LV_ERROR, ERR_TRIG_NAME, written);
    const DdlName n = ddl_split_name(db, written, false);
    const char* name = n.name.c_str();
    ddl_audit(AUDIT_TRIGGER, n.schema, 0, name, AOBJ_TRIGGER, AUTH_CREATE);
    const DdlObj old = ddl_schema_obj(db, n.schema, name);
    ObjInfo old_info{};
    if (old.id) {
        if (old.type != KIND_TRIGGER) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(old.type));
        if (old.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "Trigger", name);
        if (!(s->options & CREATE_REPLACE)) rk_throw(LV_ERROR, ERR_SAME_NAME_TRIG, name);
        old_info = ObjInfo{old.schema, old.owner, old.id, nullptr, old.type, old.is_sys};
    }
    CataTable* t = s->table ? open_table(db, s->table, LOCK_X, -1) : nullptr;
    if (t && (t->is_sys || t->tab.temp_type)) rk_throw(LV_ERROR, ERR_TRIG_TAB_KIND);
    if (!t && s->table) t = open_trigger_view(db, s);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, s->table ? s->table : "");
    const ObjInfo table = table_info(t);
    check_create_rights(db, n.schema, table, old.id ? &old_info : nullptr);
    ddl_lock_name(name);
    ddl_make_own_schema(db, n.schema, n.schema_name);
    // The row keeps the statement as the user wrote it.
    const bool tsql = s->language && std::strcmp(s->language, "TSQL") == 0;
    TrigDef d{};
    d.define = s->source;
    d.schema = n.schema;
    d.owner = static_cast<int32_t>(curr_thd()->user_id);
    d.table = table.obj_id;
    d.name = name;
    d.time = static_cast<int32_t>(s->timing);
    d.event = static_cast<int32_t>(s->events);
    d.type = static_cast<int32_t>(s->level);
    d.cond = s->condition ? strof(s->condition) : nullptr;
    d.tsql = tsql;
    d.comment = s->comment;
    // The test compile, as the owner will run it: what it uses becomes
    // the trigger's dependencies.
    ProcUses uses;
    free_trig_unit(build_trig_unit(db, t, TrigSource{0, d.schema, d.owner, name, d.define, tsql}, &uses));
    if (old.id) {
        reload_table(db, trig_table_id(db, old.id));
        delete_trigger(db, old.id);
    }
    d.id = alloc_oid(db);
    insert_trig_row(db, d);
    reg_depend(db, table.owner_id, table.obj_id, d.owner, d.id);
    reg_proc_uses(db, d.owner, d.id, uses);
    reload_table(db, table.obj_id);
    ddl_end(f);
}

void enable_trigger(Node* node) {
    const auto* s = as_a<EnableStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const ObjInfo i = named_trigger(db, s->name);
    if (!may(i, AOBJ_TRIGGER, AUTH_DROP)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    if (const int32_t table = trig_table_id(db, i.obj_id)) {
        glock(obj_lock_id(db, table), LOCK_X, -1);
        if (set_trig_enable(db, i.obj_id, s->enable)) reload_table(db, table);
    }
    ddl_end(f);
}

void recompile_trigger(int32_t db, const char* name, bool) {
    const ObjInfo i = named_trigger(db, name);
    if (!may(i, AOBJ_TRIGGER, AUTH_DROP)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    TrigDef d{};
    if (!read_trig_row(db, i.obj_id, &d) || !d.table) return;
    CataTable* t = open_target(db, d.table);
    if (!t) return;
    const ObjInfo table = table_info(t);
    ProcUses uses;
    const int level = ex_run([&] {
        free_trig_unit(build_trig_unit(db, t, TrigSource{d.id, d.schema, d.owner, d.name, d.define, d.tsql}, &uses));
    });
    // What it uses is recorded anew from this compile either way.
    remove_depend(db, d.id);
    reg_depend(db, table.owner_id, table.obj_id, d.owner, d.id);
    set_trig_valid(db, d.id, level == 0);
    reload_table(db, table.obj_id);
    if (level == 0) {
        reg_proc_uses(db, d.owner, d.id, uses);
        return;
    }
    // The trigger stays, not valid, with the statement: a notice says so.
    clear_parse_errors(curr_thd());
    SetErr(LV_NOTICE, ERR_PL_COMPILE);
}

void drop_trigger_named(int32_t db, const char* name, bool) {
    ddl_audit(AUDIT_TRIGGER, 0, 0, name, AOBJ_TRIGGER, AUTH_DROP);
    const ObjInfo i = named_trigger(db, name);
    if (i.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "Trigger", name);
    if (!may_drop(db, i.obj_id, i.schema_id, i.owner_id, AOBJ_TRIGGER)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    drop_trigger(db, i);
}

void drop_trigger(int32_t db, const ObjInfo& info) {
    const int32_t table = trig_table_id(db, info.obj_id);
    if (table) glock(obj_lock_id(db, table), LOCK_X, -1);
    reload_table(db, table);
    delete_trigger(db, info.obj_id);
}

namespace {

// The table or view shell that trigger id hangs on, opened; null when none.
CataTable* trigger_target(int32_t db, int32_t id) {
    const int32_t table_id = trig_table_id(db, id);
    if (!table_id) return nullptr;
    if (get_obj_info(db, table_id).obj_type == zv::catalog::OBJ_VIEW) return open_view_shell(db, table_id, LOCK_S);
    return open_table(db, table_id, LOCK_IS);
}

}  // namespace

const Procedure* trigger_unit_of(int32_t db, int32_t id) {
    CataTable* t = trigger_target(db, id);
    for (int32_t i = 0; t && i < t->trig_row_num; ++i)
        if (t->trig_rows[i].id == id) return open_trig_unit(&t->trig_rows[i])->unit;
    return nullptr;
}

bool trig_row_field(int32_t db, int32_t id, const char* column, TrigField* out) {
    CataTable* t = trigger_target(db, id);
    for (int32_t i = 0; t && i < t->trig_row_num; ++i) {
        if (t->trig_rows[i].id != id) continue;
        const TrigUnit* u = open_trig_unit(&t->trig_rows[i]);
        for (int32_t f = 0; u->row && f < u->field_num; ++f) {
            const zv::sql::AnColumn c = zv::sql::an_table_column(&t->tab, u->field_cols[f]);
            if (c.name && cata_name_eq(c.name, column)) {
                *out = TrigField{f, c.type, c.mod};
                return true;
            }
        }
        return false;
    }
    return false;
}

void disassemble_trigger(int32_t db, const ObjInfo& info) {
    Thd* thd = curr_thd();
    CataTable* t = trigger_target(db, info.obj_id);
    if (!t) rk_throw(LV_ERROR, ERR_TRIG_NO_EXIST, info.name ? info.name : "");
    // The listing shows how the trigger works inside.
    const ObjInfo target = table_info(t);
    if (!may(info, AOBJ_TRIGGER, AUTH_ALTER) && !may(target, auth_kind(target), AUTH_ALTER)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    for (int32_t i = 0; i < t->trig_row_num; ++i)
        if (t->trig_rows[i].id == info.obj_id) {
            const TrigUnit* u = open_trig_unit(&t->trig_rows[i]);
            return send_text_value(thd->session, "DISASSEMBLE", disassemble_proc(u->unit, nullptr));
        }
    // A trigger whose text no longer compiled is not on its table's list.
    rk_throw(LV_ERROR, ERR_PL_COMPILE);
}

}  // namespace zv::pl
