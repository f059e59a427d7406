// AUDIT and NOAUDIT: the statement's items are an action mask (bit n for
// audit action n); ALL stands for the set its level allows. Users are
// looked up before anything changes, so a bad name changes nothing.
#include "sql/ddl/ddl_audit_defs.h"

#include <vector>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_login.h"
#include "catalog/db/cata_db.h"
#include "catalog/obj/cata_obj.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

constexpr int32_t LEVEL_GLOBAL = 1, LEVEL_STATEMENT = 2;
constexpr int32_t OPERATION_AUDIT = 1;
// The statement's own audit action and object kind.
constexpr int32_t ACTION_AUDIT = 16, ACTION_NOAUDIT = 17, KIND_AUDIT = 26;
// Logins, commits and rollbacks are recorded in the system database's
// terms: the users of global items are its users.
// ALL of the statement kinds: every action but the global items
// (DATABASE, LOGIN, COMMIT, ROLLBACK).
constexpr uint32_t ALL_STATEMENTS = 0xFFFFFFE2u;
// The actions of one object: INSERT, UPDATE, DELETE and SELECT of tables
// and views; UPDATE and SELECT of sequences; EXECUTE of stored code.
constexpr uint32_t TABLE_ACTIONS = 0x3C0000u, SEQUENCE_ACTIONS = 0x280000u, EXECUTE_ACTIONS = 0x800000u;

uint32_t object_actions(int32_t kind) {
    switch (kind) {
    case AOBJ_TABLE:
    case AOBJ_VIEW: return TABLE_ACTIONS;
    case AOBJ_SEQUENCE: return SEQUENCE_ACTIONS;
    case AOBJ_PROC:
    case AOBJ_PACKAGE:
    case AOBJ_OBJTYPE: return EXECUTE_ACTIONS;
    default: return 0;
    }
}

// The ids of the users named in db, or the one id 0 (all users).
std::vector<int32_t> user_ids(int32_t db, const List* users) {
    std::vector<int32_t> ids;
    for (const List* l = users; l; l = lnext(l)) {
        const auto* name = static_cast<const char*>(lfirst(l));
        const int32_t id = get_user_id(db, name);
        if (id < 1) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, name);
        ids.push_back(id);
    }
    if (ids.empty()) ids.push_back(0);
    return ids;
}

}  // namespace

void ddl_audit_stmt(Node* node) {
    const auto* s = as_a<AuditStmt>(node);
    const bool on = s->operation == OPERATION_AUDIT;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(on ? ACTION_AUDIT : ACTION_NOAUDIT, 0, 0, nullptr, KIND_AUDIT, AUTH_AUDIT_OPER);
    ddl_check_auth(0, 0, 0, AOBJ_NONE, AUTH_AUDIT_OPER);
    uint32_t mask = s->items;
    int32_t obj = 0, kind = 0;
    if (s->level == LEVEL_STATEMENT) {
        if (mask == UINT32_MAX) mask = ALL_STATEMENTS;
    } else if (s->level != LEVEL_GLOBAL) {
        const DdlName n = ddl_split_name(db, s->object, false);
        const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
        if (!i.obj_id) rk_throw(LV_ERROR, ERR_OBJ_NO_EXIST, s->object);
        const uint32_t allowed = object_actions(i.obj_type);
        if (mask == UINT32_MAX) mask = allowed;
        if (!allowed || (mask & ~allowed)) rk_throw(LV_ERROR, ERR_AUDIT_TYPE, s->object);
        obj = i.obj_id;
        kind = i.obj_type;
    }
    for (const int32_t user : user_ids(s->level == LEVEL_GLOBAL ? SYSTEM_DB : db, s->users)) {
        if (on) create_audit(db, user, obj, kind, mask, s->condition);
        else drop_audit(db, user, obj, kind, mask, s->condition);
    }
    ddl_end(f);
}

}  // namespace zv::sql
