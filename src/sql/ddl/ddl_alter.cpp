// ALTER TABLE: the statement's record read into the handler of its kind,
// the frame (alter_begin, alter_end) and the handlers that change the
// table as a whole: its owner, the operations it allows and whether it is
// online. The column and constraint handlers are in ddl_alter_cols.cpp and
// ddl_alter_cons.cpp, the partition handlers in ddl_part_alter.cpp.
// Elements are read after the table is locked, because their keys may
// name the table's own columns.
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_alter.h"
#include "catalog/table/cata_tab_def.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_alter.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/ddl/ddl_part.h"
#include "sql/ddl/ddl_tab_elems.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"

namespace zv::sql {

namespace {

DdlColumn column_of(const CataTable* t, int32_t i) {
    const Field& f = t->tab.fields[i];
    const CataField& cf = t->cols[i];
    DdlColumn c;
    c.name = f.name ? f.name : "";
    c.type = cf.type ? cf.type->name : "";
    c.type_id = f.type_id;
    c.mod = f.type_id == type_num(TypeID::Numeric) ? (f.decl_len << 16 | f.scale) : f.decl_len;
    c.varying = f.varying;
    c.not_null = f.not_null;
    c.serial = f.serial;
    if (cf.def_text) c.def = cf.def_text;
    return c;
}

std::vector<std::string> texts_of(const List* l) {
    std::vector<std::string> out;
    for (const List* c = l; c; c = lnext(c)) out.emplace_back(static_cast<const char*>(lfirst(c)));
    return out;
}

// What alter_begin closes: the kinds that change what statements compiled
// against the table rely on.
bool closes_dependants(int32_t action) {
    switch (action) {
    case AT_ADD:
    case AT_ALTER:
    case AT_DROP:
    case AT_DROP_CONSTRAINT:
    case AT_OWNER:
    case AT_ADD_PARTITION:
    case AT_DROP_PARTITION:
    case AT_TRUNCATE_PARTITION:
    case AT_PARTITION_ONLINE:
    case AT_PARTITION_OFFLINE:
    case AT_OFFLINE: return true;
    default: return false;
    }
}

}  // namespace

AlterTarget::~AlterTarget() {
    if (db) curr_thd()->schema_id = frame.schema;
}

std::vector<DdlColumn> AlterTarget::live() const {
    std::vector<DdlColumn> out;
    for (size_t i = 0; i < cols.size(); ++i)
        if (!dropped[i]) out.push_back(cols[i]);
    return out;
}

int32_t AlterTarget::find(const std::string& column) const {
    for (size_t i = 0; i < cols.size(); ++i)
        if (!dropped[i] && cata_name_eq(cols[i].name.c_str(), column.c_str())) return static_cast<int32_t>(i);
    return -1;
}

void alter_begin(AlterTarget* a, const char* name, bool close_dependants) {
    a->frame = ddl_begin();
    a->db = static_cast<int32_t>(a->frame.db);
    const DdlName n = ddl_split_name(a->db, name, true);
    // Texts compiled on the way resolve their names in the table's schema.
    curr_thd()->schema_id = static_cast<uint32_t>(n.schema);
    ddl_audit(catalog::AUDIT_TABLE, n.schema, 0, name, OBJ_TABLE, AUTH_ALTER);
    const ObjInfo info = get_obj_info(a->db, n.schema, n.name.c_str());
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, n.name.c_str())))
        rk_throw(LV_ERROR, ERR_ALTER_SYS_TAB, name);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_ALTER);
    alter_take(a, info.obj_id, info.schema_id, info.owner_id, name, close_dependants);
}

void alter_take(AlterTarget* a, int32_t id, int32_t schema, int32_t owner, const char* name, bool close_dependants) {
    // Readers and writers of the table wait for the end of the change; a
    // cluster-wide object lock on the same id. What is compiled against
    // the table is locked first (lock_for_change).
    if (close_dependants) lock_for_change(a->db, id);
    glock(table_lock_id(a->db, id), LOCK_X, -1);
    CataTable* t = open_table(a->db, id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    if (t->is_sys) rk_throw(LV_ERROR, ERR_ALTER_SYS_TAB, name);
    // An external table's definition describes its file: it is made anew.
    if (t->tab.kind == TAB_FILE) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    ddl_check_cursors(a->db, id, t->tab.name, false);
    a->id = id;
    a->schema = schema;
    a->owner = owner;
    a->name = t->tab.name ? t->tab.name : name;
    for (int32_t i = 0; i < t->tab.field_num; ++i) {
        a->cols.push_back(column_of(t, i));
        a->dropped.push_back(t->tab.fields[i].deleted);
    }
    // Every transaction that wrote the table has ended (the lock says so);
    // the ones that begin from here on have ids from this one up.
    a->stamp = static_cast<int64_t>(get_max_trans_id() - 1);
    if (close_dependants) close_depend_objs(a->db, a->id, true);
}

void cache_new_definition(int32_t db, int32_t id) {
    // Sessions waiting for the table's lock find the new definition in the
    // cache once the change commits, instead of loading the table under a
    // view taken before it; a rollback closes it again.
    if (open_table(db, id, LOCK_X)) undo_reg_open_obj(db, id);
}

void alter_end(AlterTarget* a) {
    cache_new_definition(a->db, a->id);
    ddl_step(30);
    ddl_end(a->frame);
}

void ddl_alter_table(Node* node) {
    auto* s = as_a<AlterTableStmt>(node);
    AlterTarget a;
    alter_begin(&a, s->table, closes_dependants(s->action));
    switch (s->action) {
    case AT_ADD: {
        DdlTable d;
        d.schema = a.schema;
        d.name = a.name;
        d.existing = a.live();
        process_elements(a.db, s->elements, &d);
        alter_add(a, d);
        break;
    }
    case AT_ALTER: alter_columns(a, s->column_changes, s->cascade == 1); break;
    case AT_DROP: alter_drop_columns(a, texts_of(s->columns), s->cascade == 1); break;
    case AT_DROP_CONSTRAINT:
        alter_drop_constraints(a, texts_of(s->constraints), s->cascade == 1, s->keep_index != 0);
        break;
    case AT_ENABLE_CONSTRAINT:
    case AT_DISABLE_CONSTRAINT:
        alter_enable_constraints(a, texts_of(s->constraints), s->action == AT_ENABLE_CONSTRAINT);
        break;
    case AT_OWNER: alter_owner(a, s->owner); break;
    case AT_ENABLE:
    case AT_DISABLE: alter_operations(a, s->privileges, s->action == AT_ENABLE); break;
    case AT_ONLINE:
    case AT_OFFLINE: alter_online(a, s->action == AT_ONLINE); break;
    case AT_ADD_PARTITION: {
        const PartiKeyTypes k = alter_parti_keys(a, s->parti_kind, s->partition);
        alter_add_parti(a, s->partition, read_parti_bound(s->parti_values, k.types, k.mods, true));
        break;
    }
    case AT_DROP_PARTITION: alter_drop_parti(a, s->partition); break;
    case AT_TRUNCATE_PARTITION: alter_trunc_parti(a, s->partition); break;
    case AT_PARTITION_ONLINE:
    case AT_PARTITION_OFFLINE: alter_parti_online(a, s->partition, s->action == AT_PARTITION_ONLINE); break;
    // MODIFY CONSTRAINT.
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    alter_end(&a);
}

void alter_owner(AlterTarget& a, const char* user) {
    // Giving a table away moves it between schemas: an administrator's
    // decision.
    if (!session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    const char* name = get_obj_name(a.db, a.id);
    chg_table_owner(a.db, name ? name : a.name.c_str(), user);
}

void alter_operations(AlterTarget& a, uint32_t bits, bool enable) {
    constexpr uint32_t SELECT_BIT = 1;
    if (bits & SELECT_BIT) rk_throw(LV_ERROR, ERR_SELECT_PRIV_FIXED);
    undo_reg_open_obj(a.db, a.id);
    set_table_acl(a.db, a.id, enable, static_cast<int32_t>(bits));
    close_cached_obj(a.db, a.id);
}

void alter_online(AlterTarget& a, bool online) {
    if (!online && check_depend(a.db, a.id)) rk_throw(LV_ERROR, ERR_TAB_DEPEND, a.name.c_str());
    set_table_online(a.db, get_obj_name(a.db, a.id), online);
}

}  // namespace zv::sql
