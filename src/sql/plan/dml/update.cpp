// UPDATE plans: sort_set_items groups the SET items by table (first
// mention first) before the tree is planned; plan_group compiles a group
// after it, with new_value and default_value for each column set.
#include "sql/plan/dml/update.h"

#include "access/table/table.h"

#include "catalog/table/cata_table.h"
#include "exec/eval/node.h"
#include "runtime/sys_state.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/dml/curof.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_regs.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/dml/update_rows.h"
#include "sql/plan/dml/view_dml.h"
#include "sql/plan/dml/view_instead.h"
#include "sql/stmt/stmt_default.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// One target table while planning: its delivered rows and, per column,
// the SET item that sets it (null: not set; a null value: DEFAULT).
struct UpdateInfo {
    ChangedRows rows;
    std::vector<SetItem*> set;
    Expr* check;  // of the view the table is changed through
};

// A view changed through its trigger shell: the one changed relation.
struct InsteadOf {
    Relation* view;
    RTable* shell;
};

std::vector<UpdateInfo> sort_set_items(Query* q, const std::vector<BaseCheck>& checks, const InsteadOf& instead) {
    std::vector<UpdateInfo> infos;
    for (List* l = q->set_items; l; l = l->next) {
        SetItem* si = as_a<SetItem>(static_cast<Node*>(lfirst(l)));
        if (!si->target || !is_a<ExprAttr>(si->target)) rk_throw(LV_ERROR, ERR_UPD_STRUCT_NO_SUPPORT);
        RTable* rel = instead.shell ? instead.shell : changed_table(si->target->rel, ERR_MODI_SYS_TAB);
        UpdateInfo* info = nullptr;
        for (UpdateInfo& i : infos)
            if (i.rows.rel == rel) info = &i;
        if (!info && instead.shell) {
            infos.push_back(UpdateInfo{deliver_view_rows(q, instead.view, rel), std::vector<SetItem*>(static_cast<size_t>(rel->ncols)), nullptr});
            info = &infos.back();
        } else if (!info) {
            Expr* check = nullptr;
            for (const BaseCheck& c : checks)
                if (c.rel == rel) check = c.cond;
            infos.push_back(UpdateInfo{deliver_rows(q, rel), std::vector<SetItem*>(static_cast<size_t>(rel->ncols)), check});
            info = &infos.back();
        }
        info->set[static_cast<size_t>(si->target->attno)] = si;
    }
    return infos;
}

// The next value of a serial column's sequence, in the column's type.
Expr* serial_value(const RTable* rel, int32_t col, int32_t seq_id) {
    ExprSeqVal* e = make_node<ExprSeqVal>();
    e->name = const_cast<char*>("NEXTVAL");
    e->ttype = SysTypeI8;
    e->db_id = static_cast<int32_t>(rel->db_id);
    e->seq_id = seq_id;
    e->next = 1;
    return cast_expr(as_expr(e), rel->columns[col]->ttype, rel->columns[col]->typmod);
}

// SET column = DEFAULT: a serial column's next value; the column's
// default; an update-stamped column the moment of planning (every run of
// the plan stamps the same); a nullable column without a default NULL, and
// so does a NOT NULL one, which its row check then refuses.
Eval* default_value(MemCtx* ctx, const RTable* rel, int32_t col) {
    const CataField& c = cata_table(rel->table)->cols[col];
    const RelColumn* rc = rel->columns[col];
    if (rel->table->fields[col].serial) return plan_expr(ctx, serial_value(rel, col, c.serial_id));
    if (c.ts_kind == 'u') {
        ZVVar now{};
        var_set<int64_t>(&now, sys_time_us.load());
        return make_const_node(ctx, &now);
    }
    if (c.def_text) return parse_default_val(ctx, c.def_text, rc->ttype, rc->typmod);
    return const_null();
}

Eval* new_value(MemCtx* ctx, const RTable* rel, int32_t col, SetItem* si) {
    if (!si->value) return default_value(ctx, rel, col);
    Expr* e = as_expr(si->value);
    if (is_a<ExprConst>(e) && var_is_null(&as_a<ExprConst>(e)->value)) return const_null();
    return plan_expr(ctx, cast_expr(e, rel->columns[col]->ttype, rel->columns[col]->typmod));
}

UpdateGroup* plan_group(MemCtx* ctx, const UpdateInfo& info, Eval* check) {
    auto* g = static_cast<UpdateGroup*>(mc_alloc0(ctx, sizeof(UpdateGroup)));
    const RTable* rel = info.rows.rel;
    g->table = rel->table;
    g->column_count = rel->ncols;
    g->row_id = plan_rowid(ctx, info.rows);
    g->old_values = plan_old_values(ctx, info.rows);
    g->new_values = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(rel->ncols + 1) * sizeof(Eval*)));
    for (int32_t i = 0; i < rel->ncols; ++i)
        if (SetItem* si = info.set[static_cast<size_t>(i)]) g->new_values[i] = new_value(ctx, rel, i, si);
    g->check = check;
    return g;
}

}  // namespace

UpdateNode* plan_update(MemCtx* ctx, Query* q) {
    InsteadOf instead{nullptr, nullptr};
    if (length(q->update_rels) == 1) {
        instead.view = static_cast<Relation*>(lfirst(q->update_rels));
        instead.shell = instead_target(instead.view, access::TRIG_UPDATE);
    }
    if (instead.shell && (q->returning || q->cursor)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const std::vector<BaseCheck> checks = instead.shell ? std::vector<BaseCheck>() : view_update_targets(q);
    // Each SET value is a target too, so the tree delivers what it reads.
    for (List* l = q->set_items; l; l = l->next) {
        SetItem* si = as_a<SetItem>(static_cast<Node*>(lfirst(l)));
        if (si->value && !member(si->value, q->targets)) q->targets = lappend(q->targets, si->value);
    }
    const std::vector<UpdateInfo> infos = sort_set_items(q, checks, instead);
    auto* node = static_cast<UpdateNode*>(mc_alloc0(ctx, sizeof(UpdateNode)));
    node->tag = NODE_UPDATE;
    PlanRegsScope regs(&node->table_scans);
    node->plan_ctx = as_ctx(create_link_mem(ctx, false));
    MemCtx* pc = node->plan_ctx;
    // A view's rows come once each, and without a ROWID to tell them by.
    node->repeats = !instead.shell && !one_table(q) ? 1 : 0;
    // The views' checks before the statement's rows: planning those may
    // pull a view's sub-query up into a join, which takes its reference to
    // the row out of the sub-query the check shares.
    std::vector<Eval*> checks_of;
    for (const UpdateInfo& info : infos) checks_of.push_back(plan_view_check(pc, info.check));
    if (q->cursor) node->curof = bind_current_of(pc, q, true);
    else node->source = path_and_plan(pc, q, false);
    for (size_t i = 0; i < infos.size(); ++i)
        node->groups = mc_lappend(pc, node->groups, plan_group(pc, infos[i], checks_of[i]));
    if (q->returning) {
        if (infos.size() != 1) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        node->targets = plan_returning_new(pc, q, infos[0].rows, &node->target_count);
    }
    node->state_size = regs.state_size();
    return node;
}

}  // namespace zv::sql
