// View expansion: resolve the name, lock the view for reading, parse its
// stored definition, analyse the body in the view's schema under an error
// frame, then check that it still yields the view's columns and build the
// relation.
#include "sql/analyze/an_view.h"

#include <algorithm>
#include <vector>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_from.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_view_cata.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"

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

const char* ident_name(void* n) { return as_a<Ident>(static_cast<Node*>(n))->name; }

// Whether the analysed body still gives one column per listed name (the
// list was completed when the view was made): a body over a table that
// gained columns since would otherwise grow.
bool body_matches(const Query* body, const ViewStmt* v) { return length(body->targets) == length(v->columns); }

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
    if (!an_open_view(db, d.schema, d.name, q->lock_wait < 0 ? -1 : q->lock_wait, &row)) return nullptr;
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
        r->base_names[i] = const_cast<char*>(ident_name(lfirst(n)));
        r->names[i] = r->base_names[i];
    }
    return r;
}
