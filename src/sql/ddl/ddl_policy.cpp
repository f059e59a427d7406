// The label-policy statements. Each checks the security officer's right
// before it changes anything; a list of changes runs in order, and an
// error part-way leaves the earlier changes to the statement's rollback.
// A table's label column is added and dropped as ALTER TABLE adds and
// drops columns (ddl_alter_int.h), under the table's exclusive lock.
#include "sql/ddl/ddl_policy.h"

#include <string>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_tab_policy.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// Audit actions and object kinds of the statements.
constexpr int32_t AUDIT_POLICY_ACT = 24, AUDIT_USER_POLICY_ACT = 25, AUDIT_TAB_POLICY_ACT = 26;
constexpr int32_t KIND_POLICY = 23, KIND_USER_POLICY = 24, KIND_TAB_POLICY = 25;
// Level numbers are 16-bit and kept to this range.
constexpr int32_t MAX_LEVEL_NUMBER = 30000;

void check_officer() { ddl_check_auth(0, 0, 0, AOBJ_NONE, AUTH_POLICY_OPER); }

void add_level(int32_t db, const char* policy, const PolicyMember* m) {
    if (m->level_number < 0 || m->level_number > MAX_LEVEL_NUMBER) rk_throw(LV_ERROR, ERR_PLEVEL_RANGE);
    add_policy_level(db, policy, m->level, static_cast<int16_t>(m->level_number));
}

LabelNames names_of(const List* l) {
    LabelNames out;
    for (const List* c = l; c; c = lnext(c)) out.emplace_back(static_cast<const char*>(lfirst(c)));
    return out;
}

}  // namespace

void ddl_cre_policy(Node* node) {
    const auto* s = as_a<CreatePolicyStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(AUDIT_POLICY_ACT, 0, 0, s->name, KIND_POLICY, AUTH_CREATE);
    check_officer();
    create_policy(db, s->name);
    for (const List* l = s->members; l; l = lnext(l)) {
        const auto* m = as_a<PolicyMember>(lfirst(l));
        if (m->action == POLICY_ADD_LEVEL) add_level(db, s->name, m);
        else if (m->action == POLICY_ADD_CATEGORY) add_policy_category(db, s->name, m->category);
    }
    ddl_end(f);
}

void ddl_alt_policy(Node* node) {
    const auto* s = as_a<AlterPolicyStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(AUDIT_POLICY_ACT, 0, 0, s->name, KIND_POLICY, AUTH_ALTER);
    check_officer();
    // Every change names the policy as written: one after a RENAME TO
    // finds no policy of the old name.
    const char* p = s->name;
    for (const List* l = s->members; l; l = lnext(l)) {
        const auto* m = as_a<PolicyMember>(lfirst(l));
        switch (m->action) {
        case POLICY_RENAME: rename_policy(db, p, m->new_name); break;
        case POLICY_ADD_LEVEL: add_level(db, p, m); break;
        case POLICY_RENAME_LEVEL: rename_level(db, p, m->level, m->new_level); break;
        case POLICY_ADD_CATEGORY: add_policy_category(db, p, m->category); break;
        case POLICY_RENAME_CATEGORY: rename_category(db, p, m->category, m->new_category); break;
        case POLICY_DROP_CATEGORY: drop_policy_category(db, p, m->category); break;
        case POLICY_DROP_LEVEL: drop_policy_level(db, p, m->level); break;
        default: ZV_ASSERT(false);
        }
    }
    ddl_end(f);
}

void ddl_set_user_policy(Node* node) {
    const auto* s = as_a<AlterUserPolicyStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(AUDIT_USER_POLICY_ACT, 0, 0, s->policy, KIND_USER_POLICY, AUTH_ALTER);
    // Policies belong to the database: a schema part is no part of the name.
    const std::string full = s->policy;
    const size_t dot = full.find('.');
    const std::string policy = dot == std::string::npos ? full : full.substr(dot + 1);
    check_officer();
    if (s->action == USER_POLICY_DROP) {
        drop_user_policy(db, s->user, policy.c_str());
    } else {
        const LabelNames cats = names_of(s->categories);
        set_user_policy(db, s->user, policy.c_str(), s->level, s->categories ? &cats : nullptr);
    }
    ddl_end(f);
}

void ddl_set_tab_policy(Node* node) {
    const auto* s = as_a<AlterTabPolicyStmt>(node);
    AlterTarget a;
    a.frame = ddl_begin();
    a.db = static_cast<int32_t>(a.frame.db);
    ddl_audit(AUDIT_TAB_POLICY_ACT, 0, 0, s->table, KIND_TAB_POLICY, AUTH_ALTER);
    check_officer();
    const DdlName n = ddl_split_name(a.db, s->table, true);
    const ObjInfo info = get_obj_info(a.db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (info.is_sys || (info.obj_type != AOBJ_TABLE && get_sys_table(0, n.name.c_str())))
        rk_throw(LV_ERROR, ERR_ALTER_SYS_TAB, s->table);
    if (info.obj_type != AOBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, s->table);
    alter_take(&a, info.obj_id, info.schema_id, info.owner_id, s->table, true);
    CataTable* t = open_table(a.db, a.id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, s->table);
    switch (s->action) {
    case TAB_POLICY_ADD: {
        const LabelColumn lc = add_tab_policy(a.db, t, s->column, s->policy, s->hide != 0, s->label);
        ZV_ASSERT(lc.col_no == static_cast<int32_t>(a.cols.size()));
        // Rows stored so far take the default label.
        DdlTable d;
        DdlColumn c;
        c.name = s->column;
        c.type = "BIGINT";
        c.type_id = static_cast<int32_t>(TypeID::BigInt);
        c.def = lc.def_text;
        d.cols.push_back(c);
        alter_add(a, d);
        break;
    }
    case TAB_POLICY_ALTER: alter_tab_policy(a.db, t, s->policy, s->hide != 0); break;
    case TAB_POLICY_DROP: {
        const int32_t col = del_tab_policy(a.db, t, s->policy);
        alter_drop_columns(a, {a.cols.at(static_cast<size_t>(col)).name}, true);
        break;
    }
    default: ZV_ASSERT(false);
    }
    alter_end(&a);
}

void ddl_drop_policy(int32_t db, const char* name) {
    check_officer();
    drop_policy(db, name);
}

}  // namespace zv::sql
