// SQL text of the user, role, schema, privilege and encryption statements.
#include <cstring>

#include "runtime/error.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/text_ddl.h"

namespace zv::sql {

namespace {

// Writes the statement trees for users, roles, schemas, privileges and encryption back as SQL
// text, appended to the caller's SqlOut. Each print function casts its node to the statement type
// and writes the clauses in a fixed order, and a clause whose field is null or zero is mostly left
// out. The clauses that two statements share come from the small put_ helpers, so CREATE and ALTER
// USER, or both forms of GRANT, cannot drift apart. An unknown system privilege code raises
// ERR_NODE_TEXT instead of yielding partial words.
const char* sys_operation_words(uint32_t code) {
    switch (code) {
    case SYSPRIV_CREATE: return "CREATE";
    case SYSPRIV_CREATE_ANY: return "CREATE ANY";
    case SYSPRIV_ALTER_ANY: return "ALTER ANY";
    case SYSPRIV_DROP_ANY: return "DROP ANY";
    case SYSPRIV_SELECT_ANY: return "SELECT ANY";
    case SYSPRIV_INSERT_ANY: return "INSERT ANY";
    case SYSPRIV_UPDATE_ANY: return "UPDATE ANY";
    case SYSPRIV_DELETE_ANY: return "DELETE ANY";
    case SYSPRIV_EXECUTE_ANY: return "EXECUTE ANY";
    case SYSPRIV_REFERENCES_ANY: return "REFERENCES ANY";
    case SYSPRIV_VACUUM_ANY: return "VACUUM ANY";
    case SYSPRIV_ENCRYPT_ANY: return "ENCRYPT ANY";
    default: rk_throw(LV_ERROR, ERR_NODE_TEXT);
    }
}

// The grant option stands in different places: REVOKE names it here, ahead of the privileges,
// while GRANT leaves it to put_grantees at the very end. Both helpers must therefore get the same
// two flags.
void put_grant_head(SqlOut& o, uint8_t grant, uint8_t grant_option) {
    o << (grant ? "GRANT " : "REVOKE ");
    if (!grant && grant_option) o << "GRANT OPTION FOR ";
}

void put_grantees(SqlOut& o, uint8_t grant, uint8_t grant_option, const List* grantees) {
    o << (grant ? " TO " : " FROM ");
    put_list(o, grantees, ", ");
    if (grant && grant_option) o << " WITH GRANT OPTION";
}

// The options that CREATE USER and ALTER USER share, after the password.
void put_user_options(SqlOut& o, const char* valid_until, int32_t account_lock, uint8_t expired,
                      const char* trusted, const List* quotas) {
    if (valid_until) {
        o << " VALID UNTIL ";
        put_string(o, valid_until);
    }
    // Three states: positive locks, negative unlocks, and 0 writes nothing, which leaves the lock
    // unmentioned.
    if (account_lock) o << (account_lock > 0 ? " ACCOUNT LOCK" : " ACCOUNT UNLOCK");
    if (expired) o << " PASSWORD EXPIRE";
    if (trusted) {
        o << " ";
        put_string(o, trusted);
    }
    // A blank is enough between quotas, since each one starts with its own QUOTA keyword
    // (print_user_quota).
    if (quotas) {
        o << " ";
        put_list(o, quotas, " ");
    }
}

void put_login_password(SqlOut& o, const char* login, const char* password) {
    if (login) {
        o << " LOGIN ";
        put_name(o, login);
    }
    if (password) {
        o << " IDENTIFIED BY ";
        put_string(o, password);
    }
}

void put_tables(SqlOut& o, const List* tables) {
    // No list, or a list whose single entry is null, stands for all tables. A null first entry
    // with further entries behind it does not count as ALL.
    if (!tables || (!tables->next && !lfirst(tables))) {
        o << "ALL";
        return;
    }
    o << "TABLE ";
    put_names(o, tables, ", ");
}

}  // namespace

void print_create_user(const Node* n, SqlOut& o) {
    const CreateUserStmt* s = as_a<CreateUserStmt>(n);
    o << "CREATE USER ";
    put_name(o, s->user);
    put_login_password(o, s->login, s->password);
    // Default roles exist only in CREATE USER, so they are written here, between the password and
    // the shared options.
    if (s->default_roles) {
        o << " DEFAULT ROLE ";
        put_names(o, s->default_roles, ", ");
    }
    put_user_options(o, s->valid_until, s->account_lock, s->expired, s->trusted, s->quotas);
}

void print_alter_user(const Node* n, SqlOut& o) {
    const AlterUserStmt* s = as_a<AlterUserStmt>(n);
    o << "ALTER USER ";
    put_name(o, s->user);
    // A rename stands alone: the return leaves every other field of the node unwritten.
    if (s->new_name) {
        o << " RENAME TO ";
        put_name(o, s->new_name);
        return;
    }
    put_login_password(o, s->login, s->password);
    put_user_options(o, s->valid_until, s->account_lock, s->expired, s->trusted, s->quotas);
}

// Sizes in M when they are whole megabytes, so that the number stays short
// enough to be read back as an integer.
void print_user_quota(const Node* n, SqlOut& o) {
    const UserQuota* q = as_a<UserQuota>(n);
    o << "QUOTA ";
    // Memory and all resources with SPACE in their name are sizes counted in K; the others are
    // plain counts without a unit.
    const bool size = std::strcmp(q->resource, "MEMORY") == 0 || std::strstr(q->resource, "SPACE") != nullptr;
    // The test for -1 comes first, so it means UNLIMITED for sizes and counts alike. As a size,
    // 2048 becomes 2 M and 1536 stays 1536 K; as a count, 2048 stays 2048.
    if (q->amount == -1) o << "UNLIMITED";
    else if (!size) o << q->amount;
    else if (q->amount % 1024 == 0) o << q->amount / 1024 << " M";
    else o << q->amount << " K";
    // Four resources have a different spelling in SQL; any other, such as MEMORY, is written under
    // its own name.
    o << " ON ";
    if (std::strcmp(q->resource, "TEMP_SPACE") == 0) o << "TEMP TABLESPACE";
    else if (std::strcmp(q->resource, "UNDO_SPACE") == 0) o << "UNDO TABLESPACE";
    else if (std::strcmp(q->resource, "SPACE") == 0) o << "TABLESPACE";
    else if (std::strcmp(q->resource, "PROC") == 0) o << "PROCEDURE";
    else o << q->resource;
}

void print_create_role(const Node* n, SqlOut& o) {
    const CreateRoleStmt* s = as_a<CreateRoleStmt>(n);
    o << "CREATE ROLE ";
    put_name(o, s->role);
    if (s->users) {
        o << " INIT USER ";
        put_names(o, s->users, ", ");
    }
}

void print_alter_role(const Node* n, SqlOut& o) {
    const AlterRoleStmt* s = as_a<AlterRoleStmt>(n);
    // Zero counts as a revoke, and the same test below picks TO or FROM, so verb and preposition
    // agree.
    o << (s->direction > 0 ? "GRANT ROLE " : "REVOKE ROLE ");
    put_name(o, s->role);
    o << (s->direction > 0 ? " TO " : " FROM ");
    put_names(o, s->users, ", ");
}

void print_create_schema(const Node* n, SqlOut& o) {
    const CreateSchemaStmt* s = as_a<CreateSchemaStmt>(n);
    o << "CREATE SCHEMA ";
    put_name(o, s->schema);
    if (s->owner) {
        o << " AUTHORIZATION ";
        put_name(o, s->owner);
    }
}

void print_alter_schema(const Node* n, SqlOut& o) {
    const AlterSchemaStmt* s = as_a<AlterSchemaStmt>(n);
    o << "ALTER SCHEMA ";
    put_name(o, s->schema);
    // A new name wins over a new owner; new_owner is read only when new_name is null.
    o << (s->new_name ? " RENAME TO " : " OWNER TO ");
    put_name(o, s->new_name ? s->new_name : s->new_owner);
}

void print_change_acl(const Node* n, SqlOut& o) {
    const ChangeACLStmt* s = as_a<ChangeACLStmt>(n);
    put_grant_head(o, s->grant, s->grant_option);
    // The object decides the form: with one, the privileges are a bit mask on that object; without
    // one, they are a list of system privileges, which alone may be limited to a schema.
    if (s->object) {
        put_privileges(o, s->privileges);
        o << " ON ";
        // The kinds after ON are words of both dialects.
        if (s->object_kind) o << object_words(s->object_kind) << " ";
        put_name(o, s->object);
    } else {
        put_list(o, s->sys_privileges, ", ");
        if (s->schema) {
            o << " IN SCHEMA ";
            put_name(o, s->schema);
        }
    }
    put_grantees(o, s->grant, s->grant_option, s->grantees);
}

void print_change_attr_acl(const Node* n, SqlOut& o) {
    const ChangeAttrACLStmt* s = as_a<ChangeAttrACLStmt>(n);
    put_grant_head(o, s->grant, s->grant_option);
    put_privileges(o, s->privileges);
    // One column list follows the whole mask: privileges P and Q on columns a and b give P, Q (a,
    // b).
    o << " (";
    put_names(o, s->columns, ", ");
    o << ") ON ";
    put_name(o, s->object);
    put_grantees(o, s->grant, s->grant_option, s->grantees);
}

void print_sys_privilege(const Node* n, SqlOut& o) {
    const SysPrivilege* p = as_a<SysPrivilege>(n);
    // The six codes listed are complete privileges by themselves; any other is an operation
    // followed by the object kind it applies to.
    switch (p->code) {
    case SYSPRIV_DBA: o << "DBA"; return;
    case SYSPRIV_SSO: o << "SSO"; return;
    case SYSPRIV_AUDITOR: o << "AUDITOR"; return;
    case SYSPRIV_BACKUP: o << "BACKUP"; return;
    case SYSPRIV_RESTORE: o << "RESTORE"; return;
    case SYSPRIV_TRACE: o << "TRACE"; return;
    default: o << sys_operation_words(p->code) << " " << object_words(p->object_kind);
    }
}

void print_grantee(const Node* n, SqlOut& o) {
    const Grantee* g = as_a<Grantee>(n);
    // Only kind 'R' gets a keyword; every other kind is written as the bare name.
    if (g->kind == 'R') o << "ROLE ";
    put_name(o, g->name);
}

void print_create_encrypt(const Node* n, SqlOut& o) {
    const CreateEncryptStmt* s = as_a<CreateEncryptStmt>(n);
    o << "CREATE ENCRYPTOR";
    if (s->password) {
        o << " IDENTIFIED BY ";
        put_string(o, s->password);
    }
}

void print_drop_encrypt(const Node*, SqlOut& o) { o << "DROP ENCRYPTOR"; }

void print_encrypt(const Node* n, SqlOut& o) {
    o << "ENCRYPT ";
    put_tables(o, as_a<EncryptStmt>(n)->tables);
}

void print_decrypt(const Node* n, SqlOut& o) {
    o << "DECRYPT ";
    put_tables(o, as_a<DecryptStmt>(n)->tables);
}

void print_start_encryptdb(const Node* n, SqlOut& o) {
    o << "START DATABASE WITH PASSWORD ";
    // There is no branch for a null password here, unlike print_create_encrypt, where null drops
    // the clause.
    put_string(o, as_a<StartEncryptdb>(n)->password);
}

}  // namespace zv::sql
