/*
 * Sets up the pool that sessions are allocated from and ties together what a session leaves behind
 * when it ends. init_session_mgr has to run before a session is made, as net_mem is null until
 * then; set_trans_session_ups hands over the clean-up calls and session flags.
 */
#include "net/net_session.h"

#include "catalog/table/cata_temp.h"
#include "net/net_registry.h"
#include "runtime/dbc.h"
#include "runtime/upcall.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_prep.h"

namespace zv::net {

MemCtx* net_mem;

void init_session_mgr() {
    net_mem = as_ctx(create_bin_mem(nullptr, 4u << 20, true));
    mem_set_name(net_mem, "net_mem");
}

// Both g_pl_up entries are optional; when unset, cursors and prepared statements are still closed.
void end_session_stmts(DBC* s) {
    // A debugger lets go of the session first: its code may wait for it.
    if (g_pl_up.end_session_trace) g_pl_up.end_session_trace(s);
    close_all_cursor(s);
    if (g_pl_up.end_session_code) g_pl_up.end_session_code(s);
    close_all_prepares(s);
}

void end_session_temps(DBC* s) { close_session_temp_tables(s); }

void set_trans_session_ups(NetUpcalls& up) {
    up.close_all_cursor = close_all_cursor;
    up.close_trans_cursors = close_trans_cursors;
    up.end_trans_temp = end_trans_temp_tables;
    up.auto_commit = [](DBC* s) { return commits_each_statement(s); };
    up.strict_commit = [](DBC* s) { return s->strict_commit; };
    up.session_id = [](DBC* s) { return s->session_id; };
    up.end_session = end_session;
}

}  // namespace zv::net
