// The privilege statements' records read into a GrantReq (this file sees
// the SQL records, whose kind names clash with the catalog's).
#include "sql/ddl/ddl_grant.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

std::vector<std::string> grantee_names(const List* l) {
    std::vector<std::string> out;
    for (const List* c = l; c; c = lnext(c)) out.emplace_back(as_a<Grantee>(lfirst(c))->name);
    return out;
}

}  // namespace

// Only copies the record; no name or privilege is checked here, and ddl_change_acl gets the
// request whole.
void ddl_grant(Node* node) {
    const auto* s = as_a<ChangeACLStmt>(node);
    GrantReq r;
    r.grant = s->grant != 0;
    r.option = s->grant_option != 0;
    r.cascade = s->cascade != 0;
    // A null schema or object leaves the field as GrantReq made it.
    if (s->schema) r.schema = s->schema;
    if (s->object) r.object = s->object;
    r.kind = s->object_kind;
    r.privileges = s->privileges;
    // Each system privilege keeps its own object kind beside its code, apart from the single
    // r.kind of the statement. A null list adds nothing.
    for (const List* c = s->sys_privileges; c; c = lnext(c)) {
        const auto* p = as_a<SysPrivilege>(lfirst(c));
        r.sys.push_back({p->code, p->object_kind});
    }
    r.grantees = grantee_names(s->grantees);
    ddl_change_acl(r);
}

// Columns keep the statement's order. The schema, kind and system privileges are not set, as this
// record supplies only an object name and its columns.
void ddl_field_grant(Node* node) {
    const auto* s = as_a<ChangeAttrACLStmt>(node);
    GrantReq r;
    r.grant = s->grant != 0;
    r.option = s->grant_option != 0;
    r.cascade = s->cascade != 0;
    r.object = s->object;
    r.privileges = s->privileges;
    for (const List* c = s->columns; c; c = lnext(c)) r.columns.emplace_back(static_cast<const char*>(lfirst(c)));
    r.grantees = grantee_names(s->grantees);
    ddl_change_col_acl(r);
}

}  // namespace zv::sql
