// The triggers of a view hang on the view's trigger shell: a table record
// of kind TAB_VIEW with the view's result columns and no rows, cached
// under the view's id like a table, so that what closes a table closes it
// too (a statement on one of its triggers, a change of the view). A data
// change through the view hands each row to the shell, whose INSTEAD OF
// triggers take it.
#include "pl/trigger/pl_trig_view.h"

#include <mutex>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_load.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "catalog/view/cata_view.h"
#include "pl/stored/pl_proc_load.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_cata.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_select.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_stmt.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"
#include "types/type_table.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

// One result column of the view.
struct ViewColumn {
    std::string name;
    const TType* type;
    int32_t mod;
};

// A name as a quoted identifier.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The view's columns as a query over it yields them now.
std::vector<ViewColumn> view_columns(int32_t db, const ObjInfo& info) {
    MemCtx* scratch = as_ctx(create_bin_mem(curr_mem(), 8192, false));
    struct Drop {
        MemCtx* m;
        ~Drop() { destroy_mem(m); }
    } drop{scratch};
    MemSwitch in(scratch);
    const char* schema = get_schema_name(db, info.schema_id);
    const std::string text = "SELECT * FROM " + quoted(schema ? schema : "") + "." + quoted(info.name ? info.name : "");
    List* stmts = parse_str(text.c_str(), false, DIALECT_DEFAULT);
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<SelectStmt>(first)) rk_throw(LV_ERROR, ERR_VIEW_INVALID, info.name ? info.name : "");
    const Query* q = parse_query_stmt(nullptr, as_a<SelectStmt>(first), ANALYSE_STATEMENT, nullptr);
    std::vector<ViewColumn> cols;
    for (List* l = q->targets; l; l = lnext(l)) {
        const Expr* e = static_cast<const Expr*>(lfirst(l));
        if (e->flags & EXPR_HIDDEN) continue;
        const char* name = get_expr_name(e);
        cols.push_back(ViewColumn{name ? name : "", e->ttype, e->typmod});
    }
    return cols;
}

// Column n of the shell: the view column's name and type, its modifier
// kept where a table column keeps it.
void set_shell_column(CataTable* t, int32_t n, const ViewColumn& c) {
    const TType* ty = c.type ? c.type : SysTypeNull;
    set_cata_column(t, n, c.name.c_str(), ty, 0, true, false);
    Field& f = const_cast<Field*>(t->tab.fields)[n];
    switch (ty->type_id) {
    case TypeID::Numeric:
        if (c.mod > 0) {
            f.decl_len = c.mod >> 16;
            f.scale = c.mod & 0xFFFF;
        }
        break;
    case TypeID::Char:
    case TypeID::Binary: f.decl_len = c.mod > 0 ? c.mod : 0; break;
    default: break;
    }
    t->cols[n].type = ty;
    t->cols[n].type_name = ty->name;
}

// Builds and caches the shell of the view; null when it is gone.
CataTable* load_shell(int32_t db, int32_t id) {
    const ObjInfo info = get_obj_info(db, id);
    ViewRow row;
    if (info.obj_type != zv::catalog::OBJ_VIEW || !find_view_row(db, id, &row) || row.deleted) return nullptr;
    const std::vector<ViewColumn> cols = view_columns(db, info);
    CataTable* t = new_cata_table(as_ctx(&cata_mem), info.name, static_cast<int32_t>(cols.size()), sizeof(CataTable));
    struct Hold {
        CataTable* t;
        ~Hold() {
            if (t) free_cata_table(t);
        }
    } hold{t};
    t->tab.id = static_cast<uint32_t>(id);
    t->tab.db_id = static_cast<uint32_t>(db);
    t->tab.kind = TAB_VIEW;
    t->obj.obj_id = id;
    t->obj.db_id = db;
    t->obj.schema_id = info.schema_id;
    t->obj.owner_id = info.owner_id;
    t->obj.is_sys = info.is_sys;
    for (size_t i = 0; i < cols.size(); ++i) set_shell_column(t, static_cast<int32_t>(i), cols[i]);
    load_table_trig_rows(t);
    t->shared = true;
    cache_add_temp_obj(db, id, &t->obj);
    hold.t = nullptr;
    return t;
}

}  // namespace

CataTable* open_view_shell(int32_t db, int32_t id, zv::txn::LockType mode) {
    glock(table_lock_id(db, id), mode, -1);
    // Shells are built one at a time, as stored code is loaded.
    CodeLoadGuard g(db);
    if (ZVDBObj* o = cache_get_obj(db, id)) {
        CataTable* t = table_of_obj(o);
        return t && t->tab.kind == TAB_VIEW ? t : nullptr;
    }
    return load_shell(db, id);
}

const void* view_instead_table(int32_t db, int32_t view_id, int32_t event) {
    CataTable* t = open_view_shell(db, view_id, LOCK_S);
    if (!t) return nullptr;
    bool instead = false;
    for (int32_t i = 0; i < t->tab.trig_num && !instead; ++i) {
        const Trigger& tr = t->tab.trigs[i];
        instead = tr.enable && tr.time == zv::access::TRIG_INSTEAD && (tr.event & event);
    }
    if (!instead) return nullptr;
    // A kept plan through the shell is made again once it is closed.
    if (an_open_sink) an_open_sink->opened(an_open_sink, &t->tab);
    return &t->tab;
}

}  // namespace zv::pl
