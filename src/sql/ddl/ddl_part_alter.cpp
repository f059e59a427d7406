// ALTER TABLE's partition kinds (ddl_part.h): ADD, DROP and TRUNCATE
// PARTITION and SET PARTITION ONLINE or OFFLINE. Rows never move between
// partitions: a new partition is empty, a dropped one takes its rows with
// its store, a truncated one gets a new empty store (the stores of its
// large-object values likewise).
// A local index follows: its partition is added, dropped or emptied with
// the table's. A global index holds entries of every partition, so after a
// drop or a truncation it is rebuilt from the table as it now reads.
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/part/cata_idx_part.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_lob.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_alter_int.h"
#include "sql/ddl/ddl_part.h"

namespace zv::sql {

namespace {

CataTable* table_of(const AlterTarget& a) {
    CataTable* t = open_table(a.db, a.id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, a.name.c_str());
    return t;
}

int32_t find_or_raise(const CataTable* t, const char* name) {
    const int32_t p = find_parti(t, name);
    if (p < 0) rk_throw(LV_ERROR, ERR_PARTI_NO_EXIST, name ? name : "");
    return p;
}

std::vector<const CataIndex*> local_indexes(const CataTable* t) {
    std::vector<const CataIndex*> out;
    for (int i = 0; i < t->index_count; ++i)
        if (t->indexes[i]->is_local) out.push_back(t->indexes[i]);
    return out;
}

// The table as its changed rows now read, with its global indexes
// rebuilt; the cached copy is closed again so the end of the ALTER loads
// it afresh.
void rebuild_global_indexes(const AlterTarget& a) {
    CataTable* t = table_of(a);
    std::vector<const CataIndex*> indexes;
    for (int i = 0; i < t->index_count; ++i)
        if (!t->indexes[i]->is_local) indexes.push_back(t->indexes[i]);
    for (const CataIndex* idx : indexes) rebuild_index(a.db, t, idx);
    close_cached_obj(a.db, a.id);
}

}  // namespace

PartiKeyTypes alter_parti_keys(const AlterTarget& a, int32_t kind, const char* name) {
    const CataTable* t = table_of(a);
    if (t->tab.parti_type == PT_HASH || t->tab.parti_type != kind) rk_throw(LV_ERROR, ERR_PARTI_KIND);
    if (find_parti(t, name) >= 0) rk_throw(LV_ERROR, ERR_PARTI_NAME_USED, name ? name : "");
    PartiKeyTypes k;
    parti_key_types(t, k.types, k.mods);
    return k;
}

void alter_add_parti(AlterTarget& a, const char* name, const PartiBound& b) {
    CataTable* t = table_of(a);
    const int n = t->tab.parti_key_num;
    std::vector<KeyField> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        fields[static_cast<size_t>(i)].type = static_cast<uint32_t>(t->tab.fields[t->tab.parti_keys[i]].type_id);
        var_head_copy(&fields[static_cast<size_t>(i)].value, &b.vals[static_cast<size_t>(i)]);
    }
    const Key key{n, fields.data()};
    if (get_parti_no(t, &key) >= 0) rk_throw(LV_ERROR, ERR_PARTI_OVERLAP);
    int32_t no = t->tab.parti_num;
    if (t->tab.parti_type == PT_LIST)
        for (int32_t p = 0; p < t->tab.parti_num; ++p)
            if (parti_bound_cmp(t, &key, p) < 0) {
                no = p;
                break;
            }
    undo_reg_open_obj(a.db, a.id);
    add_parti_row(t, no, name, b.text);
    add_lob_rows(t, no);
    for (const CataIndex* idx : local_indexes(t)) add_idx_parti_row(idx, no, t->tab.parti_num);
    close_cached_obj(a.db, a.id);
}

void alter_drop_parti(AlterTarget& a, const char* name) {
    CataTable* t = table_of(a);
    const int32_t p = find_or_raise(t, name);
    // Hash partitions are numbered by the modulo: one fewer would send the
    // keys of the others elsewhere.
    if (t->tab.parti_type == PT_HASH) rk_throw(LV_ERROR, ERR_PARTI_KIND);
    // A table keeps at least one partition to hold rows.
    if (t->tab.parti_num == 1) rk_throw(LV_ERROR, ERR_PARTI_LAST, a.name.c_str());
    undo_reg_open_obj(a.db, a.id);
    drop_parti_row(t, p);
    drop_lob_rows(t, p);
    for (const CataIndex* idx : local_indexes(t)) drop_idx_parti_row(idx, p, t->tab.parti_num);
    close_cached_obj(a.db, a.id);
    rebuild_global_indexes(a);
}

void alter_trunc_parti(AlterTarget& a, const char* name) {
    CataTable* t = table_of(a);
    const int32_t p = find_or_raise(t, name);
    std::vector<OwnedStore> old;
    undo_reg_open_obj(a.db, a.id);
    swap_parti_stores(t, p, old);
    swap_lob_stores(t, p, old);
    for (const CataIndex* idx : local_indexes(t))
        swap_idx_parti_stores(a.db, idx->index_id, p, idx->copy_num, idx->chunk_size, old);
    free_stores_at_commit(a.db, old);
    close_cached_obj(a.db, a.id);
    rebuild_global_indexes(a);
}

void alter_parti_online(AlterTarget& a, const char* name, bool online) {
    CataTable* t = table_of(a);
    if (!t->tab.parti_type) rk_throw(LV_ERROR, ERR_TAB_NOT_PARTI, a.name.c_str());
    if (!online && check_depend(a.db, a.id)) rk_throw(LV_ERROR, ERR_TAB_DEPEND, a.name.c_str());
    const int32_t p = find_parti(t, name);
    if (p >= 0) {
        undo_reg_open_obj(a.db, a.id);
        set_parti_online(t, p, online);
    }
    close_cached_obj(a.db, a.id);
}

}  // namespace zv::sql
