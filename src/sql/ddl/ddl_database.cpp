// CREATE DATABASE and DROP DATABASE. A database is its SYS_DATABASES row,
// its built-in principals and the objects made in it; both statements are
// server-wide, so their right is tested in the system database, and both
// hold the database catalog lock exclusively to the end of their
// transaction, which serialises them across the cluster.
#include "sql/ddl/ddl_database.h"

#include <strings.h>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/cache/cata_name.h"
#include "catalog/db/cata_db.h"
#include "catalog/ids/cata_ids.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/ckpt/ckpt.h"
#include "txn/lock/glock.h"
#include "types/charset/cs_sets.h"

namespace zv::sql {

namespace {

constexpr int32_t DB_AUDIT_ACTION = 0;

void check_db_right(int32_t code) {
    if (!sys_check_auth(SYSTEM_DB, curr_thd()->session, 0, 0, 0, AOBJ_DATABASE, code))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
}

bool is_default(const char* text) { return !text || strcasecmp(text, "DEFAULT") == 0; }

// A limit not written is none.
int32_t limit(uint32_t v) { return v ? static_cast<int32_t>(v) : -1; }

}  // namespace

void ddl_cre_db(Node* node) {
    const auto* s = as_a<CreatedbStmt>(node);
    const DdlFrame f = ddl_begin();
    ddl_audit(DB_AUDIT_ACTION, 0, 0, s->name, AOBJ_DATABASE, AUTH_CREATE);
    check_db_right(AUTH_CREATE);
    const char* charset = is_default(s->charset) ? g_default_char_set : s->charset;
    if (!check_charset(charset)) rk_throw(LV_ERROR, ERR_CHARSET_NO_SUPPORT, charset);
    glock(DB_CATA_LOCK_ID, LOCK_X, -1);
    DBInfo have{};
    if (get_db_info(s->name, &have) && have.db_id > 0) rk_throw(LV_ERROR, ERR_DB_EXIST, s->name);
    DbDef d{alloc_db_id(), s->name, static_cast<int32_t>(f.user), charset, s->time_zone, s->comment, {},
            s->encrypt != 0, s->policy != 0, s->audit != 0};
    const uint32_t limits[DB_LIMIT_NUM] = {s->max_users,     s->max_connections, s->max_size,   s->max_tables,
                                           s->max_views,     s->max_sequences,   s->max_triggers, s->max_procedures,
                                           s->max_packages,  s->max_types,       s->max_jobs};
    for (int i = 0; i < DB_LIMIT_NUM; ++i) d.limits[i] = limit(limits[i]);
    reg_database(d);
    ddl_step(40);
    init_sys_auths(d.id, SYS_ADMIN_NAME);
    ddl_step(41);
    // Its built-in users start on the default passwords: the operator is
    // told, as at every start.
    warn_default_passwords(d.id, d.name);
    ddl_end(f);
}

void ddl_drop_database(const char* name) {
    const DdlFrame f = ddl_begin();
    ddl_audit(DB_AUDIT_ACTION, 0, 0, name, AOBJ_DATABASE, AUTH_DROP);
    if (!name || strcasecmp(name, "SYSTEM") == 0) rk_throw(LV_ERROR, ERR_DROP_SYS_DB);
    if (f.db != SYSTEM_DB) rk_throw(LV_ERROR, ERR_NEED_SYS_DB);
    check_db_right(AUTH_DROP);
    DBInfo info{};
    if (!get_db_info(name, &info) || info.db_id < 1) rk_throw(LV_ERROR, ERR_DB_NO_EXIST, name);
    // Offline first, in a transaction of its own: new logins are refused,
    // and the sessions in it are closed while this one holds no lock they
    // could be waiting for. Without the session layer (the catalog's
    // in-process tests) no other session can be in it.
    set_database_online(name, false);
    if (g_net_up.close_db_sessions) g_net_up.close_db_sessions(info.db_id);
    // Its jobs stop with it.
    if (g_services_up.unload_db_jobs) g_services_up.unload_db_jobs(info.db_id);
    if (!drop_database(info.db_id)) rk_throw(LV_ERROR, ERR_DROP_DB, name);
    ddl_end(f);
    // The stores of its tables go back to their tablespaces only after a
    // full checkpoint.
    forcibly_checkpoint();
}

}  // namespace zv::sql
