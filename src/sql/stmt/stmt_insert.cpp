#include "sql/stmt/stmt_insert.h"

#include "access/table/table.h"
#include "catalog/part/cata_part.h"
#include "catalog/table/cata_table.h"
#include "catalog/part/cata_part_auto.h"
#include "exec/eval/expr.h"
#include "exec/eval/regs.h"
#include "exec/exec_scan.h"
#include "sql/analyze/an_dml.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_default.h"
#include "sql/stmt/stmt_dml_run.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_remote.h"
#include "sql/stmt/stmt_result.h"
#include "sql/stmt/stmt_select.h"
#include "sql/stmt/stmt_trig.h"
#include "sql/stmt/stmt_view_check.h"

namespace zv::sql {

namespace {

// Every column of the row: its value, or its default when none is given;
// each is marked assigned.
void fill_row(const InsertNode* node, Eval* const* row, Record* rec, char* state) {
    ZVVar* cells = record_cells(rec);
    for (int32_t i = 0; i < node->column_count; ++i) {
        if (row[i]) compute_expr(row[i], &cells[i], state);
        else get_default_val(node->table, rec, i, node->defaults[i], state);
        cells[i].len &= ~VAR_PL_MARK;
        cells[i].cap |= CAP_ASSIGNED;
    }
}

// A key past the last bound makes its partition; only a range-partitioned
// table has bounds (and a span to grow by).
void make_row_parti(const Table* t, const Record* rec) {
    if (t->parti_type == PT_RANGE) add_interval_parti(t, rec);
}

// RETURNING reads the stored row: its column nodes read the record and
// ROWID the new row's id while the values are computed.
void returning_of(DmlRun& run, const Record* rec, RowId id) {
    EvalRegs& regs = eval_regs();
    const EvalRegs saved = regs;
    regs.record = rec;
    regs.srow = nullptr;
    regs.stamp = nullptr;
    regs.rowid = &id;
    struct Restore {
        EvalRegs& r;
        const EvalRegs s;
        ~Restore() { r = s; }
    } restore{regs, saved};
    run.returning();
}

int64_t insert_values(const InsertNode* node, DmlRun& run, Record* rec) {
    int64_t rows = 0;
    for (List* l = node->rows; l; l = l->next) {
        fill_row(node, static_cast<Eval* const*>(lfirst(l)), rec, run.state());
        check_view_cond(node->check, rec, run.state());
        make_row_parti(node->table, rec);
        const RowId id = insert_table_row(node->table, rec);
        ++rows;
        if (node->target_count) returning_of(run, rec, id);
        if (run.send()) send_row_id(reinterpret_cast<const uint8_t*>(&id));
        clear_record(rec);
    }
    return rows;
}

int64_t insert_select(const InsertNode* node, DmlRun& run, Record* rec) {
    Scan* root = node->source;
    run.start(root);
    int64_t rows = 0;
    if (root->begin(run.state())) {
        Eval* const* row = static_cast<Eval* const*>(lfirst(node->rows));
        while (root->next(run.state())) {
            fill_row(node, row, rec, run.state());
            check_view_cond(node->check, rec, run.state());
            make_row_parti(node->table, rec);
            const RowId id = insert_table_row(node->table, rec);
            ++rows;
            if (node->target_count) returning_of(run, rec, id);
            clear_record(rec);
        }
        root->stop(run.state());
    }
    if (run.send()) send_updated(static_cast<uint32_t>(rows));
    return rows;
}

}  // namespace

void do_insert_table(InsertNode* node, bool send) {
    DmlRun run(reinterpret_cast<DmlHead*>(node), send, static_cast<int16_t>(node->column_count));
    MemSwitch in(run.ctx());
    Record* rec = run.record();
    if (node->table->kind == TAB_REMOTE) return run.finish(insert_remote(node, run));
    fire_stmt_triggers(node->table, access::TRIG_INSERT, access::TRIG_BEFORE);
    const int64_t rows = node->source ? insert_select(node, run, rec) : insert_values(node, run, rec);
    fire_stmt_triggers(node->table, access::TRIG_INSERT, access::TRIG_AFTER);
    run.finish(rows);
}

// The INSERT statement's handler: analyse, plan, run (its writing command
// was begun by the dispatcher).
void run_insert_stmt(Node* stmt) {
    Query* q = parse_insert(as_a<InsertStmt>(stmt), ANALYSE_STATEMENT, nullptr);
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
