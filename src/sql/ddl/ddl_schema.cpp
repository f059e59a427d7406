/*
 * Creates schemas and changes a schema's name or owner. Both statements open the DDL frame, write
 * the audit record, resolve names to ids and test the right before they change the catalog, and a
 * failed check leaves by throwing. Users and schemas share one name lookup, which shapes the
 * existence tests here.
 */
#include "sql/ddl/ddl_schema.h"

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_schema.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"

namespace zv::sql {

namespace {

// Ids below 1 mean no such user, so callers only ever get a positive id back.
int32_t user_id_of(int32_t db, const char* name) {
    const int32_t id = user_schema_id(db, name);
    if (id < 1) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, name);
    return id;
}

}  // namespace

void ddl_cre_schema(Node* stmt) {
    const auto* s = as_a<CreateSchemaStmt>(stmt);
    const char* name = s->schema;
    const char* owner = s->owner;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(catalog::AUDIT_SCHEMA, 0, 0, name, AOBJ_SCHEMA, AUTH_CREATE);
    // Without a named owner, the new schema goes to whoever owns the frame's current schema, which
    // need not be the user running the statement.
    const int32_t owner_id = owner ? user_id_of(db, owner) : get_schema_owner(db, static_cast<int32_t>(f.schema));
    ddl_check_auth(0, 0, 0, AOBJ_SCHEMA, AUTH_CREATE);
    // A schema never takes a user's name: get_schema_id answers for both.
    if (get_schema_id(db, name) > 0) rk_throw(LV_ERROR, ERR_SCHEMA_EXIST);
    create_schema(db, name, owner_id, false, false, nullptr);
    ddl_end(f);
}

void ddl_alter_schema(Node* stmt) {
    const auto* s = as_a<AlterSchemaStmt>(stmt);
    const char* name = s->schema;
    const char* new_name = s->new_name;
    const char* new_owner = s->new_owner;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(catalog::AUDIT_SCHEMA, 0, 0, name, AOBJ_SCHEMA, AUTH_ALTER);
    const int32_t id = get_schema_id(db, name);
    // A positive id is not enough, because the lookup also answers for user names; schema_exists
    // confirms there is a schema behind it.
    if (id < 1 || !schema_exists(db, id)) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, name);
    const int32_t owner = get_schema_owner(db, id);
    ddl_check_auth(id, 0, owner, AOBJ_SCHEMA, AUTH_ALTER);
    // Giving a schema away moves its objects to another owner.
    if (new_owner && !session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
    glock(obj_lock_id(db, id), LOCK_X, -1);
    // A rename takes precedence: the owner is changed only when no new name is given.
    if (new_name) {
        if (get_schema_id(db, new_name) > 0) rk_throw(LV_ERROR, ERR_SCHEMA_EXIST);
        // A user's own schema has the user's id: schema 7 owned by user 7 is refused, schema 12
        // owned by user 7 is not.
        if (id == owner) rk_throw(LV_ERROR, ERR_RENAME_DEF_SCHEMA);
        rename_schema(db, id, new_name);
    } else if (new_owner) {
        // Resolved before either update, so an unknown user stops the statement with the schema
        // and its objects unchanged.
        const int32_t to = user_id_of(db, new_owner);
        chg_schema_owner(db, id, to);
        chg_schema_objs_owner(db, id, to);
    }
    ddl_end(f);
}

}  // namespace zv::sql
