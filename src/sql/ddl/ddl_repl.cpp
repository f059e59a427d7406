// Replication statements: the frame, the right, the checks of the names,
// then the catalog or the receiver.
#include "sql/ddl/ddl_repl.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "catalog/auth/auth_check.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/link/link_cata.h"
#include "catalog/repl/repl_cata.h"
#include "catalog/repl/repl_key.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/trace.h"
#include "runtime/upcall.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/trans/trans.h"
#include "types/datetime/dt_text.h"

namespace zv::sql {

namespace {

// The database-level authority a pushing peer's user needs to write rows
// through REFRESH TABLE.
constexpr int32_t AUTH_REPLICATE = 21;
constexpr int64_t DAY_US = 86400000000LL;

CataTable* open_named_table(int32_t db, const char* name, txn::LockType mode) {
    CataTable* t = open_table(db, name, mode, -1);
    if (!t) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name);
    return t;
}

void need_link(int32_t db, const std::string& link) {
    if (!check_db_link(db, link.c_str())) rk_throw(LV_ERROR, ERR_DBLINK_NO_EXIST, link.c_str());
}

}  // namespace

int64_t replication_start(const char* text, int64_t now_us) {
    if (!text || strcasecmp(text, "NOW") == 0) return now_us;
    int64_t v = 0;
    const TimeFormat f = parse_time_str(text, std::strlen(text), &v);
    if (f == TF_NONE) raise_dt_status(DT_BAD);
    return f == TF_TIME ? now_us - now_us % DAY_US + v : v;
}

void ddl_cre_replication(Node* node) {
    const auto* s = as_a<CreateReplicationStmt>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    ddl_check_auth(0, 0, 0, REPLICATION_AUTH_KIND, AUTH_CREATE);
    // The job has no run for the immediate form: it is refused rather than
    // stored to do nothing.
    if (strcasecmp(s->mode, "PUSH") != 0 && strcasecmp(s->mode, "POLL") != 0) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int64_t start = replication_start(s->start_time, sys_time_us.load());
    const std::string remote = s->remote ? s->remote : "";
    // The table is kept by its schema-qualified name: the job resolves no
    // name by a session's schema.
    std::string local = s->local_table;
    if (local == "*") {
        need_link(db, remote);
    } else {
        const CataTable* t = open_named_table(db, s->local_table, LOCK_IS);
        const char* schema = get_schema_name(db, t->obj.schema_id);
        if (schema) local = std::string(schema) + "." + t->tab.name;
        const size_t at = remote.find('@');
        if (at == std::string::npos || at == 0 || at + 1 == remote.size())
            rk_throw(LV_ERROR, ERR_REMOTE_NAME, remote.c_str());
        need_link(db, remote.substr(at + 1));
    }
    const int32_t period = s->period >= 1 ? static_cast<int32_t>(s->period) : REPLICATION_DEFAULT_PERIOD;
    reg_replication(db, s->name, local.c_str(), remote.c_str(), start, period, s->mode);
    g_services_up.repl_watch_db(db);
    ddl_end(f);
}

void ddl_drop_replication(int32_t db, const char* name) {
    // Replications keep no owner: dropping one takes the drop right.
    ddl_check_auth(0, 0, 0, REPLICATION_AUTH_KIND, AUTH_DROP);
    drop_replication(db, name);
}

void do_passive_replicate(Node* node) {
    const auto* s = as_a<PassiveReplicateStmt>(node);
    DBC* session = curr_thd()->session;
    if (!session) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    CataTable* t = open_named_table(db, s->table, LOCK_S);
    if (!get_unique_index(t)) {
        DBInfo info{};
        reg_sys_event("REPLI_ERR", cache_get_dbinfo(db, info) ? info.name : "", s->table,
                      "Replication error(lose unique index)");
        rk_throw(LV_ERROR, ERR_NO_UNIQUE_KEY, s->table);
    }
    if (!sys_check_auth(db, session, 0, 0, 0, 0, AUTH_REPLICATE)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    // The greeting: ready, with this node's id, and the end of the reply.
    uint8_t greet[10] = {'&'};
    const auto id = static_cast<uint64_t>(static_cast<int64_t>(g_my_nid));
    for (int i = 0; i < 8; ++i) greet[1 + i] = static_cast<uint8_t>(id >> (56 - 8 * i));
    greet[9] = 'K';
    dbc_send(session, greet, sizeof greet);
    dbc_flush(session);
    g_services_up.repl_receive(session, t);
    ddl_end(f);
}

}  // namespace zv::sql
