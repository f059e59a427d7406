#include "catalog/auth/auth_login.h"

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_pass.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_rows.h"
#include "runtime/sys_state.h"
#include "txn/lock/lock.h"

namespace zv::catalog {

uint64_t user_name_lock_id(const char* name) {
    return make_lock_id(LCLS_NAME, static_cast<uint32_t>(auth_name_hash(name)));
}

namespace {

// Holds the user-name lock taken without waiting; releases it at the end
// of the scope unless the transaction held it before. Shared: logins of one
// user run side by side, and only a change of the user (which holds it
// exclusively) refuses them.
struct LoginLock {
    uint64_t id;
    int32_t got;
    explicit LoginLock(const char* name) : id(user_name_lock_id(name)), got(lock(id, LOCK_S, 0)) {}
    ~LoginLock() {
        if (got == 1) unlock(id, LOCK_S);
    }
    LoginLock(const LoginLock&) = delete;
    LoginLock& operator=(const LoginLock&) = delete;
};

}  // namespace

int32_t load_user_info(int32_t db, const char* name, const char* password, QuotaCtl* out_quota, IpRanges* ranges) {
    UserRow u;
    const bool found = find_user_row(db, name, 0, &u);
    if (!found || u.hash.empty()) {
        // A refusal costs a hash check whichever way it goes (auth_pass.h).
        if (password) verify_no_account(password);
        return found ? -1 : 0;
    }
    if (password && !verify_password(password, u.hash.c_str())) return -1;
    const int64_t now = sys_time_us.load();
    if (now < u.start || now > u.until || u.locked) return -1;
    if (u.expired) return -2;
    IpRanges r;
    // A stored list that does not parse admits nobody rather than everybody.
    if (!parse_ip_areas(&r, u.has_trust_ip ? u.trust_ip.c_str() : nullptr)) return -1;
    cache_add_user(db, u.name.c_str(), u.alias.c_str(), u.id, u.hash.c_str(), u.until, &r, &u.quota, false);
    load_user_role_infos(db, u.id);
    load_user_acls(db, u.id);
    load_user_policy(db, u.id);
    load_user_audits(db, u.id);
    if (out_quota) *out_quota = u.quota;
    if (ranges) *ranges = r;
    return u.id;
}

bool sys_check_login(int32_t db, const char* name, const char* password, uint32_t address, int32_t* out_id,
                     QuotaCtl* out_quota) {
    if (out_id) *out_id = 0;
    if (!name || !password) return false;
    LoginLock held(name);
    if (held.got == 0) return false;
    int32_t id = 0;
    UserSnap s;
    if (cache_find_user(db, name, &s) && !s.is_role) {
        // The password is hashed before any other test, so that the time
        // of a refusal does not tell its reason.
        const bool right = verify_password(password, s.hash.c_str());
        if (cache_drop_expired_user(db, name, sys_time_us.load())) id = -2;
        else if (!right || !ip_admitted(s.ranges, address)) id = 0;
        else {
            id = s.id;
            if (out_quota) *out_quota = s.quota;
        }
    } else {
        IpRanges r{};
        QuotaCtl q{};
        id = load_user_info(db, name, password, &q, &r);
        if (id > 0 && !ip_admitted(r, address)) id = 0;
        if (id > 0 && out_quota) *out_quota = q;
    }
    if (out_id) *out_id = id;
    return id > 0;
}

int32_t get_user_id(int32_t db, const char* name) {
    UserSnap s;
    if (cache_find_user(db, name, &s) && !s.is_role && s.id != 0) return s.id;
    return load_user_info(db, name, nullptr, nullptr, nullptr);
}

int32_t quota_check_connect(int32_t, int32_t) { return 1; }
void quota_notify_connect(int32_t, int32_t) {}
void quota_notify_disconnect(int32_t, int32_t) {}
void cache_remove_quotas_of_db(int32_t) {}

}  // namespace zv::catalog
