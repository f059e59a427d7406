// Label conditions: the block's stored tables are walked through the joins
// written in FROM; each label column gets one comparison of a hidden
// reference to it with the user's label as a BIGINT constant. The labels
// read are recorded for a kept plan (LabelLog) as they are taken.
#include "sql/plan/pl_label.h"

#include "access/table/table.h"
#include "catalog/auth/auth_policy.h"
#include "runtime/dbc.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_stmt.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

thread_local LabelLog* label_log = nullptr;

int32_t filter_mode() {
    const DBC* s = curr_thd()->session;
    return s ? s->filter_policy : 0;
}

// Modes 0 and 1 filter the table's own scan.
bool quiet_mode(int32_t mode) { return mode == 0 || mode == 1; }

uint64_t take_label(const Table* t, uint32_t policy) {
    const uint32_t db = t->db_id;
    const uint64_t k = curr_user_policy(db, policy);
    if (label_log) {
        auto* u = static_cast<LabelUse*>(mc_alloc0(label_log->ctx, sizeof(LabelUse)));
        *u = LabelUse{label_log->uses, db, policy, k};
        label_log->uses = u;
    }
    return k;
}

Expr* and_of(Node* cond, Expr* e) { return cond ? as_expr(make_expr_bool(225, as_expr(cond), e)) : e; }

// A test above the block's joins. The rewriting gave a lone join written
// in FROM the whole WHERE, and the join is where it is tested.
void add_above_joins(Query* q, Expr* e) {
    Relation* only = length(q->from_list) == 1 ? static_cast<Relation*>(lfirst(q->from_list)) : nullptr;
    if (only && is_a<RSubJoin>(only))
        push_down_join_expr(q, as_a<RSubJoin>(as_node(only)), e);
    else
        q->where = as_node(and_of(q->where, e));
}

void label_table(Query* q, RTable* rt, int32_t mode) {
    Relation* rel = reinterpret_cast<Relation*>(rt);
    const Table* t = rt->table;
    for (int32_t col = 0; col < rel->ncols; ++col) {
        const uint32_t policy = t->fields[col].policy_id;
        if (!policy) continue;
        ExprAttr* a = make_expr_attr(q, rel, col, nullptr);
        a->flags |= EXPR_HIDDEN;
        ExprConst* k = make_expr_const(SysTypeI8, 0);
        var_set<int64_t>(&k->value, static_cast<int64_t>(take_label(t, policy)));
        if (quiet_mode(mode))
            rel->cons_cond = as_node(and_of(rel->cons_cond, as_expr(make_expr_op("@<=", as_expr(a), as_expr(k), nullptr))));
        else
            add_above_joins(q, as_expr(make_expr_op("^<=", as_expr(a), as_expr(k), nullptr)));
    }
}

void label_rel(Query* q, Relation* rel, int32_t mode) {
    if (is_a<RSubJoin>(rel)) {
        RSubJoin* j = as_a<RSubJoin>(as_node(rel));
        label_rel(q, j->left, mode);
        label_rel(q, j->right, mode);
    } else if (is_a<RTable>(rel) && as_a<RTable>(as_node(rel))->table->has_policy) {
        label_table(q, as_a<RTable>(as_node(rel)), mode);
    }
}

bool has_protected(const Relation* rel) {
    if (is_a<RSubJoin>(rel)) {
        const RSubJoin* j = as_a<RSubJoin>(as_node(const_cast<Relation*>(rel)));
        return has_protected(j->left) || has_protected(j->right);
    }
    return is_a<RTable>(rel) && as_a<RTable>(as_node(const_cast<Relation*>(rel)))->table->has_policy;
}

}  // namespace

void add_label_conds(Query* q) {
    if (q->kind != QUERY_SELECT) return;
    bool any = false;
    for (List* l = q->from_list; l && !any; l = l->next) any = has_protected(static_cast<Relation*>(lfirst(l)));
    if (!any) return;
    const int32_t mode = filter_mode();
    if (label_log) {
        label_log->used = true;
        label_log->mode = mode;
    }
    // Statistics under modes 0 and 2 may read every row.
    if (q->aggrs && (mode == 0 || mode == 2)) return;
    for (List* l = q->from_list; l; l = l->next) label_rel(q, static_cast<Relation*>(lfirst(l)), mode);
}

LabelLogScope::LabelLogScope(LabelLog* log) : saved_(label_log) { label_log = log; }

LabelLogScope::~LabelLogScope() { label_log = saved_; }

bool label_log_current(const LabelLog& log) {
    if (!log.used) return true;
    if (log.mode != filter_mode()) return false;
    for (const LabelUse* u = log.uses; u; u = u->next)
        if (curr_user_policy(u->db, u->policy) != u->label) return false;
    return true;
}

}  // namespace zv::sql
