// Operator-tree construction: plan_query stacks the query-level operators
// on the operator plan_path built for the path; table scans are built by
// plan_table_scan, which binds the relation's columns to the scan's
// output.
#include "sql/plan/pl_build.h"

#include <cstring>
#include <vector>

#include "catalog/dict/cata_sys_open.h"
#include "catalog/link/link_table.h"
#include "catalog/table/cata_table.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/ft_idx_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/func_scan.h"
#include "exec/scan/remote_scan.h"
#include "exec/scan/rt_idx_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/tid_scan.h"
#include "runtime/error.h"
#include "sql/analyze/an_functab.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/prune/prune.h"
#include "sql/plan/group/count.h"
#include "sql/plan/pl_file_scan.h"
#include "sql/plan/group/hier.h"
#include "sql/plan/join/ijoin.h"
#include "sql/plan/join/ilink.h"
#include "sql/plan/index/bmp_path.h"
#include "sql/plan/index/ft_path.h"
#include "sql/plan/index/index.h"
#include "sql/plan/index/iot_path.h"
#include "sql/plan/index/rt_path.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_from.h"
#include "sql/plan/group/group.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/join/pullup.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/pl_regs.h"
#include "sql/plan/remote/remote_sql.h"
#include "sql/plan/pl_setop.h"
#include "sql/plan/group/sort.h"
#include "sql/plan/group/window.h"

namespace zv::sql {

namespace {

// Whether a conjunct must be evaluated after the scan.
signed char needs_state(Expr* e, void*, void*) {
    switch (tag_of(e)) {
    case tag_num(ExprRownum::TAG):
    case tag_num(ExprLevel::TAG):
    case tag_num(ExprSubLink::TAG):
    case tag_num(ExprSeqVal::TAG): return 1;
    case tag_num(ExprCall::TAG): return as_a<ExprCall>(e)->user_routine == 1 ? 1 : -1;
    default: return -1;
    }
}

signed char add_column(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    Relation* rel = static_cast<Relation*>(a);
    if (as_a<ExprAttr>(e)->rel == rel && !member(e, rel->plan_exprs)) rel->plan_exprs = lappend(rel->plan_exprs, e);
    return 0;
}

Eval** compile_outputs(MemCtx* ctx, List* exprs, int32_t* n) {
    *n = length(exprs);
    Eval** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(*n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = exprs; l; l = l->next) out[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    return out;
}

// The ROWIDs of a row-id path, NULL values left out (they match nothing).
constexpr uint32_t ROWID_BYTES = 16;

char* rowid_array(MemCtx* ctx, List* values, int32_t* n) {
    char* ids = static_cast<char*>(mc_alloc0(ctx, static_cast<uint32_t>(length(values) + 1) * ROWID_BYTES));
    *n = 0;
    for (List* l = values; l; l = l->next) {
        const ZVVar* v = &as_a<ExprConst>(static_cast<Node*>(lfirst(l)))->value;
        if (var_is_null(v)) continue;
        if (var_len(v) != ROWID_BYTES) rk_throw(LV_ERROR, ERR_EXPR);
        std::memcpy(ids + ROWID_BYTES * static_cast<uint32_t>((*n)++), var_data(v), ROWID_BYTES);
    }
    return ids;
}

// The filter a table scan evaluates on its output with the plan's state.
void set_post_filter(Scan* op, Eval* filter) {
    if (op->tag == SCAN_SEQ) static_cast<SeqScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_TID) static_cast<TidScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_BTIDX) static_cast<BtIdxScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_BMPIDX) static_cast<BmpIdxScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_RTIDX) static_cast<RtIdxScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_FTIDX) static_cast<FtIdxScan*>(op)->post_filter = filter;
}

// Binds the relation's columns to the scan's output and makes the scan
// the relation's operator and one of the statement's table scans.
void finish_table_scan(MemCtx* ctx, Path* path, Scan* op) {
    op->est_rows = path->rows;
    op->cost = path->total;
    if (List** scans = plan_regs().scans) *scans = mc_lappend(ctx, *scans, op);
    int32_t i = 0;
    for (List* l = path->outputs; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
    path->rel->plan_op = op;
}

// The rows maker of a virtual system table; null when it has none.
const VTable* sys_rows_maker(const Table* t) {
    for (int pos = 0; pos < SYS_TAB_NUM; ++pos)
        if (sys_tables[pos] == t) return get_sys_vtable(pos);
    return nullptr;
}

// A virtual table's rows are made in memory and read with the plan's
// state: the whole filter runs there.
Scan* plan_virtual_scan(MemCtx* ctx, Path* path, const Table* t) {
    path->outputs = path->rel->plan_exprs;
    Eval* filter = plan_expr(ctx, path->filter);
    int32_t n = 0;
    Eval** targets = compile_outputs(ctx, path->outputs, &n);
    const VTable* vt = sys_rows_maker(t);
    if (!vt) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Scan* op = new_scan<VTScan>(ctx, vt, targets, n, filter);
    finish_table_scan(ctx, path, op);
    return op;
}

// The conjuncts of an AND chain, in order.
void conjuncts(Expr* e, std::vector<Expr*>* out) {
    if (!e) return;
    if (tag_of(e) == 225) {
        conjuncts(as_expr(as_a<ExprBool>(e)->lexpr), out);
        conjuncts(as_expr(as_a<ExprBool>(e)->rexpr), out);
        return;
    }
    out->push_back(e);
}

// A remote table's rows are read from its peer as the plan asks for them:
// the conjuncts of the filter that can be written for the peer go in the
// SELECT's WHERE clause, the others run here on each row.
Scan* plan_remote_scan(MemCtx* ctx, Path* path, const Table* t) {
    if (path->rel->is_target) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    path->outputs = path->rel->plan_exprs;
    const RemoteTable* rt = remote_table(t);
    RemoteSql sql{path->rel, t, "SELECT ", {}};
    for (int32_t i = 0; i < t->field_num; ++i) sql.text += (i ? ", " : "") + remote_quote(t->fields[i].name);
    sql.text += " FROM " + remote_table_name(rt->remote_name);
    std::vector<Expr*> all;
    conjuncts(path->filter, &all);
    Expr* local = nullptr;
    bool where = false;
    for (Expr* c : all) {
        const size_t before = sql.text.size();
        sql.text += where ? " AND " : " WHERE ";
        if (render_remote(&sql, c)) {
            where = true;
            continue;
        }
        sql.text.resize(before);
        local = local ? as_expr(make_expr_bool(225, local, c)) : c;
    }
    auto* q = static_cast<RemoteQuery*>(mc_alloc0(ctx, sizeof(RemoteQuery)));
    plan_remote_query(ctx, sql, rt->db, rt->link, q);
    q->width = t->field_num;
    Eval* filter = plan_expr(ctx, local);
    int32_t n = 0;
    Eval** targets = compile_outputs(ctx, path->outputs, &n);
    Scan* op = new_scan<RemoteScan>(ctx, q, targets, n, filter);
    finish_table_scan(ctx, path, op);
    return op;
}

// A table function's rows are the members of the collection its call
// returns, made in memory: the whole filter runs at the scan.
Scan* plan_func_scan(MemCtx* ctx, Path* path, const Table* t) {
    if (path->rel->is_target) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    path->outputs = path->rel->plan_exprs;
    const FuncTable* ft = func_table(t);
    Eval* call = plan_expr(ctx, ft->call);
    Eval* filter = plan_expr(ctx, path->filter);
    int32_t n = 0;
    Eval** targets = compile_outputs(ctx, path->outputs, &n);
    Scan* op = new_scan<FuncTScan>(ctx, call, ft->objects, mc_strdup(ctx, t->name), targets, n, filter);
    finish_table_scan(ctx, path, op);
    return op;
}

// An external table's rows are read from its file, which nothing writes
// through the table; the whole filter runs at the scan, with the state.
Scan* plan_file_scan(MemCtx* ctx, Path* path, const Table* t) {
    if (path->rel->is_target) rk_throw(LV_ERROR, ERR_EXT_TAB_WRITE, t->name);
    path->outputs = path->rel->plan_exprs;
    Eval* filter = plan_expr(ctx, path->filter);
    int32_t n = 0;
    Eval** targets = compile_outputs(ctx, path->outputs, &n);
    Scan* op = new_file_scan(ctx, t, targets, n, filter);
    if (!op) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    finish_table_scan(ctx, path, op);
    return op;
}

// filter without its conjunct c; null in *found when c is none of them.
Expr* drop_conjunct(Expr* filter, const Expr* c, bool* found) {
    List* rest = nullptr;
    *found = false;
    for (List* l = and_to_list(filter); l; l = l->next) {
        if (as_expr(lfirst(l)) == c) *found = true;
        else rest = lappend(rest, lfirst(l));
    }
    return *found ? list_to_and(rest) : filter;
}

Scan* plan_table_scan(MemCtx* ctx, Path* path) {
    Relation* rel = path->rel;
    const Table* t = reinterpret_cast<RTable*>(rel)->table;
    // A ROWID scan of a table that is not a heap is refused with its own
    // error.
    const int32_t kind = t->kind;
    if (path->rowids && kind != TAB_HEAP) rk_throw(LV_ERROR, ERR_ROWID_SCAN_KIND);
    if (kind == TAB_VIRTUAL) return plan_virtual_scan(ctx, path, t);
    if (kind == TAB_FILE) return plan_file_scan(ctx, path, t);
    if (kind == TAB_REMOTE) return plan_remote_scan(ctx, path, t);
    if (kind == TAB_FUNC) return plan_func_scan(ctx, path, t);
    if (kind != TAB_HEAP && kind != TAB_IOT) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Expr* filter = path->filter;
    // A full-text scan that locks no rows decides the CONTAINS condition
    // its index answers by itself (from the postings where they tell, else
    // by reading the text), with the text column among the row's cells.
    bool ft_decides = false;
    if (path->index && path->index->kind == IDX_FULLTEXT && !rel->is_target && !path->rowids && kind == TAB_HEAP) {
        filter = drop_conjunct(filter, as_expr(path->ikey), &ft_decides);
        if (ft_decides) traver_expr(as_expr(path->ikey), add_column, rel, nullptr);
    }
    List* local = split_filter(&filter);
    for (List* l = local; l; l = l->next) traver_expr(as_expr(lfirst(l)), add_column, rel, nullptr);
    path->outputs = rel->plan_exprs;
    Eval* cfilter = plan_expr(ctx, filter);
    int32_t n = 0;
    Eval** targets = compile_outputs(ctx, path->outputs, &n);
    const bool update = rel->is_target != 0;
    Scan* op;
    if (kind == TAB_IOT) {
        op = plan_iot_scan(ctx, path, targets, n, cfilter, update);
    } else if (path->rowids) {
        int32_t count = 0;
        const char* ids = rowid_array(ctx, path->rowids, &count);
        op = new_scan<TidScan>(ctx, ctx, t, targets, n, reinterpret_cast<const RowId*>(ids), count, cfilter, nullptr,
                               update);
    } else {
        if (path->index && path->index->kind == IDX_RTREE)
            op = plan_rtree_scan(ctx, path, targets, n, cfilter, update);
        else if (path->index && path->index->kind == IDX_FULLTEXT)
            op = plan_ft_scan(ctx, path, targets, n, cfilter, update, ft_decides);
        else
            op = path->index                     ? plan_btree_scan(ctx, path, targets, n, cfilter, update)
                 : path->access == ACCESS_BITMAP ? plan_bmp_scan(ctx, path, targets, n, cfilter, update)
                                                 : new_scan<SeqScan>(ctx, t, targets, n, cfilter, nullptr, update, false);
        // R-tree and full-text indexes are never partitioned.
        if (op->tag != SCAN_RTIDX && op->tag != SCAN_FTIDX) {
            prune_scan(ctx, op, t, prune_boxes(prune_keys(op, t), rel, path->filter));
            prune_sub_scan(ctx, op, t, prune_boxes(prune_sub_keys(op, t), rel, path->filter));
        }
    }
    finish_table_scan(ctx, path, op);
    set_post_filter(op, plan_expr(ctx, list_to_and(local)));
    return op;
}

}  // namespace

List* split_filter(Expr** filter) {
    List* local = nullptr;
    List* rest = nullptr;
    for (List* l = and_to_list(*filter); l; l = l->next) {
        Expr* c = as_expr(lfirst(l));
        if (traver_check_expr(c, needs_state, nullptr, nullptr) >= 0) local = lappend(local, c);
        else rest = lappend(rest, c);
    }
    *filter = list_to_and(rest);
    return local;
}

Scan* plan_path(MemCtx* ctx, Query* q, Path* path) {
    PlanRegs& regs = plan_regs();
    RowNumNode* saved = regs.rownum_chain;
    regs.rownum_chain = nullptr;
    Scan* op = nullptr;
    switch (path->tag) {
    case PATH_TABLE: op = plan_table_scan(ctx, path); break;
    case PATH_SETOP: op = plan_setop(ctx, q, path); break;
    case PATH_SUBQRY: op = plan_sub_qry(ctx, q, path); break;
    case PATH_NEST_JOIN: op = plan_nest_join(ctx, q, path); break;
    case PATH_HASH_JOIN: op = plan_hash_join(ctx, q, path); break;
    case PATH_INDEX_JOIN: op = plan_index_join(ctx, q, path); break;
    case PATH_SUBJOIN: op = plan_sub_join(ctx, q, path); break;
    case PATH_HASH_LINK: op = plan_hash_link(ctx, q, path); break;
    case PATH_INDEX_LINK: op = plan_index_link(ctx, q, path); break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    bind_rownums(regs.rownum_chain, op);
    if (op->est_rows != 0) path->rows = op->est_rows;
    if (op->cost != 0) path->total = op->cost;
    regs.rownum_src = op;
    regs.rownum_chain = saved;
    return op;
}

Scan* plan_query(MemCtx* ctx, Query* q, Path* path) {
    Scan* op = plan_path(ctx, q, path);
    // ROLLUP, CUBE and GROUPING SETS come with their operators.
    if (q->grouping) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (q->connect_by) {
        // The tree's columns are select-list expressions: aggregates over
        // them have no place in it.
        if (q->aggrs || q->group_keys) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        op = plan_level_tree(ctx, q, op);
    }
    if (q->group_keys) {
        op = plan_group(ctx, q, op);
    } else if (q->aggrs) {
        op = plan_aggr(ctx, q, op);
        mark_count_shortcut(q, path, op);
        if (q->having) op = plan_having(ctx, q, op);
    } else if (q->having) {
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    if (q->windows) op = plan_window(ctx, q, op);
    if (q->order_items) op = plan_sort(ctx, q, op);
    else if (q->distinct) op = plan_distinct(ctx, q, op);
    op->degree = 1;
    return op;
}

}  // namespace zv::sql
