/*
 * Decides which privilege masks fit which object kinds and who may receive them, and carries out
 * grants that rest on a received grant option. Masks are matched bit by bit against constant
 * tables, so an ALL mask must go through expand_all before grant_bits_match, which refuses the raw
 * all-ones value on every kind. The grantee and officer checks read the catalog and throw on the
 * first breach, so they belong before any store. Only grant_by_regrant writes, through sys_grant.
 */
#include "sql/ddl/ddl_grant_rules.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_schema.h"
#include "catalog/cache/cata_name.h"
#include "runtime/error.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// Kinds as bits: K(5) is kind 5.
constexpr uint32_t K(int kind) { return uint32_t{1} << kind; }
constexpr uint32_t TSVQ = K(5) | K(8) | K(9);
constexpr uint32_t EVERY_KIND = 0x7FFFFE & ~K(6);  // 1 to 22 but columns
constexpr uint32_t CHANGEABLE = K(5) | K(7) | K(8) | K(9) | K(10) | K(11) | K(14) | K(15) | K(18) | K(19) | K(21);
constexpr uint32_t OBJ_CHANGEABLE = K(5) | K(7) | K(8) | K(9) | K(10) | K(11) | K(18) | K(19) | K(21);

// One row per privilege bit (row n for bit 1 << n): the kinds it is valid on.
constexpr uint32_t SYS_TAB[] = {TSVQ,        TSVQ,       K(5) | K(9), K(5) | K(9), K(5) | K(8), K(7) | K(18),
                                K(5),        CHANGEABLE, EVERY_KIND,  EVERY_KIND,  EVERY_KIND, 0,
                                0,           K(5),       K(5),        K(5) | K(13) | K(14), 0, K(5)};
// Row 7 is empty here and rows 8 to 10 are narrower than in SYS_TAB. A zero row refuses its bit on
// every kind.
constexpr uint32_t SCHEMA_TAB[] = {TSVQ,       TSVQ,       K(5) | K(9), K(5) | K(9), K(5) | K(8), K(7) | K(18),
                                   K(5),       0,          CHANGEABLE,  CHANGEABLE,  CHANGEABLE, 0,
                                   0,          K(5),       K(5),        K(5) | K(13) | K(14), 0, K(5)};
// The table ends at bit 10, so match_in refuses any higher bit.
constexpr uint32_t OBJ_TAB[] = {TSVQ, TSVQ,           K(5) | K(9),    K(5) | K(9), K(5) | K(8), K(7) | K(18) | K(19),
                                K(5), OBJ_CHANGEABLE, OBJ_CHANGEABLE, K(5),        K(5)};

// Every set bit must allow the kind: with OBJ_TAB and kind 8, mask 0x3 passes, but 0x7 fails
// because row 2 holds only kinds 5 and 9. An empty mask passes for any kind from 1 to 22.
template <size_t N>
bool match_in(const uint32_t (&tab)[N], uint32_t mask, int32_t kind) {
    // Tested first, since K shifts by kind and a shift of 32 or more, or a negative one, is
    // undefined.
    if (kind < 1 || kind > 22) return false;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (!(mask >> bit & 1)) continue;
        if (bit >= N || !(tab[bit] & K(kind))) return false;
    }
    return true;
}

// Whether principal holds every bit of bits database-wide, granted to it
// (its stored rows) or through its roles and PUBLIC (the cache).
bool holds(int32_t db, int32_t principal, uint32_t bits) {
    uint64_t m = bits;
    if (check_auth(db, principal, 0, 0, &m)) return true;
    // The first call got m by address and may have changed it, so the second starts from the full
    // mask again.
    m = bits;
    return cache_check_auth(db, principal, 0, 0, &m);
}

}  // namespace

bool grant_bits_match(GrantTab tab, uint32_t mask, int32_t kind) {
    switch (tab) {
    case GrantTab::SYSTEM: return match_in(SYS_TAB, mask, kind);
    case GrantTab::SCHEMA: return match_in(SCHEMA_TAB, mask, kind);
    case GrantTab::OBJECT: return match_in(OBJ_TAB, mask, kind);
    }
    return false;
}

uint32_t expand_all(uint32_t mask, int32_t kind) {
    // Only all 32 bits set means ALL; an explicit list of privileges passes through untouched.
    if (mask != ~uint32_t{0}) return mask;
    switch (kind) {
    // 0x7DF is bits 0 to 10 without bit 5.
    case AOBJ_TABLE: return 0x7DF;
    case AOBJ_VIEW: return 0x18F;
    case AOBJ_SEQUENCE: return 0x183;
    case AOBJ_PROC:
    case AOBJ_PACKAGE:
    case AOBJ_OBJTYPE: return 0x1A0;
    default: return mask;
    }
}

std::vector<std::string> grantee_names(const List* grantees) {
    std::vector<std::string> out;
    for (const List* c = grantees; c; c = lnext(c)) out.emplace_back(as_a<Grantee>(lfirst(c))->name);
    return out;
}

std::vector<int32_t> check_grantees(int32_t db, int32_t user, const std::vector<std::string>& names) {
    constexpr int32_t FIRST_MADE_ROLE_ID = 100;
    std::vector<int32_t> ids;
    for (const std::string& n : names) {
        const char* name = n.c_str();
        // Roles are looked up first, so a name that is both a role and a user is taken as the
        // role.
        if (const int32_t role = get_role_id(db, name); role > 0) {
            if (role < FIRST_MADE_ROLE_ID && !cata_name_eq(name, "PUBLIC"))
                rk_throw(LV_ERROR, ERR_SYS_ROLE_GRANTEE, name);
            ids.push_back(role);
            continue;
        }
        const int32_t id = user_schema_id(db, name);
        if (id < 1) rk_throw(LV_ERROR, ERR_NO_USER_OR_ROLE, name);
        // Comes before the officer tests, so an officer naming itself gets ERR_GRANT_SELF.
        if (id == user) rk_throw(LV_ERROR, ERR_GRANT_SELF);
        if (id == DBO_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_DBO);
        if (id == SECADMIN_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_SECADMIN);
        if (id == AUDITOR_USER_ID) rk_throw(LV_ERROR, ERR_GRANT_AUDITOR_USER);
        ids.push_back(id);
    }
    return ids;
}

// The administrator side is uneven: one bit of PRIV_DBA_MASK in mask is enough to count as giving
// it, but the grantee counts as holding it only with the whole mask.
void check_officer_exclusion(int32_t db, int32_t grantee, uint32_t mask) {
    const bool refused = ((mask & PRIV_SSO_BIT) && (holds(db, grantee, PRIV_AUDITOR_BIT) || holds(db, grantee, PRIV_DBA_MASK))) ||
                         ((mask & PRIV_AUDITOR_BIT) && (holds(db, grantee, PRIV_SSO_BIT) || holds(db, grantee, PRIV_DBA_MASK))) ||
                         ((mask & PRIV_DBA_MASK) && (holds(db, grantee, PRIV_SSO_BIT) || holds(db, grantee, PRIV_AUDITOR_BIT)));
    if (refused) rk_throw(LV_ERROR, ERR_USER_OFFICER);
}

bool regrant_covers(int32_t db, int32_t user, int32_t obj, int8_t kind, uint32_t mask) {
    return (mask & ~get_regrant_mask(db, user, obj, kind)) == 0;
}

// Coverage is tested over all rows before the first sys_grant, so a mask not fully covered stores
// nothing in this call. With rows of 0x1 from one grantor and 0x3 from the next, mask 0x3 is split
// into 0x1 under the first and 0x2 under the second. The rights go out without grant option.
void grant_by_regrant(int32_t db, int32_t user, const std::vector<std::string>& grantees, int32_t obj, int8_t kind,
                      uint32_t mask) {
    const std::vector<RegrantPair> rows = sys_get_regrant_auth(db, user, obj, kind);
    uint64_t left = mask;
    for (const RegrantPair& p : rows) left &= ~p.mask;
    if (left) rk_throw(LV_ERROR, ERR_NO_AUTH);
    for (const std::string& g : grantees) {
        uint64_t rest = mask;
        for (const RegrantPair& p : rows) {
            // The new row names as its origin the grantor of the right used.
            if (const uint64_t part = rest & p.mask)
                sys_grant(db, p.grantor, user, g.c_str(), obj, kind, part, false);
            // Bits already passed on are cleared, so a right received from two grantors is granted
            // once, under the earlier row.
            rest &= ~p.mask;
        }
    }
}

}  // namespace zv::sql
