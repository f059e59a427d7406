/*
 * Changes the rows behind granted privileges and keeps the privilege cache in step with them. The
 * rows are the source of truth: a revoke or an abort rebuilds cached masks from them, while a
 * grant only adds its bits to the mask already there. Functions that change a grantee's rows also
 * register undo_on_abort_auth, except drop_all_auths, which leaves the caches to its caller. Keyed
 * scans select by grantee or object id, and the object type is compared row by row.
 */
#include "catalog/auth/auth_grant.h"

#include <algorithm>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_load.h"
#include "catalog/auth/auth_rows.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace zv::catalog {

namespace {

// A zero from get_role_id means there is no such role, so a role hides a user of the same name.
int32_t resolve_grantee(int32_t db, const char* name) {
    if (const int32_t r = get_role_id(db, name)) return r;
    UserRow u;
    if (!find_user_row(db, name, -1, &u)) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, name);
    return u.id;
}

// The cached mask of (grantee, obj, type) made the OR of its rows again.
void recompute_entry(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    // All bits are cleared first, so that bits whose rows are gone do not survive. With no
    // matching row left, nothing is added back.
    cache_revoke_auth(db, grantee, obj, type, ~uint64_t{0});
    AuthCursor c(db, "SYS_ACLS", "GRANTEE_ID", grantee);
    c.add_key("OBJECT_ID", obj);
    // AUTHORITY is narrowed to 32 bits and sign-extended exactly as in load_user_acls, so a
    // recomputed entry equals a reloaded one.
    while (c.next())
        if (get_field_i4(c, "OBJECT_TYPE") == type)
            cache_add_auth(db, grantee, obj, type, static_cast<uint64_t>(static_cast<int32_t>(get_field_i8(c, "AUTHORITY"))));
}

void note_once(std::vector<int32_t>& v, int32_t id) {
    if (std::find(v.begin(), v.end(), id) == v.end()) v.push_back(id);
}

// One row copied out of the cursor, with org holding ORG_GRANTOR_ID. The same bits may reach a
// grantee through several rows that differ in grantor or org.
struct AclRow {
    int32_t grantor;
    int32_t grantee;
    int32_t obj;
    int8_t type;
    uint64_t auth;
    uint64_t regrant;
    int32_t org;
};

// Reads both masks at their full 64 bits, unlike recompute_entry, because callers combine them and
// write the result back to the row.
AclRow read_acl(CScan* c) {
    return {get_field_i4(c, "GRANTOR_ID"),
            get_field_i4(c, "GRANTEE_ID"),
            get_field_i4(c, "OBJECT_ID"),
            static_cast<int8_t>(get_field_i4(c, "OBJECT_TYPE")),
            static_cast<uint64_t>(get_field_i8(c, "AUTHORITY")),
            static_cast<uint64_t>(get_field_i8(c, "REGRANT")),
            get_field_i4(c, "ORG_GRANTOR_ID")};
}

}  // namespace

// Widens the row that already has this grantor and original grantor, or inserts one if there is
// none. Keeping one row per path lets a later revoke take back one path and leave the others.
void sys_grant(int32_t db, int32_t org_grantor, int32_t grantor, const char* grantee, int32_t obj, int8_t type,
               uint64_t mask, bool with_grant) {
    if (with_grant && org_grantor != grantor) rk_throw(LV_ERROR, ERR_MORE_REGRANT);
    const int32_t g = resolve_grantee(db, grantee);
    if (g == grantor) rk_throw(LV_ERROR, ERR_SELF_GRANT);
    // Reached only for grants passed on by someone else. If user 5 granted to 7 and 7 grants back
    // to 5, then org_grantor is 5, grantor is 7 and g is 5, which is refused here.
    if (g == org_grantor) rk_throw(LV_ERROR, ERR_CIRCLE_GRANT);
    const CataTable* t = auth_table("SYS_ACLS");
    bool written = false;
    bool found = false;
    {
        AuthCursor c(db, "SYS_ACLS", "GRANTEE_ID", g, true);
        c.add_key("OBJECT_ID", obj);
        while (!found && c.next()) {
            const AclRow a = read_acl(c);
            if (a.type != type || a.grantor != grantor || a.org != org_grantor) continue;
            found = true;
            // Tells whether the OR would add a bit. With a.auth 5, mask 1 gives 5 again and needs
            // no write, while mask 3 gives 7 and does.
            const bool more_auth = (a.auth | mask) != a.auth;
            const bool more_regrant = with_grant && (a.regrant | mask) != a.regrant;
            if (!more_auth && !more_regrant) break;
            Record* r = new_cata_row(t);
            set_field_i8(r, t, "AUTHORITY", static_cast<int64_t>(a.auth | mask));
            if (with_grant) set_field_i8(r, t, "REGRANT", static_cast<int64_t>(a.regrant | mask));
            c->update(r);
            written = true;
        }
    }
    if (!found) {
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "GRANTOR_ID", grantor);
        set_field_i4(r, t, "GRANTEE_ID", g);
        set_field_i4(r, t, "OBJECT_ID", obj);
        set_field_i4(r, t, "OBJECT_TYPE", type);
        set_field_i8(r, t, "AUTHORITY", static_cast<int64_t>(mask));
        // Without the grant option the column is written as 0, so get_regrant_mask gets no bits
        // from this row.
        set_field_i8(r, t, "REGRANT", with_grant ? static_cast<int64_t>(mask) : 0);
        set_field_i4(r, t, "ORG_GRANTOR_ID", org_grantor);
        insert_table_row(&t->tab, r);
        written = true;
    }
    // The path already carried every requested bit, so the cache needs no change and no undo is
    // registered.
    if (!written) return;
    // Registered before the cache changes, so an abort from here on rebuilds the entries from the
    // restored rows.
    undo_on_abort_auth(db, g);
    // Adding is enough here, since a grant only sets bits and the cached mask is an OR over the
    // rows.
    cache_add_auth(db, g, obj, type, mask);
}

void sys_revoke(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int32_t schema, int32_t owner,
                int8_t type, uint64_t mask, bool cascade) {
    // Asks about the current session, not the revoker id, and is settled before any row changes.
    // When true, it lifts the grantor and origin tests below.
    const bool p = sys_check_auth(db, curr_thd()->session, obj, schema, owner, type, AUTH_GRANT);
    const int32_t g = resolve_grantee(db, grantee);
    undo_on_abort_auth(db, g);
    const CataTable* t = auth_table("SYS_ACLS");
    std::vector<int32_t> touched;
    {
        // Scans by object rather than grantee, because cascade also needs rows where g is the
        // grantor and someone else the grantee.
        AuthCursor c(db, "SYS_ACLS", "OBJECT_ID", obj, true);
        while (c.next()) {
            const AclRow a = read_acl(c);
            if (a.type != type) continue;
            // Without the GRANT right, revoker 5 matches rows of g with grantor 5, or with grantor
            // 6 and org 5, but not one with grantor 6 and org 6.
            const bool own = a.grantee == g && (p || a.org == revoker || a.grantor == revoker);
            const bool onward = cascade && a.grantor == g && (p || a.org == revoker);
            if ((!own && !onward) || !(a.auth & mask)) continue;
            // With a.auth 7 and mask 3, 4 is left and the row is updated. With a.auth 3 nothing is
            // left and the row goes, its grant option with it.
            const uint64_t left = a.auth & ~mask;
            if (left) {
                Record* r = new_cata_row(t);
                set_field_i8(r, t, "AUTHORITY", static_cast<int64_t>(left));
                set_field_i8(r, t, "REGRANT", static_cast<int64_t>(a.regrant & ~mask));
                c->update(r);
            } else {
                c->remove();
            }
            // Must run before note_once, which would make the grantee look already registered. g
            // is skipped because its undo was registered at the start.
            if (a.grantee != g && std::find(touched.begin(), touched.end(), a.grantee) == touched.end())
                undo_on_abort_auth(db, a.grantee);
            note_once(touched, a.grantee);
        }
    }
    // Bits the grantee still holds along another path stay in its mask.
    for (int32_t who : touched) recompute_entry(db, who, obj, type);
}

// Changes REGRANT only, on rows the revoker granted or originated. Cached masks are built from
// AUTHORITY, so they need no recompute, and a row left without grant option stays.
void sys_revoke_regrant(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int8_t type, uint64_t mask) {
    const int32_t g = resolve_grantee(db, grantee);
    undo_on_abort_auth(db, g);
    const CataTable* t = auth_table("SYS_ACLS");
    AuthCursor c(db, "SYS_ACLS", "GRANTEE_ID", g, true);
    c.add_key("OBJECT_ID", obj);
    while (c.next()) {
        const AclRow a = read_acl(c);
        if (a.type != type || (a.org != revoker && a.grantor != revoker) || !(a.regrant & mask)) continue;
        Record* r = new_cata_row(t);
        set_field_i8(r, t, "REGRANT", static_cast<int64_t>(a.regrant & ~mask));
        c->update(r);
    }
}

// Yields one pair per row, so a grantor can appear twice under different original grantors, and a
// mask can be 0.
std::vector<RegrantPair> sys_get_regrant_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    std::vector<RegrantPair> out;
    AuthCursor c(db, "SYS_ACLS", "GRANTEE_ID", grantee);
    c.add_key("OBJECT_ID", obj);
    while (c.next()) {
        const AclRow a = read_acl(c);
        if (a.type == type) out.push_back({a.grantor, a.regrant});
    }
    return out;
}

// Merges the paths: masks 1 and 4 give 5, and no rows give 0.
uint64_t get_regrant_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    uint64_t m = 0;
    for (const RegrantPair& p : sys_get_regrant_auth(db, grantee, obj, type)) m |= p.mask;
    return m;
}

void remove_acls(int32_t db, int32_t obj, int8_t type) {
    std::vector<int32_t> grantees;
    const bool with_columns = type == AOBJ_TABLE || type == AOBJ_VIEW;
    const int8_t col_type = type == AOBJ_TABLE ? AOBJ_COLUMN : AOBJ_VIEW_COLUMN;
    // One pass over the database's rows: the object's own and, for a table
    // or view, its columns' (object id / KEYED_COLUMNS is the table).
    AuthCursor c(db, "SYS_ACLS", nullptr, 0, true);
    while (c.next()) {
        const AclRow a = read_acl(c);
        const bool own = a.obj == obj && a.type == type;
        // Integer division maps a column back to its table: ids from 7 * KEYED_COLUMNS up to 8 *
        // KEYED_COLUMNS - 1 all yield table 7.
        const bool column = with_columns && a.type == col_type && a.obj / KEYED_COLUMNS == obj;
        if (!own && !column) continue;
        // No recompute follows, because the other rows behind the same cache entry are deleted in
        // this pass too.
        cache_revoke_auth(db, a.grantee, a.obj, a.type, a.auth);
        c->remove();
        note_once(grantees, a.grantee);
    }
    for (int32_t g : grantees) undo_on_abort_auth(db, g);
}

void acl_chg_obj_owner(int32_t db, int32_t old_owner, int32_t new_owner, int32_t obj, int8_t type) {
    undo_on_abort_auth(db, old_owner);
    undo_on_abort_auth(db, new_owner);
    const CataTable* t = auth_table("SYS_ACLS");
    AuthCursor c(db, "SYS_ACLS", "OBJECT_ID", obj, true);
    while (c.next()) {
        const AclRow a = read_acl(c);
        if (a.type != type) continue;
        Record* r = new_cata_row(t);
        // The origin moves to the new owner, but the grantor only if it was the old owner too.
        // Changing owner 5 to 8 turns grantor 5, org 5 into 8, 8, and grantor 7, org 5 into 7, 8.
        if (a.org == old_owner) {
            set_field_i4(r, t, "ORG_GRANTOR_ID", new_owner);
            if (a.grantor == old_owner) set_field_i4(r, t, "GRANTOR_ID", new_owner);
            c->update(r);
        } else if (a.grantee == old_owner && a.grantor == INTERNAL_USER_ID) {
            set_field_i4(r, t, "GRANTEE_ID", new_owner);
            c->update(r);
        }
    }
    // Either owner may hold bits on the object along other rows too.
    recompute_entry(db, old_owner, obj, type);
    recompute_entry(db, new_owner, obj, type);
}

void drop_all_auths(int32_t db) {
    // A null key column makes each cursor walk all of the database's rows in that table.
    for (const char* table : {"SYS_USERS", "SYS_ACLS", "SYS_ROLE_MEMBERS"}) {
        AuthCursor c(db, table, nullptr, 0, true);
        while (c.next()) c->remove();
    }
}

}  // namespace zv::catalog
