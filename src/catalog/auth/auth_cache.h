// The security caches: principals by name (user_tab), each principal's
// directly granted roles (role_tab) and granted authority bits by grantee,
// object and object type (acl_tab). Filled on demand from SYS_USERS,
// SYS_ROLE_MEMBERS and SYS_ACLS, never evicted; changed only by the user,
// role, grant and revoke operations (which pair every change with an undo
// action on the transaction's abort lists), by a database's removal and by
// a login that finds an entry past its validity.
//
// Every function is thread-safe: an operation locks only the partition its
// key selects, one partition at a time, and copies out what it returns.
// Walks over role lists copy the list and release the partition before
// recursing. Nothing here raises but the memory error and the errors of the
// catalog cursor the loaders use.
//
// A user entry holds the stored password hash (the crypt string), never a
// password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// The quota block of a user: MEM, TEMP_SPACE, UNDO_SPACE, CURSOR, IO, the
// procedure word, SESSION (-1 unlimited), then seven words that start at 0;
// in a cached copy the last one counts the logins admitted under the
// session quota.
struct QuotaCtl {
    int32_t w[14];
};
constexpr int QUOTA_TEMP_SPACE = 1;
constexpr int QUOTA_SESSION = 6;
constexpr int QUOTA_LOGINS = 13;

// Trusted IPv4 ranges (host order): a range whose start is 0 is empty; four
// empty ranges admit every address.
struct IpRange {
    uint32_t from;
    uint32_t to;
};
constexpr int IP_RANGES = 4;
struct IpRanges {
    IpRange r[IP_RANGES];
};

// Fixed principal ids.
constexpr int32_t INTERNAL_USER_ID = -1;
constexpr int32_t DBO_USER_ID = 1;
constexpr int32_t PUBLIC_ROLE_ID = 10;

// Builds the three empty caches (buckets per partition, partitions 1 to
// 64), dropping whatever they held. Start-up, before any database opens.
void init_auth_mgr(int32_t user_buckets, int32_t role_buckets, int32_t acl_buckets, int32_t partis);

// The user cache's name hash (also the user-name lock's key): h = h * 37
// XOR each byte (a-z folded to A-Z, read signed), then h read signed,
// remainder by 0x100007 truncated toward zero.
int32_t auth_name_hash(const char* name);

// --- Principals -------------------------------------------------------------

// What a user entry holds, copied out.
struct UserSnap {
    bool is_role;
    int32_t id;
    std::string hash;  // the crypt string; empty when none is known
    int64_t until;     // server clock microseconds
    IpRanges ranges;
    QuotaCtl quota;
};

// Files the principal under name and, with an alias, under alias. An
// existing entry is updated in place (hash when given, until always,
// ranges and quota when given; id and role flag kept); else a new one is
// made (no hash, no ranges, zero quota when not given).
void cache_add_user(int32_t db, const char* name, const char* alias, int32_t id, const char* hash, int64_t until,
                    const IpRanges* ranges, const QuotaCtl* quota, bool is_role);
// Replaces the hash (when given) and until of the entries under name and
// alias; missing entries are skipped.
void cache_alt_user(int32_t db, const char* name, const char* alias, const char* hash, int64_t until);
// Removes the entries under alias and name. With full, also the
// principal's role list, the role from every list (a role) and every
// privilege entry granted to the id.
void cache_del_user(int32_t db, const char* name, const char* alias, bool full);
// Copies the entry filed under (db, name) to out; false when none.
bool cache_find_user(int32_t db, const char* name, UserSnap* out);
// Removes the user entry (not a role's) under (db, name) when its validity
// ended before now; true when it did so.
bool cache_drop_expired_user(int32_t db, const char* name, int64_t now);
// Admits one more login of the cached user (db, name) under its session
// quota and counts it; false when it has none cached or the quota is used.
bool check_session_quota(int32_t db, const char* name);

// The id of the role (db, name) from the cache; 0 when missing or a user's.
int32_t get_role_id(int32_t db, const char* name);

// --- Role memberships --------------------------------------------------------

void cache_join_role(int32_t db, int32_t principal, int32_t role);
void cache_disjoin_role(int32_t db, int32_t principal, int32_t role);
void cache_del_roles(int32_t db, int32_t role);
// The same into buf when it has room for them (cap ids); returns the
// count, which may exceed cap (then buf holds nothing useful).
int copy_user_roles(int32_t db, int32_t principal, int32_t* buf, int cap);
bool is_role_member(int32_t db, int32_t role, int32_t principal);
// The principal's direct roles, in list order (empty: none).
std::vector<int32_t> get_user_roles(int32_t db, int32_t principal);
// True when principal is in role's list or, recursively, in the list of a
// role in it: granting role to principal would close a cycle.
bool cache_check_circle(int32_t db, int32_t role, int32_t principal);

// --- Privileges ----------------------------------------------------------------

void cache_add_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask);
void cache_revoke_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask);
uint64_t get_auth_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type);
// Removes every privilege entry of grantee in the database.
void cache_del_user_acls(int32_t db, int32_t grantee);

// --- Removal by database --------------------------------------------------------

void cache_remove_all_auths(int32_t db);
void remove_acl_cache_of_db(int32_t db);
void remove_role_cache_of_db(int32_t db);
void remove_user_cache_of_db(int32_t db);

// Rises after every change of the caches that may take a right away (a
// revoked privilege or role, a principal or a database's entries dropped):
// what was checked against the rights before it rose may rely on one that
// is gone, and is checked again.
uint64_t auth_revoke_seq();

// Entries in each cache (for tests and statistics).
struct AuthCacheCounts {
    uint32_t users;
    uint32_t roles;
    uint32_t acls;
    uint32_t longest_acl_chain;
};
AuthCacheCounts auth_cache_counts();

}  // namespace zv::catalog
