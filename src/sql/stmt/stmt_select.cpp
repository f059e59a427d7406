// The SELECT driver. One execution owns a memory context of its own: the
// zero-filled state buffer, the result cells and whatever the operators
// allocate go with it, and the operators are cleaned on every way out, so
// an error leaves nothing behind.
#include "sql/stmt/stmt_select.h"

#include <algorithm>

#include "exec/eval/expr.h"
#include "exec/exec_scan.h"
#include "exec/scan/sync_scan.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_select.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_delete.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_insert.h"
#include "sql/stmt/stmt_into.h"
#include "sql/stmt/stmt_remote.h"
#include "sql/stmt/stmt_result.h"
#include "sql/stmt/stmt_update.h"
#include "txn/trans/trans.h"

namespace zv::sql {

namespace {

// The highest counter value a command may still start from; take_cmd_id compares the value before
// its increment with this.
constexpr uint32_t SELECT_CMD_ID_LAST = 0xFFFFFD;

// Advances the transaction's counter first and checks the old value after: a counter at 0xFFFFFD
// still passes and becomes 0xFFFFFE, and the next call raises. The counter stays advanced when it
// raises.
void take_cmd_id() {
    TransCtl* t = curr_trans();
    const uint32_t before = t->cmd_id++;
    if (before > SELECT_CMD_ID_LAST) rk_throw(LV_ERROR, ERR_CMD_ID_FULL);
}

// One execution's context and state; cleans the operators it began.
struct Execution {
    MemCtx* ctx;
    char* state;
    ZVVar* cells;
    // Null until run_rows or do_snapshot_scan has seen init return, so an init that raises is not
    // followed by clean.
    Scan* root = nullptr;

    explicit Execution(const SelectNode* node) : ctx(as_ctx(create_link_mem(curr_mem(), false))) {
        state = static_cast<char*>(mc_alloc0(ctx, node->state_size + 8));
        // The extra cell keeps the size above zero for a plan without targets. The zero fill
        // matters: compute_row releases each cell before its first value is stored.
        cells = static_cast<ZVVar*>(mc_alloc0(ctx, sizeof(ZVVar) * (static_cast<size_t>(node->target_count) + 1)));
    }
    ~Execution() {
        // The operators' state lies in ctx, so clean has to run before the context is destroyed.
        if (root) root->clean(state);
        destroy_mem(ctx);
    }
    Execution(const Execution&) = delete;
    Execution& operator=(const Execution&) = delete;
};

void compute_row(const SelectNode* node, Execution& ex) {
    for (int32_t i = 0; i < node->target_count; ++i) {
        // Frees the previous row's value before the cell is reused. The last row's values stay in
        // the cells until the driver releases them after its loop.
        var_release(&ex.cells[i]);
        compute_expr(node->targets[i].value, &ex.cells[i], ex.state);
    }
}

// A computed row to the client, or to stored code's variables.
inline void deliver(SelectNode* node, DBC* s, bool send, IntoSink* into, Execution& ex) {
    // A sink takes precedence over the client. With neither, the row has still been computed and
    // run_rows still counts it.
    if (into) into->row(into, node->targets, node->target_count, ex.cells);
    else if (send) send_row(s, node->targets, node->target_count, ex.cells);
}

int64_t run_rows(SelectNode* node, DBC* s, bool send, IntoSink* into, Execution& ex) {
    // A plan without an operator tree yields a single row computed from its targets alone.
    if (!node->root) {
        if (node->limit == 0) return 0;
        compute_row(node, ex);
        deliver(node, s, send, into, ex);
        return 1;
    }
    Scan* root = node->root;
    root->init(ex.state);
    ex.root = root;
    // When begin reports false, stop is skipped; the operators are still cleaned, by ex.
    if (!root->begin(ex.state)) return 0;
    int64_t seen = 0, produced = 0;
    while (root->next(ex.state)) {
        if (seen < node->offset) {
            ++seen;
            continue;
        }
        // A negative limit means no limit. The test follows next, so OFFSET 2 LIMIT 3 skips two
        // rows, delivers three, and ends on fetching the sixth.
        if (node->limit >= 0 && produced >= node->limit) break;
        if (root->update) {
            // Marks the transaction's command as having written, before the row is computed or
            // delivered.
            if (TransCtl* t = s ? s->trans : curr_trans()) t->cmd_wrote = 1;
        }
        compute_row(node, ex);
        deliver(node, s, send, into, ex);
        ++produced;
        ++seen;
        // Polled after rows 200, 400 and so on, so a shorter result is never interrupted here.
        // send implies a session, as do_select clears it otherwise.
        if (send && produced % SELECT_FLUSH_ROWS == 0 && client_cancelled(s)) break;
    }
    root->stop(ex.state);
    return produced;
}

// A FOR SNAPSHOT query: its change rows in the change-row form, closed by
// the highest transaction id met and the position the scan reached.
void do_snapshot_scan(SelectNode* node) {
    DBC* s = curr_thd()->session;
    if (!s) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    auto* root = static_cast<SyncScan*>(node->root);
    Execution ex(node);
    // Declared after ex, so it is undone first and the context is no longer current when ex
    // destroys it.
    MemSwitch in(ex.ctx);
    send_snap_field_descri(node->targets, node->target_count);
    root->init(ex.state);
    ex.root = root;
    root->begin(ex.state);
    int64_t seen = 0, produced = 0;
    uint64_t high = 0;
    while (root->next(ex.state)) {
        if (seen < node->offset) {
            ++seen;
            continue;
        }
        if (node->limit >= 0 && produced >= node->limit) break;
        ++produced;
        ++seen;
        // Such a row is neither computed nor sent, and leaves high as it was.
        if (root->is_sync()) continue;
        high = std::max(high, root->get_trans_id(ex.state));
        compute_row(node, ex);
        send_snap_row(s, node->targets, node->target_count, ex.cells, root->isdel(ex.state));
    }
    // The position is read from the scan's state before stop. high is still 0 when no change row
    // was sent.
    send_sync_end(s, high, root->get_mvlog_pos(ex.state));
    root->stop(ex.state);
    for (int32_t i = 0; i < node->target_count; ++i) var_release(&ex.cells[i]);
}

}  // namespace

bool client_cancelled(DBC* s) {
    // Flushed before the test, so the client has the rows so far when it decides whether to stop.
    dbc_flush(s);
    if (s->ops->test_input(s) <= 0) return false;
    char b = 0;
    s->ops->read(s, &b, 1);
    return b == '.';
}

void do_select(SelectNode* node, bool send) {
    DBC* s = curr_thd()->session;
    // Reset at the start, so a statement that raises leaves 0 here; the real count is stored only
    // after the whole run.
    if (s) s->row_count = 0;
    if (node->into_name) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    IntoSink* into = curr_into_sink();
    send = send && s && !into;
    Execution ex(node);
    int64_t produced;
    {
        MemSwitch in(ex.ctx);
        // Sent before the first row is fetched, so an empty result still has its description.
        if (send) send_field_descri(node->targets, node->target_count);
        produced = run_rows(node, s, send, into, ex);
        for (int32_t i = 0; i < node->target_count; ++i) var_release(&ex.cells[i]);
    }
    if (s) {
        s->row_count = produced;
        s->row_found = produced > 0;
    }
}

void begin_select_command(bool writes) { begin_command(!writes && curr_trans()->iso_level < ISO_REPEATABLE_READ); }

void exec_dml(void* node, bool send) {
    // Each plan kind must keep its tag as its first 32-bit word, since the cast is chosen from it
    // alone.
    switch (*static_cast<const uint32_t*>(node)) {
    case NODE_SELECT: {
        auto* sel = static_cast<SelectNode*>(node);
        take_cmd_id();
        if (sel->snapshot) do_snapshot_scan(sel);
        else do_select(sel, send);
        return;
    }
    case NODE_INSERT: {
        auto* ins = static_cast<InsertNode*>(node);
        // INSERT ... VALUES reads nothing: it shares the command id of the
        // transaction's last command, taking the first when there is none.
        if (ins->source || curr_trans()->cmd_id == 0) take_cmd_id();
        do_insert_table(ins, send);
        return;
    }
    case NODE_UPDATE:
        take_cmd_id();
        do_update(static_cast<UpdateNode*>(node), send);
        return;
    case NODE_DELETE:
        take_cmd_id();
        do_table_delete(static_cast<DeleteNode*>(node), send);
        return;
    case NODE_REMOTE_CHANGE:
        // Takes no command id: the change runs on the peer, outside this server's transaction.
        do_remote_change(static_cast<RemoteChangeNode*>(node), send);
        return;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
}

// The SELECT statement's handler: analyse, plan, run.
void run_select_stmt(Node* stmt) {
    SelectStmt* s = as_a<SelectStmt>(stmt);
    begin_select_command(s->into_vars || s->for_update || s->into_table);
    Query* q = parse_query_stmt(nullptr, s, ANALYSE_STATEMENT, nullptr);
    add_rowid_targets(q);
    // A null plan leaves nothing to run, and then no command id is taken either.
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
