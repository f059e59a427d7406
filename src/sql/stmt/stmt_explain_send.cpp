// The EXPLAIN statement's reply: the planned statement's operator tree as
// one text value.
#include <string>

#include "runtime/thd.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/dml/update.h"
#include "sql/stmt/stmt_explain.h"
#include "sql/stmt/stmt_show_out.h"

namespace zv::sql {

namespace {

const Scan* root_of(const void* planned) {
    // Reads the 32-bit tag a planned statement starts with, before its type is known. A data
    // change yields its source, which is null for INSERT ... VALUES and so gives an empty text.
    switch (*static_cast<const uint32_t*>(planned)) {
    case NODE_SELECT: return static_cast<const SelectNode*>(planned)->root;
    case NODE_INSERT: return static_cast<const InsertNode*>(planned)->source;
    case NODE_UPDATE: return static_cast<const UpdateNode*>(planned)->source;
    case NODE_DELETE: return static_cast<const DeleteNode*>(planned)->source;
    default: return nullptr;
    }
}

}  // namespace

void send_explain(const void* planned) {
    const std::string text = planned ? explain_text(root_of(planned)) : std::string();
    // A null planned still sends one value, the empty text. The local string outlives the call.
    send_text_value(curr_thd()->session, "plan_path", text.c_str());
}

}  // namespace zv::sql
