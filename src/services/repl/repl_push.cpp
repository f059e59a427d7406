// The transfers of one table. PUSH writes its change-row stream with a
// query run on a session whose replies go straight to the link, so rows
// leave while the scan goes on; the receiver reads the stream from its
// client session. A table with a change log that still holds the saved
// position sends the changes after it through the change capture (deletes
// included); any other sends every row as an insert or update. POLL reads the peer's changes since its position through
// the change capture and applies them like the receiver; where the peer's
// log cannot serve the position the caller has the peer's table copied
// whole (copy_whole_table).
#include <cstring>
#include <string>
#include <vector>

#include "access/table/table.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "net/net_internal.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "services/repl/repl_run.h"
#include "sql/grammar/parse_entry.h"
#include "sql/stmt/stmt_dispatch.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_sets.h"

namespace zv::services {

namespace {

using net::LinkConn;
using net::LinkRead;
using net::LinkResult;

// Bytes gathered before they go to the link.
constexpr size_t PUSH_CHUNK = 64 * 1024;

// A dotted name with each part quoted for the peer.
std::string quoted_parts(const std::string& name) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t dot = name.find('.', at);
        out += net::link_quote_name(name.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) return out;
        out += '.';
        at = dot + 1;
    }
}

std::string local_name(const CataTable* t) {
    const char* schema = catalog::get_schema_name(static_cast<int32_t>(t->tab.db_id), t->obj.schema_id);
    return (schema ? net::link_quote_name(schema) + "." : std::string()) + net::link_quote_name(t->tab.name);
}

// The link a push session's replies go to: one push at a time per thread.
thread_local LinkConn* push_link = nullptr;

void push_send(DBC*, const void* bytes, uint32_t len) {
    if (!push_link) return;
    net::link_write(push_link, bytes, len);
    if (push_link->out.size() >= PUSH_CHUNK) net::link_send(push_link);
}
void push_flush(DBC*) {
    if (push_link) net::link_send(push_link);
}
void push_set_state(DBC*, int) {}
int push_test_input(DBC*) { return 0; }
void push_close(DBC*) {}
void push_read(DBC*, void*, uint32_t) { rk_throw(LV_ERROR, ERR_ABORT); }

constexpr DBCOps PUSH_OPS{push_read, push_send, push_set_state, push_test_input, push_flush, push_close};

// A session of the calling thread's user whose replies go to c, in the
// caller's transaction, for the scope.
struct PushSession {
    Thd* thd;
    DBC* saved;
    MemCtx* ctx;
    DBC* s;
    PushSession(LinkConn* c) : thd(curr_thd()), saved(thd->session), ctx(as_ctx(create_link_mem(nullptr, false))) {
        s = net::new_null_conn(ctx);
        s->ops = &PUSH_OPS;
        s->db_id = thd->db_id;
        s->user_id = s->login_user_id = thd->user_id;
        s->schema_id = thd->schema_id;
        // The link logged in with UTF-8: texts travel in it.
        s->client_cs = load_charset("UTF8");
        push_link = c;
        thd_set_session(thd, s);
    }
    ~PushSession() {
        thd_set_session(thd, saved);
        push_link = nullptr;
        ex_run([&] { net::end_internal_conn(s); });
        destroy_mem(ctx);
    }
    PushSession(const PushSession&) = delete;
    PushSession& operator=(const PushSession&) = delete;
};

void put_u64(std::string* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (56 - 8 * i)));
}

// A reply cut short or out of protocol leaves the connection out of step:
// the error ends it (a client's session is closed).
[[noreturn]] void read_failed(LinkRead) { rk_throw(LV_NETWORK, ERR_ABORT); }

// A whole copy whose peer refused a query, or whose columns do not fit.
[[noreturn]] void copy_failed(const LinkResult& res) {
    rk_throw(LV_ERROR, ERR_DBLINK, res.success ? "the peer's columns do not fit the table" : res.error.c_str());
}

bool refused(const std::string& remote, const LinkResult& res, SyncCtl* sync, const SyncCtl& kept) {
    *sync = kept;
    SetErr(LV_NOTICE, ERR_PUSH_FAILED, remote.c_str(), res.error.c_str());
    return false;
}

// The reader of a client session's bytes, for the receiver.
bool session_read(void* ctx, void* dst, size_t n) {
    auto* s = static_cast<DBC*>(ctx);
    s->ops->read(s, dst, static_cast<uint32_t>(n));
    return true;
}

// The change-capture query of a peer's table from position from, named
// by this node's id.
std::string capture_query(const std::string& table, const SyncCtl& from) {
    return "SELECT * FROM " + table + " FOR SNAPSHOT OF " + std::to_string(g_my_nid) + " AFTER " +
           std::to_string(from.last_trans_id) + " START AT " + std::to_string(from.last_sync_pos);
}

// The position of t's change log, with t held in share mode for the rest
// of the transaction: its writers are waited for and kept out, so the rows
// a push then reads and the position agree (the next push sends the
// changes after it). -1 when t has no log.
int64_t hold_log_position(const CataTable* t) {
    const access::MViewLog* log = t->tab.mview_log;
    if (!log) return -1;
    glock(catalog::table_lock_id(static_cast<int32_t>(t->tab.db_id), static_cast<int32_t>(t->tab.id)), LOCK_S, -1);
    return log->last_pos.load();
}

}  // namespace

bool push_replication_data(LinkConn* c, const CataTable* t, const std::string& remote, SyncCtl* sync) {
    const SyncCtl kept = *sync;
    LinkResult res;
    net::link_execute(c, "REFRESH TABLE " + quoted_parts(remote), &res);
    if (!res.success || !res.end) return refused(remote, res, sync, kept);
    const int64_t pos = hold_log_position(t);
    const bool changes = pos >= 0 && kept.last_sync_pos >= t->tab.mview_log->lowest_pos && kept.last_sync_pos <= pos;
    std::string select;
    if (changes) {
        // The capture's stream ends with its own 'T'.
        select = capture_query(local_name(t), kept);
    } else {
        select = "SELECT '+' AS \"#F\"";
        for (int i = 0; i < t->tab.field_num; ++i)
            if (!t->tab.fields[i].deleted) select += ", " + net::link_quote_name(t->tab.fields[i].name);
        select += " FROM " + local_name(t);
    }
    {
        PushSession session(c);
        sql::exec_sql(session.s, select.c_str(), sql::DIALECT_DEFAULT);
    }
    std::string end;
    if (!changes) {
        // Every row was read whole: the transaction ids are not known.
        end = "T";
        put_u64(&end, 0);
        put_u64(&end, static_cast<uint64_t>(pos < 0 ? 0 : pos));
    }
    end += 'K';
    net::link_write(c, end.data(), end.size());
    net::link_send(c);
    *sync = SyncCtl{0, pos < 0 ? 0 : pos};
    LinkResult reply;
    const LinkRead r = net::link_read_results(net::link_reader(c), &reply);
    if (r != LinkRead::OK) read_failed(r);
    if (!reply.success || !reply.end) return refused(remote, reply, sync, kept);
    return true;
}

void passive_replicate(DBC* session, CataTable* t) {
    const net::LinkIn in{session_read, session};
    LinkResult res;
    const LinkRead r = net::link_read_results(in, &res);
    if (r != LinkRead::OK) read_failed(r);
    if (res.end) rk_throw(LV_ERROR, ERR_DBLINK, "no rows were pushed");
    const catalog::CataIndex* idx = get_unique_index(t);
    if (!res.success || !idx || !check_replication_attr(t, res)) {
        drain_change_rows(in, &res);
        rk_throw(LV_ERROR, ERR_DBLINK, "the pushed columns do not match the table");
    }
    SyncCtl sync;
    sync_table_data(in, &res, t, idx, &sync);
}

PollResult poll_replication_data(LinkConn* c, const CataTable* t, const std::string& remote, SyncCtl* sync) {
    const catalog::CataIndex* idx = get_unique_index(t);
    if (!idx) {
        SetErr(LV_NOTICE, ERR_NO_UNIQUE_KEY, t->tab.name);
        return PollResult::FAILED;
    }
    // The peer's changes since the position reached last time.
    LinkResult res;
    net::link_execute(c, capture_query(quoted_parts(remote), *sync), &res);
    if (!res.success && res.error_code == CODE_MVLOG_POS_LOST) return PollResult::COPY_WHOLE;
    if (!res.success) return PollResult::FAILED;
    if (res.end || !check_replication_attr(t, res)) {
        drain_change_rows(net::link_reader(c), &res);
        return PollResult::FAILED;
    }
    // The capture refuses the position once it has described its columns:
    // the refusal ends the stream before any change row.
    ExFrame fr;
    try {
        sync_table_data(net::link_reader(c), &res, t, idx, sync);
    } catch (const RkError& e) {
        if (res.success || res.error_code != CODE_MVLOG_POS_LOST) throw;
        fr.caught(e);
        return PollResult::COPY_WHOLE;
    }
    return PollResult::DONE;
}

void copy_whole_table(LinkConn* c, const CataTable* t, const std::string& remote, SyncCtl* sync, uint32_t chain) {
    const std::string table = quoted_parts(remote);
    LinkResult res;
    net::link_execute(c, capture_query(table, SyncCtl{0, -1}), &res);
    drain_change_rows(net::link_reader(c), &res);
    if (!res.success && res.error_code != CODE_MVLOG_POS_LOST) copy_failed(res);
    const SyncCtl reached = res.success ? SyncCtl{static_cast<int64_t>(res.high_trans_id),
                                                  static_cast<int64_t>(res.log_pos)}
                                        : SyncCtl{};
    LinkResult rows;
    net::link_execute(c, "SELECT * FROM " + table, &rows);
    if (!rows.success) copy_failed(rows);
    if (rows.end || !check_snap_attr(t, rows, false)) {
        drain_change_rows(net::link_reader(c), &rows);
        copy_failed(rows);
    }
    if (chain) {
        load_table_data(net::link_reader(c), &rows, t, chain);
    } else {
        empty_table_rows(t);
        insert_table_data(net::link_reader(c), &rows, t);
    }
    *sync = reached;
}

}  // namespace zv::services
