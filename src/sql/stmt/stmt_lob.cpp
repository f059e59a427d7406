// The large-object fetch as the dispatcher runs it: the record read here,
// the object sent by stmt_lob_do.cpp.
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_get_lob(Node* node) {
    const auto* stmt = as_a<GetLobStmt>(node);
    fetch_lob(stmt->descriptor, stmt->offset, stmt->limit);
}

}  // namespace zv::sql
