// The view statements. CREATE VIEW runs top-down: frame, name, the right
// to create (or to alter the view it replaces), analysis of the query in
// the view's schema with the creator's rights, the completed column list,
// the printed definition, then the catalog rows: the view, its columns and
// what it depends on (the tables and views it reads, in its FROM tree
// and in its sub-queries). The file runs: the column list and the objects
// a body reads, the analysis, the names a rename rewrites, the catalog
// steps (writing a view, recompiling it, the views reading an object),
// then the statements and DROP VIEW.
#include "sql/ddl/ddl_view.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/trig/cata_trig.h"
#include "catalog/view/cata_view.h"
#include "runtime/error.h"
#include "runtime/upcall.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_view.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "sql/plan/pl_auth.h"
#include "txn/lock/glock.h"

namespace zv::sql {

namespace {

constexpr uint32_t VIEW_OR_REPLACE = 1, VIEW_FORCE = 2;

Ident* name_ident(const char* name) {
    Ident* id = make_node<Ident>();
    id->kind = IDENT_NAME;
    id->name = mc_strdup(curr_mem(), name);
    return id;
}

const char* ident_name(void* n) { return as_a<Ident>(static_cast<Node*>(n))->name; }

// Completes the statement's column list from the query's result columns
// and refuses a list too long or naming a column twice.
void complete_columns(ViewStmt* v, const Query* body) {
    const int32_t given = length(v->columns), results = length(body->targets);
    if (given > results) rk_throw(LV_ERROR, ERR_VIEW_MANY_NAMES);
    int32_t k = 0;
    for (List* l = body->targets; l; l = l->next, ++k) {
        if (k < given) continue;
        const char* name = get_expr_name(as_expr(lfirst(l)));
        const std::string own = name && *name ? name : "#COL" + std::to_string(k + 1);
        v->columns = lappend(v->columns, name_ident(own.c_str()));
    }
    for (List* a = v->columns; a; a = a->next)
        for (List* b = a->next; b; b = b->next)
            if (cata_name_eq(ident_name(lfirst(a)), ident_name(lfirst(b))))
                rk_throw(LV_ERROR, ERR_VIEW_COL_REPEAT, ident_name(lfirst(a)));
}

// The tables and views a query reads: those of its FROM tree (plain
// sub-queries, both sides of joins and set operations) and of its
// sub-queries, wherever they stand, so that a rename or drop of a table
// read only in a sub-query reaches the view as well.
void collect_uses(Relation* r, std::vector<int32_t>* uses);

void collect_query_uses(const Query* q, std::vector<int32_t>* uses) {
    if (!q) return;
    for (List* l = q->from_list; l; l = l->next) collect_uses(static_cast<Relation*>(lfirst(l)), uses);
    if (q->setop) collect_uses(reinterpret_cast<Relation*>(q->setop), uses);
    for (List* l = q->sublinks; l; l = l->next) collect_query_uses(as_a<ExprSubLink>(static_cast<Node*>(lfirst(l)))->query, uses);
}

// The sub-queries of a join condition are on no query's list of links.
signed char link_uses(Expr* e, void* uses, void*) {
    if (is_a<ExprSubLink>(e)) collect_query_uses(as_a<ExprSubLink>(as_node(e))->query, static_cast<std::vector<int32_t>*>(uses));
    return 1;
}

void collect_uses(Relation* r, std::vector<int32_t>* uses) {
    if (!r) return;
    if (is_a<RTable>(r) || (is_a<RSubQry>(r) && as_a<RSubQry>(r)->is_view)) {
        uses->push_back(static_cast<int32_t>(r->obj_id));
    } else if (is_a<RSubQry>(r)) {
        collect_query_uses(as_a<RSubQry>(r)->query, uses);
    } else if (is_a<RSubJoin>(r)) {
        if (r->join_cond) traver_expr(as_expr(r->join_cond), link_uses, uses, nullptr);
        collect_uses(as_a<RSubJoin>(r)->left, uses);
        collect_uses(as_a<RSubJoin>(r)->right, uses);
    } else if (is_a<RSetOp>(r)) {
        collect_uses(as_a<RSetOp>(r)->left, uses);
        collect_uses(as_a<RSetOp>(r)->right, uses);
    }
}

// Each object the view's body reads, once.
std::vector<int32_t> body_uses(const Query* body) {
    std::vector<int32_t> uses;
    collect_query_uses(body, &uses);
    std::sort(uses.begin(), uses.end());
    uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
    return uses;
}

// While it lives, the sequences the analysis meets are added to uses.
struct SeqUses {
    std::vector<int32_t>* saved;
    explicit SeqUses(std::vector<int32_t>* uses) : saved(an_seq_uses) { an_seq_uses = uses; }
    ~SeqUses() { an_seq_uses = saved; }
    SeqUses(const SeqUses&) = delete;
    SeqUses& operator=(const SeqUses&) = delete;
};

// The query analysed in the view's schema with the creator's rights, the
// sequences it uses added to uses; null when FORCE let an error below
// level 19 pass.
Query* analyse_body(ViewStmt* v, int32_t schema, std::vector<int32_t>* uses) {
    Query* body = nullptr;
    auto analyse = [&] {
        ViewSchema in_view(schema);
        SeqUses seqs(uses);
        // Analysis reads a query without FROM as one over DUAL.
        if (v->query->set_op == SETOP_NONE && !v->query->from) rk_throw(LV_ERROR, ERR_VIEW_NO_FROM);
        body = parse_query_stmt(nullptr, v->query, ANALYSE_VIEW_DEF, nullptr);
        check_access_auth(body);
    };
    if (!(v->options & VIEW_FORCE)) {
        analyse();
        return body;
    }
    if (ex_run(analyse, [](int) {})) return nullptr;
    return body;
}

// The names of a view's text that a rename touches, found while the text
// is analysed and changed only afterwards (the analysis may read a name
// again). A column rename also qualifies the bare names that could read
// another column afterwards: the renamed column's own, and those that
// already bear the new name.
struct RenameSink : AnNameSink {
    int32_t renamed;      // the table's id
    const char* old_col;  // null: the table is renamed
    const char* new_name;
    std::vector<Ident*> cols;
    std::vector<std::pair<Ident*, const char*>> bare;  // a bare name and the relation name to qualify it by
    std::vector<TabNode*> tabs;
};

// A join's column followed to the member column it stands for.
void to_member(const Relation** r, int32_t* attno) {
    while (*r && is_a<RSubJoin>(*r) && *attno >= 0 && *attno < (*r)->ncols && (*r)->columns[*attno] &&
           is_a<ExprAttr>((*r)->columns[*attno]->expr)) {
        const ExprAttr* m = as_a<ExprAttr>(as_node((*r)->columns[*attno]->expr));
        *r = m->rel;
        *attno = m->attno;
    }
}

// The name that qualifies a column of r in the text: its alias or its
// name; a join's column is qualified by its member unless the join has an
// alias. Null when there is none to write.
const char* qualifier_of(const Relation* r, int32_t attno) {
    if (r && !r->alias) to_member(&r, &attno);
    if (!r || (is_a<RSubJoin>(r) && !r->alias)) return nullptr;
    return r->alias ? r->alias : r->name;
}

void saw_column(AnNameSink* self, const Ident* part, const ExprAttr* a, bool bare) {
    auto* s = static_cast<RenameSink*>(self);
    if (!s->old_col) return;
    const Relation* r = a->rel;
    int32_t attno = a->attno;
    to_member(&r, &attno);
    const bool renamed = r && is_a<RTable>(r) && static_cast<int32_t>(r->obj_id) == s->renamed && attno >= 0 &&
                         attno < r->ncols && cata_name_eq(r->base_names[attno], s->old_col);
    auto* id = const_cast<Ident*>(part);
    if (renamed && std::find(s->cols.begin(), s->cols.end(), id) == s->cols.end()) s->cols.push_back(id);
    if (!bare || (!renamed && !cata_name_eq(part->name, s->new_name))) return;
    const char* q = qualifier_of(a->rel, a->attno);
    for (const auto& b : s->bare)
        if (b.first == id) return;
    if (q) s->bare.emplace_back(id, q);
}

// id, a one-part name, becomes qualifier.name.
void qualify(Ident* id, const char* qualifier) {
    Ident* col = make_node<Ident>();
    col->kind = id->kind;
    col->name = id->name;
    id->name = mc_strdup(curr_mem(), qualifier);
    id->next = col;
}

void saw_table(AnNameSink* self, const TabNode* t, uint32_t table_id) {
    auto* s = static_cast<RenameSink*>(self);
    if (!s->old_col && static_cast<int32_t>(table_id) == s->renamed) s->tabs.push_back(const_cast<TabNode*>(t));
}

// The table's name in a FROM entry becomes new_name; without an alias it
// keeps the old name as one, which the column names of the text use.
void rename_tab(TabNode* t, const char* new_name) {
    const std::string rel = t->relname;
    const size_t dot = rel.rfind('.');
    const std::string old_bare = dot == std::string::npos ? rel : rel.substr(dot + 1);
    const std::string renamed = (dot == std::string::npos ? std::string() : rel.substr(0, dot + 1)) + new_name;
    t->relname = mc_strdup(curr_mem(), renamed.c_str());
    if (!t->alias) {
        Attr* alias = make_node<Attr>();
        alias->name = mc_strdup(curr_mem(), old_bare.c_str());
        t->alias = alias;
    }
}

// One result column of a view.
struct DdlViewCol {
    std::string name;
    std::string type_name;
    int32_t scale;
};

// What CREATE VIEW writes. old.id 0: a new view in schema, owned by the
// schema's owner; otherwise old is replaced (same id, owned by the current
// user, its dependants left invalid, its grants dropped). With analysed
// false (FORCE over a query that did not analyse) no column or dependency
// rows are written. uses: the ids of the tables and views it reads (its
// FROM tree and its sub-queries), each once.
struct DdlViewDef {
    int32_t schema;
    std::string name;
    const char* define;
    int32_t option;
    const char* comment;
    bool analysed;
    std::vector<DdlViewCol> cols;
    std::vector<int32_t> uses;
};

void write_view(int32_t db, const DdlObj& old, const DdlViewDef& d) {
    // A view column's privileges are keyed by column_key, which holds no
    // more columns.
    if (d.cols.size() > static_cast<size_t>(KEYED_COLUMNS)) rk_throw(LV_ERROR, ERR_TOO_MANY_COLS);
    const auto user = static_cast<int32_t>(curr_thd()->user_id);
    int32_t id, owner;
    if (old.id) {
        id = old.id;
        owner = user;
        // Readers of the old text are done before it changes.
        glock(obj_lock_id(db, id), LOCK_X, -1);
        // The triggers' shell has the old columns.
        undo_reg_open_obj(db, id);
        close_cached_obj(db, id);
        invalidate_depend_objs(db, id);
        remove_depend(db, id);
        delete_view_column_infos(db, id);
        remove_acls(db, id, AOBJ_VIEW);
        replace_view_def(db, owner, id, d.define, d.option, d.comment);
    } else {
        id = alloc_oid(db);
        owner = d.schema == user ? user : get_schema_owner(db, d.schema);
        reg_view_def(db, owner, d.schema, id, d.name.c_str(), d.define, d.option, d.comment);
    }
    if (!d.analysed) return;
    int32_t no = 0;
    for (const DdlViewCol& c : d.cols) reg_view_column_info(db, id, no++, c.name.c_str(), c.type_name.c_str(), c.scale);
    for (int32_t used : d.uses) {
        const ObjInfo u = get_obj_info(db, used);
        if (u.obj_id) reg_depend(db, u.owner_id, u.obj_id, owner, id);
    }
}

// A view's row as ALTER VIEW RECOMPILE and a rename read it.
struct DdlViewText {
    int32_t id;
    int32_t schema;
    int32_t owner;
    std::string name;
    std::string define;
};

// ALTER VIEW name RECOMPILE, its start: resolves the view
// (ERR_VIEW_NO_EXIST), tests the right to alter it, closes its dependants
// and locks it exclusively; the text to analyse comes back.
DdlViewText open_recompile(int32_t db, const char* name) {
    const DdlName n = ddl_split_name(db, name, true);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != OBJ_VIEW) rk_throw(LV_ERROR, ERR_VIEW_NO_EXIST, name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_VIEW, AUTH_ALTER);
    close_depend_objs(db, i.obj_id, true);
    glock(obj_lock_id(db, i.obj_id), LOCK_X, -1);
    // The triggers' shell has the columns of the old text.
    undo_reg_open_obj(db, i.obj_id);
    close_cached_obj(db, i.obj_id);
    ViewRow row;
    if (!find_view_row(db, i.obj_id, &row) || row.deleted) rk_throw(LV_ERROR, ERR_VIEW_NO_EXIST, name);
    return DdlViewText{row.id, row.schema, row.owner, row.name, row.define ? row.define : ""};
}

// The view's dependency rows rebuilt from uses and VALID set to ok; a
// failed text leaves the view and its dependants not valid.
void end_recompile(int32_t db, const DdlViewText& v, bool ok, const std::vector<int32_t>& uses) {
    remove_depend(db, v.id);
    if (ok) {
        for (int32_t used : uses) {
            const ObjInfo u = get_obj_info(db, used);
            if (u.obj_id) reg_depend(db, u.owner_id, u.obj_id, v.owner, v.id);
        }
    } else {
        invalidate_depend_objs(db, v.id);
    }
    set_view_status(db, v.id, ok, false);
}

// The views that read object id, directly or through other views.
std::vector<DdlViewText> views_reading(int32_t db, int32_t id) {
    std::vector<DdlViewText> out;
    for (int32_t dep : get_depend_list(db, id)) {
        ViewRow row;
        if (get_obj_info(db, dep).obj_type != OBJ_VIEW || !find_view_row(db, dep, &row) || row.deleted) continue;
        out.push_back(DdlViewText{row.id, row.schema, row.owner, row.name, row.define ? row.define : ""});
    }
    return out;
}

}  // namespace

void ddl_rename_in_views(int32_t db, int32_t table_id, const char* old_col, const char* new_name) {
    for (const DdlViewText& v : views_reading(db, table_id)) {
        RenameSink sink;
        sink.column = saw_column;
        sink.table = saw_table;
        sink.renamed = table_id;
        sink.old_col = old_col;
        sink.new_name = new_name;
        ViewStmt* stmt = nullptr;
        const int level = ex_run(
            [&] {
                stmt = parse_view_text(v.define.c_str(), v.name.c_str());
                ViewSchema in_view(v.schema);
                struct Sinking {
                    AnNameSink* saved = an_name_sink;
                    explicit Sinking(AnNameSink* s) { an_name_sink = s; }
                    ~Sinking() { an_name_sink = saved; }
                } sinking(&sink);
                parse_query_stmt(nullptr, stmt->query, ANALYSE_VIEW_DEF, nullptr);
            },
            [](int) {});
        if (level || (sink.cols.empty() && sink.tabs.empty())) continue;
        for (Ident* part : sink.cols) part->name = mc_strdup(curr_mem(), new_name);
        for (const auto& [id, qualifier] : sink.bare) qualify(id, qualifier);
        for (TabNode* t : sink.tabs) rename_tab(t, new_name);
        set_view_define(db, v.id, stmt_text(as_node(stmt)));
    }
}

void ddl_recompile(Node* node) {
    const auto* s = as_a<RecompileStmt>(node);
    if (s->kind != OBJ_VIEW && (s->kind != OBJ_PROC || !g_pl_up.recompile_proc) &&
        (s->kind != OBJ_PACKAGE || !g_pl_up.recompile_package) && (s->kind != OBJ_TRIGGER || !g_pl_up.recompile_trigger) &&
        (s->kind != OBJ_OBJECT || !g_pl_up.recompile_udt))
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    if (s->kind == OBJ_TRIGGER) {
        g_pl_up.recompile_trigger(db, s->name, false);
        return ddl_end(f);
    }
    if (s->kind == OBJ_OBJECT) {
        g_pl_up.recompile_udt(db, s->name, false);
        return ddl_end(f);
    }
    if (s->kind == OBJ_PROC || s->kind == OBJ_PACKAGE) {
        (s->kind == OBJ_PROC ? g_pl_up.recompile_proc : g_pl_up.recompile_package)(db, s->name, false);
        return ddl_end(f);
    }
    const DdlViewText v = open_recompile(db, s->name);
    std::vector<int32_t> uses, seq_uses;
    const int level = ex_run(
        [&] {
            ViewStmt* stmt = parse_view_text(v.define.c_str(), v.name.c_str());
            ViewSchema in_view(v.schema);
            SeqUses seqs(&seq_uses);
            Query* body = parse_query_stmt(nullptr, stmt->query, ANALYSE_VIEW_DEF, nullptr);
            // A table that gained columns under SELECT * would change the
            // view's columns: that text no longer holds.
            if (length(body->targets) != length(stmt->columns)) rk_throw(LV_ERROR, ERR_VIEW_INVALID, v.name.c_str());
            uses = body_uses(body);
            uses.insert(uses.end(), seq_uses.begin(), seq_uses.end());
        },
        [](int) {});
    end_recompile(db, v, level == 0, uses);
    ddl_end(f);
}

void ddl_cre_view(Node* node) {
    auto* v = as_a<ViewStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, v->name, true);
    const char* name = n.name.c_str();
    ddl_audit(catalog::AUDIT_VIEW, n.schema, 0, name, OBJ_VIEW, AUTH_CREATE);
    const DdlObj old = ddl_schema_obj(db, n.schema, name);
    if (old.id) {
        if (old.type != OBJ_VIEW) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(old.type));
        if (old.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "View", name);
        if (!(v->options & VIEW_OR_REPLACE)) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, "View");
        ddl_check_auth(old.id, old.schema, old.owner, AOBJ_VIEW, AUTH_ALTER);
    } else {
        ddl_check_auth(0, n.schema, 0, AOBJ_VIEW, AUTH_CREATE);
    }
    ddl_lock_name(name);
    ddl_make_own_schema(db, n.schema, n.schema_name);
    std::vector<int32_t> seqs;
    Query* body = analyse_body(v, n.schema, &seqs);
    if (body) complete_columns(v, body);
    // The stored text is a plain CREATE VIEW: what replaced or forced this
    // one says nothing of the view itself.
    v->options = 0;
    DdlViewDef d{n.schema, n.name, stmt_text(node), static_cast<int32_t>(v->check), v->comment, body != nullptr, {}, {}};
    if (body) {
        for (List* l = body->targets, *c = v->columns; l && c; l = l->next, c = c->next) {
            const Expr* e = as_expr(lfirst(l));
            d.cols.push_back(DdlViewCol{ident_name(lfirst(c)), e->ttype ? e->ttype->name : "", e->typmod});
        }
        d.uses = body_uses(body);
        d.uses.insert(d.uses.end(), seqs.begin(), seqs.end());
    }
    write_view(db, old, d);
    ddl_end(f);
}

void ddl_drop_view(int32_t db, const char* name, bool cascade) {
    const DdlName n = ddl_split_name(db, name, true);
    const ObjInfo i = get_obj_info(db, n.schema_name.empty() ? 0 : n.schema, n.name.c_str());
    if (i.obj_type != OBJ_VIEW) rk_throw(LV_ERROR, ERR_VIEW_NO_EXIST, name);
    if (i.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "View", name);
    if (!may_drop(db, i.obj_id, i.schema_id, i.owner_id, AOBJ_VIEW)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    // Its users' locks before its own (lock_for_change).
    lock_for_change(db, i.obj_id);
    // The view's own triggers go with it: they are no users that keep it.
    drop_obj_triggers(db, i.obj_id);
    if (!cascade && check_depend(db, i.obj_id)) rk_throw(LV_ERROR, ERR_VIEW_DEPEND, name);
    drop_view(db, i);
}

}  // namespace zv::sql
