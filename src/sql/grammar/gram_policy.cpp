// Builders of the label-policy and audit records.
#include "sql/grammar/gram_policy.h"

namespace zv::sql {

// Both branches fill the same two fields, so only the record type tells later code whether the
// policy is created or altered.
Node* make_policy(bool create, char* name, List* members) {
    if (create) {
        CreatePolicyStmt* s = make_node<CreatePolicyStmt>();
        s->name = name;
        s->members = members;
        return as_node(s);
    }
    AlterPolicyStmt* s = make_node<AlterPolicyStmt>();
    s->name = name;
    s->members = members;
    return as_node(s);
}

// The combination of texts is not checked against the action here; the caller must pass the ones
// that action uses.
Node* make_policy_member(int32_t action, char* new_name, char* level, char* new_level, int32_t level_number,
                         char* category, char* new_category) {
    PolicyMember* m = make_node<PolicyMember>();
    m->action = action;
    m->new_name = new_name;
    m->level = level;
    m->new_level = new_level;
    m->level_number = level_number;
    m->category = category;
    m->new_category = new_category;
    return as_node(m);
}

Node* make_user_policy(int32_t action, char* policy, char* user, char* level, List* categories) {
    AlterUserPolicyStmt* s = make_node<AlterUserPolicyStmt>();
    s->action = action;
    s->policy = policy;
    s->user = user;
    s->level = level;
    s->categories = categories;
    return as_node(s);
}

Node* make_tab_policy(int32_t action, char* policy, char* table, char* column, int32_t hide, char* label) {
    AlterTabPolicyStmt* s = make_node<AlterTabPolicyStmt>();
    s->action = action;
    s->policy = policy;
    s->table = table;
    s->column = column;
    // The flag is narrowed to one byte, so pass 0 or 1: a value such as 256 would become 0.
    s->hide = static_cast<uint8_t>(hide);
    s->label = label;
    return as_node(s);
}

// The first of two steps: operation, users and condition are left for complete_audit to fill in.
Node* make_audit(int32_t level, uint32_t items, char* object) {
    AuditStmt* s = make_node<AuditStmt>();
    s->level = level;
    s->items = items;
    s->object = object;
    return as_node(s);
}

// Fills the record in place and returns the same pointer. It must be given a record from
// make_audit, and a second call on that record would overwrite the first call's operation, users
// and condition.
Node* complete_audit(Node* audit, int32_t operation, List* users, int32_t condition) {
    AuditStmt* s = as_a<AuditStmt>(audit);
    s->operation = operation;
    s->users = users;
    s->condition = condition;
    return audit;
}

}  // namespace zv::sql
