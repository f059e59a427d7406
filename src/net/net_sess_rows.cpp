// The rows of SYS_SESSIONS. The registered sessions are copied under
// net_mutex in ring order, so the listing is one moment of the registry;
// the rows are then built outside it, since naming a database reads the
// catalog cache. The server clock already runs in the server's time zone:
// START_T is its seconds as microseconds, the TIME columns milliseconds
// since the midnight of its day.
#include "net/net_sess_rows.h"

#include <cstring>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_vt_rows.h"
#include "net/net_registry.h"
#include "runtime/guard.h"
#include "txn/trans/trans.h"

namespace zv::net {

namespace {

struct SessionRow {
    int32_t id;
    uint32_t user_id;
    bool tcp;
    uint32_t ip;
    char user_name[132];
    uint32_t db_id;
    int64_t login_time;
    int32_t status;
    bool in_trans;
    uint64_t tid;
    bool in_cmd;
    uint32_t cid;
    bool auto_commit;
    int32_t iso_level;
    uint32_t trans_start;
    uint32_t cmd_start;
};

void copy_row(DBC* s, void* arg) {
    SessionRow r{};
    r.id = s->session_id;
    r.user_id = s->login_user_id;
    r.tcp = s->conn_kind == DBC_TCP;
    r.ip = s->client_ip;
    std::memcpy(r.user_name, s->user_name, sizeof r.user_name);
    r.user_name[sizeof r.user_name - 1] = '\0';
    r.db_id = s->db_id;
    r.login_time = s->login_time;
    r.status = s->state + (s->socket_open ? 10 : 0) + (s->logged_in ? 100 : 0);
    r.auto_commit = s->auto_commit;
    // The transaction's figures as its thread shows them: it works on them
    // without net_mutex.
    if (const TransCtl* t = s->trans) {
        const TransShown v = shown_trans(t);
        r.in_trans = v.active;
        r.tid = v.tid;
        r.in_cmd = v.cmd_running;
        r.cid = v.cmd_id;
        r.iso_level = v.iso_level;
        r.trans_start = v.start_time;
        r.cmd_start = v.cmd_start_time;
    } else {
        r.iso_level = s->isolation;
    }
    static_cast<std::vector<SessionRow>*>(arg)->push_back(r);
}

// Server seconds as a TIME of the server's day.
int32_t time_of_day_ms(uint32_t secs) { return static_cast<int32_t>(secs % 86400 * 1000); }

}  // namespace

TmpRow* net_sessions_rows(MemCtx* ctx, const VTable*) {
    std::vector<SessionRow> list;
    {
        MutexGuard g(&net_mutex);
        list.reserve(static_cast<size_t>(conn_num));
        each_dbc(copy_row, &list);
    }
    VtRows rows(ctx, "SYS_SESSIONS");
    for (const SessionRow& r : list) {
        rows.begin_row();
        rows.set_i4("SESSION_ID", r.id);
        rows.set_i4("USER_ID", static_cast<int32_t>(r.user_id));
        char ip[16] = "";
        if (r.tcp) ip_to_str(r.ip, ip);
        rows.set_text("IP", ip);
        rows.set_text("USER_NAME", r.user_name);
        rows.set_i4("DB_ID", static_cast<int32_t>(r.db_id));
        DBInfo info{};
        rows.set_text("DB_NAME", r.db_id && cache_get_dbinfo(static_cast<int32_t>(r.db_id), info) ? info.name : "");
        rows.set_i8("START_T", r.login_time * 1000000);
        rows.set_i4("STATUS", r.status);
        if (r.in_trans) rows.set_i8("CURR_TID", static_cast<int64_t>(r.tid));
        if (r.in_cmd) rows.set_i4("CURR_CID", static_cast<int32_t>(r.cid));
        rows.set_bool("AUTO_COMMIT", r.auto_commit);
        rows.set_i4("ISO_LEVEL", r.iso_level);
        if (r.in_trans) rows.set_i4("TRANS_START_T", time_of_day_ms(r.trans_start));
        if (r.in_cmd) rows.set_i4("CMD_START_T", time_of_day_ms(r.cmd_start));
        rows.end_row();
    }
    return rows.head;
}

}  // namespace zv::net
