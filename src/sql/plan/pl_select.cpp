// The planner's entry: plan dispatches by kind; plan_select builds the
// SelectNode with the registers saved (PlanRegsScope); plan_targets names and
// types the result columns.
#include "sql/plan/pl_select.h"

#include <cstring>
#include <string>

#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/node.h"
#include "exec/exec_scan.h"
#include "exec/scan/sync_scan.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/pl_auth.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/dml/delete.h"
#include "sql/plan/dml/insert.h"
#include "sql/plan/dml/update.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/group/hier.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/pl_regs.h"
#include "sql/plan/pl_setop.h"
#include "sql/plan/remote/remote_dml.h"

namespace zv::sql {

namespace {

// One set per planning thread, so concurrent planners do not disturb each other; PlanRegsScope
// swaps the contents for nested statements.
thread_local PlanRegs t_regs;

char* dup_text(MemCtx* ctx, const std::string& s) {
    char* out = static_cast<char*>(mc_alloc(ctx, static_cast<uint32_t>(s.size() + 1)));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

bool empty(const char* s) { return !s || !*s; }

// The label of a column reference: table.column, or column alone, with
// "%alias" behind when the target has an alias.
std::string attr_name(const ExprAttr* a) {
    // Table T, column C and alias X give "T.C%X"; without a table name the result is "C%X".
    // Without a column name it is empty, even if an alias is set, and plan_targets then makes up a
    // name.
    std::string s;
    if (!empty(a->relname) && !empty(a->colname)) s = std::string(a->relname) + "." + a->colname;
    else if (!empty(a->colname)) s = a->colname;
    else return {};
    if (!empty(a->name)) s += std::string("%") + a->name;
    return s;
}

// Whether column col is a key item of the table's primary key.
bool in_primary_key_of(const Table* t, int32_t col) {
    const CataTable* ct = cata_table(t);
    // Only primary indexes are searched, and a table without one gives false. Any key position
    // counts, not just the first.
    for (int32_t i = 0; i < ct->index_count; ++i) {
        const CataIndex* x = ct->indexes[i];
        if (!x->is_primary) continue;
        for (int32_t k = 0; k < x->field_num; ++k)
            if (x->key_cols[k] == col) return true;
    }
    return false;
}

// The flag bits and modifier of a stored table's column.
void table_column(Target* t, const ExprAttr* a) {
    // The row id has no field or catalog record, so it must leave before attno is used as a
    // subscript. Other negative numbers leave the target as it was, with modifier -1.
    if (a->attno == -1) {
        t->flags |= TARGET_ROWID;
        t->mod = 24;
        return;
    }
    if (a->attno < 0) return;
    // The cast relies on the caller having checked that the relation is an RTable, as plan_targets
    // does.
    const Table* tab = reinterpret_cast<const RTable*>(a->rel)->table;
    const Field& f = tab->fields[a->attno];
    const CataField& c = cata_table(tab)->cols[a->attno];
    t->flags |= TARGET_TABLE_COL;
    // A serial column is reported as not null even when its field is not declared so.
    if (f.not_null || f.serial) t->flags |= TARGET_NOT_NULL;
    if (f.serial) t->flags |= TARGET_SERIAL;
    if (in_primary_key_of(tab, a->attno)) t->flags |= TARGET_PRIMARY_KEY;
    // Both 'n' and 0 stand for a column without a timestamp kind.
    if (c.ts_kind != 'n' && c.ts_kind != 0) t->flags |= TARGET_TIMESTAMP;
    if (c.lob) t->flags |= TARGET_LOB;
    // A numeric column packs its declared length and scale into one modifier; other types give the
    // declared length alone.
    t->mod = f.type_id == type_num(TypeID::Numeric) ? make_num_mod(f.decl_len, f.scale) : f.decl_len;
}

}  // namespace

PlanRegs& plan_regs() { return t_regs; }

void bind_rownums(RowNumNode* chain, Scan* op) {
    for (RowNumNode* r = chain; r; r = r->next) r->scan = op;
}

// Saves the registers before clearing them. The step is carried into the new set, so a nested
// statement continues the count instead of starting again at 0.
PlanRegsScope::PlanRegsScope(List** scans) : saved_(t_regs), state_(start_plan_state()) {
    t_regs = PlanRegs{};
    t_regs.scans = scans;
    t_regs.step = saved_.step;
}

PlanRegsScope::~PlanRegsScope() {
    // The step survives the restore: if a nested statement raises it from 3 to 5, the outer one
    // goes on from 5. All other registers return to their saved values.
    const uint16_t step = t_regs.step;
    t_regs = saved_;
    t_regs.step = step;
    end_plan_state(state_);
}

// Meaningful only while the scope lives, because the destructor hands the thread's counter back to
// the outer statement.
uint32_t PlanRegsScope::state_size() const { return curr_thd()->plan_state_size; }

// Works in two passes: the first refuses null entries and counts the visible targets, the second
// fills one Target for each. Hidden targets get no entry, and *count is set only on success.
Target* plan_targets(MemCtx* ctx, List* targets, int32_t* count) {
    int32_t n = 0;
    for (List* l = targets; l; l = l->next) {
        if (!lfirst(l)) rk_throw(LV_ERROR, ERR_PARSE);
        if (!(as_expr(lfirst(l))->flags & EXPR_HIDDEN)) ++n;
    }
    Target* out = static_cast<Target*>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Target)));
    int32_t i = 0;
    int generated = 0;
    for (List* l = targets; l; l = l->next) {
        Expr* e = as_expr(lfirst(l));
        if (e->flags & EXPR_HIDDEN) continue;
        Target* t = &out[i++];
        t->value = plan_expr(ctx, e);
        if (!e->ttype) rk_throw(LV_ERROR, ERR_TARGET_NO_TYPE);
        t->sender = e->ttype->out;
        t->type_id = type_num(e->ttype->type_id);
        t->flags = static_cast<int32_t>(e->flags);
        // -1 means no modifier. It stays unless the column's table record or a positive typmod
        // replaces it.
        t->mod = -1;
        std::string name;
        if (is_a<ExprAttr>(e)) name = attr_name(as_a<ExprAttr>(e));
        else if (!empty(e->name)) name = e->name;
        // The number counts unnamed targets, not positions: a, 1+1, b, 2*2 become a, EXPR1, b,
        // EXPR2, given that the expressions have no names.
        if (name.empty()) name = "EXPR" + std::to_string(++generated);
        t->name = dup_text(ctx, name);
        // For a stored table's column the catalog decides, and the expression's own typmod is not
        // consulted.
        if (is_a<ExprAttr>(e) && as_a<ExprAttr>(e)->rel && is_a<RTable>(as_a<ExprAttr>(e)->rel))
            table_column(t, as_a<ExprAttr>(e));
        else if (e->typmod > 0)
            t->mod = e->typmod;
    }
    *count = n;
    return out;
}

Scan* path_and_plan(MemCtx* ctx, Query* q, bool parallel) {
    (void)parallel;
    // The path is searched once and kept in the query, whereas each call builds new operators from
    // it.
    if (!q->access_path) {
        hold_level_conds(q);
        q->access_path = q->setop ? path_setop(ctx, q->setop) : path_one_qry(ctx, q);
    }
    // A block without FROM has no path, so its plan has a null root and only its targets.
    if (!q->access_path) return nullptr;
    return plan_query(ctx, q, static_cast<Path*>(q->access_path));
}

// FOR SNAPSHOT: the change-capture scan over the query's one table, from
// the progress the clause gives; the WHERE condition is tested on each
// change row, so a row that leaves the condition's range is deleted at the
// peer by its old image and one that enters it is stored by its new one.
SelectNode* plan_select_for_snapshot(MemCtx* ctx, Query* q) {
    // Plans without any path search, since the scan is fixed. A single FROM item that is a stored
    // table is required; joins and sub-queries are refused here.
    if (length(q->from_list) != 1) rk_throw(LV_ERROR, ERR_SNAP_ONE_TABLE);
    Node* rel = static_cast<Node*>(lfirst(q->from_list));
    if (!is_a<RTable>(rel) || !as_a<RTable>(rel)->table) rk_throw(LV_ERROR, ERR_SNAP_NOT_TABLE);
    SelectNode* s = static_cast<SelectNode*>(mc_alloc0(ctx, sizeof(SelectNode)));
    s->tag = NODE_SELECT;
    // Opened before anything is compiled, so the table scans are listed in this node and the state
    // counter covers this statement alone.
    PlanRegsScope regs(&s->table_scans);
    s->plan_ctx = as_ctx(create_link_mem(ctx, false));
    s->snapshot = 1;
    s->snap_no = static_cast<uint32_t>(q->snap_id);
    Eval* filter = q->where ? plan_expr(s->plan_ctx, as_expr(q->where)) : nullptr;
    // Both values come from the clause and tell the scan where to resume.
    const SyncCtl from{q->snap_after, q->snap_start};
    s->root = new_scan<SyncScan>(s->plan_ctx, s->plan_ctx, as_a<RTable>(rel)->table, from, filter);
    s->targets = plan_targets(s->plan_ctx, q->targets, &s->target_count);
    s->limit = q->limit;
    s->offset = q->offset;
    s->state_size = regs.state_size();
    return s;
}

SelectNode* plan_select(MemCtx* ctx, Query* q) {
    if (q->snapshot) return plan_select_for_snapshot(ctx, q);
    SelectNode* s = static_cast<SelectNode*>(mc_alloc0(ctx, sizeof(SelectNode)));
    s->tag = NODE_SELECT;
    PlanRegsScope regs(&s->table_scans);
    // Operators and targets live in the plan's own context, while the SelectNode itself stays in
    // ctx.
    s->plan_ctx = as_ctx(create_link_mem(ctx, false));
    // The operators must be built before the targets are compiled: a level tree, for instance,
    // rebinds select-list expressions to its own columns, and the targets have to see that.
    s->root = path_and_plan(s->plan_ctx, q, true);
    s->targets = plan_targets(s->plan_ctx, q->targets, &s->target_count);
    s->limit = q->limit;
    s->offset = q->offset;
    if (!empty(q->into_table)) {
        // Copied into ctx beside the node, so the name does not depend on the query's text.
        s->into_name = dup_text(ctx, q->into_table);
        s->into_flag = q->into_flag;
    }
    // Taken last, as compiling the targets can reserve state too, and before the scope ends and
    // gives the counter back.
    s->state_size = regs.state_size();
    return s;
}

// Checks access rights before any planning and then dispatches by kind. The result is an untyped
// node whose type depends on q->kind, and a kind not listed gives null, which callers must expect.
void* plan(MemCtx* ctx, Query* q) {
    check_access_auth(q);
    // Has to precede the planners below, because PlanRegsScope copies the current step into the
    // new registers.
    plan_regs().step = 0;
    switch (q->kind) {
    case QUERY_SELECT: return plan_select(ctx, q);
    case QUERY_INSERT: return plan_insert(ctx, q);
    // A change whose target is remote goes to one shared planner, for UPDATE and DELETE alike.
    case QUERY_UPDATE: return remote_change_target(q) ? plan_remote_change(ctx, q) : plan_update(ctx, q);
    case QUERY_DELETE: return remote_change_target(q) ? plan_remote_change(ctx, q) : plan_delete(ctx, q);
    default: return nullptr;
    }
}

}  // namespace zv::sql
