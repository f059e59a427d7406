// Label policies: their definitions (SYS_POLICIES, SYS_LEVELS,
// SYS_CATEGORIES), the users' labels (SYS_USER_POLICIES) and the user-label
// cache that the row checks and MY_LABEL read. Labels and their texts are
// in auth_label.h; a table's label columns in auth_tab_policy.h.
//
// Every definition and label change is made in the caller's transaction
// under the database's security-definition lock, held for the call; the
// lookups and loads take no lock. Errors are statement errors (level 11)
// raised before the operation writes anything of its own.
//
// The cache is thread-safe: each operation holds one partition mutex at a
// time, and get_user_policy is one probe that allocates nothing. Label
// changes reach the cache at once; when their transaction aborts, the
// user's entries are read again from the rows once these are undone, so
// the cache then matches SYS_USER_POLICIES.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ns.h"

// --- Lookups ------------------------------------------------------------------

namespace zv::catalog {

bool check_exist_policy(int32_t db, const char* name);
bool check_exist_level(int32_t db, int32_t policy, const char* name);
bool check_exist_category(int32_t db, int32_t policy, const char* name);
// Whether a user label or a table names the policy.
bool policy_in_use(int32_t db, int32_t policy);
// The cached label of the user under the policy; 0 when it has none.
uint64_t get_user_policy(int32_t db, int32_t user, int32_t policy);
// The same for the calling thread's user (the row layer's label checks).
uint64_t curr_user_policy(uint32_t db, uint32_t policy);

// --- Definitions ----------------------------------------------------------------

// POLICY_EXIST, POLICY_NOT_EXIST (297) for an unknown policy everywhere.
void create_policy(int32_t db, const char* name);
void rename_policy(int32_t db, const char* old_name, const char* new_name);
// DROP_USER_PLEVEL while the policy is in use; its levels and categories go
// with it.
void drop_policy(int32_t db, const char* name);
// PLEVEL_EXIST for a taken name, ERR_PLEVEL_ID_EXIST for a taken number.
// The statement layer has refused numbers above 30000 (ERR_PLEVEL_RANGE).
void add_policy_level(int32_t db, const char* policy, const char* name, int16_t number);
void rename_level(int32_t db, const char* policy, const char* old_name, const char* new_name);
// DROP_USER_PLEVEL while the policy is in use; PLEVEL_NOT_EXIST.
void drop_policy_level(int32_t db, const char* policy, const char* name);
// The new category's id is one above the policy's highest (0 for the
// first); TANTO_PCATA past 47. PCATA_EXIST for a taken name.
void add_policy_category(int32_t db, const char* policy, const char* name);
void rename_category(int32_t db, const char* policy, const char* old_name, const char* new_name);
// ERR_DROP_USED_PCATE while the policy is in use; PCATA_NOT_EXIST.
void drop_policy_category(int32_t db, const char* policy, const char* name);

// --- User labels ----------------------------------------------------------------

using LabelNames = std::vector<std::string>;

// Sets the user's label under the policy: a level (null: keep the stored
// one) and categories (null: keep the stored ones). ERR_USER_NO_EXIST,
// POLICY_NOT_EXIST, PLEVEL_NOT_EXIST (no such level or one below 0),
// ERR_PCATE_ID (a category not between 0 and 47), ERR_NO_PLEVEL_NAME for a
// first label without a level.
void set_user_policy(int32_t db, const char* user, const char* policy, const char* level,
                     const LabelNames* categories);
// Drops the user's label under the policy; nothing when it has none.
void drop_user_policy(int32_t db, const char* user, const char* policy);
// Caches every label of the user (the user and role loaders).
void load_user_policy(int32_t db, int32_t user);
// Deletes the user's labels (DROP USER, DROP ROLE), cache entries included.
void del_user_policies(int32_t db, int32_t user);

// --- The cache ------------------------------------------------------------------

// Empties and builds it (buckets per partition, partitions 1 to 64).
void init_policies_mgr(int32_t buckets, int32_t partis);
// Replaces the label of an existing entry or adds one.
void cache_add_user_policy(int32_t db, int32_t user, int32_t policy, uint64_t label);
void cache_remove_user_policy(int32_t db, int32_t user, int32_t policy);
void cache_remove_user_policies(int32_t db, int32_t user);
void remove_policies_cache_of_db(int32_t db);
// Entries cached (tests and statistics).
uint32_t policies_cache_count();

}  // namespace zv::catalog
