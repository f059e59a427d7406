// Grant and revoke: the SYS_ACLS rows, one per path along which authority
// bits reached a grantee (grantor, grantee, object id, type, original
// grantor), mirrored in the privilege cache at once. Every operation works
// in the caller's transaction and commits nothing; each change of what a
// grantee holds registers an undo that rebuilds the grantee's cached
// privileges from its rows once a rollback has undone them. After a revoke
// every touched grantee's cached mask is again the OR of its remaining rows.
//
// Grantee names resolve to a role first, then a user; an unknown name is
// ERR_USER_NO_EXIST. Refusals of sys_grant are raised before any row is
// read, so a refused grant changes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/ns.h"

namespace zv::catalog {

// Adds mask on (obj, type) to grantee along the path (grantor, original
// grantor); with_grant also as grant option, only when the grantor is the
// original grantor (else ERR_MORE_REGRANT). Granting to the grantor is
// ERR_SELF_GRANT, to the original grantor ERR_CIRCLE_GRANT.
void sys_grant(int32_t db, int32_t org_grantor, int32_t grantor, const char* grantee, int32_t obj, int8_t type,
               uint64_t mask, bool with_grant);
// Takes mask back from grantee's rows that the revoker may take back: all
// of them when the session holds the GRANT right on the object, else those
// the revoker granted or originated; with cascade also the grants the
// grantee passed on. Rows left without bits are deleted.
void sys_revoke(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int32_t schema, int32_t owner,
                int8_t type, uint64_t mask, bool cascade);
// Takes back only the grant option of mask.
void sys_revoke_regrant(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int8_t type, uint64_t mask);

struct RegrantPair {
    int32_t grantor;
    uint64_t mask;
};
// The grantee's own rows on (obj, type): grantor and grant-option mask.
std::vector<RegrantPair> sys_get_regrant_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type);
uint64_t get_regrant_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type);

// A dropped object's rows (a table's or view's column rows too).
void remove_acls(int32_t db, int32_t obj, int8_t type);
// The object's rows after an owner change: the old owner's grants become
// the new owner's, and so do the bits the system granted to it.
void acl_chg_obj_owner(int32_t db, int32_t old_owner, int32_t new_owner, int32_t obj, int8_t type);
// Every principal, grant and membership row of a dropped database; the
// caller clears the caches.
void drop_all_auths(int32_t db);

}  // namespace zv::catalog
