#include "sql/stmt/stmt_delete.h"

#include "access/table/table.h"
#include "exec/exec_scan.h"
#include "sql/analyze/an_dml.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_cons.h"
#include "sql/stmt/stmt_curof.h"
#include "sql/stmt/stmt_dml_run.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_multi.h"
#include "sql/stmt/stmt_result.h"
#include "sql/stmt/stmt_select.h"
#include "sql/stmt/stmt_trig.h"

namespace zv::sql {

void do_table_delete(DeleteNode* node, bool send) {
    DmlRun run(reinterpret_cast<DmlHead*>(node), send);
    MemSwitch in(run.ctx());
    Record* old = new_record(run.ctx(), static_cast<int16_t>(node->column_count));
    int64_t rows = 0;
    // Every table whose keys a deleted row may affect is loaded first.
    open_fk_tables(node->table);
    fire_stmt_triggers(node->table, access::TRIG_DELETE, access::TRIG_BEFORE);
    RowsSeen seen(node->repeats);
    auto delete_row = [&] {
        // A view's row (through its trigger shell) has no ROWID.
        const RowId id = node->row_id ? changed_row_id(node->row_id, run.state(), ERR_DEL_NO_ROW) : NO_ROWID;
        if (!seen.first(node->table, id)) return;
        // RETURNING shows the row as it was.
        if (node->target_count) run.returning();
        build_old(old, node->old_values, node->column_count, run.state());
        delete_table_row(node->table, id, old);
        ++rows;
    };
    if (node->curof) {
        if (curof_bind(node->curof)) delete_row();
    } else {
        Scan* root = node->source;
        run.start(root);
        if (root->begin(run.state())) {
            while (root->next(run.state())) delete_row();
            root->stop(run.state());
        }
    }
    fire_stmt_triggers(node->table, access::TRIG_DELETE, access::TRIG_AFTER);
    run.finish(rows);
    if (count_reply_wanted(run)) send_deleted(static_cast<uint32_t>(rows));
}

// The DELETE statement's handler: analyse, plan, run (its writing command
// was begun by the dispatcher).
void run_delete_stmt(Node* stmt) {
    Query* q = parse_delete(as_a<DeleteStmt>(stmt), ANALYSE_STATEMENT, nullptr);
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
