#include "sql/ddl/ddl_index.h"

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "sql/ddl/ddl_frame.h"
#include "txn/lock/glock.h"

namespace {

constexpr int32_t AUDIT_INDEX = 10;

}  // namespace

void ddl_create_index(const char* name, const char* table, const char* kind, const std::vector<std::string>& cols,
                      const std::vector<bool>& funcs, bool unique, bool unsupported) {
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_audit(AUDIT_INDEX, 0, 0, name, AOBJ_INDEX, AUTH_CREATE);
    const ObjInfo info = get_obj_info(db, 0, table);
    // The system tables' indexes are compiled in.
    if (info.is_sys || (info.obj_type != OBJ_TABLE && get_sys_table(0, table))) rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table ? table : "");
    ddl_check_auth(info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, AUTH_CREATE_INDEX);
    glock(uint64_t{static_cast<uint32_t>(db)} << 32, LOCK_IX, -1);
    CataTable* t = open_table(db, info.obj_id, LOCK_X);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, table ? table : "");
    if (get_index_id(db, info.obj_id, name)) rk_throw(LV_ERROR, ERR_IDX_EXIST, name);
    if (unsupported) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // What was compiled against the table is compiled again; a rollback
    // drops the cached table with the new index.
    close_depend_objs(db, info.obj_id, true);
    undo_reg_open_obj(db, info.obj_id);
    IndexDef d;
    d.name = name ? name : "";
    d.kind = kind ? kind : "DEFAULT";
    d.cols = cols;
    d.funcs = funcs;
    d.unique = unique;
    create_index(db, t, d);
    ddl_end(f);
}
