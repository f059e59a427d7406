#include "net/net_session.h"

#include "runtime/dbc.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_prep.h"

MemCtx* net_mem;

void init_session_mgr() {
    net_mem = as_ctx(create_bin_mem(nullptr, 4u << 20, true));
    mem_set_name(net_mem, "net_mem");
}

void end_session_stmts(DBC* s) {
    close_all_cursor(s);
    close_all_prepares(s);
}

TransSessionOps net_trans_session_ops() {
    TransSessionOps ops{};
    ops.reset_curr_obj = [](DBC*) {};
    ops.close_all_cursor = close_all_cursor;
    ops.auto_commit = [](DBC* s) { return commits_each_statement(s); };
    ops.strict_commit = [](DBC* s) { return s->strict_commit; };
    ops.empty_temp_tables = [](DBC*) {};
    ops.session_id = [](DBC* s) { return s->session_id; };
    return ops;
}
