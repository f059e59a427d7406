#include "sql/plan/dml/view_instead.h"

#include "access/table/table.h"
#include "runtime/error.h"
#include "runtime/upcall.h"
#include "sql/analyze/an_tree.h"

namespace zv::sql {

RTable* instead_target(Relation* rel, int32_t event) {
    if (!rel || !is_a<RSubQry>(rel) || !as_a<RSubQry>(rel)->is_view || !g_pl_up.view_instead_table) return nullptr;
    const auto* t = static_cast<const Table*>(g_pl_up.view_instead_table(static_cast<int32_t>(rel->db_id),
                                                                         static_cast<int32_t>(rel->obj_id), event));
    if (!t) return nullptr;
    // Only the column count is compared, and the loop below pairs columns by position.
    if (t->field_num != rel->ncols) rk_throw(LV_ERROR, ERR_VIEW_INVALID, rel->name ? rel->name : "");
    RTable* rt = make_node<RTable>();
    rt->table = const_cast<Table*>(t);
    auto* r = reinterpret_cast<Relation*>(rt);
    r->db_id = rel->db_id;
    r->schema_id = rel->schema_id;
    r->obj_id = rel->obj_id;
    r->name = rel->name;
    alloc_rel_columns(r, rel->ncols);
    for (int32_t i = 0; i < rel->ncols; ++i) {
        r->columns[i] = make_rel_column(rel->columns[i]->ttype, rel->columns[i]->typmod, nullptr);
        // Without base names, the view's own column name fills both places.
        r->base_names[i] = rel->base_names ? rel->base_names[i] : rel->names[i];
        r->names[i] = rel->names[i];
    }
    return rt;
}

}  // namespace zv::sql
