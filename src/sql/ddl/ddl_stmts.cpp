// The statement records of the table and schema statements read into the
// handlers' plain arguments (the records' names clash with the catalog's).
#include "sql/ddl/ddl_index.h"
#include "sql/ddl/ddl_reindex.h"
#include "sql/ddl/ddl_schema.h"
#include "sql/ddl/ddl_table.h"
#include "sql/ddl/ddl_trunc.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"

#include <cstring>

namespace zv::sql {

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

namespace {

// A function key as the keys text holds it: the quoted name, then the
// arguments' SQL text between parentheses, separated by commas.
std::string func_key_text(const IndexElem* e) {
    const char* name = e->name ? e->name : "";
    std::string quoted(3 * std::strlen(name) + 3, '\0');
    std::string out = std_name(name, quoted.data());
    out += '(';
    for (const List* a = e->args; a; a = lnext(a)) {
        if (a != e->args) out += ',';
        out += strof(static_cast<const Node*>(lfirst(a)));
    }
    return out + ')';
}

}  // namespace

void ddl_cre_index(Node* node) {
    const auto* s = as_a<IndexStmt>(node);
    std::vector<std::string> cols;
    std::vector<bool> funcs;
    for (const List* l = s->elements; l; l = lnext(l)) {
        const auto* e = as_a<IndexElem>(lfirst(l));
        funcs.push_back(e->args != nullptr);
        cols.push_back(e->args ? func_key_text(e) : std::string(e->name ? e->name : ""));
    }
    const IndexParting parting{s->partitioning, s->partitioning_clause, s->subpartitioning_clause};
    ddl_create_index(s->name, s->table, s->kind, cols, funcs, s->unique, parting);
}

void ddl_alter_index(Node* node) {
    const auto* s = as_a<AlterIndexStmt>(node);
    ddl_add_index_parti(s->index, s->partition, s->form == PARTI_LESS_THAN ? 1 : 2, s->values);
}

void ddl_reindex_stmt(Node* node) {
    const auto* s = as_a<ReindexStmt>(node);
    ddl_reindex(s->name, s->kind == REINDEX_TABLE);
}

}  // namespace zv::sql
