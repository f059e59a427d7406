// parse_window_func: the call's name decides its kind and what arguments
// it takes (window_kind, then the per-kind checks in analyse_call); then
// the partition keys, the order keys and the frame are analysed in that
// order.
#include "sql/analyze/an_window.h"

#include <cstring>

#include "catalog/cache/cata_name.h"
#include "catalog/registry/ag_registry.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// A raw call taken apart by parse_window_func. For a star call count is 1 while args is null, so
// arg_at must not be used on it; only the aggregate branch of analyse_call accepts a star, and it
// makes its own argument.
struct Call {
    const WindowNode* raw;
    const Ident* part;  // the call part, or null
    List* args;         // raw arguments
    int count;
};

[[noreturn]] void raise_bad(const Call& c) { rk_throw(LV_ERROR, EXPR_ERR, strof(reinterpret_cast<const Node*>(c.raw))); }

// The position in names gives the kind, so the array must keep the order of WindowKind: NTILE at
// index 3 returns 4. A name not listed is taken for an aggregate, and an unknown one is refused
// only when get_aggregate finds nothing.
uint32_t window_kind(const char* name) {
    static const char* const names[] = {"ROW_NUMBER", "RANK", "DENSE_RANK", "NTILE",
                                        "LEAD", "LAG", "FIRST_VALUE", "LAST_VALUE"};
    for (uint32_t i = 0; i < 8; ++i)
        if (cata_name_eq(name, names[i])) return i + 1;
    return WINDOW_AGGR;
}

// Argument i analysed; a named argument raises.
Expr* arg_at(Query* q, const Call& c, int i) {
    // The walk does not test for the end of the list, so callers check count before asking for
    // argument i.
    List* l = c.args;
    for (int k = 0; k < i; ++k) l = l->next;
    Node* raw = as_node(lfirst(l));
    if (is_a<RParam>(raw)) {
        if (as_a<RParam>(raw)->name) raise_bad(c);
        raw = as_a<RParam>(raw)->value;
    }
    Expr* e = parse_expr(q, raw);
    if (!e) raise_bad(c);
    return e;
}

// Argument i as a constant INTEGER of at least 1.
uint32_t positive_const(Query* q, const Call& c, int i) {
    Expr* e = arg_at(q, c, i);
    if (!is_a<ExprConst>(e)) raise_bad(c);
    // The value is read as int32_t below, so the constant is brought to INTEGER first.
    e = cast_expr(e, SysTypeI4, -1);
    const ZVVar* v = &as_a<ExprConst>(e)->value;
    if (!is_a<ExprConst>(e) || var_is_null(v) || var_get<int32_t>(v) < 1) raise_bad(c);
    return static_cast<uint32_t>(var_get<int32_t>(v));
}

// Checks the argument count for w->kind, which must already be set, and fills in the arguments and
// the result type. Kinds that leave typmod alone keep the -1 given by parse_window_func.
void analyse_call(Query* q, const Call& c, ExprWindow* w) {
    const bool ordered = c.raw->order != nullptr;
    switch (w->kind) {
    case WINDOW_ROW_NUMBER:
    case WINDOW_RANK:
    case WINDOW_DENSE_RANK:
        // ROW_NUMBER can number rows in no stated order; RANK and DENSE_RANK need an ORDER BY to
        // tell which rows tie.
        if (c.count != 0 || (w->kind != WINDOW_ROW_NUMBER && !ordered)) raise_bad(c);
        w->ttype = SysTypeI4;
        return;
    case WINDOW_NTILE:
        if (c.count != 1 || !ordered) raise_bad(c);
        w->buckets = positive_const(q, c, 0);
        w->ttype = SysTypeI4;
        return;
    case WINDOW_LEAD:
    case WINDOW_LAG: {
        if (c.count < 1 || c.count > 3) raise_bad(c);
        Expr* value = arg_at(q, c, 0);
        w->arg = as_node(value);
        // LAG(x) gets offset 1, while LAG(x, 2, 0) gets offset 2 and the default 0. An offset of 0
        // raises in positive_const.
        w->offset = c.count >= 2 ? positive_const(q, c, 1) : 1;
        if (c.count == 3) {
            Expr* d = arg_at(q, c, 2);
            if (!is_a<ExprConst>(d)) raise_bad(c);
            w->default_value = as_a<ExprConst>(d);
        }
        w->ttype = value->ttype;
        w->typmod = value->typmod;
        return;
    }
    case WINDOW_FIRST_VALUE:
    case WINDOW_LAST_VALUE: {
        if (c.count != 1) raise_bad(c);
        Expr* value = arg_at(q, c, 0);
        w->arg = as_node(value);
        w->ttype = value->ttype;
        w->typmod = value->typmod;
        return;
    }
    default: {
        if (!c.part || c.count != 1) raise_bad(c);
        Expr* arg;
        if (c.part->star) {
            // COUNT(*) counts rows: a constant that is never NULL.
            ExprConst* one = make_expr_const(SysTypeI1, 0);
            var_set<int8_t>(&one->value, 1);
            arg = as_expr(one);
        } else {
            arg = arg_at(q, c, 0);
        }
        // The aggregate is looked up by name and argument type together, so the argument has to be
        // analysed before this call.
        const Aggre* a = get_aggregate(c.raw->call->name, arg->ttype);
        if (!a) raise_bad(c);
        // The aggregate's steps read their own argument type.
        const TType* at = get_type(a->arg);
        if (at && !cata_name_eq(a->name, "COUNT") && arg->ttype != at) arg = cast_expr(arg, at, -1);
        w->arg = as_node(arg);
        w->aggr_no = static_cast<uint32_t>(a->number);
        w->distinct = c.part->distinct;
        w->ttype = const_cast<TType*>(get_type(a->result));
        w->typmod = -1;
        return;
    }
    }
}

// Copies the source position stored directly behind the node's tag into the thread, for the error
// raised next. It fits only nodes that have a SrcLoc at that place.
void set_item_pos(const Node* raw) {
    const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(raw) + sizeof(NodeTag));
    Thd* thd = curr_thd();
    thd->pos[0] = loc->start_off;
    thd->pos[1] = loc->end_off;
    thd->pos[2] = loc->start_pos;
    thd->pos[3] = loc->end_pos;
}

void analyse_order(Query* q, const WindowNode* raw, ExprWindow* w) {
    for (List* l = raw->order; l; l = l->next) {
        const SortItem* s = as_a<SortItem>(as_node(lfirst(l)));
        Expr* e = parse_expr(q, s->expr);
        if (!e) rk_throw(LV_ERROR, EXPR_ERR, strof(s->expr));
        if (!e->ttype || !e->ttype->cmp)
            rk_throw(LV_ERROR, ERR_NO_COMP_FUNC, e->ttype ? get_type_full_name(e->ttype) : "");
        // A repeated key is recognised by node identity, not by comparing text: it is caught when
        // parse_expr returns the same node for both items.
        for (List* o = w->order; o; o = o->next)
            if (as_a<OrderItem>(as_node(lfirst(o)))->expr == as_node(e)) {
                set_item_pos(as_node(const_cast<SortItem*>(s)));
                const char* name = get_expr_name(e);
                rk_throw(LV_ERROR, ERR_AGGR_REPEAT, name ? name : strof(as_node(e)));
            }
        OrderItem* oi = make_node<OrderItem>();
        oi->expr = as_node(e);
        // Only the operator ">" sorts descending; no operator, or another one, sorts ascending.
        oi->direction = s->opname && !std::strcmp(s->opname, ">") ? -1 : 1;
        w->order = lappend(w->order, oi);
    }
}

// An absent bound stays null and puts no demand on the order keys. A written one needs exactly one
// order key and must be a constant.
ExprConst* range_bound(Query* q, const Call& c, Node* raw) {
    if (!raw) return nullptr;
    if (length(c.raw->order) != 1) raise_bad(c);
    Expr* e = parse_expr(q, raw);
    if (!e || !is_a<ExprConst>(e)) raise_bad(c);
    return as_a<ExprConst>(e);
}

// Sets the frame from the written mode, or a default when none is given. The default depends on
// w->kind, so the kind has to be known first.
void analyse_frame(Query* q, const Call& c, ExprWindow* w) {
    const WindowNode* raw = c.raw;
    switch (raw->frame_mode) {
    case FRAME_ROWS:
        w->frame_start = raw->rows_start;
        w->frame_end = raw->rows_end;
        // The short form (ROWS n PRECEDING) names one bound, which reaches
        // here as the end: the frame runs from it to the current row.
        if (w->frame_start == 0 && w->frame_end < 0) {
            // ROWS 3 PRECEDING arrives as start 0 and end -3, and leaves as start -3 and end 0.
            w->frame_start = w->frame_end;
            w->frame_end = 0;
        }
        return;
    case FRAME_RANGE:
        w->range_start = range_bound(q, c, raw->range_start);
        w->range_end = range_bound(q, c, raw->range_end);
        return;
    default:
        w->frame_start = WINDOW_UNBOUNDED_PRECEDING;
        // With an order, the values and aggregates run up to the current row.
        const bool running = w->kind >= WINDOW_FIRST_VALUE && raw->order;
        // The test on the kind relies on the enum's order: FIRST_VALUE, LAST_VALUE and the
        // aggregates are 7 to 9. SUM(x) with an ORDER BY is thus a running total, and without one
        // it covers the whole partition.
        w->frame_end = running ? 0 : WINDOW_UNBOUNDED_FOLLOWING;
        return;
    }
}

}  // namespace

Expr* parse_window_func(Query* q, const WindowNode* raw) {
    Call c{raw, nullptr, nullptr, 0};
    const Ident* id = raw->call;
    if (!id || !id->name || id->kind == IDENT_CALL) raise_bad(c);
    if (id->next) {
        // Just one call part may follow the name, so a name with a further qualifier is refused.
        if (id->next->kind != IDENT_CALL || id->next->next) raise_bad(c);
        c.part = id->next;
        c.args = c.part->star ? nullptr : c.part->args;
        // The star counts as one argument, which lets COUNT(*) pass the same count check as
        // COUNT(x).
        c.count = c.part->star ? 1 : length(c.args);
    }
    // Window values exist once the rows are read and filtered: FROM,
    // WHERE, GROUP BY, HAVING and ORDER BY cannot use them.
    if (q->phase >= PHASE_FROM && q->phase != PHASE_TARGETS) raise_bad(c);
    ExprWindow* w = make_node<ExprWindow>();
    w->name = id->name;
    w->typmod = -1;
    w->kind = window_kind(id->name);
    if (c.part && c.part->star && w->kind != WINDOW_AGGR) raise_bad(c);
    analyse_call(q, c, w);
    for (List* l = raw->partition; l; l = l->next) {
        Expr* e = parse_expr(q, as_node(lfirst(l)));
        if (!e) raise_bad(c);
        w->partition = lappend(w->partition, e);
    }
    analyse_order(q, raw, w);
    analyse_frame(q, c, w);
    // The call joins the query's list only once all its parts are analysed; the list and the
    // returned expression share this one node.
    q->windows = lappend(q->windows, w);
    return as_expr(w);
}

}  // namespace zv::sql
