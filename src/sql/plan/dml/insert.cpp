// INSERT plans. plan_insert checks the target; plan_insert_table fills the
// node under saved planner registers: the VALUES rows (values_row, and
// plan_const_rows for the runs of rows of literals) or the sub-query with
// its casts (select_row), the defaults and RETURNING.
#include "sql/plan/dml/insert.h"

#include "access/table/table.h"

#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/node.h"
#include "runtime/error.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_regs.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/dml/insert_consts.h"
#include "sql/plan/dml/view_dml.h"
#include "sql/plan/dml/view_instead.h"
#include "sql/stmt/stmt_default.h"

namespace zv::sql {

namespace {

// Columns a statement without a column list gives values to: not dropped
// and without a label policy.
bool insertable(const RTable* rel, int32_t col) {
    return !rel->columns[col]->dropped && !rel->table->fields[col].policy_id;
}

int32_t column_of(const RTable* rel, const char* name) {
    for (int32_t i = 0; i < rel->ncols; ++i)
        if (!rel->columns[i]->dropped && cata_name_eq(rel->names[i], name)) return i;
    rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name);
}

// The columns values go to, in order: the column list, else the
// insertable columns.
std::vector<int32_t> value_columns(const Query* q, const RTable* rel) {
    std::vector<int32_t> cols;
    if (q->insert_cols) {
        for (List* l = q->insert_cols; l; l = l->next) cols.push_back(column_of(rel, static_cast<const char*>(lfirst(l))));
    } else {
        for (int32_t i = 0; i < rel->ncols; ++i)
            if (insertable(rel, i)) cols.push_back(i);
    }
    return cols;
}

Expr* cast_to_column(Expr* e, const RTable* rel, int32_t col) {
    const RelColumn* c = rel->columns[col];
    return cast_expr(e, c->ttype, c->typmod);
}

Eval** new_row(MemCtx* ctx, int32_t n) {
    return static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
}

// One VALUES row: a NULL constant is the shared NULL, so that it is not
// taken for an empty slot; DEFAULT leaves the slot empty.
Eval** values_row(MemCtx* ctx, List* values, const std::vector<int32_t>& cols, const RTable* rel) {
    if (length(values) != static_cast<int>(cols.size())) rk_throw(LV_ERROR, ERR_VAL_NUM);
    Eval** row = new_row(ctx, rel->ncols);
    size_t i = 0;
    for (List* l = values; l; l = l->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        if (!e) continue;
        if (is_a<ExprConst>(e) && var_is_null(&as_a<ExprConst>(e)->value)) {
            row[cols[i]] = const_null();
            continue;
        }
        row[cols[i]] = plan_expr(ctx, cast_to_column(e, rel, cols[i]));
    }
    return row;
}

// INSERT ... SELECT: the sub-query's result columns cast to their
// columns, then the sub-query planned with the casts as its output.
Eval** select_row(InsertNode* node, Query* sq, const std::vector<int32_t>& cols, const RTable* rel) {
    for (List* l = sq->from_list; l; l = l->next) {
        const Relation* r = static_cast<const Relation*>(lfirst(l));
        if (is_a<RTable>(r) && r->obj_id == rel->obj_id && cata_name_eq(r->name, rel->name))
            rk_throw(LV_ERROR, ERR_TARG_SRC);
    }
    std::vector<List*> results;
    for (List* l = sq->targets; l; l = l->next) {
        if (!lfirst(l)) rk_throw(LV_ERROR, ERR_PARSE);
        if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN)) results.push_back(l);
    }
    if (results.size() != cols.size()) rk_throw(LV_ERROR, ERR_VAL_NUM);
    for (size_t i = 0; i < cols.size(); ++i)
        results[i]->value = reinterpret_cast<uintptr_t>(cast_to_column(as_expr(lfirst(results[i])), rel, cols[i]));
    node->source = path_and_plan(node->plan_ctx, sq, false);
    Eval** row = new_row(node->plan_ctx, rel->ncols);
    for (size_t i = 0; i < cols.size(); ++i) row[cols[i]] = plan_expr(node->plan_ctx, as_expr(lfirst(results[i])));
    return row;
}

InsertNode* plan_insert_table(MemCtx* ctx, Query* q, RTable* rel, Expr* check) {
    auto* node = static_cast<InsertNode*>(mc_alloc0(ctx, sizeof(InsertNode)));
    node->tag = NODE_INSERT;
    PlanRegsScope regs(&node->table_scans);
    node->plan_ctx = as_ctx(create_link_mem(ctx, false));
    MemCtx* pc = node->plan_ctx;
    node->table = rel->table;
    node->column_count = rel->ncols;
    const std::vector<int32_t> cols = value_columns(q, rel);
    if (q->insert_query) {
        node->rows = mc_lappend(pc, nullptr, select_row(node, q->insert_query, cols, rel));
    } else if (q->values_rows) {
        for (List* l = q->values_rows; l; l = l->next) {
            void* row = lfirst(l);
            if (is_a<ConstRowVals>(row))
                node->rows = plan_const_rows(pc, node->rows, as_a<ConstRowVals>(row), cols, rel);
            else
                node->rows = mc_lappend(pc, node->rows, values_row(pc, static_cast<List*>(row), cols, rel));
        }
    } else {
        // DEFAULT VALUES: one row of empty slots.
        node->rows = mc_lappend(pc, nullptr, new_row(pc, rel->ncols));
    }
    node->defaults = new_row(pc, rel->ncols);
    for (int32_t i = 0; i < rel->ncols; ++i) {
        const char* def_text = cata_table(rel->table)->cols[i].def_text;
        if (def_text && !rel->columns[i]->dropped)
            node->defaults[i] = parse_default_val(pc, def_text, rel->columns[i]->ttype, rel->columns[i]->typmod);
    }
    if (q->returning) node->targets = plan_targets(pc, q->returning, &node->target_count);
    node->check = plan_view_check(pc, check);
    node->state_size = regs.state_size();
    return node;
}

}  // namespace

InsertNode* plan_insert(MemCtx* ctx, Query* q) {
    Relation* rel = q->target_rel;
    if (RTable* shell = instead_target(rel, access::TRIG_INSERT)) {
        // The rows go to the view's triggers, which return nothing of them.
        if (q->returning) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        return plan_insert_table(ctx, q, shell, nullptr);
    }
    Expr* check = nullptr;
    RTable* rt = rel && is_a<RTable>(rel) ? as_a<RTable>(rel) : view_insert_target(q, &check);
    const Table* t = rt->table;
    if (!cata_table(t)->is_sys && t->kind == TAB_FILE) rk_throw(LV_ERROR, ERR_EXT_TAB_WRITE, t->name);
    // A remote table's rows are sent to its peer, which returns nothing of them.
    if (t->kind == TAB_REMOTE && (q->returning || !is_a<RTable>(rel))) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (cata_table(t)->is_sys || (t->kind != TAB_HEAP && t->kind != TAB_IOT && t->kind != TAB_REMOTE))
        rk_throw(LV_ERROR, ERR_INSERT_SYS_TAB);
    return plan_insert_table(ctx, q, rt, check);
}

}  // namespace zv::sql
