// The chains of a bulk replacement of a table's rows (cata_tab_fill.h):
// which tables it serves, the making of the chains, the index builds from
// the new rows and the install that swaps them into the catalog rows.
#include "catalog/table/cata_tab_fill.h"

#include <string>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_idx_load.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/setup.h"

namespace zv::catalog {

namespace {

const CataTable* fill_sys_table(const char* name) { return cata_table(get_sys_table(0, name)); }

int32_t copies_of(const CataTable* t) { return t->copy_num > 0 ? t->copy_num : 1; }

// Whether a constraint row of another table (a foreign key) names t.
bool is_referenced(const CataTable* t) {
    ZVVar k{};
    var_set<int32_t>(&k, static_cast<int32_t>(t->tab.id));
    CScanPtr c(new CScan(static_cast<int32_t>(t->tab.db_id), fill_sys_table("SYS_CONSTRAINTS"), "REF_TABLE_ID", &k, false));
    return c->begin() && c->next();
}

bool index_served(const CataIndex* idx) {
    if (idx->idx.kind != IDX_BTREE || idx->parti_type != 0 || idx->is_local || idx->exprs) return false;
    for (int i = 0; i < idx->field_num; ++i)
        if (idx->items[i].expr) return false;
    return true;
}

// Points the first catalog row of table keyed by key = id at chain g in
// column; the chain it named (0: none, or no row).
uint32_t name_chain(int32_t db, const char* table, const char* key, int32_t id, const char* column, uint32_t g,
                    bool valid) {
    const CataTable* t = fill_sys_table(table);
    ZVVar k{};
    var_set<int32_t>(&k, id);
    CScanPtr c(new CScan(db, t, key, &k, true));
    if (!c->begin() || !c->next()) rk_throw(LV_ERROR, ERR_ID_TAB_NO_EXIST, id);
    const auto old = static_cast<uint32_t>(get_field_i4(c.get(), column));
    Record* r = new_cata_row(t);
    set_field_i4(r, t, column, static_cast<int32_t>(g));
    if (valid) set_field_bool(r, t, "VALID", true);
    c->update(r);
    return old;
}

}  // namespace

bool fill_serves(const CataTable* t) {
    const Table& tab = t->tab;
    if (tab.kind != TAB_HEAP || tab.temp_type != TEMP_NONE || tab.parti_type != 0 || tab.trig_num > 0 ||
        t->trig_row_num > 0 || tab.mview_log || tab.lob_num > 0 || tab.has_policy || tab.def_stamp != 0 || t->is_sys)
        return false;
    for (int i = 0; i < tab.field_num; ++i)
        if (tab.fields[i].has_history || tab.fields[i].policy_id) return false;
    // Unique keys are kept by the index builds; any other constraint asks
    // for the row path's checks.
    for (const Constraint& c : table_cons(&tab))
        if (c.kind != CONS_UNIQUE) return false;
    for (int32_t i = 0; i < t->cons_row_num; ++i) {
        const char type = static_cast<char>(t->cons_rows[i].type & ~0x20);
        if (type != 'P' && type != 'U' && type != 'N') return false;
    }
    for (int32_t i = 0; i < t->index_count; ++i)
        if (!index_served(t->indexes[i])) return false;
    return !is_referenced(t);
}

TableFill begin_table_fill(int32_t db, const CataTable* t) {
    TableFill f;
    f.db = db;
    try {
        const auto id = static_cast<int32_t>(t->tab.id);
        f.held.push_back({create_gstore(static_cast<uint32_t>(id), copies_of(t), t->chunk_size, STO_DATA), id});
        hold_new_stores(db, {f.held.back()});
        for (int32_t i = 0; i < t->index_count; ++i) {
            const CataIndex* idx = t->indexes[i];
            const int32_t copies = idx->copy_num > 0 ? idx->copy_num : copies_of(t);
            const int32_t chunk = idx->chunk_size > 0 ? idx->chunk_size : t->chunk_size;
            f.held.push_back({create_gstore(static_cast<uint32_t>(idx->index_id), copies, chunk, STO_DATA),
                              idx->index_id});
            hold_new_stores(db, {f.held.back()});
        }
    } catch (...) {
        drop_table_fill(f);
        throw;
    }
    return f;
}

void build_fill_indexes(CataTable* t, const TableFill& f) {
    // The table as the builds read it: its rows in the new chain.
    Table rows = t->tab;
    const uint32_t first = f.rows();
    rows.first_gstores = &first;
    const uint64_t limit = g_max_sga_mem > 0 ? uint64_t{static_cast<uint32_t>(g_max_sga_mem)} << 20 : 0;
    for (int32_t i = 0; i < t->index_count; ++i) {
        const CataIndex* idx = t->indexes[i];
        CataIndex* ci = new_cata_index(t, idx->index_id, idx->name, idx->idx.kind);
        try {
            ci->is_unique = idx->is_unique;
            ci->is_primary = idx->is_primary;
            ci->copy_num = idx->copy_num;
            ci->chunk_size = idx->chunk_size;
            parse_index_keys(t, ci, form_idx_key(idx).c_str());
            open_index_parti(ci, 0, f.held[static_cast<size_t>(i) + 1].gstore);
            build_btree_index(&ci->idx, &rows, BtBuildWay::Auto, limit);
        } catch (...) {
            free_idx(ci);
            throw;
        }
        free_idx(ci);
    }
}

void install_table_fill(CataTable* t, const TableFill& f) {
    // First: from here a rollback frees the new chains.
    install_held_stores(f.db, f.held);
    const auto id = static_cast<int32_t>(t->tab.id);
    std::vector<OwnedStore> old;
    const auto keep_old = [&](uint32_t g, int32_t owner) {
        if (g) old.push_back({g, owner});
    };
    keep_old(name_chain(f.db, "SYS_TABLES", "TABLE_ID", id, "GSTO_NO", f.rows(), false), id);
    for (size_t i = 1; i < f.held.size(); ++i) {
        const int32_t index_id = f.held[i].obj_id;
        keep_old(name_chain(f.db, "SYS_INDEXES", "INDEX_ID", index_id, "GSTO_NO", f.held[i].gstore, true), index_id);
    }
    free_stores_at_commit(f.db, old);
    // The cached table still reads the old chains.
    undo_reg_open_obj(f.db, id);
    close_table(t, true);
}

void drop_table_fill(const TableFill& f) { free_held_stores(f.db, f.held); }

}  // namespace zv::catalog
