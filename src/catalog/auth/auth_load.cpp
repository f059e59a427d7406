// Loaders first (roles, privileges, whole principals), then the trusted
// address ranges, then the undo actions, each a record in the
// transaction's memory and a callback that replays the inverse change.
#include "catalog/auth/auth_load.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/auth/auth_rows.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

// Only joins roles. A membership whose row is gone is not withdrawn here.
void load_user_role_infos(int32_t db, int32_t principal) {
    AuthCursor c(db, "SYS_ROLE_MEMBERS", "USER_ID", principal);
    while (c.next()) cache_join_role(db, principal, get_field_i4(c, "ROLE_ID"));
}

// Each row adds its bits to the entry of its object and type, so several paths to one object merge
// into one mask.
void load_user_acls(int32_t db, int32_t grantee) {
    AuthCursor c(db, "SYS_ACLS", "GRANTEE_ID", grantee);
    while (c.next()) {
        // Bits 32 to 63 become copies of bit 31: a stored 0x80000000 is cached as
        // 0xFFFFFFFF80000000.
        const int64_t auth = static_cast<int32_t>(get_field_i8(c, "AUTHORITY"));
        cache_add_auth(db, grantee, get_field_i4(c, "OBJECT_ID"), static_cast<int8_t>(get_field_i4(c, "OBJECT_TYPE")),
                       static_cast<uint64_t>(auth));
    }
}

void reload_user_acls(int32_t db, int32_t grantee) {
    // Every entry of the grantee goes first: an entry whose rows are all gone
    // (a grant undone) must not keep its bits.
    cache_del_user_acls(db, grantee);
    load_user_acls(db, grantee);
}

void load_all_role_info(int32_t db) {
    // Roles are collected first, so the cursor on SYS_USERS is closed before the loaders below
    // open their own.
    std::vector<UserRow> roles;
    {
        AuthCursor c(db, "SYS_USERS", nullptr, 0);
        while (c.next())
            if (get_field_bool(c, "IS_ROLE")) roles.push_back(read_user_row(c));
    }
    for (const UserRow& r : roles) {
        // A role is filed without alias, hash, address ranges or quota, and no validity test is
        // made here.
        cache_add_user(db, r.name.c_str(), nullptr, r.id, nullptr, r.until, nullptr, nullptr, true);
        load_user_role_infos(db, r.id);
        load_user_acls(db, r.id);
        load_user_audits(db, r.id);
        load_user_policy(db, r.id);
    }
}

// Returns without caching anything when the user is missing, not valid now, or has an address list
// that does not parse. Callers get no result that tells these cases apart.
void load_user_auth_by_id(int32_t db, int32_t id) {
    UserRow u;
    bool found = false;
    {
        AuthCursor c(db, "SYS_USERS", "USER_ID", id);
        while (!found && c.next()) {
            // A role row with this id is passed over, since only users are loaded here.
            if (get_field_bool(c, "IS_ROLE")) continue;
            u = read_user_row(c);
            found = true;
        }
    }
    const int64_t now = sys_time_us.load();
    // found is tested first because u holds no row otherwise. Both ends of the validity period are
    // inclusive.
    if (!found || u.start > now || now > u.until || u.expired || u.locked) return;
    IpRanges ranges;
    if (!parse_ip_areas(&ranges, u.has_trust_ip ? u.trust_ip.c_str() : nullptr)) return;
    cache_add_user(db, u.name.c_str(), u.alias.c_str(), id, u.hash.c_str(), u.until, &ranges, &u.quota, false);
    load_user_role_infos(db, id);
    load_user_acls(db, id);
    load_user_audits(db, id);
    load_user_policy(db, id);
}

// Unlike load_user_auth_by_id, this takes the first row with the id, whether user or role.
char* get_user_name(int32_t db, int32_t id) {
    AuthCursor c(db, "SYS_USERS", "USER_ID", id);
    return c.next() ? get_field_str(c, "USER_NAME") : nullptr;
}

// --- Trusted addresses ---------------------------------------------------------

namespace {
// Converts to host order so that ranges can be compared as plain numbers. inet_pton takes neither
// surrounding blanks nor an empty string, hence the trimming by the caller.
bool parse_addr(const std::string& s, uint32_t* out) {
    in_addr a{};
    if (s.empty() || inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}
// Strips spaces only, so a tab stays and makes the address fail to parse.
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}
}  // namespace

bool parse_ip_areas(IpRanges* out, const char* text) {
    *out = IpRanges{};
    // The null test must come first, since trimmed builds a string from text.
    if (!text || strcasecmp(trimmed(text).c_str(), "ANY") == 0) return true;
    const std::string all = text;
    size_t pos = 0;
    int n = 0;
    // The <= lets an empty text through for one round, where its empty item fails to parse. After
    // a trailing comma, pos equals the size and the extra round ends at the break below.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos) comma = all.size();
        const std::string item = trimmed(all.substr(pos, comma - pos));
        pos = comma + 1;
        // An empty tail after a last "," is no item.
        if (item.empty() && comma == all.size() && n > 0) break;
        IpRange r{};
        const size_t dash = item.find('-');
        // A single address becomes a range with equal ends; the comma expression stores r.to and
        // yields true. With a dash, both halves must parse and be in order.
        const bool ok = dash == std::string::npos
                            ? parse_addr(item, &r.from) && (r.to = r.from, true)
                            : parse_addr(trimmed(item.substr(0, dash)), &r.from) &&
                                  parse_addr(trimmed(item.substr(dash + 1)), &r.to) && r.from <= r.to;
        // A range starting at 0 is refused because ip_admitted takes from == 0 as an unused slot.
        // The count test keeps a surplus item from being written past the array.
        if (!ok || r.from == 0 || n == IP_RANGES) {
            *out = IpRanges{};
            return false;
        }
        out->r[n++] = r;
    }
    return true;
}

// With no slot filled, any address is admitted. A failed parse_ip_areas leaves just such ranges,
// so callers must act on its false result instead of passing them here.
bool ip_admitted(const IpRanges& r, uint32_t address) {
    if (address == 0) return true;
    bool any = false;
    for (const IpRange& x : r.r) {
        if (x.from == 0) continue;
        any = true;
        if (x.from <= address && address <= x.to) return true;
    }
    return !any;
}

// --- Undo actions ---------------------------------------------------------------

namespace {

// Lives in raw memory from trans_alloc, where no constructor or destructor runs, so strings are
// plain pointers to trans_strdup copies. Each registering function fills only the fields its
// callback reads.
struct UserUndo {
    int32_t db;
    char* name;
    char* alias;
    char* hash;
    int64_t until;
    int32_t id;
    bool is_role;
    IpRanges ranges;
    QuotaCtl quota;
};
struct RoleUndo {
    int32_t db;
    int32_t principal;
    int32_t role;
};
// Holds no old mask, because the callback reads the restored rows instead.
struct AclUndo {
    int32_t db;
    int32_t grantee;
};

// An empty alias is stored as null. Fields other than db, name and alias are left to the caller.
UserUndo* user_undo(int32_t db, const char* name, const char* alias) {
    auto* u = static_cast<UserUndo*>(trans_alloc(sizeof(UserUndo)));
    u->db = db;
    u->name = trans_strdup(name);
    u->alias = alias && *alias ? trans_strdup(alias) : nullptr;
    return u;
}

void do_undo_add_user(void* arg) {
    auto* u = static_cast<UserUndo*>(arg);
    cache_del_user(u->db, u->name, u->alias, true);
}
// Restores the entry from the snapshot alone, without reading rows. Roles and privileges follow in
// do_reload_principal.
void do_undo_del_user(void* arg) {
    auto* u = static_cast<UserUndo*>(arg);
    cache_add_user(u->db, u->name, u->alias, u->id, u->hash, u->until, &u->ranges, &u->quota, u->is_role);
}
// The roles and privileges went with the entry; they are read again once
// the rows are back.
void do_reload_principal(void* arg) {
    auto* u = static_cast<UserUndo*>(arg);
    load_user_role_infos(u->db, u->id);
    reload_user_acls(u->db, u->id);
    load_user_policy(u->db, u->id);
}
void do_undo_alt_user(void* arg) {
    auto* u = static_cast<UserUndo*>(arg);
    cache_alt_user(u->db, u->name, u->alias, u->hash, u->until);
}

}  // namespace

void undo_on_abort_add_user(int32_t db, const char* name, const char* alias) {
    on_trans_abort(do_undo_add_user, user_undo(db, name, alias));
}

// Both callbacks share one record. The entry comes back through the first abort list, and the
// second reads roles, privileges and policy once the rows are restored.
void undo_on_abort_del_user(int32_t db, const char* name, const char* alias, const UserSnap& snap) {
    UserUndo* u = user_undo(db, name, alias);
    u->hash = snap.hash.empty() ? nullptr : trans_strdup(snap.hash.c_str());
    u->until = snap.until;
    u->id = snap.id;
    u->is_role = snap.is_role;
    u->ranges = snap.ranges;
    u->quota = snap.quota;
    on_trans_abort2(do_reload_principal, u);
    on_trans_abort(do_undo_del_user, u);
}

// hash and until are the values to put back, so the caller passes the old ones. An empty hash is
// kept as null.
void undo_on_abort_alt_user(int32_t db, const char* name, const char* alias, const char* hash, int64_t until) {
    UserUndo* u = user_undo(db, name, alias);
    u->hash = hash && *hash ? trans_strdup(hash) : nullptr;
    u->until = until;
    on_trans_abort(do_undo_alt_user, u);
}

// The callback needs only the ids and reads no rows, so it goes on the first abort list.
// undo_on_abort_disjoin_role is its mirror image.
void undo_on_abort_join_role(int32_t db, int32_t principal, int32_t role) {
    auto* r = static_cast<RoleUndo*>(trans_alloc(sizeof(RoleUndo)));
    *r = {db, principal, role};
    on_trans_abort([](void* a) { auto* x = static_cast<RoleUndo*>(a); cache_join_role(x->db, x->principal, x->role); }, r);
}

void undo_on_abort_disjoin_role(int32_t db, int32_t principal, int32_t role) {
    auto* r = static_cast<RoleUndo*>(trans_alloc(sizeof(RoleUndo)));
    *r = {db, principal, role};
    on_trans_abort(
        [](void* a) { auto* x = static_cast<RoleUndo*>(a); cache_disjoin_role(x->db, x->principal, x->role); }, r);
}

// Registering the same grantee again gives the same result, since each rebuild clears the entries
// before loading them. It uses the second list because the rows must be restored first.
void undo_on_abort_auth(int32_t db, int32_t grantee) {
    auto* r = static_cast<AclUndo*>(trans_alloc(sizeof(AclUndo)));
    *r = {db, grantee};
    on_trans_abort2([](void* a) { auto* x = static_cast<AclUndo*>(a); reload_user_acls(x->db, x->grantee); }, r);
}

}  // namespace zv::catalog
