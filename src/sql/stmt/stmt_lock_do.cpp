#include "catalog/table/cata_tab_open.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_handlers.h"

// The open takes the table lock for the transaction; a lock not granted in
// time is recorded by the open (row 900) and raised here, ahead of the
// missing-table error it would otherwise look like.
void lock_one_table(const char* name, bool exclusive, int32_t timeout_ms) {
    Thd* thd = curr_thd();
    thd->err.row = 0;
    thd->err.level = 0;
    if (open_table(static_cast<int32_t>(thd->db_id), name, exclusive ? LOCK_X : LOCK_S, timeout_ms)) return;
    if (thd->err.level > 1 && thd->err.row == ERR_TAB_LOCK_TIMEOUT) rk_throw(LV_ERROR, ERR_TAB_LOCK_TIMEOUT, name);
    rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
}
