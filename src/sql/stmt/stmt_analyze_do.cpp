#include "catalog/auth/auth_check.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_stat.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

// The analysis reads the table's indexes and counts, so it asks for the
// right to read the table, tested before the table is locked.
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

}  // namespace zv::sql
