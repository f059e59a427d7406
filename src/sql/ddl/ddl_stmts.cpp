// The statement records of the table and schema statements read into the
// handlers' plain arguments (the records' names clash with the catalog's).
#include "sql/ddl/ddl_index.h"
#include "sql/ddl/ddl_reindex.h"
#include "sql/ddl/ddl_schema.h"
#include "sql/ddl/ddl_table.h"
#include "sql/ddl/ddl_trunc.h"
#include "sql/nodes/sql_nodes.h"

void ddl_truncate_table(Node* node) { ddl_truncate(as_a<TruncateStmt>(node)->table); }

void ddl_drop_obj(Node* node) {
    const auto* s = as_a<DropStmt>(node);
    ddl_drop(s->kind, s->name, s->cascade == 1);
}

void ddl_cre_schema(Node* node) {
    const auto* s = as_a<CreateSchemaStmt>(node);
    ddl_create_schema(s->schema, s->owner);
}

void ddl_alter_schema(Node* node) {
    const auto* s = as_a<AlterSchemaStmt>(node);
    ddl_alter_schema(s->schema, s->new_name, s->new_owner);
}

void ddl_cre_index(Node* node) {
    const auto* s = as_a<IndexStmt>(node);
    std::vector<std::string> cols;
    bool function_keys = false;
    for (const List* l = s->elements; l; l = lnext(l)) {
        const auto* e = as_a<IndexElem>(lfirst(l));
        function_keys = function_keys || e->args;
        cols.emplace_back(e->name ? e->name : "");
    }
    // Function keys come later.
    const IndexParting parting{s->partitioning, s->partitioning_clause, s->subpartitioning_clause};
    ddl_create_index(s->name, s->table, s->kind, cols, s->unique, parting, function_keys);
}

void ddl_alter_index(Node* node) {
    const auto* s = as_a<AlterIndexStmt>(node);
    ddl_add_index_parti(s->index, s->form == PARTI_LESS_THAN ? 1 : 2);
}

void ddl_reindex_stmt(Node* node) {
    const auto* s = as_a<ReindexStmt>(node);
    ddl_reindex(s->name, s->kind == REINDEX_TABLE);
}
