// SELECT analysis. parse_select runs the clauses in their fixed order; the
// select list with its '*' expansion and naming follows; the grouping
// clauses, ORDER BY, FOR UPDATE and the checks of the select list, WHERE
// and HAVING against the grouping are in an_select_group.cpp.
#include "sql/analyze/an_select.h"

#include <cstring>
#include <string>

#include "catalog/cache/cata_name.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_calls.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_connect.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_from.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select_check.h"
#include "sql/analyze/an_subq.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "sql/plan/pl_stmt.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

void set_pos(const Node* raw) {
    const SrcLoc* loc = reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(raw) + sizeof(NodeTag));
    Thd* thd = curr_thd();
    thd->pos[0] = loc->start_off;
    thd->pos[1] = loc->end_off;
    thd->pos[2] = loc->start_pos;
    thd->pos[3] = loc->end_pos;
}

void audit_statement() { an_audit(21, curr_thd()->db_id, 0, 0, nullptr, 0, 0); }

// A new reference to column attno of rel, ahead in q's attribute cache.
ExprAttr* new_star_attr(Query* q, Relation* rel, int32_t attno) {
    ExprAttr* a = make_expr_attr(q->owner, rel, attno, nullptr);
    q->attr_cache = lcons(a, q->attr_cache);
    return a;
}

void add_target(Query* q, Expr* e) { q->targets = lappend(q->targets, e); }

// The raw form of a column that '*' gave, for a view definition's text. A
// column of a join without a name is written as the member's column it
// stands for: a bare name may be ambiguous when the text is read again.
Node* raw_star_column(const Relation* rel, int32_t attno) {
    while (!(rel->alias && rel->alias[0]) && !(rel->name && rel->name[0]) && !rel->columns[attno]->merged &&
           is_a<ExprAttr>(rel->columns[attno]->expr)) {
        const ExprAttr* a = as_a<ExprAttr>(rel->columns[attno]->expr);
        rel = a->rel;
        attno = a->attno;
    }
    const char* qual = rel->alias && rel->alias[0] ? rel->alias : rel->name;
    std::string text = qual && qual[0] ? std::string(qual) + "." : std::string();
    text += rel->names[attno];
    TargetNode* t = make_node<TargetNode>();
    t->value = as_node(names2ident(mc_strdup(curr_mem(), text.c_str())));
    return as_node(t);
}

struct TargetState {
    Query* q;
    List* raw_out;
    bool keep_raw;
};

// Every listed column of rel, in order.
void expand_relation(TargetState& st, Relation* rel) {
    for (int32_t i = 0; i < rel->ncols; ++i) {
        if (is_unlisted_column(rel, i)) continue;
        add_target(st.q, as_expr(new_star_attr(st.q, rel, i)));
        if (st.keep_raw) st.raw_out = lappend(st.raw_out, raw_star_column(rel, i));
    }
    rel->referenced = 1;
}

// Whether the join column is the member's column (followed down through
// the joins between them).
bool comes_from(const Relation* join, int32_t attno, const Relation* member) {
    const Relation* r = join;
    while (r && attno >= 0 && attno < r->ncols) {
        if (r == member) return true;
        const RelColumn* c = r->columns[attno];
        if (!c || c->merged || !is_a<ExprAttr>(c->expr)) return false;
        attno = as_a<ExprAttr>(c->expr)->attno;
        r = as_a<ExprAttr>(c->expr)->rel;
        if (r == member) return true;
    }
    return false;
}

// The cached reference to column attno of rel, or a new one.
ExprAttr* cached_or_new(Query* q, Relation* rel, int32_t attno) {
    for (List* l = q->attr_cache; l; l = l->next) {
        ExprAttr* a = as_a<ExprAttr>(as_node(lfirst(l)));
        if (a->rel == rel && a->attno == attno && a->row_kind == 0 && !a->name) return a;
    }
    return new_star_attr(q, rel, attno);
}

// 'name.*': the relation so named, or the columns of a join that come from
// its member so named.
void expand_qualified_star(TargetState& st, const Attr* a) {
    if (!a->name || !a->name[0]) rk_throw(LV_ERROR, ERR_PARSE);
    bool found = false;
    for (List* l = st.q->from_list; l; l = l->next) {
        Relation* rel = static_cast<Relation*>(lfirst(l));
        if (cmp_rela_name(rel, a->name)) {
            expand_relation(st, rel);
            return;
        }
        if (!is_a<RSubJoin>(rel)) continue;
        const Relation* member = get_join_member(as_a<RSubJoin>(rel), a->name);
        if (!member) continue;
        found = true;
        for (int32_t i = 0; i < rel->ncols; ++i) {
            const RelColumn* c = rel->columns[i];
            if (c->merged || !is_a<ExprAttr>(c->expr) || !comes_from(rel, i, member) || is_unlisted_column(rel, i))
                continue;
            add_target(st.q, as_expr(cached_or_new(st.q, rel, i)));
            if (st.keep_raw) st.raw_out = lappend(st.raw_out, raw_star_column(rel, i));
        }
        rel->referenced = 1;
    }
    if (!found) rk_throw(LV_ERROR, ERR_STAR_TAB_NOT_IN_FROM, a->name);
}

// The bare '*', after the other targets: every listed column not already
// a target.
void expand_star(TargetState& st) {
    List* before = st.q->targets;
    for (List* l = st.q->from_list; l; l = l->next) {
        Relation* rel = static_cast<Relation*>(lfirst(l));
        for (int32_t i = 0; i < rel->ncols; ++i) {
            if (is_unlisted_column(rel, i)) continue;
            bool listed = false;
            for (List* t = before; t && !listed; t = t->next) {
                const Node* n = static_cast<const Node*>(lfirst(t));
                listed = is_a<ExprAttr>(n) && as_a<ExprAttr>(n)->rel == rel && as_a<ExprAttr>(n)->attno == i;
            }
            if (listed) continue;
            add_target(st.q, as_expr(new_star_attr(st.q, rel, i)));
            if (st.keep_raw) st.raw_out = lappend(st.raw_out, raw_star_column(rel, i));
        }
        rel->referenced = 1;
    }
}

// NEW.x and OLD.x name a trigger's rows, and no trigger is being compiled.
bool names_trigger_row(const Node* value) {
    if (!is_a<Ident>(value)) return false;
    const Ident* id = as_a<Ident>(value);
    if (!id->name || !id->next || !id->next->name || id->next->next) return false;
    return cata_name_eq(id->name, "NEW") || cata_name_eq(id->name, "OLD");
}

// The target named by the written alias. An expression node may stand in
// several places (a cached column, a shared call or aggregate, a group key,
// an earlier target), so the alias goes on a copy and names this target
// alone; the grouping and the planner take the copy for its expression. A
// window function or a sub-query is made for the one place it is written
// and is listed by the query under its node: it takes the alias itself,
// and a copy of a window that is already a target is listed too.
Expr* name_target(Query* q, Expr* e, const char* alias) {
    if (!alias || (e->name && cata_name_eq(e->name, alias))) return e;
    const bool made_here = (is_a<ExprWindow>(e) || is_a<ExprSubLink>(e)) && !member(e, q->targets);
    if (!made_here) {
        e = dup_expr(curr_mem(), e);
        if (is_a<ExprWindow>(e)) q->windows = lappend(q->windows, e);
    }
    e->name = const_cast<char*>(alias);
    return e;
}

int32_t literal_int(const Node* value) { return value ? int_value(reinterpret_cast<const Value*>(value)) : 0; }

}  // namespace

List* parse_targets(Query* q, List* raw) {
    TargetState st{q, nullptr, q->mode == ANALYSE_VIEW_DEF};
    bool star = false;
    for (List* l = raw; l; l = l->next) {
        TargetNode* t = as_a<TargetNode>(static_cast<Node*>(lfirst(l)));
        if (!t->value) {
            q->targets = lappend(q->targets, nullptr);
            if (st.keep_raw) st.raw_out = lappend(st.raw_out, t);
            continue;
        }
        if (is_a<Attr>(t->value)) {
            const Attr* a = as_a<Attr>(t->value);
            const bool bare = !a->cols && a->name && !std::strcmp(a->name, "*");
            const bool qualified = a->cols && !a->cols->next && !std::strcmp(static_cast<const char*>(lfirst(a->cols)), "*");
            if (bare) {
                set_pos(as_node(t));
                if (!q->from_list) rk_throw(LV_ERROR, ERR_NO_FROM_TABLE);
                star = true;
                continue;
            }
            if (qualified) {
                set_pos(as_node(t));
                expand_qualified_star(st, a);
                continue;
            }
        }
        if (names_trigger_row(t->value)) {
            set_pos(as_node(t));
            rk_throw(LV_ERROR, ERR_NEW_OLD_OUTSIDE_TRIG);
        }
        Expr* e = parse_expr(q, t->value);
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        add_target(q, name_target(q, e, t->label));
        if (st.keep_raw) st.raw_out = lappend(st.raw_out, t);
    }
    if (star) expand_star(st);
    return st.raw_out;
}

void add_rowid_targets(Query* q) {
    const DBC* session = curr_thd()->session;
    if (!session || !session->return_rowid || q->parent || q->setop || q->into_list || q->into_table || q->distinct ||
        q->aggrs || q->group_keys || q->grouping)
        return;
    for (List* l = q->from_list; l; l = l->next) {
        Relation* rel = static_cast<Relation*>(lfirst(l));
        if (!is_a<RTable>(rel)) continue;
        // A reference of its own: a ROWID the client selected keeps its flags.
        ExprAttr* rowid = new_star_attr(q, rel, -1);
        rowid->flags |= TARGET_ADDED_ROWID;
        add_target(q, as_expr(rowid));
    }
}

Query* parse_query_stmt(Query* parent, SelectStmt* s, int mode, List* req_params) {
    CallsScope scope;
    return s->set_op != SETOP_NONE ? parse_setop(parent, s, mode, req_params)
                                   : parse_select(parent, s, mode, req_params);
}

Query* parse_select(Query* parent, SelectStmt* s, int mode, List* req_params) {
    CallsScope scope;
    audit_statement();
    Query* q = make_query(QUERY_SELECT, parent, mode, req_params, s->lock_wait, s->parallel);
    q->phase = PHASE_FROM;
    if (!s->from) {
        TabNode* dual = make_node<TabNode>();
        dual->relname = mc_strdup(curr_mem(), "DUAL");
        s->from = lappend(nullptr, dual);
    }
    parse_from_clause(q, s->from, REL_READ);

    q->phase = PHASE_TARGETS;
    List* expanded = parse_targets(q, s->targets);
    if (mode == ANALYSE_VIEW_DEF && expanded) s->targets = expanded;
    if (!q->targets) rk_throw(LV_ERROR, ERR_NO_OUTPUT_ITEM);

    q->phase = PHASE_WHERE;
    if (s->where) {
        Expr* w = parse_where_cond(q, s->where);
        check_where(w);
        q->where = as_node(w);
    }

    q->phase = PHASE_GROUP;
    q->distinct = s->distinct;
    q->grouping = parse_group(q, s->group_by);
    // A plain key list needs no structure beside the keys.
    bool plain = true;
    for (List* l = q->grouping; l && plain; l = l->next) plain = is_a<GroupRef>(lfirst(l));
    if (plain) q->grouping = nullptr;
    if (s->having) {
        Expr* h = parse_expr(q, s->having);
        if (h && h->ttype != SysTypeBool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
        check_having(q, h);
        q->having = as_node(h);
    }

    q->phase = PHASE_ORDER;
    if (s->with_ties) {
        if (!s->order_by || !s->limit) rk_throw(LV_ERROR, ERR_TAB_DROPPED);
        q->with_ties = 1;
    }
    if (s->level) parse_level_tree(q, s->level);
    parse_order(q, s->order_by);
    q->phase = PHASE_DONE;

    if (s->into_vars) {
        q->into_list = s->into_vars;
        q->bulk = s->bulk;
    }
    if (s->for_update) parse_for_update(q, s->for_update);
    q->into_table = s->into_table;
    q->into_flag = s->into_temp;
    check_target_list(q);
    check_where_aggr(q, as_expr(q->where));
    q->limit = s->limit ? literal_int(s->limit) : -1;
    q->offset = s->offset ? literal_int(s->offset) : 0;
    if (s->snapshot) {
        q->snapshot = 1;
        q->snap_id = s->snap_id;
        q->snap_after = s->snap_after;
        q->snap_start = s->snap_start;
        q->snap_target = s->snap_target;
    }
    return q;
}

}  // namespace zv::sql
