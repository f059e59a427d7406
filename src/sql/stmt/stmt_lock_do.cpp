#include "catalog/auth/auth_check.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

namespace {

// A shared lock keeps the table's writers out, an exclusive one everyone:
// the first needs a right to read the table, the second a right to change
// it (the owner and the administrator hold both). Tested before the lock
// is asked for, so a refused session never waits on or holds the table.
void check_lock_right(int32_t db, const char* name, bool exclusive) {
    const ObjInfo info = get_obj_info(db, -1, name);
    // System tables are never locked; other names are judged by the open.
    if (info.obj_type != OBJ_TABLE) return;
    const Thd* thd = curr_thd();
    const auto may = [&](int32_t code) {
        return sys_check_auth(db, thd->session, info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE, code);
    };
    const bool ok = exclusive ? may(AUTH_INSERT) || may(AUTH_UPDATE) || may(AUTH_DELETE) : may(AUTH_SELECT);
    if (!ok) rk_throw(LV_ERROR, ERR_NO_AUTH);
}

}  // namespace

// The open takes the table lock for the transaction; a lock not granted in
// time is recorded by the open (row 900) and raised here, ahead of the
// missing-table error it would otherwise look like.
void lock_one_table(const char* name, bool exclusive, int32_t timeout_ms) {
    Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id);
    check_lock_right(db, name, exclusive);
    thd->err.row = 0;
    thd->err.level = 0;
    if (open_table(db, name, exclusive ? LOCK_X : LOCK_S, timeout_ms)) return;
    if (thd->err.level > 1 && thd->err.row == ERR_TAB_LOCK_TIMEOUT) rk_throw(LV_ERROR, ERR_TAB_LOCK_TIMEOUT, name);
    rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
}

}  // namespace zv::sql
