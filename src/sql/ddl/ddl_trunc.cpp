// TRUNCATE TABLE. Stores are not transactional, so the table is not
// emptied in place: a new empty store takes the place of each of the
// table's (its data, every index, every large-object column) in the
// catalog rows, the new ones are freed if the statement rolls back and the
// old ones once it commits. A TRUNCATE that fails at any step keeps every
// row; a committed one frees the old chains exactly once. The audit trail
// is the one system table that may be emptied (by a holder of the audit
// right): its stores are fixed, so its rows are deleted instead.
#include <vector>

#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_index.h"
#include "catalog/mview/cata_mvlog.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/part/cata_idx_part.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_lob.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/ddl/ddl_temp_tab.h"
#include "sql/ddl/ddl_trunc.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"

namespace zv::sql {

namespace {

const CataTable* sys_cata(const char* name) { return cata_table(get_sys_table(0, name)); }

// Gives the rows of table keyed by key = id (and COL_NO = col when col >=
// 0) a new store in place of the one in column: the new chain belongs to
// owner and is freed on rollback, the old one joins old_stores.
void swap_store(int32_t db, const char* table, const char* key, int32_t id, int32_t col, const char* column,
                int32_t owner, int copies, int chunk, int type, std::vector<OwnedStore>* old_stores) {
    const CataTable* t = sys_cata(table);
    ZVVar k{};
    var_set<int32_t>(&k, id);
    CScanPtr c(new CScan(db, t, key, &k, true));
    ZVVar kc{};
    if (col >= 0) {
        var_set<int32_t>(&kc, col);
        c->add_key("COL_NO", &kc);
    }
    if (!c->begin() || !c->next()) return;
    const int32_t old = get_field_i4(c.get(), column);
    if (old == 0) return;
    const uint32_t g = create_gstore(static_cast<uint32_t>(owner), copies, chunk, type);
    free_store_on_abort(db, g, owner);
    Record* r = new_cata_row(t);
    set_field_i4(r, t, column, static_cast<int32_t>(g));
    c->update(r);
    old_stores->push_back({static_cast<uint32_t>(old), owner});
}

// Every value of column in the rows of table keyed by TABLE_ID = id.
std::vector<std::pair<int32_t, int32_t>> list_rows(int32_t db, const char* table, int32_t id, const char* a,
                                                   const char* b) {
    ZVVar k{};
    var_set<int32_t>(&k, id);
    CScanPtr c(new CScan(db, sys_cata(table), "TABLE_ID", &k, false));
    std::vector<std::pair<int32_t, int32_t>> out;
    if (c->begin())
        while (c->next()) out.emplace_back(get_field_i4(c.get(), a), b ? get_field_i4(c.get(), b) : 0);
    return out;
}

// Deletes every row of the audit trail in the statement's transaction, so
// a TRUNCATE that fails keeps them; rows written meanwhile by others stay.
void truncate_audit_results(int32_t db) {
    CScanPtr c(new CScan(db, sys_cata("SYS_AUDIT_RESULTS"), nullptr, nullptr, true));
    if (c->begin())
        while (c->next()) c->remove();
}

}  // namespace

void truncate_table(int32_t db, CataTable* t) {
    const int32_t id = static_cast<int32_t>(t->tab.id);
    const int copies = t->copy_num > 0 ? t->copy_num : 1;
    std::vector<OwnedStore> old_stores;
    // An index-organized table's rows are in its index, swapped below.
    if (t->tab.kind != TAB_IOT)
        swap_store(db, "SYS_TABLES", "TABLE_ID", id, -1, "GSTO_NO", id, copies, t->chunk_size, STO_DATA, &old_stores);
    if (t->tab.parti_type) swap_parti_stores(t, -1, old_stores);
    ddl_step(11);
    for (const auto& [index_id, unused] : list_rows(db, "SYS_INDEXES", id, "INDEX_ID", nullptr)) {
        int32_t icopies = copies, ichunk = t->chunk_size;
        for (int32_t i = 0; i < t->index_count; ++i)
            if (t->indexes[i]->index_id == index_id) {
                icopies = t->indexes[i]->copy_num > 0 ? t->indexes[i]->copy_num : copies;
                ichunk = t->indexes[i]->chunk_size > 0 ? t->indexes[i]->chunk_size : ichunk;
            }
        swap_store(db, "SYS_INDEXES", "INDEX_ID", index_id, -1, "GSTO_NO", index_id, icopies, ichunk, STO_DATA,
                   &old_stores);
        swap_idx_parti_stores(db, index_id, -1, icopies, ichunk, old_stores);
    }
    ddl_step(12);
    swap_lob_stores(t, -1, old_stores);
    if (t->tab.mview_log) truncate_mview_log(t, &old_stores);
    ddl_step(13);
    clr_col_hiss(db, t);
    free_stores_at_commit(db, old_stores);
    // The cached table still reads the old stores: it is closed with what
    // depends on it, and the next use loads it with the new ones.
    undo_reg_open_obj(db, id);
    close_table(t, true);
    ddl_step(14);
}

void ddl_truncate_table(Node* stmt) {
    const char* name = as_a<TruncateStmt>(stmt)->table;
    const DdlFrame f = ddl_begin();
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    ddl_audit(catalog::AUDIT_TABLE, 0, 0, name, OBJ_TABLE, AUTH_DROP);
    if (ddl_truncate_temp(db, name)) return ddl_end(f);
    const ObjInfo info = get_obj_info(db, 0, name);
    const Table* audit = get_sys_table(0, "SYS_AUDIT_RESULTS");
    const bool is_audit = audit && (info.is_sys ? info.obj_id == static_cast<int32_t>(audit->id)
                                                : info.obj_type != OBJ_TABLE && get_sys_table(0, name) == audit);
    if (is_audit) {
        ddl_check_auth(0, 0, 0, 0, AUTH_AUDIT_OPER);
        ddl_step(10);
        truncate_audit_results(db);
        ddl_end(f);
        return;
    }
    // Other system tables are kept in fixed stores and never emptied, whoever
    // asks: that is said before any right is tested.
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, name))) rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
    if (!may_drop(db, info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    glock(uint64_t{static_cast<uint32_t>(db)} << 32, LOCK_IX, -1);
    CataTable* t = open_table(db, info.obj_id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
    if (t->is_sys) rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    if (t->tab.kind == TAB_FILE) rk_throw(LV_ERROR, ERR_EXT_TAB_WRITE, t->tab.name);
    ddl_check_cursors(db, info.obj_id, info.name, false);
    ddl_step(10);
    truncate_table(db, t);
    ddl_end(f);
}

}  // namespace zv::sql
