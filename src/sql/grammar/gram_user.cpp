// Builders of the user, role, schema, privilege and encryption records.
#include "sql/grammar/gram_user.h"

namespace zv::sql {

// Builds the statement records for users, roles, schemas, quotas, privileges and table encryption.
// Most functions copy parsed values into one fresh node, and flags arriving as 32-bit integers are
// narrowed to bytes on the way. Where one grammar rule covers two statements, an argument decides
// which record is made, as in make_role and make_encrypt. Quota sizes are converted to kilobytes
// with an overflow check.
Node* make_user(char* user, char* login, char* password, List* default_roles, char* valid_until,
                int32_t account_lock, int32_t expired, char* trusted, List* quotas) {
    CreateUserStmt* s = make_node<CreateUserStmt>();
    s->user = user;
    s->login = login;
    s->password = password;
    s->default_roles = default_roles;
    s->valid_until = valid_until;
    s->account_lock = account_lock;
    s->expired = static_cast<uint8_t>(expired);
    s->trusted = trusted;
    s->quotas = quotas;
    return as_node(s);
}

// The options arrive in a CreateUserStmt, used here only as a carrier, and are copied one by one
// into the ALTER record. An option added to that carrier reaches ALTER USER only if it is copied
// here as well.
Node* alter_user(Node* options) {
    const CreateUserStmt* c = as_a<CreateUserStmt>(options);
    AlterUserStmt* s = make_node<AlterUserStmt>();
    s->user = c->user;
    s->login = c->login;
    s->password = c->password;
    s->expired = c->expired;
    s->account_lock = c->account_lock;
    s->valid_until = c->valid_until;
    s->trusted = c->trusted;
    s->quotas = c->quotas;
    return as_node(s);
}

// Renaming uses the same record type as alter_user, filling in only the old name, the new name and
// the login.
Node* rename_user(char* user, char* new_name, char* login) {
    AlterUserStmt* s = make_node<AlterUserStmt>();
    s->user = user;
    s->new_name = new_name;
    s->login = login;
    return as_node(s);
}

Node* make_quota(const char* resource, int32_t amount) {
    UserQuota* q = make_node<UserQuota>();
    q->resource = ctext(resource);
    q->amount = amount;
    return as_node(q);
}

int32_t quota_kilobytes(int32_t n, int32_t unit, Report how, const SrcLoc& loc) {
    // unit is in bytes and is divided before multiplying, so it should be a multiple of 1024. With
    // a unit of 1048576, 512 gives 524288 kilobytes, while 3000000 gives 3072000000, which fits
    // the 64-bit product but not the result and is rejected as 0.
    const int64_t kb = int64_t{n} * (unit / 1024);
    if (kb > INT32_MAX) {
        report(how, loc, ERR_DATA_LEN);
        return 0;
    }
    return static_cast<int32_t>(kb);
}

Node* make_role(char* role, List* users, int32_t direction) {
    // Direction 0 means CREATE ROLE, whose record gets no direction; any other value makes an
    // ALTER ROLE that stores it along with the users.
    if (direction == 0) {
        CreateRoleStmt* s = make_node<CreateRoleStmt>();
        s->role = role;
        s->users = users;
        return as_node(s);
    }
    AlterRoleStmt* s = make_node<AlterRoleStmt>();
    s->role = role;
    s->direction = direction;
    s->users = users;
    return as_node(s);
}

Node* make_schema_stmt(char* schema, char* owner) {
    CreateSchemaStmt* s = make_node<CreateSchemaStmt>();
    s->schema = schema;
    s->owner = owner;
    return as_node(s);
}

Node* alter_schema(char* schema, char* new_name, char* new_owner) {
    AlterSchemaStmt* s = make_node<AlterSchemaStmt>();
    s->schema = schema;
    s->new_name = new_name;
    s->new_owner = new_owner;
    return as_node(s);
}

// One record serves the different kinds of DROP, told apart by kind, and it is stamped with its
// source position before being returned.
Node* make_drop(int32_t kind, char* name, int32_t cascade, int32_t keep, const SrcLoc& loc) {
    DropStmt* s = make_node<DropStmt>();
    s->kind = kind;
    s->name = name;
    s->cascade = cascade;
    s->keep = static_cast<uint8_t>(keep);
    return stamp(as_node(s), loc);
}

// Object privileges travel as a bit mask, system privileges as a separate list. Grant and revoke
// share the record and differ in the grant flag.
Node* make_acl(int32_t grant, int32_t grant_option, uint32_t privileges, List* sys_privileges, int32_t kind,
               char* object, char* schema, List* grantees) {
    ChangeACLStmt* s = make_node<ChangeACLStmt>();
    s->schema = schema;
    s->object = object;
    s->grant = static_cast<uint8_t>(grant);
    s->grant_option = static_cast<uint8_t>(grant_option);
    s->object_kind = kind;
    s->sys_privileges = sys_privileges;
    s->grantees = grantees;
    s->privileges = privileges;
    return as_node(s);
}

// Column-level counterpart of make_acl: it carries a column list and has no schema, object kind or
// system privileges.
Node* make_attr_acl(int32_t grant, int32_t grant_option, uint32_t privileges, List* columns, char* object,
                    List* grantees) {
    ChangeAttrACLStmt* s = make_node<ChangeAttrACLStmt>();
    s->object = object;
    s->grant = static_cast<uint8_t>(grant);
    s->grant_option = static_cast<uint8_t>(grant_option);
    s->columns = columns;
    s->grantees = grantees;
    s->privileges = privileges;
    return as_node(s);
}

Node* make_sys_privilege(uint32_t code, int32_t kind) {
    SysPrivilege* p = make_node<SysPrivilege>();
    p->code = code;
    p->object_kind = kind;
    return as_node(p);
}

Node* make_grantee(char kind, char* name) {
    Grantee* g = make_node<Grantee>();
    g->kind = static_cast<uint8_t>(kind);
    g->name = name;
    return as_node(g);
}

Node* make_encrypt(bool encrypt, List* tables) {
    // A missing table list is replaced by a list holding one null entry. This happens before the
    // branch, so both statements get a non-null list, and code walking it must expect that null
    // entry.
    if (!tables) tables = list1(nullptr);
    if (!encrypt) {
        DecryptStmt* s = make_node<DecryptStmt>();
        s->tables = tables;
        return as_node(s);
    }
    EncryptStmt* s = make_node<EncryptStmt>();
    s->tables = tables;
    return as_node(s);
}

}  // namespace zv::sql
