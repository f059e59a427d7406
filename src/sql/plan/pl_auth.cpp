// A statement's rights, tested before planning. First the base-table
// columns a query reads are gathered: its own column references and the
// conditions of the joins in its FROM list, each followed through the join
// columns down to the table that stores it. Then every table of the FROM
// tree is tested against exactly the columns gathered for it; derived
// tables, set-operation branches and sub-queries are tested as queries of
// their own, the bodies of views with their owners' rights.
#include "sql/plan/pl_auth.h"

#include <vector>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/obj/cata_obj.h"
#include "runtime/dbc.h"
#include "runtime/errdef.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_functab.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_node.h"

namespace zv::sql {

namespace {

// One column read of a table of the FROM tree; attno < 0 for a pseudo
// column (ROWID, ROWVER).
struct ColumnRead {
    const RTable* table;
    int32_t attno;
};
using Reads = std::vector<ColumnRead>;

void add_read(Reads* reads, const Relation* rel, int32_t attno);

signed char add_expr_reads(Expr* e, void* reads, void*) {
    if (is_a<ExprAttr>(e)) {
        const auto* a = as_a<ExprAttr>(e);
        add_read(static_cast<Reads*>(reads), a->rel, a->attno);
    } else if (is_a<ExprSubLink>(e)) {
        // A sub-query of a join condition belongs to no query's sub-link
        // list that is checked: it is checked here.
        if (Query* sub = as_a<ExprSubLink>(e)->query) check_access_auth(sub);
    }
    return 1;
}

// A join column stands for a member's column, or for both columns of a
// merged FULL JOIN pair. A sub-query's column is read by its own query,
// which is checked on its own.
void add_read(Reads* reads, const Relation* rel, int32_t attno) {
    if (!rel) return;  // the new and old rows of RETURNING: the target's
    if (is_a<RTable>(rel)) {
        reads->push_back({as_a<RTable>(rel), attno});
    } else if (is_a<RSubJoin>(rel) && attno >= 0 && attno < rel->ncols && rel->columns[attno]) {
        if (Expr* under = rel->columns[attno]->expr) traver_expr(under, add_expr_reads, reads, nullptr);
    }
}

// The join conditions inside r, with what they read.
void add_join_reads(Reads* reads, Relation* r) {
    if (!is_a<RSubJoin>(r)) return;
    const auto* j = as_a<RSubJoin>(r);
    if (r->join_cond) traver_expr(as_expr(r->join_cond), add_expr_reads, reads, nullptr);
    add_join_reads(reads, j->left);
    add_join_reads(reads, j->right);
}

// A table read by q. A DML target read of nothing needs no SELECT.
void check_table(const Query* q, const Reads& reads, const RTable* t) {
    // A table function's right is the EXECUTE right on the function, which
    // the analysis of its call checked.
    if (t->table->kind == TAB_FUNC) return;
    if (an_table_auth(t->table, -1, AUTH_SELECT)) return;
    bool used = false;
    for (const ColumnRead& c : reads) {
        if (c.table != t) continue;
        used = true;
        if (c.attno < 0 || !an_table_auth(t->table, c.attno, AUTH_SELECT)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    }
    if (!used && reinterpret_cast<const Relation*>(t) != q->target_rel) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

// A view is read with the reader's right on the view and its owner's
// rights on what the body reads: a right on the view is enough without
// one on its tables, and a right on the tables is no right on the view.
// Without SELECT on the whole view, each column read needs SELECT on that
// column of it; a view the statement changes and reads nothing of (the
// columns its SET items assign are not read) needs none.
signed char is_node(Expr* e, void* want, void*) { return e == want ? 1 : -1; }

bool in_node(Node* n, const ExprAttr* a) {
    return n && traver_check_expr(as_expr(n), is_node, const_cast<ExprAttr*>(a), nullptr) >= 0;
}

bool in_list(List* l, const ExprAttr* a) {
    for (; l; l = l->next)
        if (in_node(static_cast<Node*>(lfirst(l)), a)) return true;
    return false;
}

// Whether a is only the column a SET item assigns: the analysis keeps one
// node per column, so one that WHERE, a value, RETURNING or a sub-query
// names too is read.
bool set_target(const Query* q, const ExprAttr* a) {
    bool assigned = false;
    for (const List* l = q->set_items; l; l = l->next) {
        const auto* si = static_cast<const SetItem*>(lfirst(l));
        assigned = assigned || si->target == a;
        if (in_node(si->value, a)) return false;
    }
    if (!assigned || in_node(q->where, a) || in_list(q->returning, a) || in_list(q->targets, a)) return false;
    for (const List* l = q->sublinks; l; l = l->next) {
        const Query* sub = static_cast<const ExprSubLink*>(lfirst(l))->query;
        if (sub && (in_node(sub->where, a) || in_list(sub->targets, a))) return false;
    }
    return true;
}

// Whether the session may read the view; *owner gets its owner.
bool view_readable(int32_t db, int32_t view_id, int32_t* owner) {
    const ObjInfo info = get_obj_info(db, view_id);
    *owner = info.owner_id;
    // A system view, like a system table, is readable by everyone: its
    // WHERE clause picks the rows a reader may see.
    if (info.is_sys) return true;
    return sys_check_auth(db, curr_thd()->session, view_id, info.schema_id, info.owner_id, AOBJ_VIEW, AUTH_SELECT);
}

// Whether the session holds privilege code (an AuthCode) on the view, or
// with col >= 0 on that column of it.
bool view_auth(int32_t db, int32_t view_id, int32_t col, int32_t code) {
    const ObjInfo info = get_obj_info(db, view_id);
    const int32_t obj = col < 0 ? view_id : column_auth_id(view_id, col);
    return sys_check_auth(db, curr_thd()->session, obj, info.schema_id, info.owner_id,
                          col < 0 ? AOBJ_VIEW : AOBJ_VIEW_COLUMN, code);
}

bool view_columns_readable(const Query* q, const Relation* r) {
    bool used = false;
    for (const List* l = q->attr_cache; l; l = l->next) {
        const auto* a = static_cast<const ExprAttr*>(lfirst(l));
        if (a->rel != r || set_target(q, a)) continue;
        used = true;
        if (a->attno < 0 || !view_auth(static_cast<int32_t>(r->db_id), static_cast<int32_t>(r->obj_id), a->attno, AUTH_SELECT))
            return false;
    }
    return used || r->is_target;
}

void check_view(const Query* q, const Relation* r) {
    int32_t owner = 0;
    const bool readable = view_readable(static_cast<int32_t>(r->db_id), static_cast<int32_t>(r->obj_id), &owner);
    if (!readable && !view_columns_readable(q, r)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    UserSwitch as_owner(owner);
    check_access_auth(as_a<RSubQry>(r)->query);
}

void check_relation(const Query* q, const Reads& reads, Relation* r) {
    // as_a only asserts the kind: each kind is tested first.
    if (is_a<RTable>(r)) {
        check_table(q, reads, as_a<RTable>(r));
    } else if (is_a<RSubJoin>(r)) {
        const auto* j = as_a<RSubJoin>(r);
        check_relation(q, reads, j->left);
        check_relation(q, reads, j->right);
    } else if (is_a<RSubQry>(r)) {
        const auto* s = as_a<RSubQry>(r);
        if (s->is_view) check_view(q, r);
        else if (s->query) check_access_auth(s->query);
    } else if (is_a<RSetOp>(r)) {
        const auto* o = as_a<RSetOp>(r);
        check_relation(q, reads, o->left);
        check_relation(q, reads, o->right);
    }
}

// The change's right on a table or a view: on the whole of it, or for
// UPDATE on each of its columns that the SET items assign.
void check_target(const Query* q, const Relation* r, int32_t code) {
    const bool view = r && is_a<RSubQry>(r) && as_a<RSubQry>(r)->is_view;
    const auto* t = r && is_a<RTable>(r) ? as_a<RTable>(r) : nullptr;
    if (!view && !t) return;
    const auto holds = [&](int32_t col) {
        return view ? view_auth(static_cast<int32_t>(r->db_id), static_cast<int32_t>(r->obj_id), col, code)
                    : an_table_auth(t->table, col, code);
    };
    if (holds(-1)) return;
    bool columns = code == AUTH_UPDATE;
    for (const List* l = q->set_items; l && columns; l = l->next) {
        const ExprAttr* a = static_cast<const SetItem*>(lfirst(l))->target;
        if (a && a->rel == r) columns = a->attno >= 0 && holds(a->attno);
    }
    if (!columns) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

}  // namespace

void check_access_auth(Query* q) {
    if (q->insert_query) check_access_auth(q->insert_query);
    for (List* l = q->sublinks; l; l = l->next) {
        const auto* link = static_cast<const ExprSubLink*>(lfirst(l));
        if (link->query) check_access_auth(link->query);
    }
    Reads reads;
    for (const List* l = q->attr_cache; l; l = l->next) {
        const auto* a = static_cast<const ExprAttr*>(lfirst(l));
        add_read(&reads, a->rel, a->attno);
    }
    for (List* l = q->from_list; l; l = l->next) add_join_reads(&reads, static_cast<Relation*>(lfirst(l)));
    for (List* l = q->from_list; l; l = l->next) {
        // A DML target is tested with its change's right below; what it
        // reads of itself (WHERE, SET, RETURNING) needs SELECT as well.
        check_relation(q, reads, static_cast<Relation*>(lfirst(l)));
    }
    switch (q->kind) {
    case QUERY_INSERT: check_target(q, q->target_rel, AUTH_INSERT); break;
    case QUERY_UPDATE:
        check_target(q, q->target_rel, AUTH_UPDATE);
        for (const List* l = q->update_rels; l; l = l->next)
            check_target(q, static_cast<const Relation*>(lfirst(l)), AUTH_UPDATE);
        break;
    case QUERY_DELETE: check_target(q, q->target_rel, AUTH_DELETE); break;
    default: break;
    }
}

UserSwitch::UserSwitch(int32_t user) {
    DBC* s = curr_thd()->session;
    saved = s ? s->user_id : 0;
    if (s && s->user_id != static_cast<uint32_t>(INTERNAL_USER_ID)) s->user_id = static_cast<uint32_t>(user);
}

UserSwitch::~UserSwitch() {
    if (DBC* s = curr_thd()->session) s->user_id = saved;
}

}  // namespace zv::sql
