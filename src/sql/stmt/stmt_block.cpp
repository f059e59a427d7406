// Anonymous blocks: the procedural layer above compiles and runs them.
#include "runtime/upcall.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_block_stmt(Node* stmt) { up_or_unsupported(g_pl_up.run_block)(stmt); }

}  // namespace zv::sql
