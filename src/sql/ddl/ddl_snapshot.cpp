// Snapshot statements.
#include "sql/ddl/ddl_snapshot.h"

#include <cstring>
#include <string>

#include <strings.h>

#include "catalog/auth/auth_check.h"
#include "catalog/link/link_cata.h"
#include "catalog/mview/cata_snap.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/node_text.h"
#include "sql/nodes/sql_nodes.h"
#include "types/datetime/dt_text.h"
#include "types/type_null.h"

namespace zv::sql {

namespace {

// The privilege kind of snapshots.
constexpr int8_t AOBJ_SNAPSHOT = 14;
constexpr int64_t DAY_US = int64_t{86400} * 1000000;

// The first refresh time: now, a DATETIME text, or a time of today.
int64_t snapshot_start(const char* text) {
    const int64_t now = sys_func_now_us();
    if (!text || strcasecmp(text, "NOW") == 0) return now;
    int64_t v = 0;
    const TimeFormat f = parse_time_str(text, std::strlen(text), &v);
    if (f == TF_NONE) raise_dt_status(DT_BAD);
    return f == TF_TIME ? now - now % DAY_US + v : v;
}

// The one table the query reads, over a link.
TabNode* remote_source(SelectStmt* q) {
    if (!q || length(q->from) != 1) rk_throw(LV_ERROR, ERR_SNAP_ONE_TABLE);
    Node* item = static_cast<Node*>(lfirst(q->from));
    if (!is_a<TabNode>(item) || !as_a<TabNode>(item)->link || as_a<TabNode>(item)->func)
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return as_a<TabNode>(item);
}

}  // namespace

void ddl_cre_snapshot(Node* stmt) {
    const auto* s = as_a<CreateMViewStmt>(stmt);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, s->name, false);
    ddl_check_auth(0, n.schema, 0, AOBJ_SNAPSHOT, AUTH_CREATE);
    // The rows are kept in a table the user made, with the keys a fast
    // refresh matches rows by.
    if (!s->prebuilt || s->columns) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    TabNode* src = remote_source(s->query);
    const std::string link = src->link;
    if (!check_db_link(db, link.c_str())) rk_throw(LV_ERROR, ERR_DBLINK, link.c_str());
    CataTable* t = open_table(db, s->name, LOCK_X, -1);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, s->name);
    if (t->is_sys || t->tab.temp_type || (t->tab.kind != TAB_HEAP && t->tab.kind != TAB_IOT))
        rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // The query as the other server reads it: its own table, no link.
    src->link = nullptr;
    const std::string query = strof(reinterpret_cast<const Node*>(s->query));
    src->link = const_cast<char*>(link.c_str());
    const int32_t mode = (s->refresh & REFRESH_FAST) ? 1 : 0;
    const int32_t id = reg_snapshot(db, n.schema, static_cast<int32_t>(f.user), n.name.c_str(),
                                    static_cast<int32_t>(t->tab.id), snapshot_start(s->start_time),
                                    static_cast<int32_t>(s->period), mode);
    reg_snap_source(id, link.c_str(), query.c_str());
    ddl_end(f);
}

void ddl_drop_snapshot(int32_t db, const char* name) {
    const SnapDef d = find_snapshot(db, name);
    if (!d.id) return;
    if (d.owner != static_cast<int32_t>(curr_thd()->user_id)) ddl_check_auth(0, 0, 0, AOBJ_SNAPSHOT, AUTH_DROP);
    drop_snapshot(db, name);
}

}  // namespace zv::sql
