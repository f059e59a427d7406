#include "sql/stmt/stmt_update.h"

#include <algorithm>

#include "access/table/table.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_auto.h"
#include "exec/eval/expr.h"
#include "exec/exec_scan.h"
#include "runtime/thd.h"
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
#include "sql/stmt/stmt_view_check.h"

namespace zv::sql {

namespace {

// NEW: the SET values, marked assigned; every other column shares OLD's
// value without owning it.
void build_new(const UpdateGroup* g, Record* old, Record* rec, char* state) {
    rec->count = static_cast<int16_t>(g->column_count);
    ZVVar* o = record_cells(old);
    ZVVar* n = record_cells(rec);
    for (int32_t i = 0; i < g->column_count; ++i) {
        if (g->new_values[i]) {
            compute_expr(g->new_values[i], &n[i], state);
            n[i].len &= ~VAR_PL_MARK;
            n[i].cap |= CAP_ASSIGNED;
        } else {
            var_head_copy(&n[i], &o[i]);
        }
    }
}

// RETURNING reads NEW (and OLD) as a trigger would.
void returning_of(DmlRun& run, Record* old, Record* rec) {
    Thd* thd = curr_thd();
    struct Restore {
        Thd* t;
        void* n;
        void* o;
        ~Restore() {
            t->new_row = n;
            t->old_row = o;
        }
    } restore{thd, thd->new_row, thd->old_row};
    thd->new_row = rec;
    thd->old_row = old;
    run.returning();
}

// Changes the source's current row in each target table, the first time
// the statement meets it; counts the rows changed.
void change_row(const UpdateNode* node, DmlRun& run, RowsSeen& seen, int64_t& rows) {
    Record* old = run.record(0);
    Record* rec = run.record(1);
    char* state = run.state();
    for (List* l = node->groups; l; l = l->next) {
        const UpdateGroup* g = static_cast<const UpdateGroup*>(lfirst(l));
        // A view's row (through its trigger shell) has no ROWID.
        const RowId id = g->row_id ? changed_row_id(g->row_id, state, ERR_UPD_NO_ROW) : NO_ROWID;
        if (!seen.first(g->table, id)) continue;
        build_old(old, g->old_values, g->column_count, state);
        build_new(g, old, rec, state);
        if (g->check) check_view_cond(g->check, rec, state);
        // A new key past the last bound makes its partition, as an
        // insert's does (only a range-partitioned table has bounds).
        if (g->table->parti_type == PT_RANGE) add_interval_parti(g->table, rec);
        update_table_row(g->table, id, old, rec, true);
        if (node->target_count) returning_of(run, old, rec);
        clear_record(rec);
        ++rows;
    }
}

// The statement triggers of each table the statement changes, once each.
void fire_group_triggers(const UpdateNode* node, int32_t time) {
    for (List* l = node->groups; l; l = l->next) {
        const Table* t = static_cast<const UpdateGroup*>(lfirst(l))->table;
        bool first = true;
        for (List* e = node->groups; e != l && first; e = e->next)
            first = static_cast<const UpdateGroup*>(lfirst(e))->table != t;
        if (first) fire_stmt_triggers(t, access::TRIG_UPDATE, time);
    }
}

}  // namespace

void do_update(UpdateNode* node, bool send) {
    int32_t width = 0;
    for (List* l = node->groups; l; l = l->next)
        width = std::max(width, static_cast<const UpdateGroup*>(lfirst(l))->column_count);
    // The old and the new row share the block of the execution's state.
    DmlRun run(reinterpret_cast<DmlHead*>(node), send, static_cast<int16_t>(width), 2);
    MemSwitch in(run.ctx());
    int64_t rows = 0;
    // Every table whose keys a changed row may affect is loaded first.
    for (List* l = node->groups; l; l = l->next) open_fk_tables(static_cast<const UpdateGroup*>(lfirst(l))->table);
    fire_group_triggers(node, access::TRIG_BEFORE);
    RowsSeen seen(node->repeats);
    if (node->curof) {
        if (curof_bind(node->curof)) change_row(node, run, seen, rows);
    } else if (Scan* root = node->source) {
        run.start(root);
        if (root->begin(run.state())) {
            while (root->next(run.state())) change_row(node, run, seen, rows);
            root->stop(run.state());
        }
    }
    fire_group_triggers(node, access::TRIG_AFTER);
    run.finish(rows);
    if (count_reply_wanted(run)) send_updated(static_cast<uint32_t>(rows));
}

// The UPDATE statement's handler: analyse, plan, run (its writing command
// was begun by the dispatcher).
void run_update_stmt(Node* stmt) {
    Query* q = parse_update(as_a<UpdateStmt>(stmt), ANALYSE_STATEMENT, nullptr);
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
