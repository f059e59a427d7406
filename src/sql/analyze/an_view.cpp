// View expansion: resolve the name, lock the view for reading, parse its
// stored definition, analyse the body in the view's schema under an error
// frame, then check that it still yields the view's columns and build the
// relation.
#include "sql/analyze/an_view.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/view/cata_view.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_from.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "txn/lock/glock.h"

namespace zv::sql {

namespace {

// The views whose bodies this thread is analysing, innermost last: a view
// met again inside its own body (made so by a replacement) would expand
// without end.
thread_local std::vector<int32_t> g_expanding;

struct Expanding {
    explicit Expanding(int32_t id) { g_expanding.push_back(id); }
    ~Expanding() { g_expanding.pop_back(); }
    Expanding(const Expanding&) = delete;
    Expanding& operator=(const Expanding&) = delete;
};

bool expanding(int32_t id) { return std::find(g_expanding.begin(), g_expanding.end(), id) != g_expanding.end(); }

const char* base_name_of(void* n) { return as_a<Ident>(static_cast<Node*>(n))->name; }

// Whether the analysed body still gives one column per listed name (the
// list was completed when the view was made): a body over a table that
// gained columns since would otherwise grow.
bool body_matches(const Query* body, const ViewStmt* v) { return length(body->targets) == length(v->columns); }

// The base columns that conditions joining two relations of the body read
// (WHERE conjuncts and ON conditions): changing one through a view WITH
// CHECK OPTION would move rows out of the join. The columns of a
// sub-query's own relations join nothing of the body.
struct JoinCols {
    const Query* body;
    std::vector<std::pair<const Relation*, int32_t>> cols;
    std::vector<const Relation*> rels;
};

signed char note_col(Expr* e, void* jc, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    auto* j = static_cast<JoinCols*>(jc);
    const ExprAttr* a = as_a<ExprAttr>(as_node(e));
    if (a->owner != j->body) return 1;
    j->cols.emplace_back(a->rel, a->attno);
    if (std::find(j->rels.begin(), j->rels.end(), a->rel) == j->rels.end()) j->rels.push_back(a->rel);
    return 1;
}

void note_join_cond(Expr* c, JoinCols* out) {
    JoinCols one{out->body, {}, {}};
    traver_expr(c, note_col, &one, nullptr);
    if (one.rels.size() > 1) out->cols.insert(out->cols.end(), one.cols.begin(), one.cols.end());
}

void note_on_conds(Relation* r, JoinCols* out) {
    if (!is_a<RSubJoin>(r)) return;
    if (r->join_cond) note_join_cond(as_expr(r->join_cond), out);
    note_on_conds(as_a<RSubJoin>(r)->left, out);
    note_on_conds(as_a<RSubJoin>(r)->right, out);
}

void note_conjuncts(Expr* e, JoinCols* out) {
    if (!e) return;
    if (tag_of(e) == 225) {  // AND
        const auto* b = static_cast<const ExprBool*>(static_cast<void*>(e));
        note_conjuncts(as_expr(b->lexpr), out);
        note_conjuncts(as_expr(b->rexpr), out);
        return;
    }
    note_join_cond(e, out);
}

// Where view column e comes from: a column of a base table of the body (a
// join's column followed to its member), a column of a nested view, or an
// expression.
ViewCol view_col(Expr* e, const JoinCols& joins) {
    while (is_a<ExprAttr>(e)) {
        const ExprAttr* a = as_a<ExprAttr>(as_node(e));
        Relation* r = a->rel;
        if (r && is_a<RTable>(r)) {
            const std::pair<const Relation*, int32_t> col{r, a->attno};
            const bool join = std::find(joins.cols.begin(), joins.cols.end(), col) != joins.cols.end();
            return ViewCol{VCOL_BASE, r, a->attno, join};
        }
        if (r && is_a<RSubQry>(r) && as_a<RSubQry>(r)->is_view) return ViewCol{VCOL_VIEW, r, a->attno, false};
        if (!r || !is_a<RSubJoin>(r) || a->attno < 0 || a->attno >= r->ncols || !r->columns[a->attno]) break;
        e = r->columns[a->attno]->expr;
    }
    return ViewCol{VCOL_EXPR, nullptr, 0, false};
}

// A view's row as its expansion reads it.
struct AnView {
    int32_t id;
    int32_t schema;
    int32_t owner;
    char* name;    // in the current memory context
    char* define;  // the stored CREATE VIEW text
    bool is_sys;   // a built-in view: never written through
};

// Resolves name (schema < 1: none written, the session's order) to a view
// not being dropped and locks it for reading within wait_ms (-1: no
// limit); false when no view has the name. ERR_VIEW_LOCK_TIMEOUT when the
// lock is not granted.
bool open_view(int32_t db, int32_t schema, const char* name, int32_t wait_ms, AnView* out) {
    const ObjInfo info = get_obj_info(db, schema, name);
    if (info.obj_type != OBJ_VIEW) return false;
    // A view being dropped or replaced holds its lock exclusively.
    if (!glock(obj_lock_id(db, info.obj_id), LOCK_S, wait_ms)) rk_throw(LV_ERROR, ERR_VIEW_LOCK_TIMEOUT, name);
    ViewRow row;
    if (!find_view_row(db, info.obj_id, &row) || row.deleted) return false;
    *out = AnView{row.id, row.schema, row.owner, row.name, row.define, info.is_sys};
    return true;
}

View* make_view(const AnView& row, const ViewStmt* v, Query* body) {
    View* w = static_cast<View*>(mc_alloc0(curr_mem(), sizeof(View)));
    w->id = row.id;
    w->owner = row.owner;
    w->name = row.name;
    w->option = static_cast<int32_t>(v->check);
    w->updatable = !row.is_sys && w->option != VIEW_READ_ONLY && !body->setop && !body->aggrs && !body->group_keys &&
                   !body->grouping && !body->having && !body->distinct;
    w->multi_table = length(body->from_list) > 1;
    w->ncols = length(body->targets);
    w->cols = static_cast<ViewCol*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(w->ncols + 1) * sizeof(ViewCol)));
    JoinCols joins{body, {}, {}};
    note_conjuncts(as_expr(body->where), &joins);
    for (List* l = body->from_list; l; l = l->next) note_on_conds(static_cast<Relation*>(lfirst(l)), &joins);
    int32_t i = 0;
    for (List* l = body->targets; l; l = l->next) w->cols[i++] = view_col(as_expr(lfirst(l)), joins);
    return w;
}

}  // namespace

ViewSchema::ViewSchema(int32_t schema) : saved(curr_thd()->schema_id) {
    curr_thd()->schema_id = static_cast<uint32_t>(schema);
}

ViewSchema::~ViewSchema() { curr_thd()->schema_id = saved; }

ViewStmt* parse_view_text(const char* define, const char* view_name) {
    List* stmts = parse_str(define ? define : "", false, 0);
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<ViewStmt>(first) || !as_a<ViewStmt>(first)->query)
        rk_throw(LV_ERROR, ERR_VIEW_DAMAGED, view_name);
    return as_a<ViewStmt>(first);
}

Relation* parse_view(Query* q, const char* dotted, int mode) {
    const DottedName d = split_dotted(dotted);
    const auto db = static_cast<int32_t>(curr_thd()->db_id);
    AnView row;
    if (!open_view(db, d.schema, d.name, lock_wait_ms(q->lock_wait), &row)) return nullptr;
    if (an_view_uses && !row.is_sys) an_view_uses->push_back(row.id);
    static const int32_t events[] = {21, 18, 19, 20};  // as for tables, by mode
    an_audit(events[mode], static_cast<uint32_t>(db), static_cast<uint32_t>(row.schema),
             static_cast<uint32_t>(row.id), row.name, OBJ_VIEW, mode);
    if (expanding(row.id)) rk_throw(LV_ERROR, ERR_VIEW_INVALID, row.name);
    ViewStmt* v = parse_view_text(row.define, row.name);
    Query* body = nullptr;
    const int level = ex_run(
        [&] {
            Expanding in(row.id);
            ViewSchema in_view(row.schema);
            body = parse_query_stmt(q, v->query, ANALYSE_VIEW_BODY, q->req_params);
        },
        [](int) {});
    if (level || !body_matches(body, v)) rk_throw(LV_ERROR, ERR_VIEW_INVALID, row.name);
    RSubQry* sq = make_node<RSubQry>();
    sq->is_view = 1;
    sq->query = body;
    sq->view = make_view(row, v, body);
    Relation* r = reinterpret_cast<Relation*>(sq);
    r->db_id = static_cast<uint32_t>(db);
    r->schema_id = static_cast<uint32_t>(row.schema);
    r->obj_id = static_cast<uint32_t>(row.id);
    r->name = row.name;
    alloc_rel_columns(r, length(body->targets));
    int32_t i = 0;
    for (List* l = body->targets, *n = v->columns; l && n; l = l->next, n = n->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        r->columns[i] = make_rel_column(e->ttype, e->typmod, e);
        r->base_names[i] = const_cast<char*>(base_name_of(lfirst(n)));
        r->names[i] = r->base_names[i];
    }
    return r;
}

}  // namespace zv::sql
