// The forwarding functions of pl_ev.h, in the one planner file that sees
// the executor's, the row layer's and the catalog's headers (and not the
// SQL records).
#include "sql/plan/pl_ev.h"

#include "access/table/table.h"
#include "catalog/auth/auth_policy.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_table.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/eval/node.h"
#include "exec/group/aggr.h"
#include "exec/set/distinct.h"
#include "exec/sort/sort.h"
#include "exec/exec_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/tid_scan.h"
#include "runtime/thd.h"

namespace zv::sql {

namespace ev {

Eval* field(MemCtx* ctx, const Table* t, int32_t col, uint32_t cs_stored, uint32_t cs_out) {
    return make_field_val(ctx, t, col, cs_stored, cs_out);
}
Eval* trig_row(MemCtx* ctx, bool is_new, int32_t col, TypeID type, uint32_t w0, uint32_t w1) {
    if (is_new) return make_new_data(ctx, col, type, w0, w1);
    return make_old_data(ctx, col, type, w0, w1);
}
Eval* scan_data(MemCtx* ctx, Scan* op, int32_t col, TypeID type) { return make_scan_data(ctx, op, col, type); }
Eval* funcall(MemCtx* ctx, const Method* f, int32_t argc, List* args, uint32_t user) {
    return make_funcall_node(ctx, f, argc, args, user);
}
Eval* ctor(MemCtx* ctx, const TType* type, const void* proc, int32_t argc, List* args) {
    return make_constructor(ctx, type, proc, argc, args);
}
Eval* cast(MemCtx* ctx, Eval* arg, TypeID from, TypeID to, int32_t mod) {
    return make_cast_node(ctx, arg, from, to, mod);
}
Eval* oper(MemCtx* ctx, const Operator* op, Eval* a, Eval* b, Eval* c) { return make_oper_node(ctx, op, a, b, c); }
Eval* null_test(MemCtx* ctx, Eval* arg, bool not_null) {
    if (not_null) return make_notnul(ctx, arg);
    return make_isnul(ctx, arg);
}
Eval* conj(MemCtx* ctx, bool is_and, Eval* l, Eval* r) {
    if (is_and) return make_bool_and(ctx, l, r);
    return make_bool_or(ctx, l, r);
}
Eval* negate(MemCtx* ctx, Eval* arg) { return make_bool_not(ctx, arg); }
Eval* max_min(MemCtx* ctx, bool max, RawCmpFn cmp, Eval* l, Eval* r) {
    if (max) return make_max(ctx, cmp, l, r);
    return make_min(ctx, cmp, l, r);
}
Eval* least(MemCtx* ctx, bool greatest, RawCmpFn cmp, Eval* const* args, int32_t argc) {
    if (greatest) return make_greatest(ctx, cmp, args, argc);
    return make_least(ctx, cmp, args, argc);
}
// A kind other than 0 and 1 is taken as a cursor row without a check, so a further kind needs its
// own branch ahead of the last return.
Eval* member(MemCtx* ctx, int kind, Eval* value, int32_t n) {
    if (kind == 0) return make_rec_member(ctx, value, n);
    if (kind == 1) return make_row_member(ctx, value, n);
    return make_cur_member(ctx, value, n);
}
Eval* element(MemCtx* ctx, int kind, Eval* coll, Eval* index) {
    if (kind == 0) return make_tab_member(ctx, coll, index);
    if (kind == 1) return make_itab_member(ctx, coll, index);
    return make_varray_member(ctx, coll, index);
}
// The new node becomes the head of the chain, so the caller must keep the result as its chain; the
// old head no longer reaches this node.
RowNumNode* rownum(MemCtx* ctx, Scan* op, RowNumNode* next) {
    RowNumNode* r = make_rownum_node(ctx, op);
    r->next = next;
    return r;
}
// Lets ROWNUMs be built before the operator they count exists: plan_sub_qry plans the select list
// first and then points the collected chain at the finished sub-plan. An empty chain is left
// alone, and a source set earlier is overwritten.
void bind_rownums(RowNumNode* chain, Scan* op) {
    for (RowNumNode* r = chain; r; r = r->next) r->scan = op;
}
// The conversion to the base type needs the full RowNumNode definition, which callers of the
// header don't have.
Eval* as_eval(RowNumNode* r) { return r; }
// Arms travel as void* because WhenNode is also the name of an SQL record; prev must be null or a
// result of this function, since the cast is unchecked.
void* when(MemCtx* ctx, void* prev, Eval* cond, Eval* result) {
    return make_when(ctx, static_cast<WhenNode*>(prev), cond, result);
}
Eval* case_of(MemCtx* ctx, void* first, Eval* else_expr) {
    return make_case_node(ctx, static_cast<WhenNode*>(first), else_expr);
}
Eval* nvl(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null) {
    return make_nvl_node(ctx, tested, if_null, if_not_null);
}
Eval* constant(MemCtx* ctx, const ZVVar* value) { return make_const_node(ctx, value); }
Eval* null_const() { return const_null(); }
Eval* seq_val(MemCtx* ctx, int32_t db, int32_t id, bool next) { return make_seq_val(ctx, db, id, next); }
Eval* param(MemCtx* ctx, bool cursor, TypeID type, const char* name, int32_t pos) {
    if (cursor) return make_cursor_param(ctx, type, name, pos);
    return make_param_node(ctx, type, name, pos);
}
Eval* in_list(MemCtx* ctx, Eval* tested, TypeID type, RawCmpFn cmp, const ZVVar* members, uint32_t count,
              bool not_in) {
    return make_in(ctx, tested, type, cmp, members, count, not_in);
}
// Changes the node in place, so every holder of a shared node, such as the one from null_const,
// sees the new type.
void set_type(Eval* e, TypeID type) { e->result_type = static_cast<uint32_t>(type_num(type)); }
uint32_t result_type(const Eval* e) { return e->result_type; }

Scan* seq_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter, bool update) {
    return new_scan<SeqScan>(ctx, t, targets, n, filter, nullptr, update, false);
}
Scan* tid_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, const void* ids, int32_t count, Eval* filter,
               bool update) {
    // The first ctx is for new_scan, the second is an argument of TidScan itself. ids must point
    // to contiguous RowId records, as the cast from void* checks nothing.
    return new_scan<TidScan>(ctx, ctx, t, targets, n, static_cast<const RowId*>(ids), count, filter, nullptr, update);
}
Scan* vt_scan(MemCtx* ctx, const Table* t, Eval** targets, int32_t n, Eval* filter) {
    // The header repeats these kind numbers because it can't include the table header; the build
    // stops if the two sets drift apart.
    static_assert(KIND_VIRTUAL == TAB_VIRTUAL && KIND_HEAP == TAB_HEAP);
    // The table is found by address, not by name or id, and its position in sys_tables also
    // selects its rows maker. Null therefore has two causes: t is not in the array, or its
    // position has no maker.
    for (int pos = 0; pos < SYS_TAB_NUM; ++pos)
        if (sys_tables[pos] == t) {
            const VTable* vt = get_sys_vtable(pos);
            return vt ? new_scan<VTScan>(ctx, vt, targets, n, filter) : nullptr;
        }
    return nullptr;
}
// post_filter belongs to the individual scan classes, so the tag must be tested before each cast.
// An operator with another tag is left unchanged and the filter is not attached.
void set_post_filter(Scan* op, Eval* filter) {
    if (op->tag == SCAN_SEQ) static_cast<SeqScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_TID) static_cast<TidScan*>(op)->post_filter = filter;
    else if (op->tag == SCAN_BTIDX) static_cast<BtIdxScan*>(op)->post_filter = filter;
}
Scan* order_by(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, const SortKey* keys, int32_t nkeys, int32_t ties,
               bool distinct) {
    CmpItem* chain = nullptr;
    // Built from the last key to the first, because each item is linked in front of the chain.
    // With keys a, b the loop makes b -> null, then a -> b, so a is compared first. With nkeys 0
    // the chain stays null.
    for (int32_t i = nkeys - 1; i >= 0; --i) {
        // Items are copied into ctx, so the operator keeps no pointer into the caller's keys
        // array.
        CmpItem* k = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem)));
        *k = CmpItem{chain, keys[i].col, keys[i].order, type_num(keys[i].type), keys[i].cmp};
        chain = k;
    }
    // The distinct keys are added only after the chain is complete, which keeps the requested keys
    // ahead of them in the sort.
    const CmpItem* all = distinct ? make_distinct_keys(ctx, chain, exprs, n) : chain;
    return new_scan<OrderBy>(ctx, ctx, child, n, exprs, all, ties, distinct, false);
}
Scan* aggr(MemCtx* ctx, Scan* child, Eval** args, int32_t n, const Aggre** aggs, bool* distinct) {
    return new_scan<Aggr>(ctx, ctx, child, args, n, aggs, distinct);
}
double est_rows(const Scan* op) { return op->est_rows; }
double cost(const Scan* op) { return op->cost; }
void set_estimates(Scan* op, double rows, double c) {
    op->est_rows = rows;
    op->cost = c;
}
void set_degree(Scan* op, uint16_t degree) { op->degree = degree; }
// Calls pair up: the value returned here must go to the matching end_state, which lets a nested
// plan count its own state without losing the outer plan's count.
uint32_t start_state() { return start_plan_state(); }
uint32_t end_state(uint32_t saved) { return end_plan_state(saved); }
// Reads the counter without resetting it, for use between start_state and end_state.
uint32_t state_now() { return curr_thd()->plan_state_size; }

// The name is passed on as a pointer, so the result must not outlive the table. The values are
// matched to TabInfo's fields by position.
TabInfo table_info(const Table* t) {
    return TabInfo{t->name, t->id, t->kind, t->has_policy, cata_table(t)->is_sys, t->db_id};
}

// The const_cast is needed because plan_row_num takes a writable table: asking for the estimate
// can also refresh the stored rates, so this is not a pure read.
double table_rows(const Table* t) { return static_cast<double>(plan_row_num(cata_table(const_cast<Table*>(t)))); }

// Position within the key doesn't matter: with a primary key on columns 2 and 5, both give true
// and 3 gives false. A table without a primary key gives false for every column.
bool in_primary_key(const Table* t, int32_t col) {
    const CataTable* ct = cata_table(t);
    for (int32_t i = 0; i < ct->index_count; ++i) {
        const CataIndex* x = ct->indexes[i];
        if (!x->is_primary) continue;
        for (int32_t k = 0; k < x->field_num; ++k)
            if (x->key_cols[k] == col) return true;
    }
    return false;
}

// col indexes the row layer's fields and the catalog's cols alike, so it must be a real column's
// position; there is no range check, and pseudo columns have to be handled before the call.
ColInfo column_info(const Table* t, int32_t col) {
    const Field& f = t->fields[col];
    const CataField& c = cata_table(t)->cols[col];
    // Filled by position, so the order must follow ColInfo's declaration. Swapping neighbours of
    // one type, such as the two rates, would still compile.
    return ColInfo{f.type_id,     f.decl_len,   f.scale,        f.not_null,    f.serial,    c.lob, c.ts_kind,
                   c.repet_rate, c.dispersion, f.policy_id, c.def_text, c.serial_id};
}

uint64_t user_label(uint32_t db, uint32_t policy) { return curr_user_policy(db, policy); }

}  // namespace ev

}  // namespace zv::sql
