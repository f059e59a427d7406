/*
 * Rebuilds one index or every index of a heap table within one DDL frame. The statement's name is
 * resolved to a table, and system tables and missing rights are refused before this function locks
 * anything. With the table open under an exclusive lock, the wanted indexes are gathered into a
 * list and rebuilt in turn.
 */
#include "sql/ddl/ddl_reindex.h"

#include <string>
#include <vector>

#include "access/table/table.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cache/cata_name.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/index/cata_index.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"

namespace zv::sql {

void ddl_reindex_stmt(Node* stmt) {
    const auto* s = as_a<ReindexStmt>(stmt);
    const char* name = s->name;
    const bool every_index = s->kind == REINDEX_TABLE;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    if (!name || !*name) rk_throw(LV_ERROR, ERR_NO_TAB_NAME);
    std::string table = name, index;
    if (!every_index) {
        // Splitting at the last dot leaves a schema prefix with the table: "s.t.i" gives table
        // "s.t" and index "i".
        const size_t dot = table.rfind('.');
        if (dot == std::string::npos) rk_throw(LV_ERROR, ERR_INDEX_ERR);
        index = table.substr(dot + 1);
        table.resize(dot);
    }
    const ObjInfo info = get_obj_info(db, 0, table.c_str());
    // The system tables' indexes are compiled in.
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, table.c_str())))
        rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table.c_str());
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_ALTER_INDEX);
    // The lock key holds the database id in its upper 32 bits and zero below; this intention lock
    // precedes the exclusive one on the table.
    glock(uint64_t{static_cast<uint32_t>(db)} << 32, LOCK_IX, -1);
    CataTable* t = open_table(db, info.obj_id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table.c_str());
    if (t->tab.kind != TAB_HEAP) rk_throw(LV_ERROR, ERR_TAB_OBJ_ERR);
    ddl_check_cursors(db, info.obj_id, info.name, false);
    // The indexes to rebuild, chosen before the first rebuild changes any
    // catalog row.
    std::vector<const CataIndex*> chosen;
    for (int32_t i = 0; i < t->index_count; ++i) {
        const char* n = t->indexes[i]->name;
        // An index without a name can't be picked by name, but a whole-table rebuild still
        // includes it.
        if (every_index || (n && cata_name_eq(n, index.c_str()))) chosen.push_back(t->indexes[i]);
    }
    if (chosen.empty() && !every_index) rk_throw(LV_ERROR, ERR_IDX_NO_EXIST, name);
    for (const CataIndex* idx : chosen) rebuild_index(db, t, idx);
    ddl_step(20);
    // The chosen pointers come from t, so the cached table is closed only after the last rebuild.
    if (!chosen.empty()) close_cached_obj(db, info.obj_id);
    ddl_end(f);
}

}  // namespace zv::sql
