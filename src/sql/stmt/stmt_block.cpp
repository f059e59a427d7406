// Anonymous blocks and the statements on stored routines: the procedural
// layer above compiles and runs them.
#include "runtime/upcall.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_block_stmt(Node* stmt) { up_or_unsupported(g_pl_up.run_block)(stmt); }

void run_cre_procedure(Node* stmt) { up_or_unsupported(g_pl_up.cre_procedure)(stmt); }

void run_cre_package(Node* stmt) { up_or_unsupported(g_pl_up.cre_package)(stmt); }

void run_cre_package_body(Node* stmt) { up_or_unsupported(g_pl_up.cre_package_body)(stmt); }

void run_cre_udt(Node* stmt) { up_or_unsupported(g_pl_up.cre_udt)(stmt); }

void run_cre_trigger(Node* stmt) { up_or_unsupported(g_pl_up.cre_trigger)(stmt); }

void run_enable_trigger(Node* stmt) { up_or_unsupported(g_pl_up.enable_trigger)(stmt); }

void run_disassemble(Node* stmt) { up_or_unsupported(g_pl_up.disassemble)(stmt); }

void run_trace(Node* stmt) { up_or_unsupported(g_pl_up.trace)(stmt); }

}  // namespace zv::sql
