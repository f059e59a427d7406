/*
 * Parses a text and runs its first statement as a command. The thread's request_text points at
 * that text meanwhile and is put back both on success and on error.
 */
#include "runtime/error.h"
#include "runtime/node_list.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/stmt/stmt_dispatch.h"

namespace zv::sql {

void exec_sql(DBC*, const char* text, int dialect) {
    Thd* thd = curr_thd();
    char* saved = thd->request_text;
    ExFrame fr;
    try {
        thd->request_text = const_cast<char*>(text);
        List* stmts = parse_str(text, false, dialect);
        // A text that parses to no statement runs nothing.
        if (stmts) run_command(static_cast<Node*>(lfirst(stmts)));
    } catch (const RkError& e) {
        fr.caught(e);
        thd->request_text = saved;
        if (!fr.outer) sys_exit(1);
        throw;
    }
    thd->request_text = saved;
}

}  // namespace zv::sql
