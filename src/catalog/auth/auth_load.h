// Filling the security caches from the system tables, and the undo actions
// that bring them back in line with the rows when a transaction aborts.
// Each loader reads its table through a catalog cursor in the caller's
// transaction; errors of the cursor pass through.
#pragma once

#include <cstdint>

#include "catalog/auth/auth_cache.h"

namespace zv::catalog {

// SYS_ROLE_MEMBERS rows of the principal into its role list.
void load_user_role_infos(int32_t db, int32_t principal);
// SYS_ACLS rows granted to grantee into acl_tab (AUTHORITY read as a signed
// 32-bit value widened).
void load_user_acls(int32_t db, int32_t grantee);
// Every role of the database with its roles and privileges.
void load_all_role_info(int32_t db);
// The user of that id, when its account is valid now, with its roles and
// privileges (a definer whose rights stored code runs with).
void load_user_auth_by_id(int32_t db, int32_t id);
// USER_NAME of the SYS_USERS row with that id, a copy in the current
// context; null when there is none.
char* get_user_name(int32_t db, int32_t id);

// The four trusted ranges of a TRUST_IP text: "ANY" (any case) or none
// admits every address; else up to four items separated by ",", each one
// dotted-quad address or two joined by "-". Returns false, with every range
// empty, when the text does not parse (an item that is no address, a range
// whose end lies below its start, more than four items).
bool parse_ip_areas(IpRanges* out, const char* text);
// Whether address (host order; 0: no client) passes the ranges.
bool ip_admitted(const IpRanges& r, uint32_t address);

// Undo actions on the current transaction's abort lists; each restores the
// cache change made after it was registered.
// Removes the principal filed under name and alias (full removal).
void undo_on_abort_add_user(int32_t db, const char* name, const char* alias);
// Files the principal again as snap describes, with its privileges.
void undo_on_abort_del_user(int32_t db, const char* name, const char* alias, const UserSnap& snap);
// Puts back the hash and validity end of the entries under name and alias.
void undo_on_abort_alt_user(int32_t db, const char* name, const char* alias, const char* hash, int64_t until);
// Joins the membership again (it is being withdrawn).
void undo_on_abort_join_role(int32_t db, int32_t principal, int32_t role);
// Withdraws the membership again (it is being added).
void undo_on_abort_disjoin_role(int32_t db, int32_t principal, int32_t role);
// After the rows are undone, rebuilds grantee's privilege entries from its
// SYS_ACLS rows (second abort list).
void undo_on_abort_auth(int32_t db, int32_t grantee);
// Rebuilds grantee's privilege entries from its rows now.
void reload_user_acls(int32_t db, int32_t grantee);

}  // namespace zv::catalog
