// The grouping side of SELECT analysis: GROUP BY (with ROLLUP, CUBE and
// GROUPING SETS), ORDER BY, FOR UPDATE, and the node walks that check the
// select list, WHERE, HAVING and ORDER BY against the group keys and the
// aggregates. A walk accepts a group key or an aggregate over this query's
// columns without looking into it, and looks through every other node.
#include <algorithm>
#include <cstring>
#include <string>

#include "catalog/cache/cata_name.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_from.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_select_check.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// A key, or an aliased target that is a copy of one.
bool is_group_key(const Query* q, const Expr* e) {
    for (List* l = q->group_keys; l; l = l->next)
        if (lfirst(l) == e || equal_but_name(lfirst(l), e)) return true;
    return false;
}

// An aggregate whose argument uses no column of an enclosing query.
bool is_own_aggr(Query* q, Expr* e) {
    if (!is_a<ExprAggrRef>(e)) return false;
    const AggrItem* item = as_a<ExprAggrRef>(e)->aggr;
    return !item->arg || !(qry_expr_relevancy(q, as_expr(item->arg)) & 2);
}

struct GroupWalk {
    Query* q;
    Expr* bad;
};

// Whether owner is q's or an enclosing query's: the columns of a
// sub-query inside q are grouped (or not) by the sub-query itself.
bool owned_here_or_above(const Query* q, const Query* owner) {
    for (const Query* p = q->owner; p; p = p->parent)
        if (p == owner || p->owner == owner) return true;
    return false;
}

signed char not_in_group(Expr* e, void* arg, void*) {
    GroupWalk* w = static_cast<GroupWalk*>(arg);
    if (w->bad || is_group_key(w->q, e) || is_own_aggr(w->q, e)) return 0;
    if (is_a<ExprAttr>(e)) {
        if (owned_here_or_above(w->q, as_a<ExprAttr>(e)->owner)) w->bad = e;
        return 0;
    }
    return 1;
}

signed char illegal_having(Expr* e, void* arg, void*) {
    Query* q = static_cast<Query*>(arg);
    if (is_group_key(q, e) || is_own_aggr(q, e)) return 0;
    if (is_a<ExprAttr>(e)) {
        if (as_a<ExprAttr>(e)->owner != q->owner) return 0;
        rk_throw(LV_ERROR, ERR_HAV_EXPR_CHECK, strof(as_node(e)));
    }
    return 1;
}

signed char aggr_in_where(Expr* e, void*, void*) {
    if (is_a<ExprSubLink>(e)) return 0;
    if (is_a<ExprAggrRef>(e)) rk_throw(LV_ERROR, ERR_WHERE_AGGR);
    return 1;
}

// An aggregate computed by q: over its columns, or without any column
// (COUNT(*)) and made for it.
signed char aggr_of(Expr* e, void* arg, void*) {
    if (!is_a<ExprAggrRef>(e)) return -1;
    const AggrItem* item = as_a<ExprAggrRef>(e)->aggr;
    Query* q = static_cast<Query*>(arg);
    if (item->owner == q->owner) return 1;
    return item->arg && (qry_expr_relevancy(q, as_expr(item->arg)) & 1) ? 1 : -1;
}

// The value of an integer constant that stands for a select-list position,
// or false when e is no such constant.
bool position_of(const Expr* e, bool bigint, int64_t* pos) {
    if (!is_a<ExprConst>(e) || !e->ttype) return false;
    const ZVVar* v = &as_a<ExprConst>(e)->value;
    switch (e->ttype->type_id) {
    case TypeID::TinyInt: *pos = var_get<int8_t>(v); break;
    case TypeID::SmallInt: *pos = var_get<int16_t>(v); break;
    case TypeID::Integer: *pos = var_get<int32_t>(v); break;
    case TypeID::BigInt:
        if (!bigint) return false;
        *pos = var_get<int64_t>(v);
        break;
    default: return false;
    }
    if (var_is_null(v)) *pos = 0;
    return true;
}

// Whether a raw GROUP BY item is a literal as written: a constant
// expression (1 + 1) is grouped by its value, never taken as a position.
bool is_plain_literal(const Node* raw) { return is_a<ConstNode>(raw) && !as_a<ConstNode>(raw)->type_name; }

// The target at a 1-based position, or null when there is none.
Expr* target_at(const Query* q, int64_t pos) {
    if (pos < 1 || pos > length(q->targets)) return nullptr;
    return as_expr(nth(static_cast<int>(pos - 1), q->targets));
}

void set_pos(const Node* raw) {
    const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(raw) + sizeof(NodeTag));
    Thd* thd = curr_thd();
    thd->pos[0] = loc->start_off;
    thd->pos[1] = loc->end_off;
    thd->pos[2] = loc->start_pos;
    thd->pos[3] = loc->end_pos;
}

struct SavedPos {
    uint32_t pos[4];
    SavedPos() { std::memcpy(pos, curr_thd()->pos, sizeof pos); }
    ~SavedPos() { std::memcpy(curr_thd()->pos, pos, sizeof pos); }
    SavedPos(const SavedPos&) = delete;
    SavedPos& operator=(const SavedPos&) = delete;
};

int group_key_index(Query* q, Expr* e) {
    int i = 0;
    for (List* l = q->group_keys; l; l = l->next, ++i)
        if (lfirst(l) == e) return i;
    q->group_keys = lappend(q->group_keys, e);
    return i;
}

// Marks every table of rel (through joins) as locked by FOR UPDATE.
void mark_tables(Relation* rel) {
    if (is_a<RTable>(rel)) rel->is_target = 1;
    if (is_a<RSubJoin>(rel)) {
        mark_tables(as_a<RSubJoin>(rel)->left);
        mark_tables(as_a<RSubJoin>(rel)->right);
    }
}

}  // namespace

void check_where(Expr* w) {
    if (!w) return;
    traver_expr(w, aggr_in_where, nullptr, nullptr);
    if (w->ttype != SysTypeBool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
}

bool expr_contain_aggr(Query* q, Expr* e) { return e && traver_check_expr(e, aggr_of, q, nullptr) == 1; }

void check_where_aggr(Query* q, Expr* w) {
    if (expr_contain_aggr(q, w)) rk_throw(LV_ERROR, ERR_WHERE_AGGR);
}

void check_having(Query* q, Expr* h) {
    if (h) traver_expr(h, illegal_having, q, nullptr);
}

bool expr_not_in_group(Query* q, Expr* e) {
    if (!e) return false;
    GroupWalk w{q, nullptr};
    traver_expr(e, not_in_group, &w, nullptr);
    return w.bad != nullptr;
}

void check_target_list(Query* q) {
    if (!q->group_keys && !q->aggrs) return;
    for (List* l = q->targets; l; l = l->next)
        if (expr_not_in_group(q, as_expr(lfirst(l)))) rk_throw(LV_ERROR, ERR_OUT_ITEM);
}

List* parse_group(Query* q, List* items) {
    SavedPos saved;
    List* out = nullptr;
    List* seen = nullptr;
    for (List* l = items; l; l = l->next) {
        Node* item = static_cast<Node*>(lfirst(l));
        if (is_a<GroupItem>(item)) {
            GroupItem* copy = clone_as(curr_mem(), as_a<GroupItem>(item));
            copy->items = parse_group(q, as_a<GroupItem>(item)->items);
            out = lappend(out, copy);
            continue;
        }
        Expr* e = parse_expr(q, item);
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        int64_t pos;
        if (is_plain_literal(item) && position_of(e, true, &pos)) {
            e = target_at(q, pos);
            if (!e) rk_throw(LV_ERROR, ERR_GROUP_POS_RANGE);
        }
        if (!e->ttype || !e->ttype->cmp) rk_throw(LV_ERROR, ERR_GRP_NO_COMP);
        if (expr_contain_aggr(q, e)) rk_throw(LV_ERROR, ERR_AGGR_GRP_COND);
        if (member(e, seen)) rk_throw(LV_ERROR, ERR_GRP_REPEAT);
        seen = lappend(seen, e);
        GroupRef* g = make_node<GroupRef>();
        g->index = group_key_index(q, e);
        out = lappend(out, g);
    }
    return out;
}

void parse_order(Query* q, List* items) {
    for (List* l = items; l; l = l->next) {
        const SortItem* s = as_a<SortItem>(static_cast<Node*>(lfirst(l)));
        Expr* e = parse_expr(q, s->expr);
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        int64_t pos;
        if (position_of(e, false, &pos)) {
            e = target_at(q, pos);
            if (!e) rk_throw(LV_ERROR, ERR_ORDER_POS_RANGE);
        }
        if (!e->ttype || !e->ttype->cmp)
            rk_throw(LV_ERROR, ERR_NO_COMP_FUNC, e->ttype ? get_type_full_name(e->ttype) : "");
        if (q->aggrs || q->group_keys) {
            if (expr_not_in_group(q, e)) {
                set_pos(as_node(const_cast<SortItem*>(s)));
                rk_throw(LV_ERROR, ERR_ORDER_ITEM_CHECK, strof(as_node(e)));
            }
        } else if (q->distinct && !member(e, q->targets)) {
            set_pos(as_node(const_cast<SortItem*>(s)));
            rk_throw(LV_ERROR, ERR_ORDER_NOT_DISTINCT, strof(as_node(e)));
        }
        for (List* o = q->order_items; o; o = o->next)
            if (as_a<OrderItem>(as_node(lfirst(o)))->expr == as_node(e)) {
                set_pos(as_node(const_cast<SortItem*>(s)));
                const char* name = get_expr_name(e);
                rk_throw(LV_ERROR, ERR_AGGR_REPEAT, name ? name : strof(as_node(e)));
            }
        OrderItem* oi = make_node<OrderItem>();
        oi->expr = as_node(e);
        oi->direction = s->opname && !std::strcmp(s->opname, ">") ? -1 : 1;
        q->order_items = lappend(q->order_items, oi);
    }
}

void parse_for_update(Query* q, List* cols) {
    if (!cols->next && !lfirst(cols)) {
        for (List* l = q->from_list; l; l = l->next) mark_tables(static_cast<Relation*>(lfirst(l)));
        return;
    }
    for (List* l = cols; l; l = l->next) {
        const char* text = static_cast<const char*>(lfirst(l));
        if (!text) continue;
        // column, relation.column or schema.relation.column
        const char* dot = std::strrchr(text, '.');
        const char* column = dot ? dot + 1 : text;
        const std::string qual = dot ? std::string(text, static_cast<size_t>(dot - text)) : std::string();
        DottedName d{nullptr, 0, nullptr};
        if (!qual.empty()) {
            if (std::count(qual.begin(), qual.end(), '.') > 1) rk_throw(LV_ERROR, OBJ_NAME_ERR, text);
            d = split_dotted(qual.c_str());
        }
        ExprAttr* a = parse_attr(q, static_cast<int32_t>(curr_thd()->db_id), d.schema, d.name, column);
        clear_soft_error();
        if (!a) rk_throw(LV_ERROR, ERR_NO_UPD_FIELD, text);
        int32_t attno = a->attno;
        const RTable* t = a->attno < 0 && is_a<RTable>(a->rel) ? as_a<RTable>(a->rel) : base_column(a->rel, &attno);
        if (!t) rk_throw(LV_ERROR, ERR_FIELD_NOT_UPD, text);
        const_cast<RTable*>(t)->is_target = 1;
        a->rel->is_target = 1;
    }
}

}  // namespace zv::sql
