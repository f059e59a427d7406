// Writes through views. First the view facts: a view column's base column
// (through nested views), the base-table entries of a join view and which
// of them keeps its key, and the check conditions gathered from the view
// bodies. Then the merge of a view body into the statement, and the three
// statements' entries.
#include "sql/plan/dml/view_dml.h"

#include <utility>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_name.h"
#include "catalog/index/cata_index.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "exec/eval/node.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_view.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_auth.h"
#include "txn/lock/lock.h"

namespace zv::sql {

namespace {

RSubQry* as_view(Relation* r) {
    if (!r || !is_a<RSubQry>(r)) return nullptr;
    RSubQry* s = as_a<RSubQry>(r);
    return s->is_view && s->view ? s : nullptr;
}

Relation* as_rel(RSubQry* v) { return reinterpret_cast<Relation*>(v); }

[[noreturn]] void refuse(const Relation* r) {
    rk_throw(LV_ERROR, ERR_NO_MODI_VIEW, r && r->name ? r->name : "SubQry");
}

void need_updatable(RSubQry* v) {
    if (!v->view->updatable) refuse(as_rel(v));
}

// The base column behind column col of view v, followed through nested
// views; with checked, every view on the way must be updatable. *inner
// gets the view whose body holds the table. False for an expression or a
// pseudo-column.
bool resolve(RSubQry* v, int32_t col, bool checked, RTable** rel, int32_t* attno, RSubQry** inner) {
    for (;;) {
        if (checked) need_updatable(v);
        if (col < 0 || col >= v->view->ncols) return false;
        const ViewCol& c = v->view->cols[col];
        if (c.kind == VCOL_BASE && c.col >= 0) {
            *rel = as_a<RTable>(c.rel);
            *attno = c.col;
            if (inner) *inner = v;
            return true;
        }
        if (c.kind != VCOL_VIEW) return false;
        v = as_view(c.rel);
        col = c.col;
    }
}

// The view's owner must hold the right on the table it changes.
void owner_may(RSubQry* inner, const RTable* t, int32_t code) {
    UserSwitch as_owner(inner->view->owner);
    if (!an_table_auth(t->table, -1, code)) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

// The base table is written: its lock is raised and its scans take rows
// for update.
void mark_changed(RTable* t) {
    Relation* r = reinterpret_cast<Relation*>(t);
    if (!r->is_target)
        chg_lock(table_lock_id(static_cast<int32_t>(r->db_id), static_cast<int32_t>(r->obj_id)), LOCK_IS, LOCK_IX, -1);
    r->is_target = 1;
}

// --- check conditions --------------------------------------------------------

Expr* base_copy(Expr* e);

Expr* copy_child(Expr* e, void* root, void*) { return e == root ? e : base_copy(e); }

// A copy of e of its own (so that compiling it leaves the statement's
// nodes alone) in which view and join columns are replaced by what
// supplies them, down to base-table columns.
Expr* base_copy(Expr* e) {
    if (!e) return nullptr;
    if (is_a<ExprAttr>(e)) {
        const ExprAttr* a = as_a<ExprAttr>(as_node(e));
        Relation* r = a->rel;
        if (r && a->attno >= 0 && a->attno < r->ncols) {
            if (RSubQry* v = as_view(r)) return base_copy(as_expr(nth(a->attno, v->query->targets)));
            if (is_a<RSubJoin>(r) && r->columns[a->attno] && r->columns[a->attno]->expr)
                return base_copy(r->columns[a->attno]->expr);
        }
    }
    Expr* d = dup_expr(curr_mem(), e);
    if (d == e) return e;
    d->compiled = nullptr;
    return traver_modify_expr(d, copy_child, d, nullptr);
}

void inner_join_conds(Relation* r, std::vector<Expr*>* out) {
    if (!is_a<RSubJoin>(r) || as_a<RSubJoin>(r)->jtype != JOIN_INNER) return;
    for (List* l = and_to_list(as_expr(r->join_cond)); l; l = l->next) out->push_back(as_expr(lfirst(l)));
    inner_join_conds(as_a<RSubJoin>(r)->left, out);
    inner_join_conds(as_a<RSubJoin>(r)->right, out);
}

void gather_checks(RSubQry* v, bool keep, std::vector<Expr*>* out);

void nested_checks(Relation* r, bool keep, std::vector<Expr*>* out) {
    if (RSubQry* n = as_view(r)) {
        gather_checks(n, keep, out);
    } else if (is_a<RSubJoin>(r)) {
        nested_checks(as_a<RSubJoin>(r)->left, keep, out);
        nested_checks(as_a<RSubJoin>(r)->right, keep, out);
    }
}

// The conditions in force for a write through v: its own when it has the
// option or keep (an enclosing view has it), and those of the views below
// by the same rule.
void gather_checks(RSubQry* v, bool keep, std::vector<Expr*>* out) {
    keep = keep || v->view->option == VIEW_CHECK_OPTION;
    Query* body = v->query;
    if (keep) {
        for (List* l = and_to_list(as_expr(body->where)); l; l = l->next) out->push_back(as_expr(lfirst(l)));
        for (List* l = body->from_list; l; l = l->next) inner_join_conds(static_cast<Relation*>(lfirst(l)), out);
    }
    for (List* l = body->from_list; l; l = l->next) nested_checks(static_cast<Relation*>(lfirst(l)), keep, out);
}

// Whether a column of owner belongs to one of the sub-queries in links
// (or to a sub-query within one).
bool inside(const Query* owner, const std::vector<const Query*>& links) {
    for (const Query* l : links)
        for (const Query* q = owner; q; q = q->parent)
            if (q == l) return true;
    return false;
}

// What a condition reads: the sub-queries met so far (the walk sees a link
// before the columns of its query) and whether it reads a column of the
// statement other than those of rel.
struct OnlyRel {
    const Relation* rel;
    std::vector<const Query*> links;
    bool other = false;
};

signed char only_rel(Expr* e, void* arg, void*) {
    auto* o = static_cast<OnlyRel*>(arg);
    if (is_a<ExprSubLink>(e)) {
        if (const Query* q = as_a<ExprSubLink>(as_node(e))->query) o->links.push_back(q);
    } else if (is_a<ExprAttr>(e)) {
        const ExprAttr* a = as_a<ExprAttr>(as_node(e));
        if (!inside(a->owner, o->links) && (a->rel != o->rel || a->attno < 0)) o->other = true;
    }
    return 1;
}

// The check of table t written through v: the conditions in force that
// read t alone, apart from the sub-queries' own relations.
Expr* check_for(RSubQry* v, const RTable* t) {
    std::vector<Expr*> conds;
    gather_checks(v, false, &conds);
    Expr* out = nullptr;
    for (Expr* c : conds) {
        Expr* e = base_copy(c);
        OnlyRel o{reinterpret_cast<const Relation*>(t), {}};
        traver_expr(e, only_rel, &o, nullptr);
        if (!o.other) out = make_and_expr(out, e);
    }
    return out;
}

// The columns of the written row in a check, their compiled forms saved:
// those outside its sub-queries, and so also the sub-queries' references
// to the row.
struct NewRowCols {
    MemCtx* ctx;
    std::vector<const Query*> links;
    std::vector<std::pair<Expr*, Eval*>> saved;
};

signed char bind_new_row(Expr* e, void* arg, void*) {
    auto* b = static_cast<NewRowCols*>(arg);
    if (is_a<ExprSubLink>(e)) {
        if (const Query* q = as_a<ExprSubLink>(as_node(e))->query) b->links.push_back(q);
        return 1;
    }
    if (!is_a<ExprAttr>(e)) return 1;
    const ExprAttr* a = as_a<ExprAttr>(as_node(e));
    if (inside(a->owner, b->links)) return 1;
    const TypeID type = a->ttype ? a->ttype->type_id : TypeID::None;
    b->saved.emplace_back(e, e->compiled);
    e->compiled = make_new_data(b->ctx, a->attno, type, a->table_cs, a->thread_cs);
    return 1;
}

signed char forget_compiled(Expr* e, void*, void*) {
    e->compiled = nullptr;
    return 1;
}

// --- join views: the table whose rows a delete removes ----------------------

void base_entries(Relation* r, std::vector<RTable*>* out) {
    if (is_a<RTable>(r)) {
        out->push_back(as_a<RTable>(r));
    } else if (is_a<RSubJoin>(r) && as_a<RSubJoin>(r)->jtype == JOIN_INNER) {
        base_entries(as_a<RSubJoin>(r)->left, out);
        base_entries(as_a<RSubJoin>(r)->right, out);
    } else if (RSubQry* n = as_view(r)) {
        for (List* l = n->query->from_list; l; l = l->next) base_entries(static_cast<Relation*>(lfirst(l)), out);
    }
}

// Whether the view shows every key column of a primary or unique index of
// entry t.
bool key_covered(RSubQry* v, const RTable* t) {
    const int32_t n = cata_table(t->table)->index_count;
    for (int32_t i = 0; i < n; ++i) {
        const CataIndex* idx = cata_table(t->table)->indexes[i];
        if (!idx->is_primary && !idx->is_unique) continue;
        bool all = true;
        for (int32_t k = 0; k < idx->idx.key_num && all; ++k) {
            const int32_t field = idx->idx.keys[k];
            bool shown = false;
            for (int32_t c = 0; c < v->view->ncols && !shown; ++c) {
                RTable* rel = nullptr;
                int32_t attno = -1;
                shown = resolve(v, c, false, &rel, &attno, nullptr) && rel == t && attno == field;
            }
            all = shown;
        }
        if (all) return true;
    }
    return false;
}

// The FROM entry of a join view a delete goes down to: the entry of its
// one base table that keeps its key and occurs once.
Relation* key_entry(RSubQry* v) {
    std::vector<RTable*> entries;
    for (List* l = v->query->from_list; l; l = l->next) base_entries(static_cast<Relation*>(lfirst(l)), &entries);
    RTable* chosen = nullptr;
    for (RTable* t : entries) {
        int32_t seen = 0;
        for (const RTable* u : entries) seen += u->table == t->table ? 1 : 0;
        if (seen > 1 || !key_covered(v, t)) continue;
        if (chosen) rk_throw(LV_ERROR, ERR_VIEW_MANY_KEY_TAB, v->view->name);
        chosen = t;
    }
    if (!chosen) rk_throw(LV_ERROR, ERR_VIEW_NO_KEY_TAB, v->view->name);
    Relation* last = nullptr;
    for (List* l = v->query->from_list; l; l = l->next) {
        last = static_cast<Relation*>(lfirst(l));
        if (last == reinterpret_cast<Relation*>(chosen)) return last;
    }
    return last;
}

// --- merging a view body into the statement ----------------------------------

struct Owners {
    Query* from;
    Query* to;
};

signed char reown(Expr* e, void* arg, void*) {
    auto* o = static_cast<Owners*>(arg);
    if (is_a<ExprAttr>(e) && as_a<ExprAttr>(as_node(e))->owner == o->from) as_a<ExprAttr>(as_node(e))->owner = o->to;
    return 1;
}

void reown_node(Node* n, Owners* o) {
    if (n) traver_expr(as_expr(n), reown, o, nullptr);
}

void reown_rel(Relation* r, Owners* o) {
    reown_node(r->join_cond, o);
    reown_node(r->cons_cond, o);
    if (!is_a<RSubJoin>(r)) return;
    for (int32_t i = 0; i < r->ncols; ++i)
        if (r->columns[i]) reown_node(as_node(r->columns[i]->expr), o);
    reown_rel(as_a<RSubJoin>(r)->left, o);
    reown_rel(as_a<RSubJoin>(r)->right, o);
}

Expr* redirect_cb(Expr* e, void* q, void* rel) { return redir_expr_to(e, static_cast<Query*>(q), static_cast<Relation*>(rel)); }

Node* redirect(Node* n, Query* q, Relation* rel) {
    return n ? as_node(traver_modify_expr(as_expr(n), redirect_cb, q, rel)) : nullptr;
}

void redirect_list(List* l, Query* q, Relation* rel) {
    for (; l; l = l->next) l->value = reinterpret_cast<uintptr_t>(redirect(static_cast<Node*>(lfirst(l)), q, rel));
}

// A body whose rows are those of its FROM entries under its WHERE: what
// the merge carries over is its conditions and sub-queries. Its ORDER BY
// says nothing of which rows a write changes.
bool plain_body(const Query* b) {
    return b && !b->setop && b->from_list && !b->outer_refs && !b->uses_rownum && !b->connect_by && !b->windows &&
           b->limit < 0 && b->offset == 0 && !b->snapshot;
}

// Sub-query sq (or one nested in it) read the columns of from, which now
// stand in to: its outer query is to.
void repoint_outer(Query* sq, const Query* from, Query* to) {
    if (sq->parent == from) sq->parent = to;
    for (List* l = sq->outer_refs; l; l = l->next)
        if (lfirst(l) == from) l->value = reinterpret_cast<uintptr_t>(to);
    for (List* l = sq->sublinks; l; l = l->next)
        if (Query* sub = as_a<ExprSubLink>(static_cast<Node*>(lfirst(l)))->query) repoint_outer(sub, from, to);
}

// View v, a FROM entry of q, is replaced by its body's entries: q's
// references to its columns read what supplies them and its WHERE joins
// q's.
void merge_view(Query* q, RSubQry* v) {
    Relation* rel = as_rel(v);
    Query* body = v->query;
    if (!plain_body(body) || !member(rel, q->from_list)) refuse(rel);
    Owners o{body, q};
    for (List* l = body->targets; l; l = l->next) reown_node(static_cast<Node*>(lfirst(l)), &o);
    reown_node(body->where, &o);
    for (List* l = body->from_list; l; l = l->next) reown_rel(static_cast<Relation*>(lfirst(l)), &o);
    for (List* l = body->attr_cache; l; l = l->next) reown_node(static_cast<Node*>(lfirst(l)), &o);
    List* attrs = nullptr;
    for (List* l = q->attr_cache; l; l = l->next)
        if (as_a<ExprAttr>(static_cast<Node*>(lfirst(l)))->rel != rel) attrs = lappend(attrs, lfirst(l));
    for (List* l = body->attr_cache; l; l = l->next)
        if (!member(lfirst(l), attrs)) attrs = lappend(attrs, lfirst(l));
    q->attr_cache = attrs;
    for (List* l = body->calls; l; l = l->next) q->calls = lappend(q->calls, lfirst(l));
    for (List* l = body->sublinks; l; l = l->next) {
        if (Query* sq = as_a<ExprSubLink>(static_cast<Node*>(lfirst(l)))->query) repoint_outer(sq, body, q);
        q->sublinks = lappend(q->sublinks, lfirst(l));
    }
    redirect_list(q->targets, q, rel);
    redirect_list(q->returning, q, rel);
    q->where = redirect(q->where, q, rel);
    for (List* l = q->set_items; l; l = l->next) {
        SetItem* si = as_a<SetItem>(static_cast<Node*>(lfirst(l)));
        si->value = redirect(si->value, q, rel);
        if (si->target && si->target->rel == rel) {
            Expr* to = redir_expr_to(as_expr(si->target), q, rel);
            // A column of a join in the body stands for its member's.
            while (is_a<ExprAttr>(to) && as_a<ExprAttr>(as_node(to))->rel &&
                   is_a<RSubJoin>(as_a<ExprAttr>(as_node(to))->rel)) {
                const ExprAttr* a = as_a<ExprAttr>(as_node(to));
                const Relation* j = a->rel;
                if (a->attno < 0 || a->attno >= j->ncols || !j->columns[a->attno] || !j->columns[a->attno]->expr) break;
                to = j->columns[a->attno]->expr;
            }
            if (!is_a<ExprAttr>(to)) rk_throw(LV_ERROR, ERR_FIELD_NOT_UPD, si->target->colname ? si->target->colname : "");
            si->target = as_a<ExprAttr>(as_node(to));
        }
    }
    List* from = nullptr;
    for (List* l = q->from_list; l; l = l->next) {
        Relation* r = static_cast<Relation*>(lfirst(l));
        if (r != rel) {
            r->join_cond = redirect(r->join_cond, q, rel);
            from = lappend(from, r);
            continue;
        }
        for (List* m = body->from_list; m; m = m->next) from = lappend(from, lfirst(m));
    }
    q->from_list = from;
    List* upd = nullptr;
    for (List* l = q->update_rels; l; l = l->next)
        if (lfirst(l) != rel) upd = lappend(upd, lfirst(l));
    q->update_rels = upd;
    q->where = as_node(make_and_expr(as_expr(q->where), as_expr(body->where)));
}

// One table under two views' different check conditions cannot be
// checked against both.
void add_check(std::vector<BaseCheck>* checks, std::vector<int32_t>* from, RTable* t, Expr* cond, int32_t view) {
    for (size_t i = 0; i < checks->size(); ++i) {
        const BaseCheck& c = (*checks)[i];
        if (c.rel->table == t->table && c.cond && cond && (*from)[i] != view)
            rk_throw(LV_ERROR, ERR_VIEW_MULTI_CHECK, t->name ? t->name : "");
    }
    for (size_t i = 0; i < checks->size(); ++i) {
        BaseCheck& c = (*checks)[i];
        if (c.rel != t) continue;
        if (cond) {
            c.cond = cond;
            (*from)[i] = view;
        }
        return;
    }
    checks->push_back(BaseCheck{t, cond});
    from->push_back(view);
}

int32_t view_column(RSubQry* v, const char* name) {
    const Relation* r = as_rel(v);
    for (int32_t i = 0; i < r->ncols; ++i)
        if (cata_name_eq(r->names[i], name)) return i;
    rk_throw(LV_ERROR, ERR_FIELD_NO_EXIST, name);
}

}  // namespace

RTable* view_insert_target(Query* q, Expr** check) {
    RSubQry* v = as_view(q->target_rel);
    if (!v) refuse(q->target_rel);
    need_updatable(v);
    const View* w = v->view;
    const bool option = w->option == VIEW_CHECK_OPTION;
    if (option && w->multi_table) rk_throw(LV_ERROR, ERR_JOIN_VIEW_NO_MODI, w->name);
    RTable* base = nullptr;
    RSubQry* inner = nullptr;
    List* names = nullptr;
    auto take = [&](int32_t col, bool listed) {
        const ViewCol& c = w->cols[col];
        if (c.kind == VCOL_EXPR) rk_throw(LV_ERROR, ERR_VIEW_CALC_COL);
        if (option && listed && c.kind != VCOL_BASE) rk_throw(LV_ERROR, ERR_VIEW_COL_NOT_BASE, w->name);
        RTable* t = nullptr;
        int32_t attno = -1;
        if (!resolve(v, col, true, &t, &attno, &inner)) rk_throw(LV_ERROR, ERR_VIEW_CALC_COL);
        if (base && base != t) rk_throw(LV_ERROR, ERR_VIEW_MULTI_BASE, w->name);
        base = t;
        names = lappend(names, reinterpret_cast<Relation*>(t)->names[attno]);
    };
    if (q->insert_cols) {
        for (List* l = q->insert_cols; l; l = l->next) take(view_column(v, static_cast<const char*>(lfirst(l))), true);
    } else {
        for (int32_t i = 0; i < w->ncols; ++i) take(i, false);
    }
    if (!base) refuse(as_rel(v));
    owner_may(inner, base, AUTH_INSERT);
    mark_changed(base);
    q->insert_cols = names;
    for (List* l = q->returning; l; l = l->next) l->value = reinterpret_cast<uintptr_t>(base_copy(as_expr(lfirst(l))));
    *check = check_for(v, base);
    return base;
}

std::vector<BaseCheck> view_update_targets(Query* q) {
    std::vector<BaseCheck> checks;
    std::vector<int32_t> from;
    for (List* l = q->set_items; l; l = l->next) {
        SetItem* si = as_a<SetItem>(static_cast<Node*>(lfirst(l)));
        RSubQry* v = si->target ? as_view(si->target->rel) : nullptr;
        if (!v) continue;
        need_updatable(v);
        const char* col = si->target->colname ? si->target->colname : "";
        const int32_t attno = si->target->attno;
        if (v->view->option == VIEW_CHECK_OPTION && attno >= 0 && attno < v->view->ncols && v->view->cols[attno].join_col)
            rk_throw(LV_ERROR, ERR_VIEW_JOIN_COL, col);
        RTable* t = nullptr;
        int32_t base = -1;
        RSubQry* inner = nullptr;
        if (!resolve(v, attno, true, &t, &base, &inner)) rk_throw(LV_ERROR, ERR_FIELD_NOT_UPD, col);
        owner_may(inner, t, AUTH_UPDATE);
        mark_changed(t);
        add_check(&checks, &from, t, check_for(v, t), v->view->id);
    }
    for (;;) {
        RSubQry* next = nullptr;
        for (List* l = q->set_items; l && !next; l = l->next) {
            const SetItem* si = as_a<SetItem>(static_cast<Node*>(lfirst(l)));
            if (si->target) next = as_view(si->target->rel);
        }
        if (!next) break;
        merge_view(q, next);
    }
    return checks;
}

void view_delete_target(Query* q) {
    Relation* rel = q->target_rel;
    RSubQry* owner = nullptr;
    while (RSubQry* v = as_view(rel)) {
        need_updatable(v);
        Relation* next = v->view->multi_table ? key_entry(v) : static_cast<Relation*>(lfirst(v->query->from_list));
        merge_view(q, v);
        owner = v;
        rel = next;
    }
    if (is_a<RSubQry>(rel)) refuse(rel);
    if (!is_a<RTable>(rel)) rk_throw(LV_ERROR, ERR_JOIN_VIEW_NO_MODI, rel->alias ? rel->alias : rel->name ? rel->name : "");
    RTable* t = as_a<RTable>(rel);
    if (owner) owner_may(owner, t, AUTH_DELETE);
    mark_changed(t);
    q->target_rel = rel;
}

Eval* plan_view_check(MemCtx* ctx, Expr* cond) {
    if (!cond) return nullptr;
    // A sub-query's references to the row are nodes of the statement's
    // own tree: they get their compiled forms back, also on an error.
    struct Bound {
        NewRowCols cols;
        ~Bound() {
            for (auto& [e, was] : cols.saved) e->compiled = was;
        }
    } b{NewRowCols{ctx, {}, {}}};
    traver_expr(cond, bind_new_row, &b.cols, nullptr);
    Eval* check = plan_expr(ctx, cond);
    // The statement plans the same sub-queries again for its own rows: it
    // must not take the forms compiled here, which read this plan's
    // operators.
    traver_expr(cond, forget_compiled, nullptr, nullptr);
    return check;
}

}  // namespace zv::sql
