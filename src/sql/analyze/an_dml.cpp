// INSERT, UPDATE and DELETE analysis, one function per statement after the
// common start (the Query and the statement's audit event); WHERE CURRENT
// OF names a declared cursor of the session (stmt_curof.h).
#include "sql/analyze/an_dml.h"

#include <cstring>

#include "catalog/cache/cata_name.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_calls.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_from.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_select_check.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_curof.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The audit runs before the Query exists and before a relation is opened, so it carries the
// database id but no target. The null second argument of make_query is the parent, which these
// statements do not have.
Query* start_query(uint32_t kind, int mode, List* req_params, int32_t lock_wait, int32_t parallel) {
    // The statement's audit event: INSERT 18, UPDATE 19, DELETE 20.
    const int32_t event = kind == QUERY_INSERT ? 18 : kind == QUERY_UPDATE ? 19 : 20;
    const int32_t action = kind == QUERY_INSERT ? 1 : kind == QUERY_UPDATE ? 2 : 3;
    an_audit(event, curr_thd()->db_id, 0, 0, nullptr, kind == QUERY_INSERT ? 0 : 5, action);
    return make_query(kind, nullptr, mode, req_params, lock_wait, parallel);
}

// q->aggrs covers the whole Query, not just this condition, so the callers run this before
// parse_returning; an aggregate in RETURNING would otherwise be reported with the WHERE error in
// aggr_row. A null result is valid here: there was no WHERE, or parse_expr moved an outer-join
// comparison into FROM and left no condition.
Expr* parse_where(Query* q, Node* raw, ErrRowOf<> aggr_row) {
    Expr* w = parse_expr(q, raw);
    if (q->aggrs) rk_throw(LV_ERROR, aggr_row);
    if (w && w->ttype != SysTypeBool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
    return w;
}

Cursor* named_cursor(const char* name) {
    // Without a session the lookup is skipped, and the statement fails with the same error as for
    // an unknown name.
    Cursor* c = curr_thd()->session ? find_cursor(curr_thd()->session, name) : nullptr;
    if (!c) rk_throw(LV_ERROR, ERR_CURSOR_NO_EXIST, name);
    return c;
}

// DELETE through a cursor: it must read its one table with a plain table
// scan, and that table must be the target's.
Cursor* delete_cursor(const char* name, const Relation* target) {
    Cursor* c = named_cursor(name);
    // A target that is not an RTable leaves want null, so cursor_scan_of has no table to match the
    // scan against.
    const Table* want = is_a<RTable>(target) ? as_a<RTable>(target)->table : nullptr;
    const CursorScan scan = cursor_scan_of(c, want);
    if (scan == CursorScan::NONE) rk_throw(LV_ERROR, ERR_DEL_NO_MODI_CURSOR, name);
    if (scan == CursorScan::OTHER)
        rk_throw(LV_ERROR, ERR_CURSOR_NO_BASE_TAB, name, target->alias ? target->alias : target->name ? target->name : "");
    return c;
}

// Whether the chain is a dotted name (no call, parameter or variable).
bool plain_name(const Ident* id) {
    // Every link of the chain is checked, so s.t.c passes, while a call or a parameter at any
    // position refuses the whole name.
    for (; id; id = id->next)
        if (id->kind != IDENT_NAME || !id->name || id->args) return false;
    return true;
}

// q's FROM list replaced while it lives.
struct FromSwap {
    Query* q;
    List* saved;
    // The list in place before is put back by the destructor, also when an error unwinds. Changes
    // made to from_list during the swap go with the temporary list.
    FromSwap(Query* query, List* from) : q(query), saved(query->from_list) { q->from_list = from; }
    ~FromSwap() { q->from_list = saved; }
    FromSwap(const FromSwap&) = delete;
    FromSwap& operator=(const FromSwap&) = delete;
};

// The column a SET item changes, among the update targets only.
ExprAttr* set_target(Query* q, const Ident* target) {
    // A soft error left by an earlier lookup would be taken for this one's at the reraise below,
    // so it is cleared first.
    clear_soft_error();
    if (!plain_name(target)) rk_throw(LV_ERROR, ERR_UPD_STRUCT_NO_SUPPORT);
    Expr* e;
    {
        // With the full FROM list in place, a SET name could resolve to a relation that is only
        // read. The inner block ends the swap before the result is examined.
        FromSwap only_targets(q, q->update_rels);
        e = parse_ident(q, target);
    }
    if (!is_a<ExprAttr>(e)) {
        // A null result with a soft error pending means parse_ident has already recorded the
        // precise reason, which is raised as it stands. Anything else that is not a column gets
        // the general error with the written name.
        if (!e && soft_error_pending()) rk_throw(LV_RERAISE, NO_ERR);
        rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, ident2names(target));
    }
    clear_soft_error();
    ExprAttr* a = as_a<ExprAttr>(e);
    // Column numbers start at 0; a name that resolves to a negative one can be found but not
    // assigned.
    if (a->attno < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_MODI, ident2names(target));
    return a;
}

// A TSQL SET item's column (a name, or an Attr of qualifier.column with
// the qualifier's parts joined by dots) as the name chain set_target
// resolves.
const Ident* tsql_set_column(const Node* column) {
    if (column && is_a<Ident>(column)) return as_a<Ident>(column);
    if (!column || !is_a<Attr>(column)) rk_throw(LV_ERROR, ERR_UPD_STRUCT_NO_SUPPORT);
    const Attr* a = as_a<Attr>(column);
    Ident* head = nullptr;
    Ident* last = nullptr;
    auto add = [&](char* name) {
        Ident* p = make_node<Ident>();
        p->kind = IDENT_NAME;
        p->name = name;
        (last ? last->next : head) = p;
        last = p;
    };
    // The loop writes a terminator over each dot, so it works on a copy and leaves the raw tree
    // intact. The new Ident nodes point into that copy. For example, the name "s.t" with the
    // column list (c) gives the chain s, t, c.
    char* qual = mc_strdup(curr_mem(), a->name ? a->name : "");
    for (char* part = qual;;) {
        char* dot = std::strchr(part, '.');
        if (dot) *dot = 0;
        add(part);
        if (!dot) break;
        part = dot + 1;
    }
    for (List* c = a->cols; c; c = lnext(c)) add(static_cast<char*>(lfirst(c)));
    return head;
}

}  // namespace

List* parse_insert_values(Query* q, List* row) {
    List* out = nullptr;
    for (List* l = row; l; l = l->next) {
        const TargetNode* t = as_a<TargetNode>(static_cast<Node*>(lfirst(l)));
        Expr* e = t->value ? parse_expr(q, t->value) : nullptr;
        // Raising here keeps a null entry in the row unambiguous: it can only come from a missing
        // raw value, which means DEFAULT.
        if (t->value && !e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        if (e && t->label) {
            // parse_expr may return a node shared with other uses, such as a cached column or an
            // operator found in q->calls. Setting the label on that node would rename them all, so
            // the label goes on a copy.
            e = dup_expr(curr_mem(), e);
            e->name = t->label;
        }
        out = lappend(out, e);
    }
    return out;
}

void parse_returning(Query* q, List* targets, List* into, bool bulk) {
    q->in_returning = 1;
    for (List* l = targets; l; l = l->next) {
        const TargetNode* t = as_a<TargetNode>(static_cast<Node*>(lfirst(l)));
        Expr* e = t->value ? parse_expr(q, t->value) : nullptr;
        // Unlike in a VALUES row, a missing value is an error here, since RETURNING has no
        // DEFAULT.
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        q->returning = lappend(q->returning, e);
    }
    q->into_list = into;
    q->bulk = bulk ? 1 : 0;
    q->in_returning = 0;
}

Query* parse_insert(InsertStmt* s, int mode, List* req_params) {
    CallsScope scope;
    Query* q = start_query(QUERY_INSERT, mode, req_params, s->lock_wait, s->parallel);
    // The target is recorded in target_rel and not added to from_list; RETURNING gets to see its
    // columns through the FromSwap at the end.
    Relation* target = parse_relation(q, as_node(s->relation), REL_INSERT);
    target->is_target = 1;
    q->target_rel = target;
    for (List* l = s->columns; l; l = l->next) {
        const Ident* id = as_a<Ident>(static_cast<Node*>(lfirst(l)));
        // A column named twice, or not at all in the table, is refused
        // here rather than met when rows are built.
        int32_t found = -1;
        // Dropped columns keep their slot in the relation, so they are skipped by flag and their
        // names count as absent.
        for (int32_t i = 0; i < target->ncols && found < 0; ++i)
            if (!target->columns[i]->dropped && cata_name_eq(target->names[i], id->name)) found = i;
        if (found < 0) rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, id->name);
        for (List* c = q->insert_cols; c; c = c->next)
            if (cata_name_eq(static_cast<const char*>(lfirst(c)), id->name)) rk_throw(LV_ERROR, ERR_SAME_NAME_FIELD, id->name);
        q->insert_cols = lappend(q->insert_cols, id->name);
    }
    if (s->query) {
        q->insert_query = parse_query_stmt(q, s->query, mode, req_params);
    } else {
        for (List* l = s->rows; l; l = l->next) {
            Node* row = static_cast<Node*>(lfirst(l));
            // An entry of values_rows has one of two forms: a ConstRows block, which holds a run
            // of literal rows, or a list of analysed values for a single row.
            void* values = is_a<ConstRows>(row) ? static_cast<void*>(parse_const_rows(as_a<ConstRows>(row)))
                                                : parse_insert_values(q, reinterpret_cast<List*>(row));
            q->values_rows = lappend(q->values_rows, values);
            q->targets = nullptr;
        }
    }
    {
        // RETURNING reads the inserted row: the target's columns.
        FromSwap target_only(q, lappend(nullptr, target));
        parse_returning(q, s->returning, s->into_vars, s->bulk);
    }
    return q;
}

Query* parse_update(UpdateStmt* s, int mode, List* req_params) {
    CallsScope scope;
    Query* q = start_query(QUERY_UPDATE, mode, req_params, s->lock_wait, s->parallel);
    if (!s->from) {
        parse_from_clause(q, s->relations, REL_UPDATE);
        // Without a FROM clause the updated relations are also the ones read, so both fields share
        // one list.
        q->update_rels = q->from_list;
    } else {
        parse_from_clause(q, s->from, REL_READ);
        for (List* l = s->relations; l; l = l->next) {
            Node* item = static_cast<Node*>(lfirst(l));
            // FROM is analysed first so that a target also named there is reused instead of being
            // opened as a second relation. With FROM t, u and target t the list stays t, u; with
            // FROM u alone, t is appended and the list becomes u, t.
            Relation* r = is_a<TabNode>(item) ? find_parsed_relation(q, as_a<TabNode>(item), REL_UPDATE) : nullptr;
            if (!r) {
                r = parse_relation(q, item, REL_UPDATE);
                if (!r) rk_throw(LV_ERROR, ERR_EXPR_UNKNOWN);
                q->from_list = lappend(q->from_list, r);
            }
            q->update_rels = lappend(q->update_rels, r);
        }
    }
    for (List* l = q->update_rels; l; l = l->next) static_cast<Relation*>(lfirst(l))->is_target = 1;
    for (List* l = s->set_list; l; l = l->next) {
        const SetTargetNode* item = as_a<SetTargetNode>(static_cast<Node*>(lfirst(l)));
        SetItem* si = make_node<SetItem>();
        // TSQL keeps the changed column apart from the variable it assigns.
        si->target = set_target(q, item->target ? item->target : tsql_set_column(item->column));
        Expr* v = item->value ? parse_expr(q, item->value) : nullptr;
        if (item->value && !v) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        // Each value is checked as it is analysed, so an aggregate in SET gets its own error
        // before parse_where looks at q->aggrs.
        if (v && expr_contain_aggr(q, v)) rk_throw(LV_ERROR, ERR_UPD_SET_AGGR);
        si->value = as_node(v);
        q->set_items = lappend(q->set_items, si);
    }
    q->where = as_node(parse_where(q, s->where, ERR_UPD_EXPR_AGGR));
    if (s->cursor) q->cursor = named_cursor(s->cursor);
    parse_returning(q, s->returning, s->into_vars, s->bulk);
    return q;
}

Query* parse_delete(DeleteStmt* s, int mode, List* req_params) {
    CallsScope scope;
    Query* q = start_query(QUERY_DELETE, mode, req_params, s->lock_wait, s->parallel);
    Relation* target = nullptr;
    if (s->from) {
        parse_from_clause(q, s->from, REL_READ);
        // As in parse_update, a target already listed in FROM is reused, and one that is not is
        // opened and appended, so WHERE can name its columns either way.
        target = find_parsed_relation(q, s->target, REL_DELETE);
        if (!target) {
            target = parse_relation(q, as_node(s->target), REL_DELETE);
            q->from_list = lappend(q->from_list, target);
        }
    } else {
        target = parse_relation(q, as_node(s->target), REL_DELETE);
        q->from_list = lappend(q->from_list, target);
    }
    target->is_target = 1;
    q->target_rel = target;
    q->where = as_node(parse_where(q, s->where, ERR_DEL_EXPR_AGGR));
    // This check comes after the target is resolved because it compares the table scanned by the
    // cursor with the target's.
    if (s->cursor) q->cursor = delete_cursor(s->cursor, target);
    parse_returning(q, s->returning, s->into_vars, s->bulk);
    return q;
}

}  // namespace zv::sql
