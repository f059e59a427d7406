// ANALYZE TABLE ... COMPUTE STATISTICS as the dispatcher runs it: the record
// read here, the table analysed by stmt_analyze_do.cpp.
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

// Every column is analysed whatever columns the statement names.
void run_analyze_stmt(Node* node) { analyze_one_table(as_a<AnalyzeStmt>(node)->table); }

}  // namespace zv::sql
