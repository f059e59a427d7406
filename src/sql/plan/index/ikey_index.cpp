/*
 * Key counts and column numbers come straight from the access-layer index, while a function key's
 * expression is looked up in the catalog by the index's table and id.
 */
#include "sql/plan/index/ikey_index.h"

#include "access/btree/btidx.h"
#include "access/table/table.h"
#include "catalog/index/cata_index.h"

namespace zv::sql {

int32_t index_key_count(const Index* idx) { return idx->key_num; }

int32_t index_key_field(const Index* idx, int32_t k) { return idx->keys[k]; }

const Expr* index_key_expr(const Index* idx, int32_t k) {
    if (!idx->exprs || !idx->exprs[k] || idx->kind != IDX_BTREE) return nullptr;
    const auto* bi = static_cast<const BtIndex*>(idx->obj);
    // Without a table or a catalog entry the result is null, the same as for a plain column.
    const CataIndex* ci = bi->table ? find_index(cata_table(bi->table), static_cast<int32_t>(bi->index_id)) : nullptr;
    return ci && k < ci->field_num ? static_cast<const Expr*>(ci->items[k].expr) : nullptr;
}

}  // namespace zv::sql
