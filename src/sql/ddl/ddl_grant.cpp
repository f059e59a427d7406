// GRANT and REVOKE of object and system privileges. Each statement first
// checks its grantees, then its privileges against the object's kind, then
// the session's right to give or take them (the grant right, else the
// grant options the user received), and only then stores anything: a
// refusal changes nothing. Lists are checked item by item, every item.
#include "sql/ddl/ddl_grant.h"

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/db/cata_db.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_grant_rules.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

constexpr int32_t AUTH_KIND_DATABASE = 1;

// Where the statement runs, who asks and what it says. object set: an
// object statement; else a system one, limited to schema when that is set.
struct AclCtx {
    int32_t db;
    int32_t user;
    const ChangeACLStmt* s;
    bool grant;
    bool option;   // WITH GRANT OPTION, or REVOKE GRANT OPTION FOR
    bool cascade;  // REVOKE ... CASCADE: also what the grantees passed on
    std::string schema;
    std::string object;
    std::vector<std::string> grantees;
    std::vector<const SysPrivilege*> sys;
};

bool has_grant_right(const AclCtx& c, int32_t obj, int32_t schema, int32_t owner, int8_t kind) {
    return sys_check_auth(c.db, curr_thd()->session, obj, schema, owner, kind, AUTH_GRANT);
}

uint64_t widened(uint32_t mask) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(mask))); }

void check_sys_kinds(const AclCtx& c, GrantTab tab) {
    for (const SysPrivilege* it : c.sys)
        if (it->object_kind != 0 && !grant_bits_match(tab, it->code, it->object_kind))
            rk_throw(LV_ERROR, ERR_AUTH_KIND);
}

void check_database_kind(const AclCtx& c) {
    for (const SysPrivilege* it : c.sys)
        if (it->object_kind == AUTH_KIND_DATABASE && c.db != SYSTEM_DB) rk_throw(LV_ERROR, ERR_NEED_SYS_DB);
}

// Whether the built-in officer may give or take this item without the
// grant right: the security officer SSO, the auditor AUDITOR, nothing more.
bool officer_own(const AclCtx& c, const SysPrivilege* it) {
    if (c.user == SECADMIN_USER_ID) return it->object_kind == 0 && it->code == PRIV_SSO_BIT;
    if (c.user == AUDITOR_USER_ID) return it->object_kind == 0 && it->code == PRIV_AUDITOR_BIT;
    return false;
}

void grant_system(const AclCtx& c, const std::vector<int32_t>& ids) {
    check_sys_kinds(c, GrantTab::SYSTEM);
    check_database_kind(c);
    for (const SysPrivilege* it : c.sys) {
        if ((it->code & PRIV_SSO_BIT) && c.user != SECADMIN_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_SSO);
        if ((it->code & PRIV_AUDITOR_BIT) && c.user != AUDITOR_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_AUDITOR);
        for (int32_t g : ids) check_officer_exclusion(c.db, g, it->code);
    }
    if (!has_grant_right(c, 0, 0, 0, 0))
        for (const SysPrivilege* it : c.sys)
            if (!officer_own(c, it)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    // A system privilege is never passed on: WITH GRANT OPTION is ignored.
    for (const std::string& g : c.grantees)
        for (const SysPrivilege* it : c.sys)
            sys_grant(c.db, INTERNAL_USER_ID, c.user, g.c_str(), 0, static_cast<int8_t>(it->object_kind),
                      widened(it->code), false);
}

void revoke_system(const AclCtx& c) {
    for (const SysPrivilege* it : c.sys) {
        if ((it->code & PRIV_SSO_BIT) && c.user != SECADMIN_USER_ID) rk_throw(LV_ERROR, ERR_REVOKE_SSO);
        if ((it->code & PRIV_AUDITOR_BIT) && c.user != AUDITOR_USER_ID) rk_throw(LV_ERROR, ERR_REVOKE_AUDITOR);
    }
    check_sys_kinds(c, GrantTab::SYSTEM);
    if (!has_grant_right(c, 0, 0, 0, 0))
        for (const SysPrivilege* it : c.sys) {
            const bool by_option = !c.option && regrant_covers(c.db, c.user, 0, AUTH_KIND_DATABASE, it->code);
            if (!by_option && !officer_own(c, it)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        }
    for (const std::string& g : c.grantees)
        for (const SysPrivilege* it : c.sys) {
            const auto kind = static_cast<int8_t>(it->object_kind);
            if (c.option)
                sys_revoke_regrant(c.db, c.user, g.c_str(), 0, kind, widened(it->code));
            else
                sys_revoke(c.db, c.user, g.c_str(), 0, 0, 0, kind, widened(it->code), c.cascade);
        }
}

int32_t schema_of(const AclCtx& c) {
    const int32_t id = get_schema_id(c.db, c.schema.c_str());
    if (id < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, c.schema.c_str());
    return id;
}

// System privileges limited to one schema are keyed by the schema's id,
// negated.
void grant_in_schema(const AclCtx& c) {
    const int32_t s = schema_of(c);
    if (!has_grant_right(c, 0, s, 0, 0)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    check_database_kind(c);
    check_sys_kinds(c, GrantTab::SCHEMA);
    for (const std::string& g : c.grantees)
        for (const SysPrivilege* it : c.sys)
            sys_grant(c.db, INTERNAL_USER_ID, c.user, g.c_str(), -s, static_cast<int8_t>(it->object_kind),
                      widened(it->code), false);
}

void revoke_in_schema(const AclCtx& c) {
    const int32_t s = schema_of(c);
    check_sys_kinds(c, GrantTab::SCHEMA);
    if (!has_grant_right(c, 0, s, 0, 0))
        for (const SysPrivilege* it : c.sys)
            if (c.option || !regrant_covers(c.db, c.user, s, AOBJ_SCHEMA, it->code)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    for (const std::string& g : c.grantees)
        for (const SysPrivilege* it : c.sys) {
            const auto kind = static_cast<int8_t>(it->object_kind);
            if (c.option)
                sys_revoke_regrant(c.db, c.user, g.c_str(), -s, kind, widened(it->code));
            else
                sys_revoke(c.db, c.user, g.c_str(), -s, 0, s, kind, widened(it->code), c.cascade);
        }
}

// The object a statement names: "name" in the session's schema (then the
// system schema's) or "schema.name"; more dots are a wrong name.
ObjInfo find_object(const AclCtx& c) {
    const std::string& text = c.object;
    const size_t dot = text.find('.');
    if (dot != std::string::npos && text.find('.', dot + 1) != std::string::npos)
        rk_throw(LV_ERROR, ERR_GRANT_OBJ_NAME, text.c_str());
    ObjInfo info{};
    if (dot == std::string::npos) {
        info = get_obj_info(c.db, 0, text.c_str());
    } else {
        // A schema that does not exist holds no object.
        const int32_t s = get_schema_id(c.db, text.substr(0, dot).c_str());
        if (s > 0) info = get_obj_info(c.db, s, text.substr(dot + 1).c_str());
    }
    if (info.obj_type == 0) rk_throw(LV_ERROR, ERR_OBJ_NO_EXIST, text.c_str());
    if (c.s->object_kind != 0 && c.s->object_kind != info.obj_type)
        rk_throw(LV_ERROR, ERR_GRANT_OBJ_KIND, text.c_str(), obj_type_name(c.s->object_kind));
    return info;
}

void change_on_object(const AclCtx& c) {
    const ObjInfo o = find_object(c);
    const auto kind = static_cast<int8_t>(o.obj_type);
    const uint32_t mask = expand_all(c.s->privileges, o.obj_type);
    if (!grant_bits_match(GrantTab::OBJECT, mask, o.obj_type)) rk_throw(LV_ERROR, ERR_AUTH_KIND);
    const bool right = has_grant_right(c, o.obj_id, o.schema_id, o.owner_id, kind);
    if (c.grant) {
        if (!right) {
            if (c.option) rk_throw(LV_ERROR, ERR_REGRANT);
            // Passed on as written: ALL is every bit here and is refused.
            grant_by_regrant(c.db, c.user, c.grantees, o.obj_id, kind, c.s->privileges);
            return;
        }
        for (const std::string& g : c.grantees)
            sys_grant(c.db, o.owner_id, c.user, g.c_str(), o.obj_id, kind, mask, c.option);
        return;
    }
    if (!right && (c.option || !regrant_covers(c.db, c.user, o.obj_id, kind, mask))) rk_throw(LV_ERROR, ERR_NO_AUTH);
    for (const std::string& g : c.grantees) {
        if (c.option)
            sys_revoke_regrant(c.db, c.user, g.c_str(), o.obj_id, kind, mask);
        else
            sys_revoke(c.db, c.user, g.c_str(), o.obj_id, o.schema_id, o.owner_id, kind, mask, c.cascade);
    }
}

}  // namespace

void ddl_grant(Node* stmt) {
    const auto* s = as_a<ChangeACLStmt>(stmt);
    std::vector<const SysPrivilege*> sys;
    for (const List* l = s->sys_privileges; l; l = lnext(l)) sys.push_back(as_a<SysPrivilege>(lfirst(l)));
    const DdlFrame f = ddl_begin();
    const AclCtx c{static_cast<int32_t>(f.db),
                   static_cast<int32_t>(f.user),
                   s,
                   s->grant != 0,
                   s->grant_option != 0,
                   s->cascade != 0,
                   s->schema ? s->schema : "",
                   s->object ? s->object : "",
                   grantee_names(s->grantees),
                   std::move(sys)};
    ddl_audit(c.grant ? catalog::AUDIT_GRANT : catalog::AUDIT_REVOKE, 0, 0, c.object.c_str(), 0, AUTH_GRANT);
    const std::vector<int32_t> ids = check_grantees(c.db, c.user, c.grantees);
    if (!c.object.empty())
        change_on_object(c);
    else if (!c.schema.empty())
        c.grant ? grant_in_schema(c) : revoke_in_schema(c);
    else
        c.grant ? grant_system(c, ids) : revoke_system(c);
    ddl_end(f);
}

}  // namespace zv::sql
