// Internal to the privilege statements: which privilege bits each object
// kind takes, the grantees a statement may name, and the passing on of
// rights received with grant option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"

namespace zv::runtime { struct List; }

namespace zv::sql {

// The three tables a privilege is matched against.
enum class GrantTab { SYSTEM, SCHEMA, OBJECT };

// Whether every bit of mask may be granted on kind (1 to 22) under tab; a
// bit or a kind the table has no place for may not.
bool grant_bits_match(GrantTab tab, uint32_t mask, int32_t kind);
// ALL (every bit) made the set of privileges kind has; other masks and
// kinds are kept.
uint32_t expand_all(uint32_t mask, int32_t kind);

// The principal ids of the grantees, in order, after the checks every
// privilege statement makes of them: a role made by a user, PUBLIC, or a
// user other than the session's and the three built-in officers.
std::vector<int32_t> check_grantees(int32_t db, int32_t user, const std::vector<std::string>& names);
// The names of a statement's Grantee records, in order.
std::vector<std::string> grantee_names(const List* grantees);

// The built-in officers and the privileges only they hold.
constexpr int32_t SECADMIN_USER_ID = 2;
constexpr int32_t AUDITOR_USER_ID = 3;
constexpr uint32_t PRIV_DBA_MASK = 0x7FFFFF;
constexpr uint32_t PRIV_SSO_BIT = 0x40000000;
constexpr uint32_t PRIV_AUDITOR_BIT = 0x10000000;

// Refuses (ERR_USER_OFFICER) a system privilege that would leave grantee
// holding two of the administrator, security officer and auditor rights.
void check_officer_exclusion(int32_t db, int32_t grantee, uint32_t mask);

// Whether the user's grant options on (obj, kind) cover mask.
bool regrant_covers(int32_t db, int32_t user, int32_t obj, int8_t kind, uint32_t mask);
// GRANT by a user without the grant right: mask passed on to every grantee
// under the grant options the user received on (obj, kind), each part
// under the grantor it came from; ERR_NO_AUTH when they do not cover it.
void grant_by_regrant(int32_t db, int32_t user, const std::vector<std::string>& grantees, int32_t obj, int8_t kind,
                      uint32_t mask);

}  // namespace zv::sql
