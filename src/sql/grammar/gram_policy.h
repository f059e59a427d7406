// What the grammar actions of the label-policy, AUDIT and NOAUDIT statements
// build with, in both dialects.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

// CREATE POLICY (create true) and ALTER POLICY.
Node* make_policy(bool create, char* name, List* members);
// One change of a policy: the texts its action uses, the others null.
Node* make_policy_member(int32_t action, char* new_name, char* level, char* new_level, int32_t level_number,
                         char* category, char* new_category);
Node* make_user_policy(int32_t action, char* policy, char* user, char* level, List* categories);
Node* make_tab_policy(int32_t action, char* policy, char* table, char* column, int32_t hide, char* label);

// The items of an AUDIT or NOAUDIT statement (object set at level 3), which
// complete_audit makes the statement.
Node* make_audit(int32_t level, uint32_t items, char* object);
Node* complete_audit(Node* audit, int32_t operation, List* users, int32_t condition);

}  // namespace zv::sql
