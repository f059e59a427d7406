// ANALYZE TABLE ... COMPUTE STATISTICS as the dispatcher runs it: the
// table's estimates are computed again.
#include "catalog/auth/auth_check.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

namespace {

// Opens the table under an intention-shared lock and analyses it now:
// ERR_NO_AUTH first without a right to read it (the analysis reads the
// table's indexes and counts; tested before the table is locked),
// ERR_TAB_NO_EXIST for a name that is no table, ERR_MODI_SYS_TAB for a
// system table.
void analyze_one_table(const char* name) {
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    const ObjInfo info = get_obj_info(db, -1, name);
    if (info.obj_type == OBJ_TABLE &&
        !sys_check_auth(db, thd->session, info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_SELECT))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    CataTable* t = open_table(db, name, LOCK_IS, -1);
    if (!t || t->tab.kind != TAB_HEAP) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    // The system tables' estimates are fixed.
    if (t->is_sys) rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    analyze_table_now(t);
}

}  // namespace

// Every column is analysed whatever columns the statement names.
void run_analyze_stmt(Node* node) { analyze_one_table(as_a<AnalyzeStmt>(node)->table); }

}  // namespace zv::sql
