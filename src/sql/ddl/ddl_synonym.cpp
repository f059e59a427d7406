// Synonym statements: the name split and the right, then the catalog.
#include "sql/ddl/ddl_synonym.h"

#include "catalog/auth/auth_check.h"
#include "catalog/obj/cata_synonym.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

constexpr int32_t SYNONYM_AUDIT_ACTION = 31;

}  // namespace

void ddl_cre_synonym(Node* node) {
    const auto* s = as_a<CreateSynonymStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, s->name, false);
    // A public synonym is seen from every schema: the right to create one
    // is the database's, not a schema's.
    ddl_check_auth(0, s->is_public ? 0 : n.schema, 0, SYNONYM_AUTH_KIND, AUTH_CREATE);
    // The name lock of the objects: two sessions making one name at once
    // wait for each other, and the second finds the first's row.
    ddl_lock_name_fresh(n.name.c_str());
    reg_synonym(db, s->name, s->target, s->is_public != 0);
    ddl_step(40);
    ddl_end(f);
}

void ddl_drop_synonym(int32_t db, const char* name, bool is_public) {
    ddl_audit(SYNONYM_AUDIT_ACTION, 0, 0, name, SYNONYM_AUTH_KIND, AUTH_DROP);
    drop_synonym(db, name, is_public);
}

}  // namespace zv::sql
