// The three security caches, each a partitioned table (auth_tab.h). The
// keys are the integer mixes of the principal, database, object and type;
// each section below gives its cache's entry, key and operations, then
// come the removals by database.
#include "catalog/auth/auth_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_tab.h"

namespace zv::catalog {

namespace {

// --- user_tab ------------------------------------------------------------------

struct UserE {
    // A principal with an alias has two of these, one under each name and each with its own copy
    // of hash, expiry, ranges and quota. A change to a principal must therefore reach both
    // entries.
    UserE* next = nullptr;
    bool is_role = false;
    int32_t db = 0;
    int32_t id = 0;
    std::string name;
    std::string hash;
    int64_t until = 0;
    IpRanges ranges{};
    QuotaCtl quota{};
};

struct RoleE {
    // The roles granted directly to one principal, which may itself be a role. An entry in the
    // table holds at least one role: joining adds one under the same lock, and the removals delete
    // an entry whose list runs empty.
    RoleE* next = nullptr;
    int32_t db = 0;
    int32_t principal = 0;
    std::vector<int32_t> roles;
};

struct AclE {
    // The rights one grantee holds on one object of one type, as a bit mask. Rights that come
    // through roles are not merged in here.
    AclE* next = nullptr;
    int32_t db = 0;
    int32_t grantee = 0;
    int32_t obj = 0;
    uint64_t mask = 0;
    int8_t type = 0;
};

AuthTab<UserE> user_tab;
AuthTab<RoleE> role_tab;
AuthTab<AclE> acl_tab;

// Moved on after every change that may take a right away.
std::atomic<uint64_t> revoke_seq{0};
// The release order pairs with the acquire in auth_revoke_seq: a reader that sees the new number
// also sees the change made before it. Moving the number on first would let a reader pair the new
// number with a right about to go.
void note_revoke() { revoke_seq.fetch_add(1, std::memory_order_release); }

char fold_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without regard to ASCII case; other bytes must match exactly. Both strings have to end
// together, so "AB" does not match "abc".
bool same_name(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (fold_lower(a[i]) != fold_lower(b[i])) return false;
    return i == a.size() && !b[i];
}

uint32_t user_key(int32_t db, const char* name) {
    return (static_cast<uint32_t>(db) * 4u) ^ static_cast<uint32_t>(auth_name_hash(name));
}
uint32_t role_key(int32_t db, int32_t principal) {
    return (static_cast<uint32_t>(principal) * 37u) ^ (static_cast<uint32_t>(db) * 4u);
}
// Keys can coincide, so lookups compare all four fields. For db 1, grantee 2 and obj 3, types 1
// and 3 both give (6) + (57 ^ 74), which is 121.
uint32_t acl_key(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(type));
    return ((t * 2u) | (static_cast<uint32_t>(db) * 4u)) +
           ((static_cast<uint32_t>(obj) * 19u) ^ (static_cast<uint32_t>(grantee) * 37u));
}

// Adds or updates the entry under one name; see cache_add_user.
void add_one_user(int32_t db, const char* name, int32_t id, const char* hash, int64_t until, const IpRanges* ranges,
                  const QuotaCtl* quota, bool is_role) {
    const uint32_t key = user_key(db, name);
    auto& p = user_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    UserE* e = *user_tab.find_link(p, key, [&](const UserE& u) { return u.db == db && same_name(u.name, name); });
    // Only a new entry takes id, role flag and name; an existing one keeps its own.
    if (!e) {
        e = new UserE;
        e->db = db;
        e->id = id;
        e->is_role = is_role;
        e->name = name;
        UserE*& head = user_tab.head_of(p, key);
        e->next = head;
        head = e;
    }
    // A null hash, ranges or quota means no change, while the expiry is overwritten on each call.
    // A quota that is given replaces the whole block, the login count included.
    if (hash) e->hash = hash;
    e->until = until;
    if (ranges) e->ranges = *ranges;
    if (quota) e->quota = *quota;
}

void alt_one_user(int32_t db, const char* name, const char* hash, int64_t until) {
    const uint32_t key = user_key(db, name);
    auto& p = user_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    UserE* e = *user_tab.find_link(p, key, [&](const UserE& u) { return u.db == db && same_name(u.name, name); });
    if (!e) return;
    if (hash) e->hash = hash;
    e->until = until;
}

// Unlinks the entry under name; its id and role flag go to *id and *role.
bool del_one_user(int32_t db, const char* name, int32_t* id, bool* role) {
    // The id and the role flag are copied out before the entry is freed, because cache_del_user
    // needs them to clear the other caches.
    const uint32_t key = user_key(db, name);
    auto& p = user_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    UserE** link = user_tab.find_link(p, key, [&](const UserE& u) { return u.db == db && same_name(u.name, name); });
    UserE* e = *link;
    if (!e) return false;
    *id = e->id;
    *role = e->is_role;
    *link = e->next;
    delete e;
    return true;
}

void del_role_entry(int32_t db, int32_t principal) {
    const uint32_t key = role_key(db, principal);
    auto& p = role_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    RoleE** link = role_tab.find_link(p, key, [&](const RoleE& r) { return r.db == db && r.principal == principal; });
    if (RoleE* e = *link) {
        *link = e->next;
        delete e;
    }
}

}  // namespace

// Folds ASCII letters to upper case, so names that same_name treats as equal get the same hash.
// For "ab", 65 * 37 is 2405, and 2405 ^ 66 gives 2343. The signed remainder may be negative, which
// user_key turns back into an unsigned value. A null name hashes to 0, like an empty one.
int32_t auth_name_hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; p && *p; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        h = (h * 37u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    }
    return static_cast<int32_t>(h) % 0x100007;
}

void init_auth_mgr(int32_t user_buckets, int32_t role_buckets, int32_t acl_buckets, int32_t partis) {
    user_tab.build(user_buckets, partis);
    role_tab.build(role_buckets, partis);
    acl_tab.build(acl_buckets, partis);
}

void cache_add_user(int32_t db, const char* name, const char* alias, int32_t id, const char* hash, int64_t until,
                    const IpRanges* ranges, const QuotaCtl* quota, bool is_role) {
    // The alias gets a full entry of its own, so that a lookup by either name needs one probe.
    add_one_user(db, name, id, hash, until, ranges, quota, is_role);
    if (alias && *alias) add_one_user(db, alias, id, hash, until, ranges, quota, is_role);
}

void cache_alt_user(int32_t db, const char* name, const char* alias, const char* hash, int64_t until) {
    alt_one_user(db, name, hash, until);
    if (alias && *alias) alt_one_user(db, alias, hash, until);
}

void cache_del_user(int32_t db, const char* name, const char* alias, bool full) {
    int32_t id = 0;
    bool role = false;
    int32_t alias_id = 0;
    bool alias_role = false;
    // Both removals are done first, whatever each finds. The id and role flag come from the name's
    // entry, or from the alias's when only that one was cached.
    const bool by_alias = alias && *alias && del_one_user(db, alias, &alias_id, &alias_role);
    const bool by_name = del_one_user(db, name, &id, &role);
    if (!by_name && !by_alias) return;
    note_revoke();
    if (!by_name) {
        id = alias_id;
        role = alias_role;
    }
    // Without full only the name entries go; role lists, rights and policies stay under the id.
    if (!full) return;
    // This removes the principal's own role list without moving the revoke number on.
    // cache_del_user_acls below does so after the list is gone.
    del_role_entry(db, id);
    // A dropped role must also leave the lists of the principals that hold it, which means a pass
    // over the whole role table.
    if (role) cache_del_roles(db, id);
    cache_del_user_acls(db, id);
    cache_remove_user_policies(db, id);
}

bool cache_find_user(int32_t db, const char* name, UserSnap* out) {
    const uint32_t key = user_key(db, name);
    auto& p = user_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    // The fields are copied into the caller's snapshot under the mutex, so the result stays usable
    // after another thread changes or deletes the entry.
    UserE* e = *user_tab.find_link(p, key, [&](const UserE& u) { return u.db == db && same_name(u.name, name); });
    if (!e) return false;
    out->is_role = e->is_role;
    out->id = e->id;
    out->hash = e->hash;
    out->until = e->until;
    out->ranges = e->ranges;
    out->quota = e->quota;
    return true;
}

bool cache_drop_expired_user(int32_t db, const char* name, int64_t now) {
    const uint32_t key = user_key(db, name);
    auto& p = user_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    // Roles are left out of the match, so a role never expires here. The test and the unlinking
    // share one lock, so an expiry changed by another thread cannot slip in between.
    UserE** link = user_tab.find_link(
        p, key, [&](const UserE& u) { return u.db == db && !u.is_role && same_name(u.name, name); });
    UserE* e = *link;
    // The last valid moment is until itself: with until 100, the entry stays at 100 and goes at
    // 101.
    if (!e || now <= e->until) return false;
    *link = e->next;
    delete e;
    note_revoke();
    return true;
}

bool check_session_quota(int32_t db, const char* name) {
    const uint32_t key = user_key(db, name);
    auto& p = user_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    UserE* e = *user_tab.find_link(p, key, [&](const UserE& u) { return u.db == db && same_name(u.name, name); });
    if (!e) return false;
    const int32_t q = e->quota.w[QUOTA_SESSION];
    int32_t& n = e->quota.w[QUOTA_LOGINS];
    // A negative limit means no limit. With a limit of 3, the calls that find counts 0, 1 and 2
    // pass and the next is refused; a limit of 0 refuses the first. The test and the increment
    // share one lock, so two logins cannot both take the last place.
    if (q >= 0 && q <= n) return false;
    ++n;
    return true;
}

int32_t get_role_id(int32_t db, const char* name) {
    UserSnap s;
    // The result 0 covers both an unknown name and a name that belongs to a user.
    if (!cache_find_user(db, name, &s) || !s.is_role) return 0;
    return s.id;
}

// --- role_tab ------------------------------------------------------------------

void cache_join_role(int32_t db, int32_t principal, int32_t role) {
    const uint32_t key = role_key(db, principal);
    auto& p = role_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    RoleE* e = *role_tab.find_link(p, key, [&](const RoleE& r) { return r.db == db && r.principal == principal; });
    if (!e) {
        e = new RoleE;
        e->db = db;
        e->principal = principal;
        e->roles.reserve(10);
        RoleE*& head = role_tab.head_of(p, key);
        e->next = head;
        head = e;
    }
    // The list is kept free of duplicates, so the single erase in cache_disjoin_role takes the
    // role away completely.
    if (std::find(e->roles.begin(), e->roles.end(), role) == e->roles.end()) e->roles.push_back(role);
}

void cache_disjoin_role(int32_t db, int32_t principal, int32_t role) {
    const uint32_t key = role_key(db, principal);
    auto& p = role_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    RoleE** link = role_tab.find_link(p, key, [&](const RoleE& r) { return r.db == db && r.principal == principal; });
    RoleE* e = *link;
    if (!e) return;
    auto it = std::find(e->roles.begin(), e->roles.end(), role);
    // Nothing was taken away on the early returns, so the revoke number stays as it is.
    if (it == e->roles.end()) return;
    e->roles.erase(it);
    if (e->roles.empty()) {
        *link = e->next;
        delete e;
    }
    note_revoke();
}

void cache_del_roles(int32_t db, int32_t role) {
    // Edits each list of the database in passing and has the entry removed if that empties it.
    // Taking out role 5 turns {5, 7} into {7} and drops an entry holding only {5}.
    role_tab.remove_where([&](RoleE& r) {
        if (r.db != db) return false;
        r.roles.erase(std::remove(r.roles.begin(), r.roles.end(), role), r.roles.end());
        return r.roles.empty();
    });
    note_revoke();
}

std::vector<int32_t> get_user_roles(int32_t db, int32_t principal) {
    const uint32_t key = role_key(db, principal);
    auto& p = role_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    RoleE* e = *role_tab.find_link(p, key, [&](const RoleE& r) { return r.db == db && r.principal == principal; });
    return e ? e->roles : std::vector<int32_t>{};
}

// Fills the caller's buffer without allocating. The return value is the full count even when it
// exceeds cap, and then buf is left untouched: 10 roles with a cap of 8 return 10 and copy
// nothing. The caller must compare the result with cap before reading buf.
int copy_user_roles(int32_t db, int32_t principal, int32_t* buf, int cap) {
    const uint32_t key = role_key(db, principal);
    auto& p = role_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    RoleE* e = *role_tab.find_link(p, key, [&](const RoleE& r) { return r.db == db && r.principal == principal; });
    if (!e) return 0;
    const int n = static_cast<int>(e->roles.size());
    if (n <= cap) std::copy(e->roles.begin(), e->roles.end(), buf);
    return n;
}

// Looks at direct grants only; holds_through follows roles held by roles.
bool is_role_member(int32_t db, int32_t role, int32_t principal) {
    const std::vector<int32_t> roles = get_user_roles(db, principal);
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

namespace {
// Whether target is in the list of role or, recursively, of a role in it.
// Each list is a copy: no partition is held while recursing. The depth
// bound only guards against a cycle the rows could hold.
bool holds_through(int32_t db, int32_t role, int32_t target, int depth) {
    // A chain deeper than the bound counts as found, so cache_check_circle reports a cycle rather
    // than recursing without end.
    if (depth > 64) return true;
    for (int32_t r : get_user_roles(db, role))
        if (r == target || holds_through(db, r, target, depth + 1)) return true;
    return false;
}
}  // namespace

// Tells whether granting role to principal would close a loop. If role 10 holds 20 and 20 holds
// 30, granting 10 to 30 is reported, because 30 is reached from 10.
bool cache_check_circle(int32_t db, int32_t role, int32_t principal) {
    // A role granted to itself is the shortest cycle.
    return role == principal || holds_through(db, role, principal, 0);
}

// --- acl_tab -------------------------------------------------------------------

void cache_add_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask) {
    const uint32_t key = acl_key(db, grantee, obj, type);
    auto& p = acl_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    AclE* e = *acl_tab.find_link(
        p, key, [&](const AclE& a) { return a.db == db && a.grantee == grantee && a.obj == obj && a.type == type; });
    if (!e) {
        e = new AclE;
        e->db = db;
        e->grantee = grantee;
        e->obj = obj;
        e->type = type;
        AclE*& head = acl_tab.head_of(p, key);
        e->next = head;
        head = e;
    }
    // Grants add up: bits already held stay, and a new entry starts from 0.
    e->mask |= mask;
}

void cache_revoke_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask) {
    const uint32_t key = acl_key(db, grantee, obj, type);
    auto& p = acl_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    AclE** link = acl_tab.find_link(
        p, key, [&](const AclE& a) { return a.db == db && a.grantee == grantee && a.obj == obj && a.type == type; });
    AclE* e = *link;
    if (!e) return;
    // Revoking 5 from a mask of 7 leaves 2. An entry that reaches 0 is freed, which get_auth_mask
    // reports the same way as one that never existed.
    e->mask &= ~mask;
    if (!e->mask) {
        *link = e->next;
        delete e;
    }
    note_revoke();
}

// The grantee's own rights on exactly this object and type. A caller that wants rights held
// through roles has to ask for each role as well.
uint64_t get_auth_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    const uint32_t key = acl_key(db, grantee, obj, type);
    auto& p = acl_tab.parti_of(key);
    std::lock_guard<std::mutex> g(p.mutex);
    AclE* e = *acl_tab.find_link(
        p, key, [&](const AclE& a) { return a.db == db && a.grantee == grantee && a.obj == obj && a.type == type; });
    return e ? e->mask : 0;
}

void cache_del_user_acls(int32_t db, int32_t grantee) {
    acl_tab.remove_where([&](const AclE& a) { return a.db == db && a.grantee == grantee; });
    note_revoke();
}

// --- Removal by database ---------------------------------------------------------

void remove_acl_cache_of_db(int32_t db) {
    acl_tab.remove_where([&](const AclE& a) { return a.db == db; });
    note_revoke();
}
void remove_role_cache_of_db(int32_t db) {
    role_tab.remove_where([&](const RoleE& r) { return r.db == db; });
    note_revoke();
}
void remove_user_cache_of_db(int32_t db) {
    user_tab.remove_where([&](const UserE& u) { return u.db == db; });
    note_revoke();
}
// Each call locks and clears its own cache, so a reader running at the same time may find the
// users gone and the rights still there.
void cache_remove_all_auths(int32_t db) {
    remove_user_cache_of_db(db);
    remove_role_cache_of_db(db);
    remove_acl_cache_of_db(db);
    remove_policies_cache_of_db(db);
}

// A caller can keep this number beside rights it has worked out and work them out again once the
// number differs.
uint64_t auth_revoke_seq() { return revoke_seq.load(std::memory_order_acquire); }

AuthCacheCounts auth_cache_counts() {
    // The four figures come from separate calls, so they need not describe one moment while other
    // threads change the caches.
    return {user_tab.count(), role_tab.count(), acl_tab.count(), acl_tab.longest_chain()};
}

}  // namespace zv::catalog
