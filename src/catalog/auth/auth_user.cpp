// User operations first (create, alter, drop), then role operations and
// memberships. Shared steps: the user-name lock, the name-clash tests,
// the SYS_USERS row writer, and refiling a user in the cache the way a
// fresh load would.
#include "catalog/auth/auth_user.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_rows.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "txn/lock/lock.h"

namespace zv::catalog {

namespace {

constexpr int64_t TEN_YEARS_US = int64_t{315'360'000'000'000};
constexpr int32_t LAST_SYS_PRINCIPAL = 99;

// The crypt string's bytes go into the row itself (read_user_row reads
// them back); the copy lives in the statement's memory while it is written.
void set_password_cell(Record* r, const CataTable* t, const std::string& hash) {
    set_field_data(r, t, "PASSWORD", mc_strdup(curr_mem(), hash.c_str()), static_cast<int32_t>(hash.size()));
}

// Takes the user-name lock, waiting; with release_at_end it goes when the
// scope ends, unless the transaction held it before.
struct NameLock {
    uint64_t id;
    int32_t got;
    bool release;
    NameLock(const char* name, bool release_at_end)
        : id(user_name_lock_id(name)), got(lock(id, LOCK_X, -1)), release(release_at_end) {}
    ~NameLock() {
        if (release && (got == 1 || got == ~0)) unlock(id, LOCK_X);
    }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
};

bool name_taken(int32_t db, const char* name) {
    UserRow u;
    return find_user_row(db, name, -1, &u);
}

// The id of the user or role (role: -1 either, 0 user, 1 role) of that
// name from its row; 0 when none.
int32_t principal_id(int32_t db, const char* name, int role) {
    UserRow u;
    return find_user_row(db, name, role, &u) ? u.id : 0;
}

IpRanges parsed_ranges(const char* trust_ip) {
    IpRanges r;
    if (!parse_ip_areas(&r, trust_ip)) rk_throw(LV_ERROR, ERR_TRUST_IP);
    return r;
}

bool is_sys_thread() { return static_cast<int32_t>(curr_thd()->user_id) < 0; }

const char* const quota_cols[7] = {"MEM_QUOTA", "TEMP_SPACE_QUOTA", "UNDO_SPACE_QUOTA", "CURSOR_QUOTA",
                                   "IO_QUOTA",  nullptr,            "SESSION_QUOTA"};

void set_quota(Record* r, const CataTable* t, const QuotaCtl& q, bool keep_minus_two) {
    for (int i = 0; i < 7; ++i)
        if (quota_cols[i] && !(keep_minus_two && q.w[i] == -2)) set_field_i4(r, t, quota_cols[i], q.w[i]);
}

bool usable(const UserRow& u, int64_t now) {
    return now >= u.start && now <= u.until && !u.hash.empty() && !u.locked && !u.expired;
}

// Files the user as a fresh load would, with the undo that takes it back.
void cache_user_now(int32_t db, const UserRow& u) {
    undo_on_abort_add_user(db, u.name.c_str(), u.alias.c_str());
    const IpRanges r = parsed_ranges(u.has_trust_ip ? u.trust_ip.c_str() : nullptr);
    QuotaCtl q = u.quota;
    cache_add_user(db, u.name.c_str(), u.alias.c_str(), u.id, u.hash.c_str(), u.until, &r, &q, false);
    load_user_role_infos(db, u.id);
    load_user_acls(db, u.id);
    load_user_policy(db, u.id);
}

// Withdraws the principal's entries (under both names, with its roles and
// privileges), with the undo that files them again.
void uncache_principal(int32_t db, const char* name, const char* alias) {
    UserSnap snap;
    const bool cached = cache_find_user(db, name, &snap) || (alias && *alias && cache_find_user(db, alias, &snap));
    if (!cached) return;
    undo_on_abort_del_user(db, name, alias, snap);
    cache_del_user(db, name, alias, true);
}

void insert_member(int32_t db, int32_t member, int32_t role) {
    const CataTable* t = auth_table("SYS_ROLE_MEMBERS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", member);
    set_field_i4(r, t, "ROLE_ID", role);
    insert_table_row(&t->tab, r);
    undo_on_abort_disjoin_role(db, member, role);
    cache_join_role(db, member, role);
}

bool has_member_row(int32_t db, int32_t member, int32_t role) {
    AuthCursor c(db, "SYS_ROLE_MEMBERS", "USER_ID", member);
    c.add_key("ROLE_ID", role);
    return c.next();
}

// Deletes every row of table keyed column = value in db.
void delete_rows(int32_t db, const char* table, const char* column, int32_t value) {
    AuthCursor c(db, table, column, value, true);
    while (c.next()) c->remove();
}

// Whether an object of another owner depends on one of the user's
// (SYS_DEPENDS: OWNER_ID1 owns the object used, OWNER_ID2 the dependant).
bool used_by_others(int32_t db, int32_t user) {
    AuthCursor c(db, "SYS_DEPENDS", "OWNER_ID1", user);
    while (c.next())
        if (get_field_i4(c, "OWNER_ID2") != user) return true;
    return false;
}

}  // namespace

QuotaCtl default_quota() {
    QuotaCtl q{};
    for (int i = 0; i < 7; ++i) q.w[i] = -1;
    return q;
}

int32_t sys_create_user(int32_t db, const char* name, const char* alias, const char* password, bool test_complexity,
                        const NameList* roles, int64_t start, int64_t until, bool locked, bool expired,
                        const char* trust_ip, const QuotaCtl& quota) {
    const IpRanges ranges = parsed_ranges(trust_ip);
    NameLock held(name, true);
    std::string hash;
    if (password) {
        if (test_complexity && !check_pass_complexity(password)) rk_throw(LV_ERROR, ERR_PASS_SAMPLE);
        hash = hash_password(password);
    }
    if (get_schema_id(db, name) > 0) rk_throw(LV_ERROR, UNAME_EQU_SCHEMA, name);
    if (name_taken(db, name)) rk_throw(LV_ERROR, ERR_USER_EXIST, name);
    if (alias && *alias) {
        if (get_schema_id(db, alias) > 0) rk_throw(LV_ERROR, UNAME_EQU_SCHEMA, alias);
        if (name_taken(db, alias)) rk_throw(LV_ERROR, ERR_USER_EXIST, name);
    }
    std::vector<int32_t> role_ids;
    if (roles)
        for (const std::string& r : *roles) {
            const int32_t id = principal_id(db, r.c_str(), 1);
            if (!id) rk_throw(LV_ERROR, ERR_ROLE_NO_EXIST, r.c_str());
            role_ids.push_back(id);
        }
    const int64_t now = sys_time_us.load();
    UserRow u;
    u.id = alloc_uid(db);
    u.start = start ? start : now;
    u.until = until ? until : u.start + TEN_YEARS_US;
    u.hash = hash;
    u.locked = locked;
    u.expired = expired;
    u.has_trust_ip = trust_ip != nullptr;
    u.trust_ip = trust_ip ? trust_ip : "";
    u.quota = quota;

    const CataTable* t = auth_table("SYS_USERS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", u.id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", false);
    // The row refers to the hash while it is written; the copy lives in the
    // statement's memory.
    if (!hash.empty()) set_password_cell(r, t, hash);
    set_field_i8(r, t, "START_TIME", u.start);
    set_field_i8(r, t, "UNTIL_TIME", u.until);
    set_field_bool(r, t, "LOCKED", locked);
    set_field_bool(r, t, "EXPIRED", expired);
    if (alias && *alias) set_field_str(r, t, "ALIAS", alias);
    set_field_bool(r, t, "IS_SYS", is_sys_thread());
    if (trust_ip) set_field_str(r, t, "TRUST_IP", trust_ip);
    set_quota(r, t, quota, false);
    set_field_i8(r, t, "CREATE_TIME", now);
    set_field_i8(r, t, "LAST_MODI_TIME", now);
    insert_table_row(&t->tab, r);

    // Names are stored folded; the cache files them as given (it folds
    // when it compares).
    u.name = name;
    u.alias = alias ? alias : "";
    if (usable(u, now)) {
        undo_on_abort_add_user(db, name, alias);
        cache_add_user(db, name, alias, u.id, hash.c_str(), u.until, &ranges, &quota, false);
    }
    for (int32_t role : role_ids) insert_member(db, u.id, role);
    return u.id;
}

int32_t sys_alter_user(int32_t db, const char* name, const char* new_name, const char* new_alias,
                       const char* new_password, int64_t start, int64_t until, int32_t lock_arg, bool expire,
                       const char* trust_ip, const QuotaCtl& quota) {
    if (trust_ip) parsed_ranges(trust_ip);
    NameLock held(name, false);
    std::unique_ptr<NameLock> held_new;
    if (new_name && *new_name) held_new = std::make_unique<NameLock>(new_name, false);
    if (new_password && !check_pass_complexity(new_password)) rk_throw(LV_ERROR, ERR_PASS_SAMPLE);
    if (new_name && *new_name && (get_schema_id(db, new_name) > 0 || name_taken(db, new_name)))
        rk_throw(LV_ERROR, UNAME_EQU_SCHEMA, new_name);

    const CataTable* t = auth_table("SYS_USERS");
    AuthCursor c(db, "SYS_USERS", "USER_NAME", name, true);
    bool found = false;
    while (!found && c.next()) found = !get_field_bool(c, "IS_ROLE");
    if (!found) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, name);
    const UserRow old = read_user_row(c);
    UserRow u = old;
    const int64_t now = sys_time_us.load();
    Record* r = new_cata_row(t);
    if (new_name && *new_name) {
        set_field_str(r, t, "USER_NAME", new_name);
        u.name = new_name;
    }
    if (new_alias) {
        set_field_str(r, t, "ALIAS", *new_alias ? new_alias : nullptr);
        u.alias = new_alias;
    }
    if (new_password) {
        if (!old.hash.empty() && verify_password(new_password, old.hash.c_str())) rk_throw(LV_ERROR, ERR_SAME_PASS);
        u.hash = hash_password(new_password);
        set_password_cell(r, t, u.hash);
    }
    if (start) set_field_i8(r, t, "START_TIME", u.start = start);
    if (until) set_field_i8(r, t, "UNTIL_TIME", u.until = until);
    if (lock_arg) set_field_bool(r, t, "LOCKED", u.locked = lock_arg > 0);
    if (expire || new_password) set_field_bool(r, t, "EXPIRED", u.expired = expire);
    if (trust_ip) {
        set_field_str(r, t, "TRUST_IP", trust_ip);
        u.has_trust_ip = true;
        u.trust_ip = trust_ip;
    }
    set_quota(r, t, quota, true);
    for (int i = 0; i < 7; ++i)
        if (quota.w[i] != -2 && i != 5) u.quota.w[i] = quota.w[i];
    set_field_i8(r, t, "LAST_MODI_TIME", now);
    c->update(r);

    // The cache as a fresh load would leave it: the old entries go (with
    // the undo that brings them back), the changed user is filed again
    // when it can log in, so new ranges and quotas apply at once.
    uncache_principal(db, old.name.c_str(), old.alias.c_str());
    if (usable(u, now)) cache_user_now(db, u);
    return old.id;
}

bool alter_user_allowed(int32_t db, const DBC* session, const char* name, bool only_password) {
    if (sys_check_auth(db, session, 0, 0, 0, AOBJ_USER, AUTH_ALTER)) return true;
    return only_password && session && strcasecmp(session->user_name, name) == 0;
}

void sys_drop_user(int32_t db, const char* name, bool hand_over, bool cascade) {
    NameLock held(name, false);
    UserRow u;
    if (!find_user_row(db, name, 0, &u) || strcasecmp(u.name.c_str(), name) != 0)
        rk_throw(LV_ERROR, ERR_USER_NO_EXIST, name);
    if (u.id == DBO_USER_ID) rk_throw(LV_ERROR, ERR_DROP_DBO, name);
    uint64_t m = 0x40000000;
    if (check_auth(db, u.id, 0, 0, &m)) rk_throw(LV_ERROR, DROP_SSO, name);
    m = 0x10000000;
    if (check_auth(db, u.id, 0, 0, &m)) rk_throw(LV_ERROR, DROP_ADUTOR, name);
    if (u.id <= LAST_SYS_PRINCIPAL && strcasecmp(name, "GUEST") != 0) rk_throw(LV_ERROR, DROP_SYS_USER, name);

    if (hand_over) {
        chg_user_objs_owner(db, u.id, DBO_USER_ID);
    } else {
        if (!cascade && used_by_others(db, u.id)) rk_throw(LV_ERROR, DEPEND_USER_OBJ, name);
        drop_user_objs(db, u.id);
    }
    {
        AuthCursor c(db, "SYS_USERS", "USER_ID", u.id, true);
        while (c.next())
            if (!get_field_bool(c, "IS_ROLE")) c->remove();
    }
    delete_rows(db, "SYS_ACLS", "GRANTEE_ID", u.id);
    delete_rows(db, "SYS_ROLE_MEMBERS", "USER_ID", u.id);
    const CataTable* acls = auth_table("SYS_ACLS");
    for (const char* col : {"GRANTOR_ID", "ORG_GRANTOR_ID"}) {
        AuthCursor c(db, "SYS_ACLS", col, u.id, true);
        while (c.next()) {
            Record* r = new_cata_row(acls);
            set_field_i4(r, acls, col, DBO_USER_ID);
            c->update(r);
        }
    }
    del_user_policies(db, u.id);
    del_user_audits(db, u.id);
    uncache_principal(db, u.name.c_str(), u.alias.c_str());
}

int32_t user_row_id(int32_t db, const char* name) { return principal_id(db, name, 0); }

void sys_cre_role(int32_t db, const char* name, const NameList* members) {
    if (get_role_id(db, name) || principal_id(db, name, 1)) rk_throw(LV_ERROR, ROLE_EXIST, name);
    if (name_taken(db, name)) rk_throw(LV_ERROR, ERR_USER_EXIST, name);
    if (get_schema_id(db, name) > 0) rk_throw(LV_ERROR, UNAME_EQU_SCHEMA, name);
    std::vector<int32_t> ids;
    if (members)
        for (const std::string& m : *members) {
            const int32_t id = principal_id(db, m.c_str(), 0);
            if (!id) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, m.c_str());
            ids.push_back(id);
        }
    const int32_t id = alloc_uid(db);
    const CataTable* t = auth_table("SYS_USERS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", true);
    set_field_bool(r, t, "IS_SYS", is_sys_thread());
    insert_table_row(&t->tab, r);
    undo_on_abort_add_user(db, name, nullptr);
    cache_add_user(db, name, nullptr, id, nullptr, 0, nullptr, nullptr, true);
    for (int32_t m : ids) insert_member(db, m, id);
}

void sys_drop_role(int32_t db, const char* name) {
    int32_t id = 0;
    {
        AuthCursor c(db, "SYS_USERS", "USER_NAME", name, true);
        while (!id && c.next()) {
            if (!get_field_bool(c, "IS_ROLE")) continue;
            id = get_field_i4(c, "USER_ID");
            if (id <= LAST_SYS_PRINCIPAL && strcasecmp(name, "PUBLIC") != 0) rk_throw(LV_ERROR, DROP_SYS_ROLE, name);
            c->remove();
        }
    }
    if (!id) rk_throw(LV_ERROR, ERR_ROLE_NO_EXIST, name);
    // Its members' lists lose it (each withdrawal with its undo) before the
    // entry goes; the entry's undo files it again with its own roles and
    // privileges once the rows are back.
    std::vector<int32_t> holders;
    {
        AuthCursor c(db, "SYS_ROLE_MEMBERS", "ROLE_ID", id, true);
        while (c.next()) {
            holders.push_back(get_field_i4(c, "USER_ID"));
            c->remove();
        }
    }
    for (int32_t m : holders) {
        undo_on_abort_join_role(db, m, id);
        cache_disjoin_role(db, m, id);
    }
    uncache_principal(db, name, nullptr);
    delete_rows(db, "SYS_ACLS", "GRANTEE_ID", id);
    delete_rows(db, "SYS_ROLE_MEMBERS", "USER_ID", id);
    del_user_policies(db, id);
    del_user_audits(db, id);
}

namespace {

// The role's id and the ids of the named principals, each checked to be
// (member) or not to be (!member) in the role already, before any row
// changes: a failure on one name leaves every row as it was.
std::vector<int32_t> member_ids(int32_t db, const char* role, const NameList& users, bool member,
                                int32_t* role_id) {
    *role_id = get_role_id(db, role);
    if (!*role_id) rk_throw(LV_ERROR, ERR_ROLE_NO_EXIST, role);
    std::vector<int32_t> ids;
    for (const std::string& n : users) {
        const int32_t id = principal_id(db, n.c_str(), -1);
        if (!id) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, n.c_str());
        const bool is_member = has_member_row(db, id, *role_id);
        if (member && !is_member) rk_throw(LV_ERROR, ERR_NO_MEMBER, n.c_str(), role);
        if (!member && is_member) rk_throw(LV_ERROR, ERR_IS_MEMBER, n.c_str(), role);
        ids.push_back(id);
    }
    return ids;
}

// Refuses to give one of the officer roles to a holder of another: the
// administrator, the security officer and the auditor check each other.
void check_officer_roles(int32_t db, int32_t role_id, const std::vector<int32_t>& ids) {
    int32_t officer[3];
    int n = 0;
    bool granting_one = false;
    for (const char* r : {"DB_ADMIN", "DB_POLICY_OPER", "DB_AUDIT_OPER"}) {
        officer[n] = principal_id(db, r, 1);
        granting_one = granting_one || (officer[n] && officer[n] == role_id);
        ++n;
    }
    if (!granting_one) return;
    for (int32_t id : ids)
        for (int32_t other : officer)
            if (other && other != role_id && has_member_row(db, id, other)) rk_throw(LV_ERROR, ERR_OFFICER_ROLES);
}

}  // namespace

void sys_add_user_to_role(int32_t db, const char* role, const NameList& users) {
    int32_t role_id;
    const std::vector<int32_t> ids = member_ids(db, role, users, false, &role_id);
    check_officer_roles(db, role_id, ids);
    for (int32_t id : ids) {
        if (cache_check_circle(db, role_id, id)) rk_throw(LV_ERROR, ROLE_REL_CYCLE);
        insert_member(db, id, role_id);
    }
}

void sys_drop_user_from_role(int32_t db, const char* role, const NameList& users) {
    int32_t role_id;
    const std::vector<int32_t> ids = member_ids(db, role, users, true, &role_id);
    for (int32_t id : ids) {
        AuthCursor c(db, "SYS_ROLE_MEMBERS", "USER_ID", id, true);
        c.add_key("ROLE_ID", role_id);
        while (c.next()) c->remove();
        undo_on_abort_join_role(db, id, role_id);
        cache_disjoin_role(db, id, role_id);
    }
}

}  // namespace zv::catalog
