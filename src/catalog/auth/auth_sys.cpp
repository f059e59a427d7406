#include "catalog/auth/auth_sys.h"

#include <cstdio>
#include <string>

#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_login.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/auth/auth_rows.h"
#include "catalog/auth/auth_user.h"
#include "runtime/kill_point.h"
#include "runtime/setup.h"
#include "runtime/trace.h"

namespace zv::catalog {

namespace {

struct SysUser {
    const char* name;
    const char* const* password;  // the setting holding its first password
    const char* role;
};
const SysUser sys_users[] = {
    {SYS_ADMIN_NAME, &g_admin_password, "DB_ADMIN"},
    {"SECADMIN", &g_secadmin_password, "DB_POLICY_ADMIN"},
    {"AUDITOR", &g_auditor_password, "DB_AUDIT_ADMIN"},
    {"GUEST", &g_guest_password, "PUBLIC"},
};
const char* const sys_roles[] = {"DB_ADMIN", "DB_POLICY_ADMIN", "DB_POLICY_OPER",
                                 "DB_AUDIT_ADMIN", "DB_AUDIT_OPER", "PUBLIC"};
const struct {
    const char* role;
    uint64_t mask;
} sys_grants[] = {
    {"DB_ADMIN", 0x7FFFFF},       {"DB_POLICY_ADMIN", 0xC0000000}, {"DB_AUDIT_ADMIN", 0x30000000},
    {"DB_POLICY_OPER", 0x40000000}, {"DB_AUDIT_OPER", 0x10000000},
};
// The counter holds the next id: user-made principals come above 101.
constexpr int32_t FIRST_MADE_USER_ID = 102;

// Raises the database's user-id counter to at least floor.
void raise_user_counter(int32_t db, int32_t floor) {
    const CataTable* t = auth_table("SYS_DATABASES");
    AuthCursor c(db, "SYS_DATABASES", nullptr, 0, true);
    if (!c.next()) return;  // the id allocator refuses the database itself
    if (get_field_i4(c, "MAX_USER_ID") >= floor) return;
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "MAX_USER_ID", floor);
    c->update(r);
}

// The system schema of a built-in user: its id is the user's.
void add_user_schema(int32_t db, const char* name, int32_t owner) {
    const CataTable* t = auth_table("SYS_SCHEMAS");
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", owner);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_str(r, t, "SCHEMA_NAME", name);
    set_field_bool(r, t, "IS_SYS", true);
    insert_table_row(&t->tab, r);
}

}  // namespace

void init_sys_auths(int32_t db, const char* admin_name) {
    // The first principal is user 1 (the database's owner).
    raise_user_counter(db, 1);
    const QuotaCtl quota = default_quota();
    int32_t ids[4];
    for (int i = 0; i < 4; ++i) {
        const SysUser& u = sys_users[i];
        // Each is also known by its alias: user 1 by the administrator name
        // asked for, the others by their own names.
        const char* alias = i == 0 ? admin_name : u.name;
        ids[i] = sys_create_user(db, u.name, alias, *u.password, false, nullptr, 0, 0, false, false, nullptr, quota);
    }
    kill_point("auths-users");
    for (int i = 0; i < 4; ++i) add_user_schema(db, sys_users[i].name, ids[i]);
    kill_point("auths-schemas");
    for (const char* role : sys_roles) sys_cre_role(db, role, nullptr);
    kill_point("auths-roles");
    for (const auto& g : sys_grants)
        sys_grant(db, INTERNAL_USER_ID, INTERNAL_USER_ID, g.role, 0, 0, g.mask, false);
    kill_point("auths-grants");
    load_all_role_info(db);
    for (const SysUser& u : sys_users) sys_add_user_to_role(db, u.role, {u.name});
    raise_user_counter(db, FIRST_MADE_USER_ID);
}

void load_sys_auths(int32_t db) {
    load_all_role_info(db);
    for (const SysUser& u : sys_users) get_user_id(db, u.name);
}

int warn_default_passwords(int32_t db, const char* db_name) {
    int named = 0;
    // The built-in users of every database start with the same passwords.
    const std::string where = db_name ? std::string(" of database ") + db_name : std::string();
    for (const SysUser& u : sys_users) {
        UserRow row;
        if (!find_user_row(db, u.name, 0, &row) || row.hash.empty()) continue;
        if (!verify_password(*u.password, row.hash.c_str())) continue;
        std::printf("Warning: user %s%s still has its default password; change it with ALTER USER.\n", u.name,
                    where.c_str());
        reg_sys_event("DEFAULT PASSWORD", u.name, "", "user %s%s still has its default password", u.name,
                      where.c_str());
        ++named;
    }
    std::fflush(stdout);
    return named;
}

}  // namespace zv::catalog
