// Materialized-view log statements.
#include "sql/ddl/ddl_mview.h"

#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_close.h"
#include "catalog/mview/cata_mvlog.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

// The privilege kind of modify logs.
constexpr int8_t AOBJ_MVIEW_LOG = 30;

// The table, held in X mode; ERR_TAB_NO_EXIST when there is none. System
// tables and external files keep no log.
CataTable* open_logged_table(int32_t db, const char* name) {
    CataTable* t = open_table(db, name, LOCK_X, -1);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
    if (t->is_sys) rk_throw(LV_ERROR, ERR_MODI_SYS_TAB);
    if (t->tab.kind != TAB_HEAP && t->tab.kind != TAB_IOT) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (t->tab.temp_type) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return t;
}

// The next user of the table loads it from the rows as they are now.
void reload_table(int32_t db, CataTable* t) {
    undo_reg_open_obj(db, static_cast<int32_t>(t->tab.id));
    close_table(t, true);
}

}  // namespace

void ddl_cre_mview_log(Node* stmt) {
    const char* name = as_a<CreateMVLogStmt>(stmt)->table;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_check_auth(0, 0, 0, AOBJ_MVIEW_LOG, AUTH_CREATE);
    CataTable* t = open_logged_table(db, name);
    if (t->tab.mview_log || has_mview_log_row(db, static_cast<int32_t>(t->tab.id)))
        rk_throw(LV_ERROR, ERR_MVLOG_EXIST, name);
    add_mview_log(t);
    reload_table(db, t);
    ddl_end(f);
}

void ddl_drop_mview_log(Node* stmt) {
    const char* name = as_a<DropMVLogStmt>(stmt)->table;
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_check_auth(0, 0, 0, AOBJ_MVIEW_LOG, AUTH_DROP);
    CataTable* t = open_logged_table(db, name);
    if (!t->tab.mview_log) rk_throw(LV_ERROR, ERR_MVLOG_NO_EXIST, name);
    const auto id = static_cast<int32_t>(t->tab.id);
    if (const uint32_t g = del_mview_log_row(db, id)) free_stores_at_commit(db, {{g, id}});
    reload_table(db, t);
    ddl_end(f);
}

}  // namespace zv::sql
