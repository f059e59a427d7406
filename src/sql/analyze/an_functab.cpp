// The function's result type is the procedural layer's, so the columns come
// from it (g_pl_up.coll_shape); the table record is built like a remote
// table's, in the statement's memory, and carries the call for the planner.
#include "sql/analyze/an_functab.h"

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_func.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "types/type_udt.h"

namespace zv::sql {

namespace {

signed char reads_column(Expr* e, void*, void*) { return is_a<ExprAttr>(e) ? 1 : -1; }

// A column of the table, its declared length and scale kept as the
// catalog keeps a column's.
void set_field(FuncTable* ft, int32_t i, const char* name, const TType* type, int32_t mod) {
    Field& f = const_cast<Field*>(ft->ct.tab.fields)[i];
    f.name = mc_strdup(curr_mem(), name);
    f.type_id = type_num(type->type_id);
    f.varying = type->fix_len < 0;
    if (type->type_id == TypeID::Numeric && mod > 0) {
        f.decl_len = mod >> 16;
        f.scale = mod & 0xFFFF;
    } else if ((type->type_id == TypeID::Char || type->type_id == TypeID::Binary) && mod > 0) {
        f.decl_len = mod;
    }
    ft->ct.cols[i].type = type;
    ft->ct.cols[i].type_name = type->name;
}

}  // namespace

Relation* parse_table_func(Query* q, Node* raw) {
    const char* text = strof(raw);
    struct TableCall {
        const void* outer = an_table_call;
        explicit TableCall(const void* n) { an_table_call = n; }
        ~TableCall() { an_table_call = outer; }
    } table_call(raw);
    Expr* e = parse_expr(q, raw);
    ExprCall* call = e && is_a<ExprCall>(e) && as_a<ExprCall>(e)->user_routine == 1 ? as_a<ExprCall>(e) : nullptr;
    bool objects = false;
    zv::types::UdtAttr* cols = nullptr;
    const int32_t n = call && g_pl_up.coll_shape ? g_pl_up.coll_shape(call->routine, &objects, &cols) : -1;
    if (n < 1) {
        if (soft_error_pending()) rk_throw(LV_RERAISE, NO_ERR);
        rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, text);
    }
    // The call runs once per execution, before any row is read.
    if (traver_check_expr(e, reads_column, nullptr, nullptr) >= 0) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    auto* ft = reinterpret_cast<FuncTable*>(new_cata_table(curr_mem(), text, n, sizeof(FuncTable)));
    Table& t = ft->ct.tab;
    t.kind = TAB_FUNC;
    t.db_id = curr_thd()->db_id;
    ft->ct.row_num = 10000;
    ft->call = e;
    ft->objects = objects;
    RTable* rt = make_node<RTable>();
    rt->table = &t;
    Relation* r = reinterpret_cast<Relation*>(rt);
    r->db_id = t.db_id;
    r->name = const_cast<char*>(t.name);
    alloc_rel_columns(r, n);
    for (int32_t i = 0; i < n; ++i) {
        set_field(ft, i, objects ? cols[i].name : "COLUMN_VALUE", cols[i].type, cols[i].mod);
        r->columns[i] = make_rel_column(cols[i].type, cols[i].mod, nullptr);
        r->base_names[i] = const_cast<char*>(t.fields[i].name);
        r->names[i] = r->base_names[i];
    }
    return r;
}

}  // namespace zv::sql
