// SQL text of the label-policy, AUDIT and NOAUDIT statements.
#include "runtime/error.h"
#include "sql/nodes/node_text.h"

namespace zv::sql {

namespace {

// Pairs one item bit with its SQL words. The order of a table's rows is the order in which
// put_items writes them.
struct ItemWords {
    uint32_t bit;
    const char* words;
};

// Items that can be written at the AUDIT_GLOBAL level; a bit not covered here makes put_items
// throw.
const ItemWords event_items[] = {
    {AUDIT_DATABASE, "DATABASE"}, {AUDIT_LOGIN, "LOGIN"}, {AUDIT_COMMIT, "COMMIT"}, {AUDIT_ROLLBACK, "ROLLBACK"}};

// The statement kinds in bit order; CLUSTER is a TSQL item, PACKAGE and TYPE
// default-dialect ones.
const ItemWords statement_items[] = {
    {AUDIT_CLUSTER, "CLUSTER"},
    {AUDIT_USER, "USER"},
    {AUDIT_ROLE, "ROLE"},
    {AUDIT_SCHEMA, "SCHEMA"},
    {AUDIT_TABLE, "TABLE"},
    {AUDIT_VIEW, "VIEW"},
    {AUDIT_INDEX, "INDEX"},
    {AUDIT_PROCEDURE, "PROCEDURE"},
    {AUDIT_TRIGGER, "TRIGGER"},
    {AUDIT_SEQUENCE, "SEQUENCE"},
    {AUDIT_GRANT, "GRANT"},
    {AUDIT_REVOKE, "REVOKE"},
    {AUDIT_AUDIT, "AUDIT"},
    {AUDIT_NOAUDIT, "NOAUDIT"},
    {AUDIT_INSERT_TABLE, "INSERT TABLE"},
    {AUDIT_UPDATE_TABLE, "UPDATE TABLE"},
    {AUDIT_DELETE_TABLE, "DELETE TABLE"},
    {AUDIT_SELECT_TABLE, "SELECT TABLE"},
    {AUDIT_LOCK_TABLE, "LOCK TABLE"},
    {AUDIT_EXECUTE_PROCEDURE, "EXECUTE PROCEDURE"},
    {AUDIT_POLICY, "POLICY"},
    {AUDIT_USER_POLICY, "USER POLICY"},
    {AUDIT_TABLE_POLICY, "TABLE POLICY"},
    {AUDIT_TABLESPACE, "TABLESPACE"},
    {AUDIT_PACKAGE, "PACKAGE"},
    {AUDIT_TYPE, "TYPE"},
    {AUDIT_LINK, "DATABASE LINK"},
    {AUDIT_SYNONYM, "SYNONYM"},
};

// These reuse bits of the statement table with shorter words, because the object follows after ON:
// AUDIT_INSERT_TABLE is INSERT TABLE for a statement but INSERT here.
const ItemWords object_items[] = {{AUDIT_INSERT_TABLE, "INSERT"},
                                  {AUDIT_UPDATE_TABLE, "UPDATE"},
                                  {AUDIT_DELETE_TABLE, "DELETE"},
                                  {AUDIT_SELECT_TABLE, "SELECT"},
                                  {AUDIT_EXECUTE_PROCEDURE, "EXECUTE"}};

// The words of every bit of items, comma-separated; a bit without words, or
// no bit at all, cannot be written.
template <size_t N>
void put_items(SqlOut& o, uint32_t items, const ItemWords (&table)[N]) {
    // All bits set stands for ALL. This must be tested before the loop, since the tables do not
    // cover all 32 bits and the final check would throw.
    if (items == UINT32_MAX) {
        o << "ALL";
        return;
    }
    // Collects the bits that found words. It also decides on the comma, so skipped rows leave no
    // stray separator.
    uint32_t written = 0;
    for (const ItemWords& w : table) {
        if (!(items & w.bit)) continue;
        if (written) o << ", ";
        o << w.words;
        written |= w.bit;
    }
    // With a table of bits 1 and 2, items 3 writes both words and passes; items 5 writes the
    // first, leaves bit 4 over and throws. The check runs after the writing, so o already holds
    // partial text when it throws.
    if (!written || written != items) rk_throw(LV_ERROR, ERR_NODE_TEXT);
}

// Brings its own leading blank; without members the statement ends at the policy name.
void put_members(SqlOut& o, const List* members) {
    if (!members) return;
    o << " ";
    put_list(o, members, ", ");
}

}  // namespace

void print_create_policy(const Node* n, SqlOut& o) {
    const CreatePolicyStmt* s = as_a<CreatePolicyStmt>(n);
    o << "CREATE POLICY ";
    put_name(o, s->name);
    put_members(o, s->members);
}

void print_alter_policy(const Node* n, SqlOut& o) {
    const AlterPolicyStmt* s = as_a<AlterPolicyStmt>(n);
    o << "ALTER POLICY ";
    put_name(o, s->name);
    put_members(o, s->members);
}

// Writes one clause of CREATE or ALTER POLICY. The action decides which fields are read: a rename
// needs the old and the new name, while only ADD LEVEL uses level_number, as in ADD LEVEL name AS
// 10. An unknown action throws.
void print_policy_member(const Node* n, SqlOut& o) {
    const PolicyMember* m = as_a<PolicyMember>(n);
    switch (m->action) {
    case POLICY_RENAME:
        o << "RENAME TO ";
        return put_name(o, m->new_name);
    case POLICY_ADD_LEVEL:
        o << "ADD LEVEL ";
        put_name(o, m->level);
        o << " AS " << m->level_number;
        return;
    case POLICY_RENAME_LEVEL:
        o << "ALTER LEVEL ";
        put_name(o, m->level);
        o << " RENAME TO ";
        return put_name(o, m->new_level);
    case POLICY_ADD_CATEGORY:
        o << "ADD CATEGORY ";
        return put_name(o, m->category);
    case POLICY_RENAME_CATEGORY:
        o << "ALTER CATEGORY ";
        put_name(o, m->category);
        o << " RENAME TO ";
        return put_name(o, m->new_category);
    case POLICY_DROP_CATEGORY:
        o << "DROP CATEGORY ";
        return put_name(o, m->category);
    case POLICY_DROP_LEVEL:
        o << "DROP LEVEL ";
        return put_name(o, m->level);
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

void print_alter_user_policy(const Node* n, SqlOut& o) {
    const AlterUserPolicyStmt* s = as_a<AlterUserPolicyStmt>(n);
    o << "ALTER USER POLICY ";
    put_name(o, s->policy);
    switch (s->action) {
    case USER_POLICY_ADD: o << " ADD "; break;
    // Level and category changes share the word ALTER; the clauses after the user name show which
    // is meant.
    case USER_POLICY_LEVEL:
    case USER_POLICY_CATEGORY: o << " ALTER "; break;
    case USER_POLICY_DROP: o << " DROP "; break;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    put_name(o, s->user);
    // These clauses depend on the fields being set, not on the action, so one statement may carry
    // both, LEVEL first.
    if (s->level) {
        o << " LEVEL ";
        put_name(o, s->level);
    }
    if (s->categories) {
        o << " CATEGORY ";
        put_names(o, s->categories, ", ");
    }
}

void print_alter_tab_policy(const Node* n, SqlOut& o) {
    const AlterTabPolicyStmt* s = as_a<AlterTabPolicyStmt>(n);
    o << "ALTER TABLE POLICY ";
    put_name(o, s->policy);
    // The fields needed vary by action: ADD reads table, column and label, DROP only the table.
    // HIDE follows the column in ADD but the table in ALTER.
    switch (s->action) {
    case TAB_POLICY_ADD:
        o << " ADD ";
        put_name(o, s->table);
        o << " COLUMN ";
        put_name(o, s->column);
        if (s->hide) o << " HIDE";
        o << " LABEL ";
        // The label is written as a string literal, unlike the names around it.
        return put_string(o, s->label);
    case TAB_POLICY_ALTER:
        o << " ALTER ";
        put_name(o, s->table);
        if (s->hide) o << " HIDE";
        return;
    case TAB_POLICY_DROP:
        o << " DROP ";
        return put_name(o, s->table);
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

void print_audit(const Node* n, SqlOut& o) {
    const AuditStmt* s = as_a<AuditStmt>(n);
    // Only operation 2 gives NOAUDIT; any other value is written as AUDIT.
    o << (s->operation == 2 ? "NOAUDIT " : "AUDIT ");
    // The level picks the word table, so the same items may be written at one level and throw at
    // another. Only the object level names a target.
    switch (s->level) {
    case AUDIT_GLOBAL: put_items(o, s->items, event_items); break;
    case AUDIT_STATEMENT: put_items(o, s->items, statement_items); break;
    case AUDIT_OBJECT:
        put_items(o, s->items, object_items);
        o << " ON ";
        put_name(o, s->object);
        break;
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
    if (s->users) {
        o << " BY ";
        put_names(o, s->users, ", ");
    }
    // Any condition other than 1 or 2 writes no WHENEVER clause, which leaves the statement
    // without a restriction on outcome.
    if (s->condition == 1) o << " WHENEVER SUCCESSFUL";
    else if (s->condition == 2) o << " WHENEVER NO SUCCESSFUL";
}

}  // namespace zv::sql
