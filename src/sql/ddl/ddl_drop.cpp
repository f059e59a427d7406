// DROP of an object named by its kind: the frame, the audit event of the
// kind, then the kind's own drop, which resolves the name and checks the
// right, the system flag and the dependants itself.
#include <cstring>
#include <string>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_tab_drop.h"
#include "runtime/error.h"
#include "runtime/upcall.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_database.h"
#include "sql/ddl/ddl_dblink.h"
#include "sql/ddl/ddl_repl.h"
#include "sql/ddl/ddl_drop.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_policy.h"
#include "sql/ddl/ddl_snapshot.h"
#include "sql/ddl/ddl_synonym.h"
#include "sql/ddl/ddl_temp_tab.h"
#include "sql/ddl/ddl_user.h"
#include "sql/ddl/ddl_view.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_cursor.h"

namespace zv::sql {

namespace {

// The audit action and object kind of a policy.
constexpr int32_t AUDIT_POLICY_ACTION = 24, OBJ_POLICY_KIND = 23;

// A schema's drop takes its tables with it: none may be read by an open
// cursor of the session.
void check_schema_cursors(int32_t db, const char* name) {
    DBC* s = curr_thd()->session;
    const int32_t schema = name ? get_schema_id(db, name) : 0;
    if (!s || schema <= 0) return;
    std::string table;
    const auto in_schema = [&](int32_t d, int32_t id) {
        if (d != db) return false;
        const ObjInfo i = get_obj_info(db, id);
        if (i.schema_id != schema) return false;
        table = i.name ? i.name : "";
        return true;
    };
    if (open_cursor_reading(s, in_schema)) rk_throw(LV_ERROR, ERR_DROP_TAB_IN_CURSOR, table.c_str());
}

// The table of an index named "table.index"; an object of no type when
// the name has no table part.
ObjInfo index_table(int32_t db, const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot) return ObjInfo{};
    return get_obj_info(db, 0, std::string(name, static_cast<size_t>(dot - name)).c_str());
}

}  // namespace

void ddl_drop_obj(Node* stmt) {
    const auto* s = as_a<DropStmt>(stmt);
    const int32_t kind = s->kind;
    const char* name = s->name;
    const bool cascade = s->cascade == 1;
    if (kind == DROP_USER || kind == DROP_ROLE) return ddl_drop_principal(stmt);
    if (kind == DROP_DATABASE) return ddl_drop_database(name);
    // A drop the server cannot do (a tablespace among them) says so: none
    // reports success doing nothing.
    if (kind != DROP_SCHEMA && kind != DROP_TABLE && kind != DROP_SEQUENCE && kind != DROP_VIEW && kind != DROP_INDEX &&
        kind != DROP_SYNONYM && kind != DROP_PUBLIC_SYNONYM && kind != DROP_POLICY && kind != DROP_LINK &&
        kind != DROP_REPLICATION &&
        kind != DROP_MVIEW &&
        (kind != DROP_PROCEDURE || !g_pl_up.drop_proc_named) && (kind != DROP_PACKAGE || !g_pl_up.drop_package_named) &&
        (kind != DROP_PACKAGE_BODY || !g_pl_up.drop_package_body) &&
        (kind != DROP_TYPE || !g_pl_up.drop_udt_named) && (kind != DROP_TRIGGER || !g_pl_up.drop_trigger_named))
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    switch (kind) {
    case DROP_SCHEMA:
        ddl_audit(catalog::AUDIT_SCHEMA, 0, 0, name, AOBJ_SCHEMA, AUTH_DROP);
        check_schema_cursors(db, name);
        drop_schema(db, name);
        break;
    case DROP_TABLE: {
        ddl_audit(catalog::AUDIT_TABLE, 0, 0, name, AOBJ_TABLE, AUTH_DROP);
        if (ddl_drop_temp(db, name)) break;
        // The system tables are compiled in: never dropped.
        const ObjInfo i = get_obj_info(db, 0, name);
        if ((i.obj_type != OBJ_TABLE || i.is_sys) && get_sys_table(0, name))
            rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "Table", name);
        if (i.obj_type == OBJ_TABLE) ddl_check_cursors(db, i.obj_id, i.name, true);
        drop_table(db, name, cascade ? DROP_CASCADE : DROP_CHECK_DEPEND);
        break;
    }
    case DROP_SEQUENCE:
        ddl_audit(catalog::AUDIT_SEQUENCE, 0, 0, name, AOBJ_SEQUENCE, AUTH_DROP);
        drop_sequence(db, name, cascade ? SEQ_DROP_CASCADE : SEQ_DROP_CHECK);
        break;
    case DROP_SYNONYM:
    case DROP_PUBLIC_SYNONYM: ddl_drop_synonym(db, name, kind == DROP_PUBLIC_SYNONYM); break;
    case DROP_LINK: ddl_drop_dblink(db, name); break;
    case DROP_REPLICATION: ddl_drop_replication(db, name); break;
    case DROP_MVIEW: ddl_drop_snapshot(db, name); break;
    case DROP_VIEW:
        ddl_audit(catalog::AUDIT_VIEW, 0, 0, name, AOBJ_VIEW, AUTH_DROP);
        ddl_drop_view(db, name, cascade);
        break;
    case DROP_PROCEDURE: g_pl_up.drop_proc_named(db, name, cascade); break;
    case DROP_PACKAGE: g_pl_up.drop_package_named(db, name, cascade); break;
    case DROP_PACKAGE_BODY: g_pl_up.drop_package_body(db, name, false); break;
    case DROP_TYPE: g_pl_up.drop_udt_named(db, name, cascade); break;
    case DROP_TRIGGER: g_pl_up.drop_trigger_named(db, name, cascade); break;
    case DROP_POLICY:
        ddl_audit(AUDIT_POLICY_ACTION, 0, 0, name, OBJ_POLICY_KIND, AUTH_DROP);
        ddl_drop_policy(db, name);
        break;
    default: {
        ddl_audit(catalog::AUDIT_INDEX, 0, 0, name, AOBJ_INDEX, AUTH_DROP);
        const ObjInfo t = index_table(db, name);
        if (t.obj_type == OBJ_TABLE) ddl_check_cursors(db, t.obj_id, t.name, false);
        drop_index(db, name);
        break;
    }
    }
    ddl_end(f);
}

}  // namespace zv::sql
