// GRANT and REVOKE of object and system privileges. Each statement first
// checks its grantees, then its privileges against the object's kind, then
// the session's right to give or take them (the grant right, else the
// grant options the user received), and only then stores anything: a
// refusal changes nothing. Lists are checked item by item, every item.
#include "sql/ddl/ddl_grant.h"

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/db/cata_db.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_grant_rules.h"

namespace zv::sql {

namespace {

constexpr int32_t AUTH_KIND_DATABASE = 1;

// Where the statement runs and who asks.
struct AclCtx {
    int32_t db;
    int32_t user;
    const GrantReq& r;
};

bool has_grant_right(const AclCtx& c, int32_t obj, int32_t schema, int32_t owner, int8_t kind) {
    return sys_check_auth(c.db, curr_thd()->session, obj, schema, owner, kind, AUTH_GRANT);
}

uint64_t widened(uint32_t mask) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(mask))); }

void check_sys_kinds(const AclCtx& c, GrantTab tab) {
    for (const GrantSysItem& it : c.r.sys)
        if (it.kind != 0 && !grant_bits_match(tab, it.mask, it.kind)) rk_throw(LV_ERROR, ERR_AUTH_KIND);
}

void check_database_kind(const AclCtx& c) {
    for (const GrantSysItem& it : c.r.sys)
        if (it.kind == AUTH_KIND_DATABASE && c.db != SYSTEM_DB) rk_throw(LV_ERROR, ERR_NEED_SYS_DB);
}

// Whether the built-in officer may give or take this item without the
// grant right: the security officer SSO, the auditor AUDITOR, nothing more.
bool officer_own(const AclCtx& c, const GrantSysItem& it) {
    if (c.user == SECADMIN_USER_ID) return it.kind == 0 && it.mask == PRIV_SSO_BIT;
    if (c.user == AUDITOR_USER_ID) return it.kind == 0 && it.mask == PRIV_AUDITOR_BIT;
    return false;
}

void grant_system(const AclCtx& c, const std::vector<int32_t>& ids) {
    check_sys_kinds(c, GrantTab::SYSTEM);
    check_database_kind(c);
    for (const GrantSysItem& it : c.r.sys) {
        if ((it.mask & PRIV_SSO_BIT) && c.user != SECADMIN_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_SSO);
        if ((it.mask & PRIV_AUDITOR_BIT) && c.user != AUDITOR_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_AUDITOR);
        for (int32_t g : ids) check_officer_exclusion(c.db, g, it.mask);
    }
    if (!has_grant_right(c, 0, 0, 0, 0))
        for (const GrantSysItem& it : c.r.sys)
            if (!officer_own(c, it)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    // A system privilege is never passed on: WITH GRANT OPTION is ignored.
    for (const std::string& g : c.r.grantees)
        for (const GrantSysItem& it : c.r.sys)
            sys_grant(c.db, INTERNAL_USER_ID, c.user, g.c_str(), 0, static_cast<int8_t>(it.kind), widened(it.mask),
                      false);
}

void revoke_system(const AclCtx& c) {
    for (const GrantSysItem& it : c.r.sys) {
        if ((it.mask & PRIV_SSO_BIT) && c.user != SECADMIN_USER_ID) rk_throw(LV_ERROR, ERR_REVOKE_SSO);
        if ((it.mask & PRIV_AUDITOR_BIT) && c.user != AUDITOR_USER_ID) rk_throw(LV_ERROR, ERR_REVOKE_AUDITOR);
    }
    check_sys_kinds(c, GrantTab::SYSTEM);
    if (!has_grant_right(c, 0, 0, 0, 0))
        for (const GrantSysItem& it : c.r.sys) {
            const bool by_option = !c.r.option && regrant_covers(c.db, c.user, 0, AUTH_KIND_DATABASE, it.mask);
            if (!by_option && !officer_own(c, it)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        }
    for (const std::string& g : c.r.grantees)
        for (const GrantSysItem& it : c.r.sys) {
            const auto kind = static_cast<int8_t>(it.kind);
            if (c.r.option)
                sys_revoke_regrant(c.db, c.user, g.c_str(), 0, kind, widened(it.mask));
            else
                sys_revoke(c.db, c.user, g.c_str(), 0, 0, 0, kind, widened(it.mask), c.r.cascade);
        }
}

int32_t schema_of(const AclCtx& c) {
    const int32_t id = get_schema_id(c.db, c.r.schema.c_str());
    if (id < 1) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, c.r.schema.c_str());
    return id;
}

// System privileges limited to one schema are keyed by the schema's id,
// negated.
void grant_in_schema(const AclCtx& c) {
    const int32_t s = schema_of(c);
    if (!has_grant_right(c, 0, s, 0, 0)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    check_database_kind(c);
    check_sys_kinds(c, GrantTab::SCHEMA);
    for (const std::string& g : c.r.grantees)
        for (const GrantSysItem& it : c.r.sys)
            sys_grant(c.db, INTERNAL_USER_ID, c.user, g.c_str(), -s, static_cast<int8_t>(it.kind), widened(it.mask),
                      false);
}

void revoke_in_schema(const AclCtx& c) {
    const int32_t s = schema_of(c);
    check_sys_kinds(c, GrantTab::SCHEMA);
    if (!has_grant_right(c, 0, s, 0, 0))
        for (const GrantSysItem& it : c.r.sys)
            if (c.r.option || !regrant_covers(c.db, c.user, s, AOBJ_SCHEMA, it.mask)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    for (const std::string& g : c.r.grantees)
        for (const GrantSysItem& it : c.r.sys) {
            const auto kind = static_cast<int8_t>(it.kind);
            if (c.r.option)
                sys_revoke_regrant(c.db, c.user, g.c_str(), -s, kind, widened(it.mask));
            else
                sys_revoke(c.db, c.user, g.c_str(), -s, 0, s, kind, widened(it.mask), c.r.cascade);
        }
}

// The object a statement names: "name" in the session's schema (then the
// system schema's) or "schema.name"; more dots are a wrong name.
ObjInfo find_object(const AclCtx& c) {
    const std::string& text = c.r.object;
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
    if (c.r.kind != 0 && c.r.kind != info.obj_type)
        rk_throw(LV_ERROR, ERR_GRANT_OBJ_KIND, text.c_str(), obj_type_name(c.r.kind));
    return info;
}

void change_on_object(const AclCtx& c) {
    const ObjInfo o = find_object(c);
    const auto kind = static_cast<int8_t>(o.obj_type);
    const uint32_t mask = expand_all(c.r.privileges, o.obj_type);
    if (!grant_bits_match(GrantTab::OBJECT, mask, o.obj_type)) rk_throw(LV_ERROR, ERR_AUTH_KIND);
    const bool right = has_grant_right(c, o.obj_id, o.schema_id, o.owner_id, kind);
    if (c.r.grant) {
        if (!right) {
            if (c.r.option) rk_throw(LV_ERROR, ERR_REGRANT);
            // Passed on as written: ALL is every bit here and is refused.
            grant_by_regrant(c.db, c.user, c.r.grantees, o.obj_id, kind, c.r.privileges);
            return;
        }
        for (const std::string& g : c.r.grantees)
            sys_grant(c.db, o.owner_id, c.user, g.c_str(), o.obj_id, kind, mask, c.r.option);
        return;
    }
    if (!right && (c.r.option || !regrant_covers(c.db, c.user, o.obj_id, kind, mask))) rk_throw(LV_ERROR, ERR_NO_AUTH);
    for (const std::string& g : c.r.grantees) {
        if (c.r.option)
            sys_revoke_regrant(c.db, c.user, g.c_str(), o.obj_id, kind, mask);
        else
            sys_revoke(c.db, c.user, g.c_str(), o.obj_id, o.schema_id, o.owner_id, kind, mask, c.r.cascade);
    }
}

}  // namespace

void ddl_change_acl(const GrantReq& r) {
    const DdlFrame f = ddl_begin();
    const AclCtx c{static_cast<int32_t>(f.db), static_cast<int32_t>(f.user), r};
    ddl_audit(r.grant ? AUDIT_GRANT : AUDIT_REVOKE, 0, 0, r.object.c_str(), 0, AUTH_GRANT);
    const std::vector<int32_t> ids = check_grantees(c.db, c.user, r.grantees);
    if (!r.object.empty())
        change_on_object(c);
    else if (!r.schema.empty())
        r.grant ? grant_in_schema(c) : revoke_in_schema(c);
    else
        r.grant ? grant_system(c, ids) : revoke_system(c);
    ddl_end(f);
}

}  // namespace zv::sql
