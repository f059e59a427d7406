// The user and role statements. Each handler reads its record into plain
// arguments, makes the checks that need no lock (options, officer roles,
// the session's right), then calls the user store, which takes the
// user-name locks and changes rows and caches. The officer roles are
// checked by who the session's user is: the DBO gives DB_ADMIN, the
// security officer DB_POLICY_OPER and the auditor DB_AUDIT_OPER, so none
// of them can give itself the others' powers.
#include "sql/ddl/ddl_user.h"

#include <strings.h>

#include <cstring>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/auth/auth_user.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "types/datetime/dt_text.h"

namespace zv::sql {

namespace {

// The built-in officers' user ids.
constexpr int32_t SSO_USER_ID = 2, AUDITOR_USER_ID = 3;
// User ids up to this one are the system's own.
constexpr int32_t LAST_SYS_USER_ID = 99;

// Wipes the statement's password text when the handler ends, however it
// ends: the text must not linger in freed statement memory.
struct PasswordWipe {
    char* text;
    ~PasswordWipe() {
        if (text) wipe_secret(text);
    }
};

bool principal_name_equal(const char* a, const char* b) {
    return g_cata_fold_case ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}
bool keyword_equal(const char* name, const char* word) { return strcasecmp(name, word) == 0; }

NameList principal_names(const List* l) {
    NameList out;
    for (; l; l = lnext(l)) out.emplace_back(static_cast<const char*>(lfirst(l)));
    return out;
}

int32_t session_user_id() { return static_cast<int32_t>(curr_thd()->user_id); }

// The quota items over q: sizes are already in kilobytes, UNLIMITED is -1,
// a later item of a key wins, and a quota on a tablespace has no slot.
void apply_user_quotas(QuotaCtl* q, const List* items) {
    static const char* const keys[7] = {"MEMORY", "TEMP_SPACE", "UNDO_SPACE", "CURSOR", "IO", "PROC", "SESSION"};
    for (; items; items = lnext(items)) {
        const auto* u = as_a<UserQuota>(lfirst(items));
        for (int i = 0; i < 7; ++i)
            if (u->resource && keyword_equal(u->resource, keys[i])) q->w[i] = u->amount;
    }
}

// A trusted-address text must parse whole, every item of it.
void check_trusted_text(const char* text) {
    IpRanges r;
    if (text && !parse_ip_areas(&r, text)) rk_throw(LV_ERROR, ERR_TRUST_IP);
}

// VALID UNTIL as server-clock microseconds; 0 when not given.
int64_t valid_until_us(const char* text) {
    return text ? str2dt(text, std::strlen(text), TF_YYYY_MM_DD_TIME, 0) : 0;
}

// The officer role a name stands for, or none; the roles that are never
// granted raise here.
enum class OfficerRole { NONE, DBA, SSO, AUDITOR };
OfficerRole officer_role_of(const char* role, bool exact_case) {
    const auto is = [&](const char* w) { return exact_case ? principal_name_equal(role, w) : keyword_equal(role, w); };
    if (is("DB_AUDIT_ADMIN") || is("DB_POLICY_ADMIN")) rk_throw(LV_ERROR, ERR_GRANT_SYS_ROLE, role);
    if (is("DB_POLICY_OPER")) return OfficerRole::SSO;
    if (is("DB_AUDIT_OPER")) return OfficerRole::AUDITOR;
    if (is("DB_ADMIN")) return OfficerRole::DBA;
    return OfficerRole::NONE;
}

// Only the role's own officer gives or takes an officer role.
void check_officer_grantor(OfficerRole o, const char* role) {
    const int32_t me = session_user_id();
    if (o == OfficerRole::SSO && me != SSO_USER_ID) rk_throw(LV_ERROR, ERR_NEED_SSO, role);
    if (o == OfficerRole::AUDITOR && me != AUDITOR_USER_ID) rk_throw(LV_ERROR, ERR_NEED_AUDITOR, role);
    if (o == OfficerRole::DBA && me != DBO_USER_ID) rk_throw(LV_ERROR, ERR_NEED_DBO);
}

}  // namespace

void ddl_cre_user(Node* node) {
    const auto* s = as_a<CreateUserStmt>(node);
    const PasswordWipe secret{s->password};
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    QuotaCtl quota = default_quota();
    ddl_audit(zv::catalog::AUDIT_USER, 0, 0, s->user, AOBJ_USER, AUTH_CREATE);
    if (!s->password) rk_throw(LV_ERROR, ERR_NO_PASSWORD);
    const NameList roles = principal_names(s->default_roles);
    int officers = 0;
    for (const std::string& r : roles) {
        const OfficerRole o = officer_role_of(r.c_str(), false);
        check_officer_grantor(o, r.c_str());
        officers += o != OfficerRole::NONE;
    }
    if (officers > 1) rk_throw(LV_ERROR, ERR_OFFICER_ROLES);
    apply_user_quotas(&quota, s->quotas);
    check_trusted_text(s->trusted);
    const int64_t until = valid_until_us(s->valid_until);
    ddl_check_auth(0, 0, 0, AOBJ_USER, AUTH_CREATE);
    sys_create_user(db, s->user, s->login, s->password, true, roles.empty() ? nullptr : &roles, 0, until,
                    s->account_lock > 0, s->expired != 0, s->trusted, quota);
    ddl_end(f);
}

void ddl_alt_user(Node* node) {
    const auto* s = as_a<AlterUserStmt>(node);
    const PasswordWipe secret{s->password};
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    QuotaCtl quota{};
    for (int i = 0; i < 7; ++i) quota.w[i] = -2;
    const int64_t until = valid_until_us(s->valid_until);
    apply_user_quotas(&quota, s->quotas);
    check_trusted_text(s->trusted);
    ddl_audit(zv::catalog::AUDIT_USER, 0, 0, s->user, AOBJ_USER, AUTH_ALTER);
    // Only a new password alone is the user's own business.
    const bool only_password = s->password && !s->new_name && !s->login && !s->expired && !s->account_lock &&
                               !s->valid_until && !s->trusted && !s->quotas;
    if (!alter_user_allowed(db, curr_thd()->session, s->user, only_password)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    sys_alter_user(db, s->user, s->new_name, s->login, s->password, 0, until, s->account_lock, s->expired != 0,
                   s->trusted, quota);
    ddl_end(f);
}

void ddl_cre_role(Node* node) {
    const auto* s = as_a<CreateRoleStmt>(node);
    const DdlFrame f = ddl_begin();
    ddl_audit(zv::catalog::AUDIT_ROLE, 0, 0, s->role, AOBJ_ROLE, AUTH_CREATE);
    ddl_check_auth(0, 0, 0, AOBJ_ROLE, AUTH_CREATE);
    const NameList members = principal_names(s->users);
    sys_cre_role(static_cast<int32_t>(f.db), s->role, members.empty() ? nullptr : &members);
    ddl_end(f);
}

void ddl_alt_role(Node* node) {
    const auto* s = as_a<AlterRoleStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(zv::catalog::AUDIT_ROLE, 0, 0, s->role, AOBJ_ROLE, AUTH_ALTER);
    const NameList users = principal_names(s->users);
    for (const std::string& u : users) {
        const int32_t id = user_row_id(db, u.c_str());
        if (id == session_user_id()) rk_throw(LV_ERROR, ERR_GRANT_SELF);
        if (id < 1) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, u.c_str());
        if (id <= LAST_SYS_USER_ID) rk_throw(LV_ERROR, ERR_SYS_USER_ROLES, u.c_str());
    }
    const OfficerRole o = officer_role_of(s->role, true);
    check_officer_grantor(o, s->role);
    // The security officer and the auditor act under their own
    // administration right, which the right to alter roles does not give.
    if (o == OfficerRole::SSO) ddl_check_auth(0, 0, 0, AOBJ_NONE, AUTH_POLICY_ADMIN);
    else if (o == OfficerRole::AUDITOR) ddl_check_auth(0, 0, 0, AOBJ_NONE, AUTH_AUDIT_ADMIN);
    else ddl_check_auth(0, 0, 0, AOBJ_ROLE, AUTH_ALTER);
    if (s->direction >= 1) sys_add_user_to_role(db, s->role, users);
    else sys_drop_user_from_role(db, s->role, users);
    ddl_end(f);
}

void ddl_drop_principal(Node* stmt) {
    const auto* s = as_a<DropStmt>(stmt);
    const char* name = s->name;
    const bool keep = s->keep != 0;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    if (s->kind == DROP_USER) {
        ddl_audit(zv::catalog::AUDIT_USER, 0, 0, name, AOBJ_USER, AUTH_DROP);
        ddl_check_auth(0, 0, 0, AOBJ_USER, AUTH_DROP);
        // Handing the objects over moves them to another owner.
        if (keep && !session_is_admin()) rk_throw(LV_ERROR, ERR_NO_AUTH);
        const DBC* me = curr_thd()->session;
        if ((me && principal_name_equal(me->user_name, name)) || user_row_id(db, name) == session_user_id())
            rk_throw(LV_ERROR, ERR_DROP_SELF, name);
        sys_drop_user(db, name, keep, s->cascade == 1);
    } else {
        ddl_audit(zv::catalog::AUDIT_ROLE, 0, 0, name, AOBJ_ROLE, AUTH_DROP);
        ddl_check_auth(0, 0, 0, AOBJ_ROLE, AUTH_DROP);
        sys_drop_role(db, name);
    }
    ddl_end(f);
}

}  // namespace zv::sql
