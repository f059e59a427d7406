// GRANT and REVOKE of privileges on columns of a table or view. A column's
// privileges are keyed by its own id (column_key: the table's id and the
// column's number) with the kind column of a table or of a view. The right
// to grant is tested on the table or view before its columns are read, so
// a refused statement takes no lock; a user without that right may pass on
// the column rights it received with grant option, after the table's
// shared lock is taken to read its columns.
#include "sql/ddl/ddl_grant.h"

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/view/cata_view.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_grant_rules.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// The table or view the statement names: "name" or "schema.name".
ObjInfo find_relation(int32_t db, const std::string& text) {
    const size_t dot = text.find('.');
    ObjInfo info{};
    if (dot == std::string::npos) {
        info = get_obj_info(db, 0, text.c_str());
    } else if (text.find('.', dot + 1) == std::string::npos) {
        const int32_t s = get_schema_id(db, text.substr(0, dot).c_str());
        if (s > 0) info = get_obj_info(db, s, text.substr(dot + 1).c_str());
    }
    if (info.obj_type != AOBJ_TABLE && info.obj_type != AOBJ_VIEW) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, text.c_str());
    return info;
}

// The columns' ids, in the statement's order.
std::vector<int32_t> column_keys(int32_t db, const ObjInfo& o, const char* object, const List* columns) {
    const CataTable* t = nullptr;
    if (o.obj_type == AOBJ_TABLE) {
        t = open_table(db, o.obj_id, LOCK_IS);
        if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, object);
    }
    std::vector<int32_t> keys;
    for (const List* l = columns; l; l = lnext(l)) {
        const auto* name = static_cast<const char*>(lfirst(l));
        const int32_t no = t ? get_field_no(t, name) : find_view_column(db, o.obj_id, name);
        if (no < 0) rk_throw(LV_ERROR, ERR_SYS_FIELD_NO_EXIST, object, name);
        // Tables and views are made with ids and column counts the key
        // holds; a temporary table has no such id.
        if (!column_key_fits(o.obj_id, no)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        keys.push_back(column_key(o.obj_id, no));
    }
    return keys;
}

}  // namespace

void ddl_field_grant(Node* stmt) {
    const auto* s = as_a<ChangeAttrACLStmt>(stmt);
    const std::vector<std::string> grantees = grantee_names(s->grantees);
    const char* object = s->object ? s->object : "";
    const bool grant = s->grant != 0, option = s->grant_option != 0;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const auto user = static_cast<int32_t>(f.user);
    ddl_audit(catalog::AUDIT_GRANT, 0, 0, object, AOBJ_TABLE, AUTH_GRANT);
    check_grantees(db, user, grantees);
    const ObjInfo o = find_relation(db, object);
    const int8_t kind = o.obj_type == AOBJ_TABLE ? AOBJ_COLUMN : AOBJ_VIEW_COLUMN;
    const bool right = sys_check_auth(db, curr_thd()->session, o.obj_id, o.schema_id, o.owner_id,
                                      static_cast<int8_t>(o.obj_type), AUTH_GRANT);
    if (!right) {
        if (!grant) rk_throw(LV_ERROR, ERR_NO_AUTH);
        if (option) rk_throw(LV_ERROR, ERR_REGRANT);
        for (int32_t key : column_keys(db, o, object, s->columns))
            grant_by_regrant(db, user, grantees, key, kind, s->privileges);
        ddl_end(f);
        return;
    }
    for (int32_t key : column_keys(db, o, object, s->columns))
        for (const std::string& g : grantees) {
            if (grant)
                sys_grant(db, user, user, g.c_str(), key, kind, s->privileges, option);
            else if (option)
                sys_revoke_regrant(db, user, g.c_str(), key, kind, s->privileges);
            else
                sys_revoke(db, user, g.c_str(), key, o.schema_id, o.owner_id, kind, s->privileges, s->cascade != 0);
        }
    ddl_end(f);
}

}  // namespace zv::sql
