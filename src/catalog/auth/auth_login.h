// Login checks: whether a user may log in to a database now, from an
// address, with a password; the user lookups that read an account on a
// cache miss; the session quota's hooks.
//
// A login takes the user-name lock of the name without waiting, so a user
// being created, changed or dropped refuses logins instead of showing a
// half-made state; the calling thread must be attached to a transaction.
// Every refusal is the same false to the caller; the id written tells the
// reason (0 unknown user, wrong password or address, lock busy; -1 locked,
// outside its validity window, no password stored; -2 expired) for logs
// and audit only, never for the client. The password is only read.
#pragma once

#include <cstdint>

#include "catalog/auth/auth_cache.h"

namespace zv::catalog {

// The user-name lock id of a name.
uint64_t user_name_lock_id(const char* name);

// True exactly when the id written to *out_id (when given) is positive;
// the user's quota block is copied to *out_quota (when given) on success.
// address: the client's IPv4 address in host order, 0 for none.
bool sys_check_login(int32_t db, const char* name, const char* password, uint32_t address, int32_t* out_id,
                     QuotaCtl* out_quota);

// Reads the user (not a role) named name, as USER_NAME or ALIAS, and caches
// it under both when its account is usable now; with a password, the
// password must match. Returns the id; 0 when no such user; -1 when it
// has no password, the password differs, it is locked or outside its
// validity window; -2 when expired. ranges (when given) receives the
// user's trusted ranges.
int32_t load_user_info(int32_t db, const char* name, const char* password, QuotaCtl* out_quota, IpRanges* ranges);

// The id of the user (not a role) of that name: from the cache, else read
// by load_user_info without a password test.
int32_t get_user_id(int32_t db, const char* name);

// Session quota hooks for the session layer: a connect is always admitted
// and nothing is counted here (check_session_quota counts logins).
int32_t quota_check_connect(int32_t db, int32_t user);
void quota_notify_connect(int32_t db, int32_t user);
void quota_notify_disconnect(int32_t db, int32_t user);
void cache_remove_quotas_of_db(int32_t db);

}  // namespace zv::catalog
