// Fixture of the security tests: the table fixture with the real system
// tables made and opened, B-tree index upkeep registered, empty security
// caches, a SYS_DATABASES row for database 3 (the one the tests use) and
// the server clock at a fixed instant. Accounts are written as rows, as the
// user operations would write them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "cata_scan_util.h"
#include "cata_sys_util.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "runtime/sys_state.h"

using namespace zv::catalog;

constexpr int64_t AUTH_NOW = int64_t{1'800'000'000} * 1'000'000;  // 2027
constexpr int64_t AUTH_DAY = int64_t{86'400} * 1'000'000;
constexpr int32_t AUTH_DB = 3;

struct Account {
    int32_t id;
    const char* name;
    const char* alias = nullptr;
    const char* password = nullptr;
    bool role = false;
    int64_t start = AUTH_NOW - AUTH_DAY;
    int64_t until = AUTH_NOW + AUTH_DAY;
    bool locked = false;
    bool expired = false;
    const char* trust_ip = nullptr;
    int32_t session_quota = -1;
};

class AuthTest : public SysCataTest {
protected:
    const CataTable* users = sys_table("SYS_USERS");
    const CataTable* acls = sys_table("SYS_ACLS");
    const CataTable* members = sys_table("SYS_ROLE_MEMBERS");
    int64_t saved_clock = sys_time_us.load();

    AuthTest() {
        init_auth_mgr(256, 256, 256, 4);
        init_audit_mgr(256, 4);
        init_policies_mgr(256, 4);
        sys_time_us.store(AUTH_NOW);
        add_db(AUTH_DB, 101);
    }
    ~AuthTest() override { sys_time_us.store(saved_clock); }

    static void add_db(int32_t db, int32_t max_user_id) { SysCataTest::add_db(db, 5, 1024, max_user_id); }
    // A SYS_USERS row; the hash is kept alive by the test's memory.
    void add_account(const Account& a, int32_t db = AUTH_DB) {
        Record* r = new_cata_row(users);
        set_field_i4(r, users, "DB_ID", db);
        set_field_i4(r, users, "USER_ID", a.id);
        set_field_str(r, users, "USER_NAME", a.name);
        set_field_bool(r, users, "IS_ROLE", a.role);
        if (a.password) {
            const std::string& h = hash_of(a.password);
            set_field_data(r, users, "PASSWORD", mc_strdup(curr_mem(), h.c_str()), static_cast<int32_t>(h.size()));
        }
        if (!a.role) {
            set_field_i8(r, users, "START_TIME", a.start);
            set_field_i8(r, users, "UNTIL_TIME", a.until);
            set_field_bool(r, users, "LOCKED", a.locked);
            set_field_bool(r, users, "EXPIRED", a.expired);
            set_field_i4(r, users, "SESSION_QUOTA", a.session_quota);
        }
        set_field_str(r, users, "ALIAS", a.alias);
        set_field_str(r, users, "TRUST_IP", a.trust_ip);
        insert_table_row(&users->tab, r);
    }
    void add_member(int32_t user, int32_t role, int32_t db = AUTH_DB) {
        Record* r = new_cata_row(members);
        set_field_i4(r, members, "DB_ID", db);
        set_field_i4(r, members, "USER_ID", user);
        set_field_i4(r, members, "ROLE_ID", role);
        insert_table_row(&members->tab, r);
    }
    void add_acl(int32_t grantee, int32_t obj, int32_t type, int64_t auth, int32_t db = AUTH_DB) {
        Record* r = new_cata_row(acls);
        set_field_i4(r, acls, "DB_ID", db);
        set_field_i4(r, acls, "GRANTOR_ID", -1);
        set_field_i4(r, acls, "GRANTEE_ID", grantee);
        set_field_i4(r, acls, "OBJECT_ID", obj);
        set_field_i4(r, acls, "OBJECT_TYPE", type);
        set_field_i8(r, acls, "AUTHORITY", auth);
        set_field_i8(r, acls, "REGRANT", 0);
        set_field_i4(r, acls, "ORG_GRANTOR_ID", -1);
        insert_table_row(&acls->tab, r);
    }
    // One hash per password for the whole program: hashing is slow on purpose.
    static const std::string& hash_of(const char* password) {
        static std::map<std::string, std::string> hashes;
        auto it = hashes.find(password);
        if (it == hashes.end()) it = hashes.emplace(password, hash_password(password)).first;
        return it->second;
    }
    // Starts the next command, which sees what the earlier ones wrote.
    void next_cmd() {
        renew_trans_visibility();
        begin_command(false);
    }
};
